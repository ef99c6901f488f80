# For the script tests that judge a time bound: how long the run's own
# tasks were kept waiting for a processor, as the kernel counts it for each
# task (/proc/<pid>/task/<tid>/schedstat: its time on a processor, its time
# waiting for one). A bound passed is excused by these waits alone, never
# by the host's (/proc/pressure/cpu counts every task's, the run's too).
# Sampled: each sample reads the tasks of the processes named and of all
# their descendants, and adds the most any one of them waited since the
# sample before, so that the sum is a time during which at least one of
# them waited. It is less than the true time: a task that ends between two
# samples takes its last part with it, and two tasks that waited at
# different moments of one interval count once. Reads /proc alone and
# starts no process. Sourced.

declare -A waits_last=()
waits_us=0

# Starts a count: the next sample is its base.
waits_reset() {
  waits_last=()
  waits_us=0
}

# Samples the tasks of processes "$@" and of their descendants.
waits_sample() {
  local -A looked=()
  local -a todo=("$@")
  local most=0 pid task queued line
  while ((${#todo[@]})); do
    pid=${todo[-1]}
    unset 'todo[-1]'
    [ -z "${looked[$pid]:-}" ] || continue
    looked[$pid]=1
    for task in "/proc/$pid/task/"[0-9]*; do
      queued=""
      { read -r _ queued _ <"$task/schedstat"; } 2>/dev/null
      [[ $queued =~ ^[0-9]+$ ]] || continue
      if [ -n "${waits_last[$task]:-}" ] && ((queued - waits_last[$task] > most)); then
        most=$((queued - waits_last[$task]))
      fi
      waits_last[$task]=$queued
      line=""
      { read -r line <"$task/children"; } 2>/dev/null
      todo+=($line)
    done
  done
  waits_us=$((waits_us + most / 1000))
}

# Whether a wait for the run, begun at $2 (the clock's µs) and bounded by
# $1 µs, goes on: its bound is stretched by the time the run's own tasks
# were kept waiting for a processor so far, never past $3 (the clock's
# µs), where it is cut short unjudged. Sets now.
waits_go_on() {
  now=${EPOCHREALTIME/./}
  ((now < $2 + $1 + waits_us && now < $3))
}

# Whether $2 µs taken past a bound of $1 µs is the run's own tasks' waits:
# the time taken less the time they waited is within the bound. Sets
# excuse to say what $3 took and how long they waited.
waits_excuse() {
  local bound=$1 took=$2
  ((took - waits_us <= bound)) || return 1
  excuse="$3 $((took / 1000)) ms, the run's own tasks kept waiting for a processor $((waits_us / 1000)) ms of it"
  excuse+=" (their /proc/<pid>/task/<tid>/schedstat), which leaves $(((took - waits_us) / 1000)) ms, within the bound"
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
