#!/usr/bin/env bash
# The Debian packages the scripts install when they are missing, and how
# they get root for that. Packages are installed without their recommends,
# so every package a script needs is named here, not left to a recommend.
# The scripts source this file; run as a program,
#   scripts/deps.sh --install [all|build|test|loop|bench]...
# installs in one go the missing packages of the sets named (all, the
# default, is every package any script may need), through sudo when not root.
# Each apt-get waits for a package lock another holds, up to
# KXSNAP_APT_LOCK_WAIT seconds (600).

# The library and its build (g++ brings binutils: nm and readelf for the
# package tests).
KXSNAP_BUILD_PACKAGES=(
  cmake ninja-build g++
  libxerces-c-dev libboost-dev libssl-dev nlohmann-json3-dev
)
# scripts/test: GoogleTest and GoogleMock; clang and its sanitizer runtime
# (which clang only recommends) for the ThreadSanitizer and fuzz steps; the database
# servers the clone clean-up tests start in private folders; the xfs and LVM
# tools for the loop-device integration tests.
KXSNAP_TEST_PACKAGES=(
  libgtest-dev libgmock-dev clang libclang-rt-dev
  postgresql mariadb-server-core mariadb-client
  xfsprogs lvm2
)
# The example's run on loop devices (scripts/run-example --loop-devices) and
# the tests that format images: mkfs.ext4 and debugfs.
KXSNAP_LOOP_PACKAGES=(
  e2fsprogs
)
# scripts/build and scripts/test: Google Benchmark for the benchmarks.
KXSNAP_BENCH_PACKAGES=(
  libbenchmark-dev
)

# This file by its absolute path, taken when it is read (the scripts change
# folder first): root runs it from a login shell, which starts elsewhere.
KXSNAP_DEPS_SCRIPT=$(realpath -- "${BASH_SOURCE[0]}")

# The packages among the arguments that are not installed, one a line.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# The command line that ran this script, for "run it again": the script
# sets KXSNAP_ARGS=("$@"), and KXSNAP_RERUN_ENV to the settings it was given
# in the environment, before it sources this file.
kxsnap_rerun_line() {
  local line
  line=$(printf ' %q' "$0" ${KXSNAP_ARGS[@]+"${KXSNAP_ARGS[@]}"})
  echo "${KXSNAP_RERUN_ENV:-}${line# }"
}

# Sets KXSNAP_SUDO to what runs a command as root: nothing for root, sudo
# when it is installed. Without either, stops at once: $1 says what needs
# root, $2 what to do instead (lines of their own).
need_root() {
  KXSNAP_SUDO=""
  [ "$(id -u)" -ne 0 ] || return 0
  if command -v sudo >/dev/null; then
    KXSNAP_SUDO=sudo
    return 0
  fi
  echo "$0: $1 needs root, and sudo is not installed." >&2
  echo "$2" >&2
  exit 1
}

# The command that installs the packages among the arguments, as root.
install_command() {
  echo "apt-get update && apt-get install -y --no-install-recommends $*"
}

# The command that installs, as root, every package any script may need.
install_all_command() {
  printf '%q --install all\n' "$KXSNAP_DEPS_SCRIPT"
}

# What to do when the packages among the arguments cannot be installed here.
install_advice() {
  echo "Run as root:"
  echo "  $(install_command "$@")"
  if [ -n "${KXSNAP_DEPS_PROGRAM:-}" ]; then
    echo "or run this as root:"
    echo "  $(printf '%q' "$KXSNAP_DEPS_SCRIPT")$(printf ' %q' ${KXSNAP_ARGS[@]+"${KXSNAP_ARGS[@]}"})"
    return
  fi
  echo "or, to install at once every package any script may need (the tests' too):"
  echo "  $(install_all_command)"
  echo "then run this again as yourself:"
  echo "  $(kxsnap_rerun_line)"
}

