# The build step every script shares; sourced, not run. From the source tree's root:
#   build_tree PRESET [BUILD_PRESET]   installs missing packages, configures PRESET and
#                                      builds BUILD_PRESET (default: PRESET)
#   build_quietly NAME PRESET          the same with the output kept back unless it fails
# JOBS (default: every processor) caps the parallel build and test jobs.

JOBS=${JOBS:-$(nproc)}
if [[ ! $JOBS =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS must be a positive number of jobs, not '$JOBS'" >&2
  exit 2
fi
export CMAKE_BUILD_PARALLEL_LEVEL=$JOBS

build_tree() {
  local preset=$1 build_preset=${2:-$1}
  scripts/install-deps
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$build_preset"
}

build_quietly() {
  local name=$1 preset=$2 log
  log=$(mktemp)
  echo "$name: building (preset $preset; output kept back unless it fails)..." >&2
  if ! build_tree "$preset" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "$name: the build failed (see above)" >&2
    exit 1
  fi
  rm -f "$log"
}
