#!/usr/bin/env bash
# scripts/test ends when it is asked to stop. Row | signal | status:
#   term         SIGTERM to the script's process alone        143
#   hup          SIGHUP to the script's process alone         129
#   group-term   SIGTERM to the run's process group, as
#                `timeout` sends                              143
#   int-ignored  SIGINT to the run's process group, the run
#                started with SIGINT ignored (CTest goes on
#                and reports its tests interrupted)           130
#   ctrl-c       SIGINT to the run's process group, as a
#                terminal's Ctrl-C                            130
#   test-int     SIGINT to the unit test's process alone
#                (CTest reports it interrupted)               130
#   nohup-group  SIGHUP to the run's process group, the run
#                started with SIGHUP ignored, as under nohup
#                (what a shell sends its jobs as its
#                terminal closes)                             129
#   nohup        SIGHUP to the script's process alone, the
#                run started so: the run goes on (1 s later
#                the unit test still runs), and SIGTERM then
#                stops it                                     143
#   step-hup     SIGHUP to the unit step's subreaper alone, the
#                run not ignoring it: the step ends and the run
#                stops; its line does not say the run ignores
#                it                                           129
#   lost-term    SIGTERM to the script's process alone, its
#                watcher a stand-in that drops the first
#                SIGTERM, as a job forked a moment before does:
#                the stop sends it again                      143
#   reaped-job   the same, the watcher's stand-in ending during
#                the stop's tenth nap (a stand-in `sleep`, which
#                then waits until the run has reaped it and its
#                number has gone to a process not the run's):
#                that process is sent nothing                 143
# each sent while the unit tests run: the run ends within 20 s, says it was
# stopped during the unit tests, starts no further step and leaves no
# process (a test's child that ignores SIGTERM, SIGHUP and SIGINT, and a
# double fork's orphan, among them): what is left once the run has ended
# is waited for, 8 s by the clock, longer only while each process left is
# held up by the host (below), 40 s at most, and fails where it stays; the
# child that ignores SIGTERM, which notes each of its reads of 1 s that
# runs out, is ended within 10 of them after its first SIGTERM (a stop
# gives it 5 s), which no load of the host lengthens;
#   step-start   SIGTERM that comes once the unit step's output
#                copier has started and the step not yet (the
#                script's copy sends it to itself there): the
#                same, no step run                            143
#   step-end     SIGTERM that comes once the unit tests have
#                ended and the integration tests not begun (the
#                script's copy sends it to itself there): the
#                same, but the line says the run was after the
#                unit tests, before the integration tests     143
#   install-end  the same once the package install has ended
#                and the build not begun: no step run, the
#                line says after the package install, before
#                the build                                    143
# and
#   plain        no signal                                      0
# goes through every step as before. And the subreaper itself:
#   renumbered   a process below it ends while it looks
#                through /proc, after its entry was read, and
#                its number goes to a process not below it
#                whose child the same look meets: that child is
#                sent nothing                                 143
# (the subreaper is stopped mid-look, its /proc listing past its first
# read, and let go once the number has changed hands; a row that cannot
# stop it there, or give the number, is skipped with its reason, and so is
# reaped-job where the number cannot be given). A time bound passed is
# excused, the row skipped, only by a task whose timing it is (the run's
# shell or the subreaper of its step; the subreaper in renumbered) that
# was held up by the host, off a processor most of the time and waiting
# for one most of that, and only where the time taken less that task's
# waits for a processor is within the bound (own_waits.sh); no other wait
# excuses it. Every wait is bounded by the clock.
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
rows=(term hup group-term int-ignored ctrl-c test-int nohup-group nohup step-hup lost-term reaped-job step-start step-end
  install-end plain renumbered)
# The rows whose copy of scripts/test stops itself as a step begins, once
# the one before it has ended: that step, and when the line says it came.
declare -A stop_before=([step-end]="the integration tests" [install-end]="the build")
declare -A stop_when=([step-end]="after the unit tests, before the integration tests"
  [install-end]="after the package install, before the build")
