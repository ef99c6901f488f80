#!/usr/bin/env bash
# scripts/test ends when it is asked to stop. Row | signal | status:
#   term         SIGTERM to the script's process alone        143
#   hup          SIGHUP to the script's process alone         129
#   int-ignored  SIGINT to the run's process group, the run
#                started with SIGINT ignored (CTest goes on
#                and reports its tests interrupted)           130
#   ctrl-c       SIGINT to the run's process group, as a
#                terminal's Ctrl-C                            130
#   test-int     SIGINT to the unit test's process alone
#                (CTest reports it interrupted)               130
# each sent while the unit tests run: the run ends within 20 s, says it was
# stopped, starts no further step and leaves no process (a test's child
# that ignores SIGTERM, SIGHUP and SIGINT, and a double fork's orphan, among
# them);
#   step-start   SIGTERM that comes once the unit step's output
#                copier has started and the step not yet (the
#                script's copy sends it to itself there): the
#                same, no step run                            143
# and
#   plain        no signal                                      0
# goes through every step as before.
# scripts/test runs from a copy of the clone in the test's folder whose
# other scripts are stand-ins (the package install and build-folder checks,
# the read-only host, the ThreadSanitizer and fuzz steps), with cmake a
# stand-in too (the build; the last line) and CTest real, running a
# project of two tests that start the children. Each row runs in a pid
# namespace of its own, whose end ends every process it started; nothing
# is written outside the test's folder.
#   run_stops_test.sh SCRIPTS SUBREAPER
set -u
scripts=$1
reaper=$2
tmp=${3:-}
rows=(term hup int-ignored ctrl-c test-int step-start plain)

# Waits without starting a process.
pause() { read -r -t "$1" _ <>"$tmp/pause"; }

