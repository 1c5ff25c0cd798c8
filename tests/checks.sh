# shellcheck shell=bash
# Sourced by the shell checks:
#   check NAME COMMAND...  runs one check and counts it ("ok: NAME" or
#                          "FAILED: NAME");
#   skip NAME REASON       counts one that cannot run here ("skipped: NAME",
#                          and the reason when run on its own);
#   summary LABEL          prints "LABEL: N passed, N failed, N skipped in N s"
#                          and succeeds only when nothing failed; the checks
#                          after it count afresh, for a summary of their own;
#   new_checks             starts counting afresh (in a subshell that runs
#                          checks beside the script's, say);
#   save_checks FILE       writes the results counted so far to FILE (TAP);
#   add_checks FILE        counts the results in FILE as this script's, and
#                          fails where there is no such file.
# Where the test command runs the script (QUORVEX_RESULTS names its phase's
# results folder), summary also writes every result, the skips with their
# reasons, into LABEL.tap there (TAP: "ok N - NAME", "not ok N - NAME",
# "ok N - NAME # SKIP REASON", the plan "1..N", then "# took N s").
passed=0
failed=0
skipped=0
tap_lines=()
checks_started=0
tap_line() {  # ok|not ok, NAME [REASON]
  local name=${2//#/\\#}
  tap_lines+=("$1 $((${#tap_lines[@]} + 1)) - $name${3:+ # SKIP ${3//#/\\#}}")
}
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    tap_line ok "$name"
    echo "ok: $name"
  else
    failed=$((failed + 1))
    tap_line "not ok" "$name"
    echo "FAILED: $name"
  fi
}
skip() {
  skipped=$((skipped + 1))
  tap_line ok "$1" "$2"
  # The test command lists the reasons once, at its end.
  if [ -n "${QUORVEX_RESULTS:-}" ]; then echo "skipped: $1"; else echo "skipped: $1: $2"; fi
}
summary() {
  local took=$((SECONDS - checks_started)) ok=0
  echo "$1: $passed passed, $failed failed, $skipped skipped in $took s"
  if [ -n "${QUORVEX_RESULTS:-}" ]; then
    mkdir -p "$QUORVEX_RESULTS" &&
      { printf '%s\n' "TAP version 13" "${tap_lines[@]}" "1..${#tap_lines[@]}" "# took $took s"; } \
        >"$QUORVEX_RESULTS/$1.tap"
  fi
  [ "$failed" -eq 0 ] || ok=1
  new_checks
  return $ok
}
new_checks() {
  passed=0 failed=0 skipped=0 tap_lines=() checks_started=$SECONDS
}
save_checks() {
  printf '%s\n' "${tap_lines[@]}" >"$1"
}
add_checks() {
  local line rest
  [ -r "$1" ] || return 1
  while IFS= read -r line; do
    case $line in
      "not ok "*)
        failed=$((failed + 1))
        tap_lines+=("not ok $((${#tap_lines[@]} + 1)) - ${line#not ok * - }") ;;
      "ok "*)
        rest=${line#ok * - }
        if [[ $rest == *" # SKIP "* ]]; then skipped=$((skipped + 1)); else passed=$((passed + 1)); fi
        tap_lines+=("ok $((${#tap_lines[@]} + 1)) - $rest") ;;
    esac
  done <"$1"
}
