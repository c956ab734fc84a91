# Shared set-up for scripts/run and scripts/test: Debian packages, Node.js, CMake build trees.
# Sourced, not run.
set -euo pipefail

KAVRO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$KAVRO_ROOT"
# Precompiled headers are cacheable only with these relaxations.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

# What building and running kavro needs (valgrind: the release link order is profiled
# as the program is built).
KAVRO_BUILD_PACKAGES=(
  g++ cmake ninja-build ccache pkg-config valgrind
  libboost1.81-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libfmt-dev libspdlog-dev
  libonig-dev libutf8proc-dev libmd4c-dev libvterm-dev zlib1g-dev libhowardhinnant-date-dev
  ca-certificates xdg-utils tzdata
)
# What the tests and benchmarks need on top.
KAVRO_TEST_PACKAGES=(
  libgtest-dev libgmock-dev openssl tmux tinyproxy hyperfine curl bat python3-socketio python3-websocket
  clang-16 libclang-rt-16-dev
  bash-completion zsh fish
)
# What the benchmarks need on top: the peers they are compared with.
KAVRO_BENCH_PACKAGES=(
  hyperfine gh valgrind
)

log() { printf '%s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "Installing: ${missing[*]}"
  as_root apt-get update -qq >&2
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

ensure_node() {
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    ensure_packages nodejs npm
  fi
}

# npm_ci_once DIR [MESSAGE]: DIR's packages as its package-lock.json pins them, installed
# again only when the lockfile changed.
npm_ci_once() {
  ensure_node
  (
    cd "$1"
    local stamp=node_modules/.kavro-lock
    if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
      if [ -n "${2:-}" ]; then log "$2"; fi
      npm ci --no-audit --no-fund --loglevel=error >&2
      cp package-lock.json "$stamp"
    fi
  )
}

# The TextMate grammars the build embeds.
ensure_grammars() { npm_ci_once "$KAVRO_ROOT/grammars"; }

# The service double's packages: the tests, the demo and every benchmark that starts it.
ensure_double_packages() {
  npm_ci_once "$KAVRO_ROOT/tests" "Installing the service double's packages (npm ci in tests/)"
}

# configure_build DIR BUILD_TYPE [cmake args...]: configure once, then build incrementally.
configure_build() {
  local dir="$1" type="$2"; shift 2
  if [ ! -f "$KAVRO_ROOT/$dir/build.ninja" ]; then
    cmake -S "$KAVRO_ROOT" -B "$KAVRO_ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >&2
  fi
}

build_tree() {
  local dir="$1"; shift
  local jobs; jobs="$(nproc)"
  cmake --build "$KAVRO_ROOT/$dir" --parallel "$jobs" "$@" >&2
}