# What the line says in brackets, where a row says.
declare -A stop_why=([nohup-group]="it ended the step; the run ignores it" [step-hup]="it ended the step")

. "$(dirname -- "$0")/own_waits.sh"

# Waits without starting a process.
pause() { read -r -t "$1" _ <>"$tmp/pause"; }

# Samples the tasks whose timing a stop's bound judges: the run's shell,
# and the subreaper of each step it runs (its children of that name, not
# those that only signal, --signal).
sample_run() {
  local child line="" name="" args
  task_sample "the run's shell" "/proc/$run/task/$run" || return 0
  { read -r line <"/proc/$run/task/$run/children"; } 2>/dev/null
  for child in $line; do
    { read -r name <"/proc/$child/comm"; } 2>/dev/null || continue
    [ "$name" = subreaper ] || continue
    args=()
    { mapfile -d '' -n 2 args <"/proc/$child/cmdline"; } 2>/dev/null
    [ "${args[1]:-}" = --signal ] || task_sample "the subreaper $child" "/proc/$child/task/$child"
  done
}

# Sets stretch to the least, over the tasks sampled that are still there
# (named "<pid>/task/<tid>"), of their waits for a processor where each was
# held up, else to 0: a process that sleeps, or waits for another, is
# waited for no longer.
left_stretch() {
  local name first=1
  stretch=0
  for name in "${!task_from[@]}"; do
    [ -e "/proc/$name" ] || continue
    task_held "$name" || { stretch=0; return 0; }
    ((!first && held_queued >= stretch)) || stretch=$held_queued
    first=0
  done
}

gone() { [ ! -e "/proc/$1" ]; }

# Sets went_on to how many of its reads of 1 s that ran out the test's
# child that ignores SIGTERM has noted since its first SIGTERM: how long it
# went on after it, in its own time, which no load of the host lengthens.
stubborn_went_on() {
  local line termed=0
  went_on=0
  [ -f "$dir/stubborn" ] || return 0
  while read -r line; do
    case $line in
      term) termed=1 ;;
      slept) ((!termed)) || ((++went_on)) ;;
    esac
  done <"$dir/stubborn"
}

