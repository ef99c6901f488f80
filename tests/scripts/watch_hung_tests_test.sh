#!/usr/bin/env bash
# scripts/watch-hung-tests looks only at the run's own processes: another
# user's process at a test program's path (run directly, through a user and
# mount namespace of its own, started by the run as that user, or with its
# real uid alone that user's), and root's own not started by the run, are
# never handed to the debugger nor named; the run's own process with
# control bytes in its arguments is named, escaped, and so are the
# debugger's lines; a process whose parent was killed stays the run's; one
# the debugger may not attach to is named with its refusal, and one it
# does not end its look at within the bound is named as such; a number that
# names another process by the time of the attach (a stand-in debugger
# gives it to `nobody`'s process) gets nothing written; where gdb is
# handed such a number, that process's vDSO naming a FIFO of nobody's as its
# debug link, gdb opens nothing of it. Beside 400 of `nobody`'s processes
# whose /proc files are root's (not dumpable) at a test program's path, ten
# rounds take less than twice the time by the clock they take without (the
# slower of a run before them and one after, once they have ended), and
# a look after the first has the watcher's own shell take less than ten
# times the processor time it takes without, sleep fewer than 100 times
# more and read fewer than 40,000 bytes more (one that walks each of them
# again, or waits for each, does far more of it, however busy the host),
# and the run's own are still named. Every wait is bounded by the clock,
# the whole test by 570 s. A round's bound is stretched only by the waits
# for a processor of the watcher's shell, and only while that shell is
# held up by the host: off a processor most of the time, and waiting for
# one most of that (own_waits.sh); a round the test's deadline cuts short
# before that skips what is left, saying so, its pace judged as far as it
# went. The pace by the clock is excused (skipped) only where the shell was
# so held up and the time taken less its waits is within it; the
# processor time, the sleeps and the bytes read are excused by nothing.
# One round with the stand-in, then one with gdb where it is installed.
# Everything runs in a pid namespace of its own, whose end ends every
# process the test started; the files live in the test's own folder.
#   watch_hung_tests_test.sh WATCHER SUBREAPER FOREIGN
# (FOREIGN: tests/scripts/foreign_process.c, the stand-in for nobody's
# processes.)
set -u
mode=outer
case ${1:-} in
  --namespace | --run | --ctest) mode=${1#--}; shift ;;
esac
watcher=$1
reaper=$2
foreign=$3
tmp=${4:-}
build=$tmp/build
prog=$build/tests/test_prog
wait_script='read -r _ <>"$1"'
forged=$'esc \e]0;title\a bel \a\n== still running after 9999 s: process 1: forged\n\x9b[31m end'
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
# A look after the first costs the watcher's own shell less than this many
# times as much beside nobody's 400 processes as without them.
own_share=10
# Beside them, such a look has the watcher's shell sleep fewer than this
# many times more than without them (one that waits for each of them
# sleeps 400 times more), and read fewer than this many bytes more (their
# list, a dozen bytes each; one that reads any /proc file of each of them
# again reads far more).
slept_more=100
read_more=40000

. "$(dirname -- "$0")/own_waits.sh"

# Waits without starting a process (the reused row counts on that).
pause() { read -r -t "$1" _ <>"$tmp/pause"; }

# Sets now to the clock's microseconds.
clock() { now=${EPOCHREALTIME/./}; }

# Sets start to the start time of process $1 (field 22 of its stat).
start_of() {
  local stat=""
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null
  stat=${stat##*) }
  set -- $stat
  start=${20:-}
}

# Sets own_later to the microseconds of processor time the watcher's own
# shell (not its children) took in its looks after the first, and looks to
# how many looks it ended, from what it wrote to $tmp/own-times
# (KXSNAP_WATCH_TIMES: bash's times at the end of each look, the shell's own
# line first). Returns 1 where fewer than two looks ended.
own_times() {
  local self children first="" last=""
  looks=0
  [ -f "$tmp/own-times" ] || return 1
  while read -r self && read -r children; do
    [[ $self =~ ^([0-9]+)m([0-9]+)\.([0-9]{3})s\ ([0-9]+)m([0-9]+)\.([0-9]{3})s$ ]] || break
    local -a t=("${BASH_REMATCH[@]}")
    last=$((((10#${t[1]} + 10#${t[4]}) * 60 + 10#${t[2]} + 10#${t[5]}) * 1000000 + (10#${t[3]} + 10#${t[6]}) * 1000))
    first=${first:-$last}
    looks=$((looks + 1))
  done <"$tmp/own-times"
  ((looks >= 2)) || return 1
  own_later=$((last - first))
}

# Waits, at most 30 s, until process $1 runs the test program with $2 in
# its command line.
ready() {
  local until
  clock
  until=$((now + 30000000))
  while ((now < until)); do
    if [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$prog" ] && tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | grep -qx -- "$2"; then
      return 0
    fi
    pause 0.05
    clock
  done
  echo "FAILED: process $1 ($2) did not start the test program within 30 s"
  return 1
}

# Samples the watcher's shell, process w: its task (own_waits.sh), and,
# at each sample once a look has ended (its times written to
# $tmp/own-times), how many times that task has slept
# (voluntary_ctxt_switches of its status) and how many bytes it has read
# (rchar of its io; the process's own io adds its children's once reaped),
# at the first such sample (looks_first, the looks ended then) and the last
# (looks_last): what no load of the host changes.
watcher_sample() {
  local line looks=0 slept="" bytes=""
  task_sample "the watcher's shell" "/proc/$w/task/$w" || return 0
  while read -r line; do
    [[ $line != voluntary_ctxt_switches:* ]] || slept=${line##*[[:blank:]]}
  done <"/proc/$w/task/$w/status" 2>/dev/null
  { read -r _ bytes _ <"/proc/$w/task/$w/io"; } 2>/dev/null
  [ -f "$tmp/own-times" ] && while read -r line; do
    ((++looks))
  done <"$tmp/own-times"
  looks=$((looks / 2))
  [[ $slept =~ ^[0-9]+$ && $bytes =~ ^[0-9]+$ ]] && ((looks >= 1)) || return 0
  [ -n "$looks_first" ] || looks_first=$looks slept_first=$slept read_first=$bytes
  looks_last=$looks slept_last=$slept read_last=$bytes
}

# Runs the watcher for ${4:-1} rounds, its debugger $1 ("" for gdb),
# writing $2 and its times at the end of each round to $tmp/own-times, for
# at most $3 s and never past the test's deadline; sets took_wall to the
# milliseconds it took by the clock, took_queued to those its shell waited
# for a processor, took_held to 1 where its shell was held up by the host
# (own_waits.sh) and took_text to say so, and, where two looks or more
# ended, took_slept and took_read to the times its shell slept and the
# bytes it read each look after the first (else empty). Its bound is
# stretched by its shell's waits for a processor while that shell is held
# up. Returns 1 where it failed; 2 where the test's deadline cut it short
# before its stretched bound had passed, with late saying so and the
# figures what it took until then.
one_round() {
  local w began bound=$(($3 * 1000000)) start looks_first="" looks_last="" slept_first slept_last read_first
  local read_last
  mkdir -p "$tmp/watch"
  rm -f "$tmp/own-times"
  clock
  began=$now
  if [ -n "$1" ]; then
    KXSNAP_WATCH_DEBUGGER=$1 KXSNAP_WATCH_ROUND=0.1 KXSNAP_WATCH_ROUNDS=${4:-1} KXSNAP_WATCH_TIMES=$tmp/own-times \
      TMPDIR=$tmp/watch "$watcher" "$build" 0 "$2" $$ &
  else
    KXSNAP_WATCH_ROUND=0.1 KXSNAP_WATCH_ROUNDS=${4:-1} KXSNAP_WATCH_TIMES=$tmp/own-times TMPDIR=$tmp/watch \
      "$watcher" "$build" 0 "$2" $$ &
  fi
  w=$!
  start_of "$w"
  tasks_reset
  watcher_sample
  while running "$w"; do
    clock
    tasks_stretch "the watcher's shell"
    ((now < began + bound + stretch && now < deadline)) || break
    pause 0.02
    watcher_sample
  done
  took_figures
  if running "$w"; then
    local cut=0
    if ((now < began + bound + stretch)); then
      cut=1
      late="the test's deadline cut short the round with ${1:-gdb} after $took_wall ms, its own bound of $3 s"
      late+=" stretched by its shell's waits for a processor while held up, $((stretch / 1000)) ms so far, not passed"
    fi
    # The watcher ends its debugger as it ends; 10 s for that. It is
    # signalled only while it is the same process, this shell's child.
    "$reaper" --signal TERM "$w" "$start"
    clock
    local ended=$((now + 10000000))
    while running "$w" && ((now < ended)); do
      pause 0.05
      clock
    done
    "$reaper" --signal KILL "$w" "$start"
    wait "$w"
    ((!cut)) || return 2
    echo "FAILED: the watcher's round with ${1:-gdb} did not end within $3 s ($took_wall ms; $took_text)"
    return 1
  fi
  clock
  took_wall=$(((now - began) / 1000))
  wait "$w" || { echo "FAILED: the watcher ended with $?"; return 1; }
  touch "$2"
}

# Sets one_round's figures from the samples so far, took_wall by now.
took_figures() {
  took_wall=$(((now - began) / 1000))
  took_held=0
  ! task_held "the watcher's shell" || took_held=1
  took_queued=$((held_queued / 1000)) took_text=$held_text took_slept="" took_read=""
  if [ -n "$looks_first" ] && ((looks_last > looks_first)); then
    took_slept=$(((slept_last - slept_first) / (looks_last - looks_first)))
    took_read=$(((read_last - read_first) / (looks_last - looks_first)))
  fi
}

if [ "$mode" = ctest ]; then
  # Stands in for CTest, which scripts/test runs through scripts/subreaper.
  # Its test programs:
  "$prog" -c "$wait_script" own "$tmp/wait" "$forged" &
  echo "own $!" >>"$tmp/pids"
  ready $! own || exit 1
  # one whose parent is killed: it is given to the subreaper
  "$prog" -c "\"\$0\" -c '$wait_script' orphan \"\$1\" & echo \$! >\"\$2\"; $wait_script" \
    "$prog" "$tmp/wait" "$tmp/orphan" &
  parent=$!
  within 30 [ -s "$tmp/orphan" ]
  read -r orphan <"$tmp/orphan" && ready "$orphan" orphan || exit 1
  kill -KILL "$parent"
  wait "$parent" 2>/dev/null
  given() { [ "$(awk '$1 == "PPid:" { print $2 }' "/proc/$orphan/status")" = "$PPID" ]; }
  within 30 given ||
    { echo "FAILED: the orphan was not given to the subreaper"; exit 1; }
  echo "orphan $orphan" >>"$tmp/pids"
  # one the stand-in debugger ends and gives its number to nobody's
  "$prog" -c "$wait_script" reused "$tmp/wait" &
  echo "reused $!" >>"$tmp/pids"
  echo $! >"$tmp/reused"
  ready $! reused || exit 1
  # one whose number the round with gdb gives to nobody's process, whose
  # vDSO names nobody's FIFO as its debug link
  "$prog" -c "$wait_script" vdso "$tmp/wait" &
  echo "vdso $!" >>"$tmp/pids"
  echo $! >"$tmp/vdso"
  ready $! vdso || exit 1
  # one the stand-in debugger may not attach to
  "$prog" -c "$wait_script" refused "$tmp/wait" &
  echo "refused $!" >>"$tmp/pids"
  echo $! >"$tmp/refused"
  ready $! refused || exit 1
  # one the stand-in debugger ends as at its bound, before the check
  "$prog" -c "$wait_script" slow "$tmp/wait" &
  echo "slow $!" >>"$tmp/pids"
  echo $! >"$tmp/slow"
  ready $! slow || exit 1
  # one started as nobody, and one with its real uid alone nobody's
  "${as_nobody[@]}" "$prog" -c "$wait_script" run-as-nobody "$tmp/wait" &
  echo "run-as-nobody $!" >>"$tmp/pids"
  ready $! run-as-nobody || exit 1
  setpriv --ruid=65534 -- "$prog" -c "$wait_script" real-uid-nobody "$tmp/wait" &
  echo "real-uid-nobody $!" >>"$tmp/pids"
  ready $! real-uid-nobody || exit 1
  : >"$tmp/started"
  # Until the run ends it, starting no process meanwhile: a FIFO nobody
  # writes. The test's pid namespace ends with the test, and this with it.
  read -r _ <>"$tmp/ctest-end"
  exit 1
fi

if [ "$mode" = run ]; then
  # The run, as scripts/test: the watcher its child, CTest's stand-in run
  # through the subreaper. What is left of the test's bound is in $5.
  deadline=$5
  "$reaper" bash "$0" --ctest "$watcher" "$reaper" "$foreign" "$tmp" &
  ctest=$!
  start_of "$ctest"
  ctest_start=$start
  # CTest's stand-in, the subreaper's first child, starts the programs:
  # its timing is judged.
  sample_ctest() {
    local line=""
    { read -r line <"/proc/$ctest/task/$ctest/children"; } 2>/dev/null
    set -- $line
    [ -z "${1:-}" ] || task_sample "CTest's stand-in" "/proc/$1/task/$1"
  }
  tasks_reset
  sample_ctest
  clock
  began=$now
  while [ ! -e "$tmp/started" ] && running "$ctest"; do
    clock
    tasks_stretch "CTest's stand-in"
    ((now < began + 60000000 + stretch && now < deadline)) || break
    pause 0.05
    sample_ctest
  done
  if [ ! -e "$tmp/started" ]; then
    if running "$ctest" && ((now < began + 60000000 + stretch)); then
      echo "the test's deadline came before the test programs had started, after $(((now - began) / 1000)) ms," \
        "the 60 s they are given stretched by the waits for a processor of CTest's stand-in while held up," \
        "$((stretch / 1000)) ms so far" >"$tmp/late"
      exit 0
    fi
    task_held "CTest's stand-in"
    echo "FAILED: the test programs did not start within 60 s ($held_text)"
    exit 1
  fi
  : >"$tmp/pace"
  # The round with the stand-in, the pace, then the round with gdb, the
  # slowest on a busy host: one the deadline cuts short is not judged.
  rounds() {
    local rc
    one_round "$tmp/fake-gdb" "$tmp/fake.log" 60
    rc=$?
    ((rc == 0)) || return "$rc"
    pace_rounds
    rc=$?
    ((rc == 0)) || return "$rc"
    if command -v gdb >/dev/null; then
      one_round "$tmp/gdb-wrapper" "$tmp/gdb.log" 150
      rc=$?
      ((rc != 2)) || rm -f "$tmp/gdb.log"
      return "$rc"
    fi
  }
  pace_rounds() {
    local rc run later=0 later_looks=0 with_wall with_queued with_held with_text cut=0 with_later=- with_looks=0
    local without_wall="" without_slept=0 without_read=0 without_seen=0 with_slept=- with_read=-
    # The pace: ten rounds without nobody's processes, then twice beside 400
    # of them whose /proc files are root's (not the run's: their maker's
    # parent ends at once), then, once they have ended, without them again.
    # By the clock, the shorter of the two runs beside them, with its
    # shell's waits for a processor, against the slower of the two without,
    # so that a load of the host that grows or shrinks all along weighs on
    # both sides. In the watcher's own processor time, which remembering
    # them saves, a look after the first (own_times), and in the times its
    # shell slept and the bytes it read a look after the first (one_round):
    # without them, the mean of both runs; beside them, the run whose later
    # looks took least.
    without_run() {
      one_round "$tmp/plain-gdb" "$tmp/pace-without.log" 120 10 || return
      [ -n "$without_wall" ] && ((took_wall <= without_wall)) || without_wall=$took_wall
      own_times || { echo "FAILED: the watcher's times, $looks looks, do not say: $(head -c 300 "$tmp/own-times")"; return 1; }
      later=$((later + own_later)) later_looks=$((later_looks + looks - 1))
      if [ -n "$took_slept" ]; then
        without_slept=$((without_slept + took_slept)) without_read=$((without_read + took_read))
        ((++without_seen))
      fi
    }
    without_run || return
    ("${as_nobody[@]}" "$build/tests/foreign" undumpable 400 "$tmp/nobody-many" </dev/null >/dev/null 2>&1 &)
    clock
    until=$((now + 60000000))
    while ((now < until)); do
      [ -e "$tmp/nobody-many/ready" ] && break
      pause 0.05
      clock
    done
    many=$(find /proc -mindepth 2 -maxdepth 2 -name exe -uid 0 -lname "$build/tests/foreign" 2>/dev/null | wc -l)
    if [ "$(cat "$tmp/nobody-many/ready" 2>/dev/null)" != ready ] || ((many < 400)); then
      echo "$many of nobody's processes with root's /proc files ($(cat "$tmp/nobody-many/ready" 2>/dev/null))" >"$tmp/pace"
      return 0
    fi
    # A round the deadline cuts short is judged as far as it went: by the
    # clock, what it took by then is the least it would have taken; in its
    # own processor time, where two looks or more ended.
    for run in 1 2; do
      one_round "$tmp/plain-gdb" "$tmp/pace-with.log" 120 10
      rc=$?
      ((rc != 1)) || return 1
      if ((run == 1 || (rc == 0 && took_wall < with_wall))); then
        with_wall=$took_wall with_queued=$took_queued with_held=$took_held with_text=$took_text
      fi
      ((rc == 0 || run > 1)) || cut=1
      if [ -n "$took_slept" ]; then
        [ "$with_slept" != - ] && ((took_slept >= with_slept)) || with_slept=$took_slept
        [ "$with_read" != - ] && ((took_read >= with_read)) || with_read=$took_read
      fi
      if own_times; then
        own_later=$((own_later / (looks - 1)))
        if [ "$with_later" = - ] || ((own_later < with_later)); then
          with_later=$own_later with_looks=$looks
        fi
      elif ((rc == 0)); then
        echo "FAILED: the watcher's times, $looks looks, do not say: $(head -c 300 "$tmp/own-times")"
        return 1
      fi
      ((rc == 0)) || break
    done
    if ((rc == 0)); then
      # nobody's 400 end: they are the test's own, in its pid namespace,
      # where no other process lives.
      kill -KILL $(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$build/tests/foreign" -printf '%h\n' 2>/dev/null |
        sed 's|^/proc/||') 2>/dev/null
      within 30 none_many
      if none_many; then
        without_run || return
      else
        echo "FAILED: nobody's 400 processes did not end within 30 s of SIGKILL"
        return 1
      fi
    fi
    without_later=$((later / later_looks))
    if ((without_seen)); then
      without_slept=$((without_slept / without_seen)) without_read=$((without_read / without_seen))
    else
      without_slept=- without_read=-
    fi
    echo "$without_wall $with_wall $with_queued $with_held $cut $without_later $with_later $with_looks $without_slept" \
      "$with_slept $without_read $with_read $with_text" >"$tmp/pace"
    return "$rc"
  }
  none_many() { ! find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$build/tests/foreign" 2>/dev/null | grep -q .; }
  rounds
  rc=$?
  case $rc in
    0) ;;
    2) echo "$late" >"$tmp/late" ;;
    *) exit 1 ;;
  esac
  "$reaper" --signal TERM "$ctest" "$ctest_start"
  wait "$ctest"
  exit 0
fi

if [ "$mode" = namespace ]; then
  # pid 1 of the test's pid namespace. nobody's processes, not the run's:
  deadline=$5
  install -d -m 755 "$build" "$build/tests" "$tmp/nobody"
  install -d -o 65534 -g 65534 -m 755 "$tmp/nobody/tests" "$tmp/nobody-vdso" "$tmp/nobody-many"
  install -m 755 /bin/bash "$prog"
  install -m 755 "$foreign" "$build/tests/foreign"
  install -o 65534 -g 65534 -m 755 /bin/bash "$tmp/nobody/tests/test_prog"
  mkfifo -m 666 "$tmp/wait"
  mkfifo -m 600 "$tmp/pause"
  mkfifo -m 600 "$tmp/ctest-end"
  : >"$tmp/pids"
  "${as_nobody[@]}" "$prog" -c "$wait_script" nobody-direct "$tmp/wait" &
  echo "nobody-direct $!" >>"$tmp/pids"
  ready $! nobody-direct || exit 1
  # root's own, beside the run but not started by it
  "$prog" -c "$wait_script" root-beside "$tmp/wait" &
  echo "root-beside $!" >>"$tmp/pids"
  ready $! root-beside || exit 1
  skipped=""
  if "${as_nobody[@]}" unshare -Urm true 2>/dev/null; then
    # Its own program bound at the test program's path: its link reads
    # that path.
    "${as_nobody[@]}" unshare -Urm bash -c 'mount --bind "$1" "$2" && exec "$2/test_prog" -c "$3" nobody-namespace "$4"' \
      _ "$tmp/nobody/tests" "$build/tests" "$wait_script" "$tmp/wait" &
    echo "nobody-namespace $!" >>"$tmp/pids"
    ready $! nobody-namespace || exit 1
  else
    skipped+="; nobody may not make a user namespace here"
  fi

  # The stand-in for gdb: notes every process it is handed; refuses the
  # refused one as gdb does; for the reused one, ends it and starts
  # nobody's process with its number first; then runs the check gdb would
  # run and, where it passes, writes stack lines with control bytes.
  cat >"$tmp/fake-gdb" <<EOF
#!/usr/bin/env bash
tmp='$tmp'
EOF
  cat >>"$tmp/fake-gdb" <<'EOF'
commands=${!#}
pid=$(sed -n 's/^attach //p' "$commands")
echo "$pid" >>"$tmp/attached"
if [ "$pid" = "$(cat "$tmp/refused")" ]; then
  printf 'ptrace: Operation not permitted.\n\033[2Jnot a refusal line\n'
  exit 1
fi
[ "$pid" != "$(cat "$tmp/slow")" ] || exit 124
if [ "$pid" = "$(cat "$tmp/reused")" ]; then
  kill -KILL "$pid"
  end=$((${EPOCHREALTIME/./} + 30000000))
  while [ -e "/proc/$pid" ] && ((${EPOCHREALTIME/./} < end)); do
    read -r -t 0.05 _ <>"$tmp/pause"
  done
  if echo $((pid - 1)) 2>/dev/null >/proc/sys/kernel/ns_last_pid; then
    setpriv --reuid=65534 --regid=65534 --clear-groups -- "$tmp/build/tests/test_prog" -c 'read -r _ <>"$1"' \
      nobodys "$tmp/wait" </dev/null >/dev/null 2>&1 &
    if [ $! = "$pid" ]; then
      echo given >"$tmp/reuse"
      end=$((${EPOCHREALTIME/./} + 30000000))
      while [ "$(readlink "/proc/$pid/exe")" != "$tmp/build/tests/test_prog" ] && ((${EPOCHREALTIME/./} < end)); do
        read -r -t 0.05 _ <>"$tmp/pause"
      done
    else
      echo "the number went to $! instead of $pid" >"$tmp/reuse"
    fi
  else
    echo "the next process number cannot be set here (/proc/sys/kernel/ns_last_pid)" >"$tmp/reuse"
  fi
fi
sh -c "$(sed -n 's/^shell //p' "$commands")" || exit 1
printf 'Thread 1 (LWP %s "fake\033]0;x\007"):\n#0  fake_wait (text="\033[2J\x9b") at fake.c:1\nnot a stack line\n' \
  "$pid" >"$(sed -n 's/^set logging file //p' "$commands")"
EOF
  chmod 700 "$tmp/fake-gdb"

  # Runs gdb; for the vdso one, first ends it and starts nobody's process
  # with its number.
  cat >"$tmp/gdb-wrapper" <<EOF
#!/usr/bin/env bash
tmp='$tmp'
EOF
  cat >>"$tmp/gdb-wrapper" <<'EOF'
commands=${!#}
pid=$(sed -n 's/^attach //p' "$commands")
if [ "$pid" = "$(cat "$tmp/vdso")" ]; then
  kill -KILL "$pid"
  end=$((${EPOCHREALTIME/./} + 30000000))
  while [ -e "/proc/$pid" ] && ((${EPOCHREALTIME/./} < end)); do
    read -r -t 0.05 _ <>"$tmp/pause"
  done
  if echo $((pid - 1)) 2>/dev/null >/proc/sys/kernel/ns_last_pid; then
    setpriv --reuid=65534 --regid=65534 --clear-groups -- "$tmp/build/tests/foreign" vdso "$tmp/nobody-vdso" \
      </dev/null >/dev/null 2>&1 &
    if [ $! = "$pid" ]; then
      end=$((${EPOCHREALTIME/./} + 30000000))
      while [ ! -e "$tmp/nobody-vdso/ready" ] && ((${EPOCHREALTIME/./} < end)); do
        read -r -t 0.05 _ <>"$tmp/pause"
      done
      cat "$tmp/nobody-vdso/ready" >"$tmp/vdso-reuse" 2>/dev/null
    else
      echo "the number went to $! instead of $pid" >"$tmp/vdso-reuse"
    fi
  else
    echo "the next process number cannot be set here (/proc/sys/kernel/ns_last_pid)" >"$tmp/vdso-reuse"
  fi
fi
exec gdb "$@"
EOF
  chmod 700 "$tmp/gdb-wrapper"
  # Runs the check and, where it passes, writes one stack line.
  cat >"$tmp/plain-gdb" <<'EOF'
#!/usr/bin/env bash
commands=${!#}
sh -c "$(sed -n 's/^shell //p' "$commands")" || exit 1
printf 'Thread 1 (LWP %s "plain"):\n#0  plain_wait () at plain.c:1\n' "$(sed -n 's/^attach //p' "$commands")" \
  >"$(sed -n 's/^set logging file //p' "$commands")"
EOF
  chmod 700 "$tmp/plain-gdb"

  bash "$0" --run "$watcher" "$reaper" "$foreign" "$tmp" "$deadline" || exit 1
  if [ -e "$tmp/late" ] && [ ! -s "$tmp/pace" ]; then
    echo "not every row ran: $(cat "$tmp/late")"
    exit 77
  fi
  # What the deadline cut short is said with what did not run.
  [ ! -e "$tmp/late" ] || skipped+="; $(cat "$tmp/late")"

  declare -A pids
  while read -r name pid; do
    pids[$name]=$pid
  done <"$tmp/pids"
  failed=0
  fail() { echo "FAILED: $*"; failed=1; }
  # The bytes of a file that are control bytes but tab and line feed.
  controls() { LC_ALL=C tr -d '\t\n\040-\176\240-\377' <"$1" | wc -c; }
  expected_own="process ${pids[own]}: $prog -c $wait_script own $tmp/wait esc \\033]0;title\\007 bel \\007\\012== still running after 9999 s: process 1: forged\\012\\233[31m end "
  expected_orphan="process ${pids[orphan]}: $prog -c $wait_script orphan $tmp/wait "
  expected_refused="process ${pids[refused]}: $prog -c $wait_script refused $tmp/wait "
  expected_slow="process ${pids[slow]}: $prog -c $wait_script slow $tmp/wait "
  expected_vdso="process ${pids[vdso]}: $prog -c $wait_script vdso $tmp/wait "
  # Row | the log | whose lines, in order of pid.
  for log in fake.log gdb.log; do
    [ -f "$tmp/$log" ] || continue
    # The stand-in names the vdso one too; gdb is handed nobody's by then.
    own=4
    [ "$log" = gdb.log ] || own=5
    mapfile -t named < <(grep -a '^== still running' "$tmp/$log")
    [ "${#named[@]}" -eq "$own" ] ||
      fail "$log names ${#named[@]} processes, not the run's own $own: $(grep -a '^==' "$tmp/$log" | cut -c1-200)"
    grep -aqxF -- "$expected_own" < <(sed -E 's/^== still running after [0-9]+ s: //' "$tmp/$log") ||
      fail "$log does not name the run's own process, escaped: $(grep -a "process ${pids[own]}:" "$tmp/$log")"
    grep -aqxF -- "$expected_orphan" < <(sed -E 's/^== still running after [0-9]+ s: //' "$tmp/$log") ||
      fail "$log does not name the orphan of the run's: $(grep -a "process ${pids[orphan]}:" "$tmp/$log")"
    grep -aqxF -- "$expected_refused" < <(sed -E 's/^== still running after [0-9]+ s: //' "$tmp/$log") ||
      fail "$log does not name the process the debugger was refused: $(grep -a "process ${pids[refused]}:" "$tmp/$log")"
    grep -aqxF -- "$expected_slow" < <(sed -E 's/^== still running after [0-9]+ s: //' "$tmp/$log") ||
      fail "$log does not name the process the debugger did not end its look at: $(grep -a "process ${pids[slow]}:" "$tmp/$log")"
    [ "$(controls "$tmp/$log")" -eq 0 ] || fail "$log holds $(controls "$tmp/$log") control bytes"
    others=(nobody-direct nobody-namespace root-beside run-as-nobody real-uid-nobody reused)
    [ "$log" = fake.log ] || others+=(vdso)
    for name in "${others[@]}"; do
      [ -n "${pids[$name]:-}" ] || continue
      ! grep -aq "process ${pids[$name]}:" "$tmp/$log" || fail "$log names the process $name"
    done
    stacks=4
    [ "$log" = gdb.log ] || stacks=3
    if [ "$(grep -ac '^Thread ' "$tmp/$log")" -ne "$stacks" ] || [ "$(grep -ac '^#0 ' "$tmp/$log")" -ne "$stacks" ]; then
      fail "$log does not hold a stack for each of the run's own it could attach to: $(cut -c1-200 "$tmp/$log")"
    fi
  done
  grep -aqxF -- "$expected_vdso" < <(sed -E 's/^== still running after [0-9]+ s: //' "$tmp/fake.log") ||
    fail "fake.log does not name the vdso one, the run's own then: $(grep -a "process ${pids[vdso]}:" "$tmp/fake.log")"
  grep -aqxF '#0  fake_wait (text="\033[2J\233") at fake.c:1' "$tmp/fake.log" ||
    fail "the debugger's lines are not escaped: $(grep -a '^#0' "$tmp/fake.log")"
  ! grep -aq 'not a stack line' "$tmp/fake.log" || fail "a line of the debugger's that is no stack line was written"
  [ "$(grep -a -A1 -F "process ${pids[refused]}:" "$tmp/fake.log" | tail -n1)" = "ptrace: Operation not permitted." ] ||
    fail "the debugger's refusal is not written below its process: $(grep -a -A1 -F "process ${pids[refused]}:" "$tmp/fake.log")"
  ! grep -aq 'not a refusal line' "$tmp/fake.log" || fail "a line of the debugger's that is no refusal was written"
  [ "$(grep -a -A1 -F "process ${pids[slow]}:" "$tmp/fake.log" | tail -n1)" = "(gdb did not end within 120 s: no stacks)" ] ||
    fail "a look the debugger did not end is not written below its process: $(grep -a -A1 -F "process ${pids[slow]}:" "$tmp/fake.log")"
  # Handed to the debugger: the run's own six, none of the others.
  handed=$(sort -n "$tmp/attached" | paste -sd' ')
  want=$(printf '%s\n' "${pids[own]}" "${pids[orphan]}" "${pids[refused]}" "${pids[slow]}" "${pids[reused]}" \
    "${pids[vdso]}" | sort -n | paste -sd' ')
  [ "$handed" = "$want" ] || fail "the stand-in debugger was handed $handed, not the run's own $want"
  reuse=$(cat "$tmp/reuse" 2>/dev/null)
  if [ "$reuse" != given ]; then
    skipped+="; the reused number's row: ${reuse:-not reached}"
  fi
  if command -v gdb >/dev/null; then
    reuse=$(cat "$tmp/vdso-reuse" 2>/dev/null)
    if [ "$reuse" != ready ]; then
      skipped+="; the row of a number gdb is handed with nobody's vDSO: ${reuse:-not reached}"
    elif [ -e "$tmp/nobody-vdso/opened" ]; then
      fail "gdb opened the FIFO that nobody's vDSO names as its debug link before the check"
    fi
  else
    skipped+="; gdb is not installed: no round with it"
  fi
  # Rounds beside nobody's 400 take less than twice as long by the clock,
  # excused only by their tasks' waits for a processor, and still name the
  # run's own. In the watcher's own processor time, which no wait lengthens,
  # a look after the first beside them takes less than own_share times what
  # it takes without: one that walks each of them again takes far more.
  read -r without_wall with_wall with_queued with_held cut without_later with_later with_looks without_slept with_slept \
    without_read with_read with_text <"$tmp/pace"
  pace=""
  if ! [[ $with_queued =~ ^[0-9]+$ ]]; then
    skipped+="; the pace row: $(cat "$tmp/pace")"
  else
    # By the clock, excused only where the watcher's shell was held up by
    # the host and the time less its waits for a processor is within the
    # bound; a round cut short is judged as far as it went.
    said="ten rounds took $with_wall ms by the clock beside 400 of nobody's processes, $without_wall ms without"
    ((!cut)) ||
      said="ten rounds beside 400 of nobody's processes, cut short, took $with_wall ms by the clock, $without_wall ms without"
    if ((with_wall >= 2 * without_wall)); then
      if ((with_held && with_wall - with_queued < 2 * without_wall)); then
        skipped+="; the pace row by the clock: $said, held up by the host: $with_text"
      else
        fail "$said ($with_text)"
      fi
    fi
    if ((!cut)); then
      grep -aqxF -- "$expected_own" < <(sed -E 's/^== still running after [0-9]+ s: //' "$tmp/pace-with.log") ||
        fail "the rounds beside nobody's processes do not name the run's own: $(grep -a '^==' "$tmp/pace-with.log" | cut -c1-200)"
    fi
    pace=" (ten rounds: $without_wall ms by the clock, $with_wall ms beside 400 of nobody's processes; $with_text"
    # What no load changes: a look after the first beside them sleeps and
    # reads about as often as without them.
    if [[ $with_slept =~ ^[0-9]+$ && $without_slept =~ ^[0-9]+$ ]]; then
      said="a look after the first, the watcher's shell slept $with_slept times and read $with_read bytes beside 400 of"
      said+=" nobody's processes, $without_slept times and $without_read bytes without"
      pace+="; $said"
      ((with_slept - without_slept < slept_more)) || fail "$said: it waits off a processor for each of them"
      ((with_read - without_read < read_more)) || fail "$said: it reads their /proc files again"
    else
      skipped+="; the pace row in the times the watcher's shell slept and the bytes it read: it was not seen between"
      skipped+=" two looks after the first (without nobody's processes: $without_slept; beside them: $with_slept; the"
      skipped+=" test's deadline may have cut the rounds short, or the host held this test up)"
    fi
    if [[ $with_later =~ ^[0-9]+$ ]]; then
      printf -v said '%s %d.%d ms %s (%d looks), %d.%d ms without' "a look after the first took" \
        $((with_later / 1000)) $((with_later / 100 % 10)) "of the watcher's own processor time beside 400 of nobody's processes" \
        $((with_looks - 1)) $((without_later / 1000)) $((without_later / 100 % 10))
      pace+="; $said"
      ((with_later < own_share * without_later)) ||
        fail "$said: it looked at them again (beside them it must take less than $own_share times as long)"
    else
      skipped+="; the pace row in the watcher's own processor time: the test's deadline cut short the rounds beside"
      skipped+=" nobody's processes before two looks had ended"
    fi
    pace+=")"
  fi
  if ((failed)); then
    exit 1
  fi
  if [ -n "$skipped" ]; then
    echo "passed$pace, but not every row ran: ${skipped#; }"
    exit 77
  fi
  echo "passed$pace"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "needs root: nobody's processes are started beside the run's"
  exit 77
fi
for tool in setpriv unshare; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
if ! why=$(unshare --pid --fork --mount-proc true 2>&1); then
  echo "needs a pid namespace of its own (${why//$'\n'/ })"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
# A stop of the run ends the rows with this shell: its folder goes too.
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 130' INT
chmod 755 "$tmp"
# The namespace's first process ends every other one with it; unshare
# ends it when unshare ends, and unshare ends with this test, or at the
# test's bound: the rounds end by 480 s (a round cut short there is
# judged as far as it went), the whole by 570 s (CTest's is 600 s), which
# only a fault reaches.
clock
timeout -s KILL 570 setpriv --pdeathsig KILL -- unshare --pid --fork --mount-proc --kill-child -- \
  bash "$0" --namespace "$watcher" "$reaper" "$foreign" "$tmp" "$((now + 480000000))"
rc=$?
if ((rc == 124 || rc == 137)); then
  echo "FAILED: the test did not end within 570 s"
  exit 1
fi
exit "$rc"
