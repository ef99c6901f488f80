# The Debian packages the scripts install when they are missing, and how
# they get root for that.

# The library and its build (g++ brings binutils: nm and readelf for the
# package tests).
KXSNAP_BUILD_PACKAGES=(
  cmake ninja-build g++
  libxerces-c-dev libboost-dev libssl-dev nlohmann-json3-dev
)
# scripts/test: GoogleTest and GoogleMock; clang for the ThreadSanitizer run;
# the database servers the clone clean-up tests start in private folders;
# the xfs and LVM tools for the loop-device integration tests.
KXSNAP_TEST_PACKAGES=(
  libgtest-dev libgmock-dev clang
  postgresql mariadb-server-core mariadb-client
  xfsprogs lvm2
)
# scripts/build and scripts/test: Google Benchmark for the benchmarks.
KXSNAP_BENCH_PACKAGES=(
  libbenchmark-dev
)

# The packages among the arguments that are not installed, one a line.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# Sets KXSNAP_SUDO to what runs a command as root: nothing for root, sudo
# when it is installed. Without either, stops at once: $1 says what needs
# root, $2 what to run instead.
need_root() {
  KXSNAP_SUDO=""
  [ "$(id -u)" -ne 0 ] || return 0
  if command -v sudo >/dev/null; then
    KXSNAP_SUDO=sudo
    return 0
  fi
  echo "$0: $1 needs root, and sudo is not installed." >&2
  echo "Run instead: $2" >&2
  exit 1
}

# Installs the packages among the arguments that are missing.
install_missing_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  ((${#missing[@]})) || return 0
  need_root "installing ${missing[*]}" "su -c '$0'   (as root)"
  $KXSNAP_SUDO apt-get update
  $KXSNAP_SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}
