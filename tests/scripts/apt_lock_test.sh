#!/usr/bin/env bash
# scripts/deps.sh --install waits for a package lock another apt-get holds:
# update and install, each run again while apt says it could not get a
# lock, with one line saying it waits, and install given apt's own wait
# (DPkg::Lock::Timeout) for what is left of the bound; past the bound
# (KXSNAP_APT_LOCK_WAIT) it gives up and says so, and a failure that is no
# lock is not tried again. apt-get, sudo and dpkg-query are fakes first on
# PATH (every package missing), so no real package tool runs.
set -u
deps=$1
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
mkdir "$tmp/bin"
cat >"$tmp/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
# Records its arguments; fails with apt's lock message while the calls of
# its command so far are fewer than FAKE_<COMMAND>_LOCKED.
command=""
for arg in "$@"; do
  case $arg in update | install) command=$arg ;; esac
done
echo "$*" >>"$FAKE_CALLS"
calls=$(grep -cw -- "$command" "$FAKE_CALLS")
case $command in
  update)
    echo "Reading package lists..."
    if ((calls <= FAKE_UPDATE_LOCKED)) && [ "${LC_ALL:-}" != C ] && [ "${LANG:-}" = de_DE.UTF-8 ]; then
      echo "E: Sperre /var/lib/apt/lists/lock konnte nicht erlangt werden. Sie wird von Prozess 4242 (apt-get) gehalten" >&2
      exit 100
    fi
    if ((calls <= FAKE_UPDATE_LOCKED)); then
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
      echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
      exit 100
    fi
    if [ -n "${FAKE_UPDATE_FAILS:-}" ]; then
      echo "E: $FAKE_UPDATE_FAILS" >&2
      exit 100
    fi
    ;;
  install)
    if ((calls <= FAKE_INSTALL_LOCKED)); then
      echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
      echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
      exit 100
    fi
    if [ -n "${FAKE_INSTALL_FAILS:-}" ]; then
      printf '%s\n' "$FAKE_INSTALL_FAILS" >&2
      exit 100
    fi
    echo "Setting up e2fsprogs ..."
    ;;
esac
EOF
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' >"$tmp/bin/sudo"
chmod +x "$tmp/bin/"*

