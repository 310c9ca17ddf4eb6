# Shared by scripts/test and scripts/demo: package installation and builds.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
# Tests at a time: the unit tests mostly wait (the whole-session sweeps sleep
# through the program's own pauses), so several share a core.
TEST_JOBS=$((JOBS * 4 > 32 ? 32 : JOBS * 4))

log() { printf '== %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    echo "need root (or sudo) to run: $*" >&2; return 1; fi
}

# ensure_packages PKG... : installs the Debian packages that are missing.
ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

NATIVE_PACKAGES=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
  libcli11-dev nlohmann-json3-dev libmosquitto-dev libcurl4-openssl-dev libcpp-httplib-dev pkg-config)
# dosedesk-cli's diary report and mqtt tests: a browser, a broker and its clients, certificates,
# pixels of a screenshot, and peak memory; the alerts' SMTP sink.
READINGS_PACKAGES=(chromium mosquitto mosquitto-clients openssl imagemagick time python3-aiosmtpd python3-jinja2)
# dosedesk-cli serve's tests: Debian's own python3 with its parser of the exposition, promtool
# and a Prometheus, a browser driven by selenium, systemd-analyze for the unit file.
SERVE_PACKAGES=(python3 systemd python3-prometheus-client prometheus chromium chromium-driver python3-selenium)
# scripts/package: shlibdeps for the Depends line, the man page from --help; its test's Debian root.
PACKAGE_PACKAGES=(dpkg-dev help2man mmdebstrap)
# The station's benchmarks (tests/bench/station): a bounded HTTP load on loopback.
BENCH_PACKAGES=(wrk)
WIN_PACKAGES=(g++-mingw-w64-x86-64 mingw-w64-tools python3)
WINE_PACKAGES=(wine wine64 xvfb xauth imagemagick strace fonts-liberation fonts-wine x11-utils)

build_preset() { # build_preset NAME [targets...]
  local preset="$1"; shift
  if [ ! -f "$ROOT/build/$preset/build.ninja" ]; then
    (cd "$ROOT" && cmake --preset "$preset" >/dev/null)
  fi
  if [ $# -gt 0 ]; then
    cmake --build "$ROOT/build/$preset" -j "$JOBS" --target "$@"
  else
    cmake --build "$ROOT/build/$preset" -j "$JOBS"
  fi
}
