# Sourced by scripts/test, the fragments in scripts/test.d/ and the test
# scripts: the one rule for "must this be here". Under CI (the variable CI is
# "true" or "1", any case) a server, program or right the tests need that is
# missing is a failure; elsewhere what needs it is skipped. tests/common/TestEnv.h
# (C++) and tests/common/testenv.py (Python) apply the same rule to the same
# values, and tst_env_rule holds the three to it.

# True under CI.
kirune_in_ci() {
  local v=${CI:-}
  v=$(printf '%s' "$v" | tr -d '[:space:]' | tr '[:upper:]' '[:lower:]')
  [ "$v" = true ] || [ "$v" = 1 ]
}

# kirune_missing WHO WHAT CONSEQUENCE: for the fragments of scripts/test. Says
# that WHAT is missing; under CI the run stops here (exit 1), elsewhere it
# says CONSEQUENCE and returns 0.
kirune_missing() {
  echo "$1: $2" >&2
  if kirune_in_ci; then
    echo "$1: CI is set, so a run without it is a failure" >&2
    exit 1
  fi
  echo "$1: $3" >&2
  return 0
}

# kirune_skip_test WHAT: for a test script run by CTest with SKIP_RETURN_CODE
# 77. Ends the script: failed under CI, skipped (77) elsewhere.
kirune_skip_test() {
  echo "missing here: $1" >&2
  if kirune_in_ci; then
    echo "CI is set, so this is a failure" >&2
    exit 1
  fi
  exit 77
}
