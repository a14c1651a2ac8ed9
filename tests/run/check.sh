# Sourced by the run scripts' tests: check <what> <condition...> ends the test with
# "FAILED: <what>" unless the condition holds.
check() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    exit 1
  fi
}
