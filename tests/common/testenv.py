"""The one rule for "must this be here", for the Python tests: under CI (the
variable CI is "true" or "1", any case) a server, program or module a test
needs that is missing is a failure; elsewhere the test is skipped (exit 77,
which CTest reads as skipped through SKIP_RETURN_CODE). tests/common/TestEnv.h
(C++) and scripts/lib/ci.sh (shell) apply the same rule to the same values.
"""
import os
import sys

SKIP_EXIT = 77


def running_in_ci(environ=None):
    value = (os.environ if environ is None else environ).get("CI", "")
    return value.strip().lower() in ("true", "1")


def require(ok, why):
    """Returns when `ok` holds; otherwise ends the test: failed under CI,
    skipped elsewhere, with the reason."""
    if ok:
        return
    print("missing here: " + why, file=sys.stderr)
    if running_in_ci():
        print("CI is set, so this is a failure", file=sys.stderr)
        sys.exit(1)
    sys.exit(SKIP_EXIT)