# name | update's locked calls | install's locked calls | another failure
# of update | the bound (s) | exit status | update's and install's calls |
# "waits" lines | a text said ("" none asked)
rows=(
  "no lock|0|0||600|0|1 1|0|Every package of the sets named (loop) is installed."
  "update's lock held twice|2|0||600|0|3 1|1|apt-get update waits for a package lock, up to 600 s (KXSNAP_APT_LOCK_WAIT): E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"
  "install's lock held twice|0|2||600|0|1 3|1|apt-get install waits for a package lock"
  "both held once|1|1||600|0|2 2|2|"
  "held past the bound|1000|0||2|1|. 0|1|gave up waiting for the package lock after 2 s (KXSNAP_APT_LOCK_WAIT)"
  "no lock, another failure|0|0|Failed to fetch|600|1|1 0|0|E: Failed to fetch"
  "the bound no number|0|0||10m|2|0 0|0|KXSNAP_APT_LOCK_WAIT is no number of seconds: 10m"
)
failed=0
# Says what row $name found wrong ($problems) and what the script said.
report() {
  echo "FAILED: $name:"
  printf '  %s\n' "${problems[@]}"
  mapfile -t lines <<<"$said"
  printf '  | %s\n' "${lines[@]}"
  failed=1
}
for row in "${rows[@]}"; do
  IFS='|' read -r name update install fails bound want_status want_calls want_waits says <<<"$row"
  : >"$tmp/calls"
  start=$SECONDS
  said=$(PATH="$tmp/bin:$PATH" FAKE_CALLS="$tmp/calls" FAKE_UPDATE_LOCKED=$update FAKE_INSTALL_LOCKED=$install \
    FAKE_UPDATE_FAILS=$fails KXSNAP_APT_LOCK_WAIT=$bound bash "$deps" --install loop 2>&1)
  status=$?
  took=$((SECONDS - start))
  calls="$(grep -cw update "$tmp/calls") $(grep -cw install "$tmp/calls")"
  waits=$(grep -c "waits for a package lock" <<<"$said")
  problems=()
  ((status == want_status)) || problems+=("exit $status, not $want_status")
  # Past the bound the number of tries follows the clock: at least two.
  if [ "${want_calls%% *}" = . ]; then
    [ "${calls#* }" = "${want_calls#* }" ] && ((${calls%% *} >= 2)) ||
      problems+=("calls (update install) $calls, not at least 2 ${want_calls#* }")
    ((took >= bound && took <= bound + 5)) || problems+=("took $took s for a bound of $bound s")
  else
    [ "$calls" = "$want_calls" ] || problems+=("calls (update install) $calls, not $want_calls")
  fi
  ((waits == want_waits)) || problems+=("$waits lines say it waits, not $want_waits")
  [ -z "$says" ] || grep -qF -- "$says" <<<"$said" || problems+=("does not say: $says")
  # install gets apt's own wait, for what is left of the bound.
  while read -r line; do
    [[ $line =~ -o\ DPkg::Lock::Timeout=([0-9]+)\ install ]] && ((BASH_REMATCH[1] <= bound)) ||
      problems+=("install called without DPkg::Lock::Timeout of at most $bound: $line")
  done < <(grep -w install "$tmp/calls")
  ((${#problems[@]} == 0)) && continue
  report
done

# A user's German locale: apt speaks English to the script all the same.
: >"$tmp/calls"
said=$(PATH="$tmp/bin:$PATH" FAKE_CALLS="$tmp/calls" FAKE_UPDATE_LOCKED=1 FAKE_INSTALL_LOCKED=0 LANG=de_DE.UTF-8 \
  KXSNAP_APT_LOCK_WAIT=600 bash "$deps" --install loop 2>&1)
status=$?
if ((status != 0)) || [ "$(grep -cw update "$tmp/calls")" != 2 ]; then
  echo "FAILED: update's lock held, a German locale: exit $status, $(grep -cw update "$tmp/calls") update calls, not 2:"
  printf '  | %s\n' "$said"
  failed=1
fi

# No lock held: apt's words for a lock file it cannot open (a read-only
# /var/lib/dpkg, a user who is not root) are no lock another holds, and a
# bound written with a leading zero is a number of seconds or refused as
# none, never a shell error.
odd=(
  "a lock file that cannot be opened|E: Could not open lock file /var/lib/dpkg/lock-frontend - open (30: Read-only file system)
E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), are you root?|3|1|1 1"
  "a bound with a leading zero||08|0 2|1 1"
)
for row in "${odd[@]}"; do
  IFS='|' read -r -d '' name fails bound want_status want_calls <<<"$row"
  want_calls=${want_calls%$'\n'}
  : >"$tmp/calls"
  said=$(PATH="$tmp/bin:$PATH" FAKE_CALLS="$tmp/calls" FAKE_UPDATE_LOCKED=0 FAKE_INSTALL_LOCKED=0 \
    FAKE_INSTALL_FAILS=$fails KXSNAP_APT_LOCK_WAIT=$bound bash "$deps" --install loop 2>&1)
  status=$?
  calls="$(grep -cw update "$tmp/calls") $(grep -cw install "$tmp/calls")"
  problems=()
  [[ " $want_status " == *" $status "* ]] || problems+=("exit $status, not one of $want_status")
  ((status == 2)) || [ "$calls" = "$want_calls" ] || problems+=("calls (update install) $calls, not $want_calls")
  ! grep -qE "waits for a package lock|gave up waiting|value too great" <<<"$said" ||
    problems+=("says it waited for a lock, or a shell error")
  ((${#problems[@]} == 0)) && continue
  report
done
exit $failed