# The renumbered row, in its namespace's first process; $1 is its folder.
# Starts no process from the dummies on but those it means to, so that the
# numbers go where it sets them.
renumbered() {
  local dir=$1 sub x z i pos=0 fd line state given failed=0 stopped_by
  # Y, given X's number, sets Z's and starts Z, which says when it is sent
  # SIGTERM.
  cat >"$dir/y" <<'EOS'
echo $(($2 - 1)) >/proc/sys/kernel/ns_last_pid || exit 1
bash -c 'trap "echo sent >\"\$1/sent\"; exit 0" TERM; echo $$ >"$1/z"; while :; do read -r -t 1 _ <>"$1/never"; done' z "$1" &
wait
EOS
  # Below the subreaper: X, whose parent reaps it at once; both ignore
  # SIGTERM, so that the subreaper looks again every tick for 5 s.
  "$tmp/clone/build/test/scripts/subreaper" bash -c 'trap "" TERM; (exec sleep 1000) & echo $! >"$1/x"; wait; exec sleep 1000' _ "$dir" \
    </dev/null >/dev/null 2>&1 &
  sub=$!
  within 30 [ -s "$dir/x" ]
  read -r x <"$dir/x" || { echo "FAILED: renumbered: the process below did not start"; return 1; }
  # 3,000 processes not below it after X, so that a look's listing of
  # /proc takes three reads (about 1,300 entries each): one at its second
  # has read X's entry, and not yet Z's, whose number lies past them all.
  for ((i = 0; i < 3000; i++)); do
    sleep 1000 </dev/null >/dev/null 2>&1 &
  done
  z=$(($! + 100))
  kill -TERM "$sub"
  # Stops it until its listing of /proc is at its second read (a
  # descriptor of its own whose position, 258 past the next number to
  # list, is past the first read's and short of Z's); within 4 s, while it
  # still sends SIGTERM alone.
  local until=$((${EPOCHREALTIME/./} + 4000000)) try=0
  while ((${EPOCHREALTIME/./} < until)) && kill -STOP "$sub" 2>/dev/null; do
    ((++try))
    stopped_by=$((${EPOCHREALTIME/./} + 100000))
    while ! { read -r _ _ state _ <"/proc/$sub/stat" && [ "$state" = T ]; } && ((${EPOCHREALTIME/./} < stopped_by)); do
      pause 0.001
    done
    pos=0
    for fd in "/proc/$sub/fdinfo/"*; do
      while read -r line; do
        [[ $line =~ ^pos:[[:blank:]]+([0-9]+)$ ]] && ((BASH_REMATCH[1] > pos)) && pos=${BASH_REMATCH[1]}
      done <"$fd" 2>/dev/null
    done
    ((pos - 258 <= x + 1500 || pos - 258 >= z)) || break
    kill -CONT "$sub"
    pause 0.00$((RANDOM % 10))
  done
  if ((pos - 258 <= x + 1500 || pos - 258 >= z)); then
    kill -CONT "$sub"
    echo "not stopped mid-look in $try tries"
    return 77
  fi
  kill -KILL "$x"
  within 6 gone "$x"
  if ! echo $((x - 1)) 2>/dev/null >/proc/sys/kernel/ns_last_pid; then
    kill -CONT "$sub"
    echo "the next process number cannot be set here (/proc/sys/kernel/ns_last_pid)"
    return 77
  fi
  bash "$dir/y" "$dir" "$z" </dev/null >/dev/null 2>&1 &
  if [ "$!" != "$x" ]; then
    kill -CONT "$sub"
    echo "X's number went to $! instead of $x"
    return 77
  fi
  within 6 [ -s "$dir/z" ]
  given=""
  { read -r given <"$dir/z"; } 2>/dev/null
  if [ "$given" != "$z" ]; then
    kill -CONT "$sub"
    echo "Z's number went to ${given:-none} instead of $z"
    return 77
  fi
  kill -CONT "$sub"
  began=${EPOCHREALTIME/./}
  tasks_reset
  task_sample "the subreaper" "/proc/$sub/task/$sub"
  # The subreaper ends by SIGTERM once SIGKILL (after 5 s) has ended what
  # it holds; Z, bash in a read of at most 1 s, says so once sent SIGTERM.
  # 20 s, stretched by the subreaper's waits for a processor while it is
  # held up, and cut short unjudged at 60 s.
  local took=0
  while running "$sub"; do
    now=${EPOCHREALTIME/./}
    took=$((now - began))
    tasks_stretch "the subreaper"
    ((took < 20000000 + stretch && took < 60000000)) || break
    pause 0.05
    task_sample "the subreaper" "/proc/$sub/task/$sub"
  done
  pause 1.5
  if running "$sub"; then
    if tasks_excuse 20000000 "$took" "cut short unjudged: the subreaper had not ended in" "the subreaper"; then
      echo "$excuse"
      return 77
    fi
    echo "FAILED: renumbered: the subreaper did not end within 20 s: $excuse"
    failed=1
  else
    wait "$sub"
    i=$?
    ((i == 143)) || { echo "FAILED: renumbered: the subreaper ended with $i, not 143"; failed=1; }
  fi
  [ ! -e "$dir/sent" ] || { echo "FAILED: renumbered: Z, not below the subreaper, was sent SIGTERM"; failed=1; }
  return "$failed"
}

