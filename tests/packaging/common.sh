# Shared by the shell tests: a scratch directory removed at exit, failures
# that say what went wrong, and tools that must be there.
set -euo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vaultrax-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
require_tool() {   # require_tool COMMAND DEBIAN-PACKAGE
  command -v "$1" >/dev/null || fail "$1 is not installed (Debian package $2; make test installs it)"
}

# The files of both Debian packages (the same but for the README, which dh
# compresses): package_files README-NAME.
package_files() {
  cat <<FILES
./etc/vaultrax/example.opt
./lib/systemd/system/vaultrax-notify@.service
./lib/systemd/system/vaultrax-recover@.service
./lib/systemd/system/vaultrax-recover@.service.d/sandbox.conf
./lib/systemd/system/vaultrax@.service
./lib/systemd/system/vaultrax@.service.d/sandbox.conf
./lib/systemd/system/vaultrax@.timer
./usr/games/vaultrax
./usr/libexec/vaultrax/check-options
./usr/libexec/vaultrax/notify
./usr/share/bash-completion/completions/vaultrax
./usr/share/doc/vaultrax/$1
./usr/share/doc/vaultrax/changelog.gz
./usr/share/doc/vaultrax/copyright
./usr/share/doc/vaultrax/examples/example.opt
./usr/share/doc/vaultrax/examples/vaultrax-door
./usr/share/doc/vaultrax/examples/vaultrax.cron
./usr/share/doc/vaultrax/examples/vaultrax.logrotate
./usr/share/man/man6/vaultrax.6.gz
FILES
}
# Both packages run packaging/maintainer's scripts, #DEBHELPER# taken out as
# dh takes it out: check_maintainer_scripts CONTROL-DIR SOURCE-DIR.
check_maintainer_scripts() {
  local script
  for script in postinst prerm postrm; do
    cmp -s "$1/$script" <(sed 's/^#DEBHELPER#$//' "$2/packaging/maintainer/$script") \
      || fail "the package's $script is not packaging/maintainer/$script:"$'\n'"$(cat "$1/$script")"
    [ -x "$1/$script" ] || fail "the package's $script is not executable"
  done
}
