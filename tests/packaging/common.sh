# Shared by the shell tests: a scratch directory removed at exit, failures
# that say what went wrong, and tools that must be there.
set -euo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vaultrax-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
require_tool() {   # require_tool COMMAND DEBIAN-PACKAGE
  command -v "$1" >/dev/null || fail "$1 is not installed (Debian package $2; make test installs it)"
}
