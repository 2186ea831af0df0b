# The build step every script shares; sourced, not run. From the source tree's root:
#   build_tree PRESET [BUILD_PRESET]   installs missing packages, configures PRESET and
#                                      builds BUILD_PRESET (default: PRESET)
#   build_quietly NAME PRESET          the same with the output kept in a log, its progress
#                                      shown (ninja's [n/m] step and the seconds since the
#                                      start) and the log shown only when it fails
#   build_logged NAME PRESET LOG       the same with the log kept in LOG; returns the
#                                      build's status instead of exiting, and sets
#                                      BUILD_SECONDS
# JOBS (default: every processor) caps the parallel build and test jobs.

JOBS=${JOBS:-$(nproc)}
if [[ ! $JOBS =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS must be a positive number of jobs, not '$JOBS'" >&2
  exit 2
fi
export CMAKE_BUILD_PARALLEL_LEVEL=$JOBS

build_tree() {
  local preset=$1 build_preset=${2:-$1}
  scripts/install-deps || return
  cmake --preset "$preset" >/dev/null || return
  cmake --build --preset "$build_preset"
}

# The progress of a build writing to LOG while process PID runs: on a terminal one line
# that keeps being rewritten, otherwise a line whenever the step changes (at most every
# 10 seconds), so that a CI log shows it is moving.
show_build_progress() {
  local name=$1 pid=$2 log=$3 start=$SECONDS line step last_step="" last_print=-10
  while kill -0 "$pid" 2>/dev/null; do
    line=$(tail -n 1 "$log" 2>/dev/null | tr -d '\r')
    step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" 2>/dev/null | tail -n 1)
    if [[ -z $step ]]; then
      case $line in
        *[Ii]nstall*|*Unpacking*|*Setting\ up*|*Selecting*) step="installing Debian packages" ;;
        *) step="configuring" ;;
      esac
    fi
    [[ $line == \[[0-9]* ]] || line=$step
    if [[ -t 2 ]]; then
      printf '\r\033[K%s: %3ds  %s' "$name" $((SECONDS - start)) "${line:0:$(( ${COLUMNS:-100} - ${#name} - 10 ))}" >&2
    elif [[ $step != "$last_step" && $((SECONDS - last_print)) -ge 10 ]]; then
      echo "$name: $((SECONDS - start))s $step" >&2
      last_step=$step
      last_print=$SECONDS
    fi
    sleep 1
  done
  [[ -t 2 ]] && printf '\r\033[K' >&2
  return 0
}

build_logged() {
  local name=$1 preset=$2 log=$3 pid status start=$SECONDS
  BUILD_SECONDS=0
  mkdir -p "$(dirname "$log")"
  echo "$name: building preset $preset (log: $log)" >&2
  build_tree "$preset" >"$log" 2>&1 &
  pid=$!
  show_build_progress "$name" "$pid" "$log"
  wait "$pid" && status=0 || status=$?
  BUILD_SECONDS=$((SECONDS - start))
  return "$status"
}

build_quietly() {
  local name=$1 preset=$2 log=build/logs/$1-build.log
  if ! build_logged "$name" "$preset" "$log"; then
    cat "$log" >&2
    echo "$name: the build failed (see above; also in $log)" >&2
    exit 1
  fi
  echo "$name: built in ${BUILD_SECONDS}s" >&2
}
