# Sourced by scripts/run-tests: the suite in phases, each with a heading, its
# output, signs of life while it is quiet, and its result; then one summary.
#
#   phase NAME COMMAND...   runs one phase. Its output is shown and kept in
#                           build-logs/; its counts are read from the closing
#                           lines of the runners in it (ctest's, and the shell
#                           checks' "LABEL: N passed, N failed, N skipped").
#   ctest_with_reasons ARGS runs ctest ARGS, then prints "skipped: TEST: REASON"
#                           for each test that skipped (ctest itself does not
#                           show the reason); the shell checks print the same.
#   phases_summary          the skipped tests with their reasons, a line per
#                           phase, the closing "N passed, N failed, N skipped"
#                           and the total time; fails if anything failed.
#
# A phase whose command fails without a failed test to show for it (a build
# that breaks, a set-up step) counts as one failure of its own.

phase_logs=$PWD/build-logs
rm -rf "$phase_logs"
mkdir -p "$phase_logs"
phase_names=()
phase_slugs=()
phase_results=()
phase_started=$SECONDS
total_passed=0
total_failed=0
total_skipped=0

# "1 min 05 s" or "42 s".
phase_duration() {
  local seconds=$1
  if [ "$seconds" -ge 60 ]; then
    printf '%d min %02d s' $((seconds / 60)) $((seconds % 60))
  else
    printf '%d s' "$seconds"
  fi
}

ctest_with_reasons() {
  local build=
  local args=("$@") i
  # The build folder whose LastTest.log this run writes.
  for ((i = 0; i < ${#args[@]}; i++)); do
    case ${args[i]} in
      --preset) build=build-${args[i + 1]} ;;
      --test-dir) build=${args[i + 1]} ;;
    esac
  done
  # Only the lines of finished tests: the "Start" lines would double them.
  ctest "$@" | grep --line-buffered -v '^ *Start  *[0-9]*: '
  local rc=${PIPESTATUS[0]}
  local last=$build/Testing/Temporary/LastTest.log
  if [ -n "$build" ] && [ -f "$last" ]; then
    # gtest prints "FILE:LINE: Skipped", then the reason; ctest's log notes
    # that the skip expression matched.
    awk '
      /^[0-9]+\/[0-9]+ Test: / {
        name = substr($0, index($0, "Test: ") + 6); sub(/  # GetParam\(\) = .*/, "", name)
        reason = ""; grab = 0
      }
      grab == 1 { reason = $0; grab = 2 }
      /: Skipped$/ && grab == 0 { grab = 1 }
      /^Skip regular expression found/ {
        if (reason == "") reason = "no reason given"
        print "skipped: " name ": " reason
      }' "$last"
  fi
  return $rc
}

# The counts in a phase's log, as "PASSED FAILED SKIPPED".
phase_counts() {
  awk '
    match($0, /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$/) {
      split($0, w, " "); failed += w[4]; total += w[9]; next
    }
    /^[[:space:]]+[0-9]+ - .* \(Skipped\)$/ { ctest_skipped++; next }
    match($0, /^[A-Za-z][A-Za-z0-9 ._-]*: [0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$/) {
      sub(/^[^:]*: /, ""); split($0, w, /[ ,]+/)
      passed += w[1]; failed += w[3]; if (w[6] != "") skipped += w[5]
    }
    END {
      passed += total - ctest_skipped
      skipped += ctest_skipped
      printf "%d %d %d\n", passed, failed, skipped
    }' "$1"
}

phase() {
  local name=$1
  shift
  local slug
  slug=$(printf '%02d-%s' $((${#phase_names[@]} + 1)) "$(echo "$name" | tr 'A-Z ' 'a-z-' | tr -cd 'a-z0-9-')")
  local log=$phase_logs/$slug.log
  echo
  echo "== $name"
  local start=$SECONDS
  ("$@") </dev/null >"$log" 2>&1 &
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
  local passed failed skipped
  read -r passed failed skipped < <(phase_counts "$log")
  if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1
    echo "FAILED: $name stopped with status $rc before its checks were done" | tee -a "$log"
  fi
  local verdict=passed
  [ "$failed" -eq 0 ] || verdict=FAILED
  local took
  took=$(phase_duration $((SECONDS - start)))
  echo "== $name: $verdict ($passed passed, $failed failed, $skipped skipped) in $took"
  phase_names+=("$name")
  phase_slugs+=("$slug")
  phase_results+=("$(printf '%-8s %5d passed %3d failed %3d skipped   %s' "$verdict" "$passed" "$failed" "$skipped" "$took")")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  return 0
}

phases_summary() {
  # The skips first, so that the phases and the totals are the last lines.
  if [ "$total_skipped" -gt 0 ]; then
    echo
    echo "== Skipped, with the reason each gave"
    grep -h '^skipped: ' "$phase_logs"/*.log | sed 's/^skipped: /  /'
  fi
  echo
  echo "== Summary (logs in build-logs/)"
  local i
  for ((i = 0; i < ${#phase_names[@]}; i++)); do
    printf '  %-42s %s\n' "${phase_names[i]}" "${phase_results[i]}"
    # The parts of a phase that ran several shell checks, each on a line.
    awk '
      match($0, /^[A-Za-z][A-Za-z0-9 ._-]*: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$/) {
        label = substr($0, 1, index($0, ":") - 1); split(substr($0, length(label) + 3), w, /[ ,]+/)
        counts[label] = sprintf("%5d passed %3d failed %3d skipped", w[1], w[3], w[5]); order[++n] = label
      }
      / took [0-9]+ s$/ { t = $0; sub(/ took [0-9]+ s$/, "", t); took[t] = $(NF - 1) }
      END {
        if (n < 2) exit
        for (k = 1; k <= n; k++) printf "    %-40s %-8s %s   %s s\n", order[k], "", counts[order[k]], took[order[k]]
      }' "$phase_logs/${phase_slugs[i]}.log"
  done
  echo
  echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
  echo "Total time: $(phase_duration $((SECONDS - phase_started)))"
  [ "$total_failed" -eq 0 ]
}