if [ "${1:-}" = --row ]; then
  # pid 1 of the row's namespace: the run is its child.
  row=$2 tmp=$3
  dir=$tmp/$row
  mkdir "$dir"
  mkfifo "$dir/never"
  : >"$dir/steps"
  if [ "$row" = renumbered ]; then
    renumbered "$dir"
    exit
  fi
  case $row in
    plain | step-end | install-end) ;;
    *) : >"$dir/hold" ;;
  esac
  case $row in
    lost-term | reaped-job) echo "$row" >"$dir/watcher-stand-in" ;;
  esac
  [ "$row" != reaped-job ] || : >"$dir/sleep-hook"
  # The watcher's rounds are a minute, so that its pause, were it left
  # behind, outlasts the wait for what is left.
  export KXSNAP_ROW_DIR=$dir PATH=$tmp/bin:$PATH KXSNAP_WATCH_ROUND=60
  script=$tmp/clone/scripts/test
  case $row in
    step-start | step-end | install-end) script=$tmp/clone/scripts/test-$row ;;
  esac
  began=${EPOCHREALTIME/./}
  # Job control: the run leads a process group of its own, with SIGINT as
  # it is given here.
  set -m
  if [ "$row" = int-ignored ]; then
    (trap '' INT && exec "$script") >"$dir/out" 2>&1 &
  elif [ "$row" = nohup ] || [ "$row" = nohup-group ]; then
    (trap '' HUP && exec "$script") >"$dir/out" 2>&1 &
  else
    "$script" >"$dir/out" 2>&1 &
  fi
  run=$!
  set +m
  tasks_reset
  sample_run
  failed=0
  fail() { echo "FAILED: $row: $*"; failed=1; }
  foreign="" skip=""
  ready_or_ended() { [ -s "$dir/ready" ] || ! running "$run"; }
  # Sets begun to the watcher's process once its working folder is made.
  watcher_begun() {
    local p
    for p in /proc/[0-9]*; do
      [[ $(readlink "$p/cwd" 2>/dev/null) != "$tmp/clone/build/test/.watch-hung-tests."* ]] || begun=$p
    done
    [ -n "$begun" ]
  }
  # reaped-job: the number of the run's watcher, which the run has reaped,
  # goes to a process of this shell's that says whether it is sent SIGTERM.
  give_number() {
    local watcher
    read -r watcher <"$dir/reaped"
    if [ -e "/proc/$watcher" ]; then
      fail "the watcher's stand-in was not reaped by the run within 10 s"
    elif ! echo $((watcher - 1)) 2>/dev/null >/proc/sys/kernel/ns_last_pid; then
      skip="the next process number cannot be set here (/proc/sys/kernel/ns_last_pid)"
    else
      bash -c 'trap "echo sent >\"\$1/sent\"; exit 0" TERM; echo ready >"$1/foreign"; while :; do read -r -t 1 _ <>"$1/never"; done' \
        foreign "$dir" </dev/null >/dev/null 2>&1 &
      foreign=$!
      [ "$foreign" = "$watcher" ] || skip="the watcher's number $watcher went to $foreign"
      within 10 [ -s "$dir/foreign" ]
      [ -s "$dir/foreign" ] || fail "the process given the watcher's number did not start within 10 s"
    fi
    : >"$dir/given"
  }
  if [ "$row" != plain ] && [ "$row" != step-start ] && [ -z "${stop_before[$row]:-}" ]; then
    within 60 ready_or_ended
    [ -s "$dir/ready" ] || { fail "the unit test did not start within 60 s: $(cat "$dir/out")"; exit 1; }
    if [ ! -e "$dir/watcher-stand-in" ]; then
      # The stop comes once the watcher has begun its rounds: its working
      # folder is made, and its pause begun a moment after.
      begun=""
      within 60 watcher_begun
      [ -n "$begun" ] || { fail "the watcher did not begin its rounds within 60 s"; exit 1; }
      pause 0.2
    fi
    began=${EPOCHREALTIME/./}
    tasks_reset
    sample_run
    case $row in
      term | lost-term | reaped-job) kill -TERM "$run" ;;
      hup) kill -HUP "$run" ;;
      nohup-group) kill -HUP -- "-$run" ;;
      nohup)
        kill -HUP "$run"
        pause 1
        kill -0 "$run" 2>/dev/null || fail "the run ended on a SIGHUP it ignores: $(tail -n3 "$dir/out")"
        flock -n -x "$dir/alive" true && fail "the unit test ended on a SIGHUP the run ignores"
        began=${EPOCHREALTIME/./}
        tasks_reset
        sample_run
        kill -TERM "$run"
        ;;
      step-hup)
        # The test's parent is CTest, whose parent is the subreaper.
        read -r _ test <"$dir/ready"
        read -r _ _ _ ctest _ <"/proc/$test/stat"
        read -r _ _ _ sub _ <"/proc/$ctest/stat"
        read -r name <"/proc/$sub/comm"
        [ "$name" = subreaper ] || fail "the unit test's grandparent is $name, not the subreaper"
        kill -HUP "$sub"
        ;;
      group-term) kill -TERM -- "-$run" ;;
      test-int) read -r _ test <"$dir/ready" && kill -INT "$test" ;;
      *) kill -INT -- "-$run" ;;
    esac
  fi
  # 60 s, stretched by the waits for a processor of a task whose timing it
  # is while that task is held up, 120 s at most; not past the moment the
  # child that ignores SIGTERM has gone on for more than 10 s after it (a
  # stop gives it 5 s before SIGKILL).
  went_on=0
  while running "$run" && ((went_on <= 10)); do
    now=${EPOCHREALTIME/./}
    tasks_stretch "${!task_from[@]}"
    ((now < began + 60000000 + stretch && now < began + 120000000)) || break
    pause 0.05
    sample_run
    [ "$row" != reaped-job ] || [ -n "$foreign" ] || [ -n "$skip" ] || [ ! -s "$dir/reaped" ] || give_number
    stubborn_went_on
  done 2>/dev/null # bash's line on a job ended by a signal
  ended=${EPOCHREALTIME/./}
  stubborn_went_on
  if ((went_on > 10)); then
    fail "the test's child that ignores SIGTERM went on for $went_on of its reads of 1 s after its first SIGTERM:" \
      "a stop gives it 5 s before SIGKILL"
    running "$run" && exit 1
  fi
  if running "$run"; then
    if tasks_excuse 20000000 $((ended - began)) "cut short unjudged: the run had not ended in" "${!task_from[@]}"; then
      echo "$excuse"
      exit 77
    fi
    fail "the run did not end within 60 s ($excuse); its steps: $(paste -sd' ' "$dir/steps")"
    exit 1
  fi
  wait "$run" 2>/dev/null
  status=$?
  if [ "$row" = reaped-job ] && [ -z "$foreign" ] && [ -z "$skip" ]; then
    fail "the stop did not nap ten times with its watcher running: $(wc -l <"$dir/naps" 2>/dev/null) naps"
  fi
  if [ -n "$foreign" ]; then
    [ ! -e "$dir/sent" ] || fail "the process given the number of the run's reaped watcher was sent SIGTERM"
    running "$foreign" && kill -KILL "$foreign"
    wait "$foreign" 2>/dev/null
  fi
  steps=$(grep -vE '^build' "$dir/steps" | paste -sd' ')
  case $row in
    term | group-term | nohup | lost-term | reaped-job | step-start | step-end | install-end) want=143 ;;
    hup | nohup-group | step-hup) want=129 ;;
    plain) want=0 ;;
    *) want=130 ;;
  esac
  [ "$status" -eq "$want" ] || fail "the run ended with $status, not $want: $(tail -n3 "$dir/out")"
  if [ "$row" = plain ]; then
    [ "$steps" = "unit integration tsan fuzz summary" ] || fail "the run's steps were: $steps"
    ! grep -q '^Stopped' "$dir/out" || fail "the run says it was stopped: $(grep '^Stopped' "$dir/out")"
  else
    took=$((ended - began))
    slow=""
    if ((took > 20000000)); then
      if tasks_excuse 20000000 "$took" "the run ended after the signal in" "${!task_from[@]}"; then
        slow=$excuse
      else
        fail "the run ended $((took / 1000)) ms after the signal ($excuse)"
      fi
    fi
    first=unit
    [ "$row" != step-start ] && [ "$row" != install-end ] || first=""
    [ "$steps" = "$first" ] || fail "the run's steps were: $steps"
    case $row in
      term | hup) signal=${row^^} ;;
      nohup-group | step-hup) signal=HUP ;;
      group-term | nohup | lost-term | reaped-job | step-start | step-end | install-end) signal=TERM ;;
      *) signal=INT ;;
    esac
    when=${stop_when[$row]:-during the unit tests}
    why='( \([^)]*\))?'
    [ -z "${stop_why[$row]:-}" ] || why=" \(${stop_why[$row]}\)"
    grep -qE "^Stopped by SIG$signal$why $when: no further step ran" "$dir/out" ||
      fail "no line says the run was stopped $when: $(tail -n3 "$dir/out")"
  fi
  # Nothing of the run is left: every test's process held a lock, and no
  # process but this one is in the namespace (an orphan's end is reaped
  # here). What is left is waited for 8 s by the clock, and longer only
  # while every task left is held up by the host, by the least of their
  # waits for a processor, 40 s at most: a process of the run's that was
  # not ended (a watcher's pause left behind, which would end by itself
  # after its round of 60 s) sleeps, and is waited for no longer.
  left_since=${EPOCHREALTIME/./}
  tasks_reset
  left=(/proc/[0-9]*)
  while ((${#left[@]} > 1)); do
    now=${EPOCHREALTIME/./}
    left_stretch
    ((now < left_since + 8000000 + stretch && now < left_since + 40000000)) || break
    # Their tasks, not this shell's.
    for p in "${left[@]}"; do
      [ "$p" = /proc/1 ] && continue
      for t in "$p"/task/[0-9]*; do
        task_sample "${t#/proc/}" "$t"
      done
    done
    pause 0.05
    left=(/proc/[0-9]*)
  done
  flock -n -x "$dir/alive" true || fail "a test's process is left"
  left_stretch
  ((${#left[@]} == 1)) || fail "processes are left $(((${EPOCHREALTIME/./} - left_since) / 1000)) ms after the run ended," \
    "not all held up by the host (their waits for a processor stretched the wait by $((stretch / 1000)) ms):" \
    "$(for p in "${left[@]}"; do
    [ "$p" = /proc/1 ] || tr '\0' ' ' <"$p/cmdline"
    echo
  done | grep . | head -n5 | paste -sd'|')"
  if ((!failed)) && [ -n "${skip:-}" ]; then
    echo "$skip"
    exit 77
  fi
  if ((!failed)) && [ -n "${slow:-}" ]; then
    echo "past a time bound: $slow"
    exit 77
  fi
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
cp "$scripts/test" "$clone/scripts/"
cp "$scripts/watch-hung-tests" "$clone/scripts/watch-hung-tests.real"
# The watcher, or where the row names one a stand-in that drops the first
# SIGTERM, as a job forked a moment before does, and loops while the run
# lives (reaped-job's also until the stand-in sleep ends it).
cat >"$clone/scripts/watch-hung-tests" <<'EOF'
#!/usr/bin/env bash
dir=$KXSNAP_ROW_DIR
[ -e "$dir/watcher-stand-in" ] || exec "$(dirname -- "$0")/watch-hung-tests.real" "$@"
trap 'trap - TERM' TERM
echo $$ >"$dir/watcher"
read -r _ _ _ run _ <"/proc/$$/stat"
while read -r _ _ _ parent _ <"/proc/$$/stat" && [ "$parent" = "$run" ] && [ ! -e "$dir/end-watcher" ]; do
  read -r -t 0.1 _ <>"$dir/never"
done
EOF
# sleep, but where the row asks (reaped-job) the tenth nap of the run's
# ends the watcher's stand-in, waits until the run (waiting for this nap)
# has reaped it, says its number and waits until the row has given that
# number to another process.
cat >"$tmp/bin/sleep" <<EOF
#!/usr/bin/env bash
real='$(command -v sleep)'
EOF
cat >>"$tmp/bin/sleep" <<'EOF'
dir=${KXSNAP_ROW_DIR:-}
if [ -n "$dir" ] && [ -e "$dir/sleep-hook" ] && [ -e "$dir/watcher" ]; then
  echo >>"$dir/naps"
  if [ "$(wc -l <"$dir/naps")" -eq 10 ]; then
    read -r watcher <"$dir/watcher"
    : >"$dir/end-watcher"
    end=$((${EPOCHREALTIME/./} + 10000000))
    while [ -e "/proc/$watcher" ] && ((${EPOCHREALTIME/./} < end)); do
      read -r -t 0.05 _ <>"$dir/never"
    done
    echo "$watcher" >"$dir/reaped"
    end=$((${EPOCHREALTIME/./} + 10000000))
    while [ ! -e "$dir/given" ] && ((${EPOCHREALTIME/./} < end)); do
      read -r -t 0.05 _ <>"$dir/never"
    done
  fi
fi
exec "$real" "$@"
EOF
cp "$reaper" "$clone/build/test/scripts/subreaper"
# The copies that stop themselves once a step's output copier has started,
# and as a step is about to begin.
sed 's/^    copier=\$!$/&; kill -TERM $$/' "$scripts/test" >"$clone/scripts/test-step-start"
if [ "$(grep -c '^    copier=\$!; kill -TERM \$\$$' "$clone/scripts/test-step-start")" != 1 ]; then
  echo "FAILED: step-start: scripts/test has no one line \"copier=\$!\" to stop at"
  exit 1
fi
for row in "${!stop_before[@]}"; do
  sed -E "/^(begin |doing=)\"${stop_before[$row]}\"/i kill -TERM \$\$" "$scripts/test" >"$clone/scripts/test-$row"
  if [ "$(grep -c '^kill -TERM \$\$$' "$clone/scripts/test-$row")" != 1 ]; then
    echo "FAILED: $row: scripts/test has no one line where ${stop_before[$row]} begins to stop at"
    exit 1
  fi
done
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
# starts a child that only SIGKILL ends (it notes each SIGTERM, and each of
# its reads of 1 s that runs out) and a double fork's orphan (neither keeps
# CTest's output, so CTest sees the test end where it ends), says it is
# ready and waits.
cat >"$tmp/step-test" <<'EOF'
#!/usr/bin/env bash
dir=$KXSNAP_ROW_DIR
echo "$1" >>"$dir/steps"
exec 9>>"$dir/alive"
flock -s 9
[ -e "$dir/hold" ] || exit 0
bash -c 'trap "echo term >>\"\$1/stubborn\"" TERM; trap "" HUP INT
  while :; do read -r -t 1 _ <>"$1/never"; (($? != 142)) || echo slept >>"$1/stubborn"; done' stubborn "$dir" \
  </dev/null >/dev/null 2>&1 &
(bash -c 'while :; do read -r -t 1 _ <>"$1"; done' orphan "$dir/never" </dev/null >/dev/null 2>&1 &)
echo "$1 $$" >>"$dir/ready"
while :; do read -r -t 1 _ <>"$dir/never"; done
EOF
chmod 755 "$clone/scripts/test" "$clone/scripts/watch-hung-tests" "$clone/scripts/test-step-start" "$clone/scripts/test-step-end" "$clone/scripts/test-install-end" \
  "$clone/scripts/read-only-host" "$clone/scripts/test-tsan" "$clone/scripts/fuzz" \
  "$tmp/bin/cmake" "$tmp/bin/sleep" "$tmp/step-test"
cat >"$clone/build/test/CTestTestfile.cmake" <<EOF
add_test(unit_one "$tmp/step-test" unit)
set_tests_properties(unit_one PROPERTIES LABELS unit)
add_test(integration_one "$tmp/step-test" integration)
set_tests_properties(integration_one PROPERTIES LABELS integration)
EOF

failed=0
skipped=""
for row in "${rows[@]}"; do
  said=$(setpriv --pdeathsig KILL -- "${namespace[@]}" -- bash "$0" --row "$row" "$tmp")
  rc=$?
  case $rc in
    0) ;;
    77) skipped+="; $row: $said" ;;
    *) failed=1 ;;
  esac
  ((rc == 77)) || [ -z "$said" ] || echo "$said"
done
if ((failed)); then
  exit 1
fi
if [ -n "$skipped" ]; then
  echo "passed, but not every row ran: ${skipped#; }"
  exit 77
fi
echo "passed"
