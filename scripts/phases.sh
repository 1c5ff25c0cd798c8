# shellcheck shell=bash
# Sourced by scripts/run-tests: the suite in phases, each with a heading, its
# output, signs of life while it is quiet, and its result; then one summary.
#
#   phase NAME COMMAND...   runs one phase. Its output is shown and kept in
#                           build-logs/NN-NAME.log. COMMAND finds the folder
#                           for its reports in QUORVEX_RESULTS: every JUnit
#                           report (LABEL.xml) and TAP report (LABEL.tap) in
#                           it counts (scripts/test-results reads them). Its
#                           temporary folder (TMPDIR, for everything it runs)
#                           is build-logs/tmp/NN, and must be empty at the end.
#   run_ctest LABEL ARGS    runs ctest ARGS with its JUnit report as LABEL.xml,
#                           showing ctest's line for each test.
#   build_step LOG WHAT COMMAND...
#                           runs a build step, its output in build-logs/LOG;
#                           says WHAT it built, or shows the log's end and fails.
#   phases_summary          the skipped tests with their reasons, a line per
#                           phase, and the closing "N passed, N failed,
#                           N skipped"; fails if anything failed.
#
# A phase whose command fails without a failed test to show for it (a build
# that breaks, a set-up step) counts as one failure of its own.

phase_logs=$PWD/build-logs
phase_results=$phase_logs/results
# Each phase's own temporary folder in here, under a short name: Wine and
# Chromium keep sockets in theirs, and a socket's path has at most 107 bytes.
phase_tmp=$phase_logs/tmp
phase_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rm -rf "$phase_logs"
mkdir -p "$phase_results" "$phase_tmp"
phase_count=0
phase_started=$SECONDS

# "1 min 05 s" or "42 s".
phase_duration() {
  local seconds=$1
  if [ "$seconds" -ge 60 ]; then
    printf '%d min %02d s' $((seconds / 60)) $((seconds % 60))
  else
    printf '%d s' "$seconds"
  fi
}

cmake_preset() {  # PRESET [CMAKE_ARGS...]: configures and builds it
  cmake --preset "$1" "${@:2}" && cmake --build --preset "$1" -j "$(nproc)"
}

build_step() {
  local log=$1 what=$2
  shift 2
  "$@" >"$phase_logs/$log" 2>&1 || { tail -n 60 "$phase_logs/$log"; return 1; }
  echo "built $what (its output in build-logs/$log)"
}

# ctest's own lines, but for the "Start" line of each test (its result line
# follows when it ends).
run_ctest() {
  local label=$1
  shift
  # The tests are counted by ctest alone, not by any report of their own.
  env -u QUORVEX_RESULTS ctest "$@" --output-junit "${QUORVEX_RESULTS:?run_ctest runs in a phase}/$label.xml" |
    grep --line-buffered -v -E '^ +Start +[0-9]+: '
  return "${PIPESTATUS[0]}"
}

phase() {
  local name=$1
  shift
  phase_count=$((phase_count + 1))
  local slug
  slug=$(printf '%02d-%s' "$phase_count" "$(echo "$name" | tr 'A-Z ' 'a-z-' | tr -cd 'a-z0-9-')")
  local log=$phase_logs/$slug.log results=$phase_results/$slug
  local tmp
  tmp=$phase_tmp/$(printf '%02d' "$phase_count")
  mkdir -p "$results" "$tmp"
  # Open to every user, as /tmp is: a phase runs some programs as another
  # user (a browser that root's rights would spoil, the installer's user).
  chmod 1777 "$tmp"
  printf '%s\n' "$name" >"$results/name"
  echo
  echo "== $name"
  local start=$SECONDS
  : >"$log"
  (export QUORVEX_RESULTS=$results TMPDIR=$tmp && "$@") </dev/null >"$log" 2>&1 &
  local pid=$!
  tail -n +1 -f --pid="$pid" "$log" &
  local tail_pid=$!
  # A line at least every 15 s while the phase prints nothing.
  local size=0 quiet_since=$SECONDS now_size
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    now_size=$(stat -c %s "$log" 2>/dev/null || echo 0)
    if [ "$now_size" != "$size" ]; then
      size=$now_size
      quiet_since=$SECONDS
    elif [ $((SECONDS - quiet_since)) -ge 15 ]; then
      echo "   ... $name: still at work ($(phase_duration $((SECONDS - start))))"
      quiet_since=$SECONDS
    fi
  done
  wait "$pid"
  local rc=$?
  wait "$tail_pid" 2>/dev/null
  echo $((SECONDS - start)) >"$results/seconds"
  local failed
  read -r _ failed _ < <("$phase_scripts/test-results" counts "$results")
  if [ "$rc" -ne 0 ] && [ "${failed:-0}" -eq 0 ]; then
    printf '%s\n' "TAP version 13" "not ok 1 - $name stopped with status $rc before its checks were done" \
      "1..1" >"$results/phase.tap"
    echo "FAILED: $name stopped with status $rc before its checks were done" | tee -a "$log"
  fi
  "$phase_scripts/test-results" phase "$results"
  return 0
}

phases_summary() {
  "$phase_scripts/test-results" summary "$phase_results" $((SECONDS - phase_started))
}
