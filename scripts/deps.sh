# Sourced by run.sh and test.sh: installs the Debian packages the build needs, once.
KOA_PACKAGES=(
  cmake ninja-build g++ ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-date-time-dev libboost-system-dev
  libcrypto++-dev zlib1g-dev libturbojpeg0-dev libfmt-dev
  shared-mime-info zip unzip srecord openssl python3 python3-pil libboost-stacktrace-dev libmodbus-dev
  libtiff-dev libtiff-tools
  libssl-dev binutils
  libsdl2-dev libfreetype-dev libfontconfig-dev libpng-dev libtiff-dev fonts-liberation fonts-liberation2
  xvfb libx11-dev libxtst-dev libxfixes-dev
  curl wrk libcpp-httplib-dev libspdlog-dev iproute2
  libjs-bootstrap libjs-jquery chromium chromium-driver python3-selenium python3-urllib3 libxml2-utils
  clang libclang-rt-14-dev
)

koa_install_packages() {
  local missing=()
  for p in "${KOA_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

koa_jobs() {
  nproc 2>/dev/null || echo 2
}

# Builds the configured build folder $1. With KOA_WARNINGS_FAIL=1 (CI sets it) a compiler warning in
# the build's output fails it: the compiler cache replays a cached compile's warnings, so no flag of its
# own is needed and the cache stays shared with the builds made without it.
koa_build() {
  local output status=0
  output=$(mktemp)
  cmake --build "$1" -j "$(koa_jobs)" 2>&1 | tee "$output" || status=1
  if [ "$status" = 0 ] && [ "${KOA_WARNINGS_FAIL:-0}" = 1 ] && grep -q "warning:" "$output"; then
    echo "koa_build: the build of $1 has compiler warnings (above); they fail it here"
    status=1
  fi
  rm -f "$output"
  return "$status"
}

# Tests run four to a core, at most 16 at once (memory): most of them wait for events (a program's
# start, a peer's answer, a simulated machine), and the whole-program runs take two of the slots each,
# four under ThreadSanitizer (cmake/koa.cmake). KOA_TEST_JOBS overrides the count.
koa_test_jobs() {
  local jobs=$(($(koa_jobs) * 4))
  [ "$jobs" -gt 16 ] && jobs=16
  echo "${KOA_TEST_JOBS:-$jobs}"
}