# Runs apt-get as root with the arguments, waiting up to
# KXSNAP_APT_LOCK_WAIT seconds (600) for a lock another apt-get or dpkg
# holds: a second shell's install, or the host's own upgrades. apt waits
# for dpkg's frontend lock itself (DPkg::Lock::Timeout, what install
# takes) but not for the lists lock of update, nor the cache's: while it
# says it could not get a lock, it is run again, with one line saying so.
apt_get_waiting() {
  local wait=${KXSNAP_APT_LOCK_WAIT:-600} start=$SECONDS left err rc said=0
  if ! [[ $wait =~ ^[0-9]{1,9}$ ]]; then
    echo "$0: KXSNAP_APT_LOCK_WAIT is no number of seconds: $wait" >&2
    exit 2
  fi
  wait=$((10#$wait))
  # Held by another, in apt's own words (LC_ALL=C below): not a lock file
  # it cannot open ("are you root?", a read-only /var/lib/dpkg).
  local locked='Could not get lock|is another process using it'
  while :; do
    left=$((wait - (SECONDS - start)))
    ((left > 0)) || left=0
    local apt=(env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$left" "$@")
    [ -z "$KXSNAP_SUDO" ] || apt=("$KXSNAP_SUDO" "${apt[@]}")
    rc=0
    if ((!said)); then
      # apt's output as it comes; its errors kept to be read, then shown.
      { err=$("${apt[@]}" 2>&1 1>&3 3>&-) || rc=$?; } 3>&1
    else
      # A try again says nothing until it is past the lock.
      err=$("${apt[@]}" 2>&1) || rc=$?
    fi
    if ((rc != 0)) && grep -qE "$locked" <<<"$err"; then
      if ((SECONDS - start < wait)); then
        if ((!said)); then
          echo "apt-get $1 waits for a package lock, up to $wait s (KXSNAP_APT_LOCK_WAIT): $(grep -m1 -E "$locked" <<<"$err")"
          said=1
        fi
        sleep 1
        continue
      fi
      printf '%s\n' "$err" >&2
      echo "$0: gave up waiting for the package lock after $wait s (KXSNAP_APT_LOCK_WAIT)." >&2
      return "$rc"
    fi
    if [ -n "$err" ]; then
      if ((said && rc == 0)); then printf '%s\n' "$err"; else printf '%s\n' "$err" >&2; fi
    fi
    return "$rc"
  done
}

# Installs the packages among the arguments that are missing; without root
# or sudo, or when the install fails, stops and prints the command to run.
install_missing_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  ((${#missing[@]})) || return 0
  need_root "installing the missing packages (${missing[*]})" "$(install_advice "${missing[@]}")"
  echo "Installing the missing packages: ${missing[*]}"
  if ! { apt_get_waiting update && apt_get_waiting install -y --no-install-recommends "${missing[@]}"; }; then
    echo "$0: installing the missing packages failed." >&2
    install_advice "${missing[@]}" >&2
    exit 1
  fi
}

# Stops at once when the build folder $1 holds a file this user cannot
# replace, or a folder on the way to it inside the clone (build/ itself) is
# another user's (a folder left by a run as root): a build would fail
# half-way or, worse, leave an old program in place. The scripts run from
# the clone's top folder; $1 may be relative or absolute. The clone itself
# and every folder above it are no build folder: they are refused, told by
# device and inode (a link or a bind mount is no other folder), and never
# offered for removal. Outside the clone only the build folder itself is
# judged, and its removal is offered only where the user's own link in the
# clone (build/ made a link to a folder elsewhere) leads into a folder of
# the user's. Root's builds are refused only the clone and the folders
# above it: who owns what is a user's check. $2, when given, names the
# environment variable that may set the folder ($1 is then its value, or
# the default when it is empty): every refusal says where $1 came from, so
# one set in a profile is found.
own_build_folder() {
  local top real id="" folder from="this script's own"
  if [ -n "${2:-}" ]; then
    if [ -n "${!2:-}" ]; then
      from="from $2"
    elif [ -n "${!2+set}" ]; then
      from="the default; $2 is empty"
    else
      from="the default; $2 is not set"
    fi
  fi
  top=$(realpath -- .)
  real=$(realpath -m -- "$1")
  # The clone and the folders above it, nearest first.
  local above=("$top") ids=() i
  while [ "${above[-1]}" != / ]; do
    folder=${above[-1]%/*}
    above+=("${folder:-/}")
  done
  if [ -e "$1" ]; then
    id=$(stat -L -c %d:%i -- "$1")
    mapfile -t ids < <(stat -c %d:%i -- "${above[@]}")
  fi
  for i in "${!above[@]}"; do
    [ "${above[i]}" = "$real" ] || [ "${ids[i]:-}" = "${id:-none}" ] || continue
    if ((i == 0)); then
      refuse_build_path "the build folder $1 ($from) is this clone's own folder ($top)"
    fi
    [ "$real" = "$1" ] || from="$real, $from"
    refuse_build_path "the build folder $1 ($from) holds this clone ($top); nothing there is this script's to remove"
  done
  [ "$(id -u)" -ne 0 ] || return 0

  # Where the build folder lies: inside the clone, below a link of the
  # user's in the clone (named in what is said), or elsewhere.
  local base="" name="" link
  case $real in
    "$top"/*) base=$top ;;
    *)
      link=$(build_link "$1" "$top")
      if [ -n "$link" ]; then
        folder=$(realpath -m -- "$link")
        if [ "$(stat -c %u -- "$link")" != "$(id -u)" ]; then
          name=" ($link is a link of another user's to $folder)"
        else
          name=" ($link is your link to $folder)"
          # Only a folder of the user's own is taken for where its builds go.
          case $real in
            "$folder" | "$folder"/*) [ ! -O "$folder" ] || base=$folder ;;
          esac
        fi
      fi
      ;;
  esac
  if [ -n "$base" ] && [ "$real" != "$base" ]; then
    folder=$real
    while folder=$(dirname -- "$folder") && [ "$folder" != "$base" ]; do
      if [ -e "$folder" ] && [ ! -O "$folder" ]; then
        local shown=${folder#"$base"/}
        [ "$base" = "$top" ] || shown=$link/$shown
        refuse_build_folder "$folder" "$shown belongs to another user$name, on the way to the build folder $1 ($from)"
      fi
    done
  fi
  [ -e "$1" ] || return 0
  local foreign
  foreign=$(find "$1" ! -user "$(id -u)" -print -quit 2>/dev/null || true)
  [ -z "$foreign" ] && [ -w "$1" ] && return 0
  local what="$1 ($from) holds files of another user ($foreign)"
  if [ -z "$foreign" ] || [ "$foreign" = "$1" ]; then
    what="$1 ($from) belongs to another user"
  fi
  if [ -z "$base" ]; then
    refuse_build_path "$what$name; it lies outside this clone (at $real), and nothing outside the clone is this script's to remove"
  fi
  refuse_build_folder "$1" "$what$name"
}

# The first link on the way of the build path $1 (relative to the clone
# $2, or absolute through it) that leads out of the clone, if any.
build_link() {
  local rel="" part path=""
  case $1 in
    "$2"/*) rel=${1#"$2"/} ;;
    "$PWD"/*) rel=${1#"$PWD"/} ;;
    /*) return 0 ;;
    *) rel=$1 ;;
  esac
  local parts
  IFS=/ read -r -a parts <<<"$rel"
  for part in ${parts[@]+"${parts[@]}"}; do
    case $part in
      "" | .) continue ;;
      ..) return 0 ;;
    esac
    path=${path:+$path/}$part
    if [ -L "$path" ]; then
      case $(realpath -m -- "$path") in
        "$2" | "$2"/*) ;;
        *) echo "$path"; return 0 ;;
      esac
    fi
    [ -d "$path" ] || return 0
  done
}

# Says that the folder $1 cannot be built in ($2, why) and how to remove it.
refuse_build_folder() {
  echo "$0: $2, left by a run as root?" >&2
  echo "Remove it as root:" >&2
  echo "  rm -rf $(printf '%q' "$(realpath "$1")")" >&2
  echo "then run this again as yourself:" >&2
  echo "  $(kxsnap_rerun_line)" >&2
  exit 1
}

# Says that no build goes where the build path leads ($1, why), with no
# removal to offer.
refuse_build_path() {
  echo "$0: $1." >&2
  echo "Give a build folder inside the clone (the scripts' own lie under build/)," >&2
  echo "or a folder of your own elsewhere." >&2
  exit 1
}

# Run as a program rather than sourced: install the sets named.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  KXSNAP_DEPS_PROGRAM=1
  KXSNAP_ARGS=("$@")
  deps_usage() {
    echo "usage: $0 --install [all|build|test|loop|bench]..." >&2
    echo "  installs the missing Debian packages of the sets named (default: all)" >&2
    exit 2
  }
  [ "${1:-}" = --install ] || deps_usage
  shift
  [ $# -gt 0 ] || set -- all
  deps_packages=()
  for deps_set in "$@"; do
    case $deps_set in
      build) deps_packages+=("${KXSNAP_BUILD_PACKAGES[@]}") ;;
      test) deps_packages+=("${KXSNAP_TEST_PACKAGES[@]}") ;;
      loop) deps_packages+=("${KXSNAP_LOOP_PACKAGES[@]}") ;;
      bench) deps_packages+=("${KXSNAP_BENCH_PACKAGES[@]}") ;;
      all) deps_packages+=("${KXSNAP_BUILD_PACKAGES[@]}" "${KXSNAP_TEST_PACKAGES[@]}"
                           "${KXSNAP_LOOP_PACKAGES[@]}" "${KXSNAP_BENCH_PACKAGES[@]}") ;;
      *) deps_usage ;;
    esac
  done
  install_missing_packages "${deps_packages[@]}"
  echo "Every package of the sets named ($*) is installed."
fi
