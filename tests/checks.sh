# Sourced by the shell checks: check NAME COMMAND... runs one check and counts
# it; skip NAME REASON counts one that cannot run here and says why; summary
# LABEL prints the closing line ("LABEL: N passed, N failed, N skipped"), then
# how long the script took ("LABEL took N s"), and succeeds only when nothing
# failed.
passed=0
failed=0
skipped=0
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
skip() {
  skipped=$((skipped + 1))
  echo "skipped: $1: $2"
}
summary() {
  echo "$1: $passed passed, $failed failed, $skipped skipped"
  echo "$1 took $SECONDS s"
  [ "$failed" -eq 0 ]
}