if [ "${1:-}" = --row ]; then
  # pid 1 of the row's namespace: the run is its child.
  row=$2 tmp=$3
  dir=$tmp/$row
  mkdir "$dir"
  mkfifo "$dir/never"
  [ "$row" = plain ] || : >"$dir/hold"
  export KXSNAP_ROW_DIR=$dir PATH=$tmp/bin:$PATH
  script=$tmp/clone/scripts/test
  [ "$row" != step-start ] || script=$tmp/clone/scripts/test-step-start
  began=${EPOCHREALTIME/./}
  # Job control: the run leads a process group of its own, with SIGINT as
  # it is given here.
  set -m
  if [ "$row" = int-ignored ]; then
    (trap '' INT && exec "$script") >"$dir/out" 2>&1 &
  else
    "$script" >"$dir/out" 2>&1 &
  fi
  run=$!
  set +m
  failed=0
  fail() { echo "FAILED: $row: $*"; failed=1; }
  if [ "$row" != plain ] && [ "$row" != step-start ]; then
    for ((i = 0; i < 1200; i++)); do
      [ -s "$dir/ready" ] && break
      kill -0 "$run" 2>/dev/null || break
      pause 0.05
    done
    [ -s "$dir/ready" ] || { fail "the unit test did not start within 60 s: $(cat "$dir/out")"; exit 1; }
    began=${EPOCHREALTIME/./}
    case $row in
      term) kill -TERM "$run" ;;
      hup) kill -HUP "$run" ;;
      test-int) read -r _ test <"$dir/ready" && kill -INT "$test" ;;
      *) kill -INT -- "-$run" ;;
    esac
  fi
  for ((i = 0; i < 1200; i++)); do
    kill -0 "$run" 2>/dev/null || break
    pause 0.05
  done
  if kill -0 "$run" 2>/dev/null; then
    fail "the run did not end within 60 s; its steps: $(paste -sd' ' "$dir/steps")"
    exit 1
  fi
  wait "$run" 2>/dev/null
  status=$?
  steps=$(grep -vE '^build' "$dir/steps" | paste -sd' ')
  case $row in
    term | step-start) want=143 ;;
    hup) want=129 ;;
    plain) want=0 ;;
    *) want=130 ;;
  esac
  [ "$status" -eq "$want" ] || fail "the run ended with $status, not $want: $(tail -n3 "$dir/out")"
  if [ "$row" = plain ]; then
    [ "$steps" = "unit integration tsan fuzz summary" ] || fail "the run's steps were: $steps"
    ! grep -q '^Stopped' "$dir/out" || fail "the run says it was stopped: $(grep '^Stopped' "$dir/out")"
  else
    took=$(((${EPOCHREALTIME/./} - began) / 1000))
    ((took <= 20000)) || fail "the run ended $took ms after the signal"
    first=unit
    [ "$row" != step-start ] || first=""
    [ "$steps" = "$first" ] || fail "the run's steps were: $steps"
    case $row in
      term | hup) signal=${row^^} ;;
      step-start) signal=TERM ;;
      *) signal=INT ;;
    esac
    grep -q "^Stopped by SIG$signal" "$dir/out" || fail "no line says the run was stopped: $(tail -n3 "$dir/out")"
  fi
  # Nothing of the run is left: every test's process held a lock, and no
  # process but this one is in the namespace (an orphan's end is reaped
  # here).
  for ((i = 0; i < 40; i++)); do
    left=(/proc/[0-9]*)
    ((${#left[@]} == 1)) && break
    pause 0.05
  done
  flock -n -x "$dir/alive" true || fail "a test's process is left"
  ((${#left[@]} == 1)) || fail "processes are left: $(for p in "${left[@]}"; do
    [ "$p" = /proc/1 ] || tr '\0' ' ' <"$p/cmdline"
    echo
  done | grep . | head -n5 | paste -sd'|')"
  exit "$failed"
fi

for tool in unshare setpriv flock ctest; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
# A pid namespace for each row: root's, or, for a user, one in a user
# namespace of the user's own.
namespace=(unshare --pid --fork --mount-proc --kill-child)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --pid --fork --mount-proc --kill-child)
if ! why=$("${namespace[@]}" true 2>&1); then
  echo "needs a pid namespace of its own (${why//$'\n'/ })"
  exit 77
fi
umask 022
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
# A stop of the run ends the rows with this shell: its folder goes too.
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 130' INT
mkfifo "$tmp/pause"

# The clone: scripts/test and the watcher as they are, the other scripts
# stand-ins; each step says in KXSNAP_ROW_DIR/steps that it ran.
clone=$tmp/clone
mkdir -p "$clone/scripts" "$clone/build/test/scripts" "$tmp/bin"
cp "$scripts/test" "$scripts/watch-hung-tests" "$clone/scripts/"
cp "$reaper" "$clone/build/test/scripts/subreaper"
# The copy that stops itself once a step's output copier has started.
sed 's/^    copier=\$!$/&; kill -TERM $$/' "$scripts/test" >"$clone/scripts/test-step-start"
if [ "$(grep -c '^    copier=\$!; kill -TERM \$\$$' "$clone/scripts/test-step-start")" != 1 ]; then
  echo "FAILED: step-start: scripts/test has no one line \"copier=\$!\" to stop at"
  exit 1
fi
cat >"$clone/scripts/deps.sh" <<'EOF'
KXSNAP_BUILD_PACKAGES=() KXSNAP_TEST_PACKAGES=() KXSNAP_LOOP_PACKAGES=() KXSNAP_BENCH_PACKAGES=()
install_missing_packages() { :; }
own_build_folder() { :; }
EOF
cat >"$clone/scripts/read-only-host" <<'EOF'
#!/usr/bin/env bash
while [ "$1" != -- ]; do shift; done
shift
exec "$@"
EOF
cat >"$clone/scripts/test-tsan" <<'EOF'
#!/usr/bin/env bash
echo tsan >>"$KXSNAP_ROW_DIR/steps"
EOF
cat >"$clone/scripts/fuzz" <<'EOF'
#!/usr/bin/env bash
echo fuzz >>"$KXSNAP_ROW_DIR/steps"
EOF
cat >"$tmp/bin/cmake" <<'EOF'
#!/usr/bin/env bash
case " $* " in
  *" --build "*) echo "build $*" >>"$KXSNAP_ROW_DIR/steps" ;;
  *" -P "*) echo summary >>"$KXSNAP_ROW_DIR/steps"; echo "0 passed, 0 failed, 0 skipped" ;;
esac
EOF
# The tests: each says it ran and holds the lock; where the row holds, it
# starts a child that only SIGKILL ends and a double fork's orphan (neither
# keeps CTest's output, so CTest sees the test end where it ends), says it
# is ready and waits.
cat >"$tmp/step-test" <<'EOF'
#!/usr/bin/env bash
dir=$KXSNAP_ROW_DIR
echo "$1" >>"$dir/steps"
exec 9>>"$dir/alive"
flock -s 9
[ -e "$dir/hold" ] || exit 0
bash -c 'trap "" TERM HUP INT; while :; do read -r -t 1 _ <>"$1"; done' stubborn "$dir/never" \
  </dev/null >/dev/null 2>&1 &
(bash -c 'while :; do read -r -t 1 _ <>"$1"; done' orphan "$dir/never" </dev/null >/dev/null 2>&1 &)
echo "$1 $$" >>"$dir/ready"
while :; do read -r -t 1 _ <>"$dir/never"; done
EOF
chmod 755 "$clone/scripts/test" "$clone/scripts/test-step-start" "$clone/scripts/read-only-host" "$clone/scripts/test-tsan" "$clone/scripts/fuzz" \
  "$tmp/bin/cmake" "$tmp/step-test"
cat >"$clone/build/test/CTestTestfile.cmake" <<EOF
add_test(unit_one "$tmp/step-test" unit)
set_tests_properties(unit_one PROPERTIES LABELS unit)
add_test(integration_one "$tmp/step-test" integration)
set_tests_properties(integration_one PROPERTIES LABELS integration)
EOF

failed=0
for row in "${rows[@]}"; do
  setpriv --pdeathsig KILL -- "${namespace[@]}" -- bash "$0" --row "$row" "$tmp" || failed=1
done
if ((failed)); then
  exit 1
fi
echo "passed"
