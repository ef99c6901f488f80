# The Debian packages the build, the tests and the benchmarks need.
KXSNAP_PACKAGES=(
  cmake ninja-build g++ clang pkg-config
  libxerces-c-dev libboost-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  util-linux e2fsprogs xfsprogs
)

install_missing_packages() {
  local missing=() p
  for p in "${KXSNAP_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
