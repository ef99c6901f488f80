# For the script tests that judge a time bound. A bound passed is excused
# only by the waits for a processor of a task whose timing is judged, as
# the kernel counts them for that task (/proc/<pid>/task/<tid>/schedstat:
# its time on a processor, its time runnable and waiting for one), and only
# where that task was held up: off a processor for most of the time, and
# waiting for one for most of that. A task that slept, or waited for
# another process (a child, a pipe), was not held up, however long it
# took; a fault that sleeps adds wake-ups, each with a wait for a
# processor, but the sleep itself is no such wait. The host's
# /proc/pressure/cpu, or the waits of other tasks, excuse nothing.
# Sampled: a task's last sample before it ends stands, and its time is
# that between its first sample and its last. Reads /proc alone and starts
# no process. Sourced; the script that sources it has pause SECONDS.

declare -A task_from=() task_busy0=() task_queued0=() task_at=() task_busy=() task_queued=()

# Starts a count: the tasks sampled from now on.
tasks_reset() {
  task_from=() task_busy0=() task_queued0=() task_at=() task_busy=() task_queued=()
}

# Samples task folder $2 (/proc/<pid>/task/<tid>) as the task named $1;
# false where it cannot be read (it has ended).
task_sample() {
  local busy="" queued="" now
  { read -r busy queued _ <"$2/schedstat"; } 2>/dev/null
  [[ $busy =~ ^[0-9]+$ && $queued =~ ^[0-9]+$ ]] || return 1
  now=${EPOCHREALTIME/./}
  if [ -z "${task_from[$1]:-}" ]; then
    task_from[$1]=$now task_busy0[$1]=$busy task_queued0[$1]=$queued
  fi
  task_at[$1]=$now task_busy[$1]=$busy task_queued[$1]=$queued
}

# Whether the task named $1 was held up between its first sample and its
# last, as LookTimes::heldUp judges a look (tests/support/HeldBy.h). Sets
# held_took, held_busy and held_queued to its µs by the clock, on a
# processor and waiting for one, and held_text to say them.
task_held() {
  held_took=0 held_busy=0 held_queued=0 held_text="$1 not seen"
  [ -n "${task_from[$1]:-}" ] || return 1
  held_took=$((task_at[$1] - task_from[$1]))
  held_busy=$(((task_busy[$1] - task_busy0[$1]) / 1000))
  held_queued=$(((task_queued[$1] - task_queued0[$1]) / 1000))
  held_text="$1 took $((held_took / 1000)) ms, $((held_busy / 1000)) ms of it on a processor and"
  held_text+=" $((held_queued / 1000)) ms waiting for one"
  local off=$((held_took - held_busy))
  ((2 * off > held_took && 2 * held_queued > off))
}

# Sets stretch to the µs a bound is stretched by now: the waits for a
# processor of the most held up of the tasks named "$@" (0 where none was
# held up).
tasks_stretch() {
  local name
  stretch=0
  for name; do
    task_held "$name" && ((held_queued > stretch)) && stretch=$held_queued
  done
  return 0
}

# Whether $2 µs taken past a bound of $1 µs is excused: a task of those
# named "${@:4}" was held up (task_held) and the time taken less its waits
# for a processor is within the bound. Sets excuse to say so, with $3 what
# took the time; else says in excuse what each task took.
tasks_excuse() {
  local bound=$1 took=$2 what=$3 name said=""
  shift 3
  for name; do
    if task_held "$name" && ((took - held_queued <= bound)); then
      excuse="$what $((took / 1000)) ms, held up by the host: $held_text (its /proc/<pid>/task/<tid>/schedstat),"
      excuse+=" which leaves $(((took - held_queued) / 1000)) ms, within the bound"
      return 0
    fi
    said+="; $held_text"
  done
  excuse="${said#; }"
  return 1
}

# Runs "${@:2}" until it succeeds or $1 s have passed by the clock, a pause
# of 50 ms between two tries; false where it never did.
within() {
  local end=$((${EPOCHREALTIME/./} + $1 * 1000000))
  shift
  until "$@"; do
    ((${EPOCHREALTIME/./} < end)) || return 1
    pause 0.05
  done
}

# Whether process $1, a child of this shell's, has not ended: /proc says so
# (its state not Z, its parent this shell), where kill -0 would signal a
# number that, once this shell has reaped it, may be another process's.
running() {
  local stat=""
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  set -- $stat
  [ "$#" -ge 2 ] && [ "$1" != Z ] && [ "$2" = "$$" ]
}
