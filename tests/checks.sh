# Sourced by the shell checks: check NAME COMMAND... runs one check and counts
# it; summary LABEL prints the closing line ("LABEL: N passed, N failed") and
# succeeds only when nothing failed.
passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}
summary() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
