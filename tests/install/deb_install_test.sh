#!/usr/bin/env bash
# The .deb packages installed with dpkg into a throw-away root whose package
# database is a copy of this system's, so their dependencies are checked
# against real Debian packages; then run from there.
# Usage: deb_install_test.sh DEBS_DIR DPKG VERSION
set -euo pipefail
debs=$1 dpkg=${2:-} version=$3
if [ -z "$dpkg" ] || [ ! -f /var/lib/dpkg/status ]; then
  echo "SKIP: dpkg and its database are needed to install the packages (not a Debian system?)"
  exit 77
fi
shopt -s nullglob
packages=("$debs"/*.deb)
[ ${#packages[@]} -eq 3 ] || { echo "FAIL: expected 3 packages in $debs, found ${#packages[@]}" >&2; exit 1; }

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lxfb-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
"$dpkg" --root="$root" --force-not-root --log=/dev/null -i "${packages[@]}" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i"; }

prefix="$root/opt/lumorandix"
out=$("$prefix/bin/obrix-host" --version) || fail "obrix-host --version"
[ "$out" = "obrix-host (LxFeedBack) $version" ] || fail "obrix-host --version said: $out"
echo "$out"
"$prefix/bin/lxfb-server" --help | grep -q "^Usage: lxfb-server" || fail "lxfb-server --help"
echo "lxfb-server --help: usage printed"

[ -f "$root/lib/systemd/system/lxfb-server.service" ] || fail "the unit is not in /lib/systemd/system"
grep -q "^ExecStart=/opt/lumorandix/bin/lxfb-server serve " "$root/lib/systemd/system/lxfb-server.service" ||
  fail "the unit does not start /opt/lumorandix/bin/lxfb-server"
"$dpkg" --root="$root" -s lxfeedback | grep -q "conf/LxFeedBack.conf.plist" ||
  fail "the settings file is not a conffile"
# The packaged engine still passes the packaged plug-in's signature check.
out=$(env -u LUMORANDIX_ROOT "$prefix/bin/obrix-host" --wait 0 get-guid) ||
  fail "the packaged plug-in does not initialize: $out"
echo "PASS: the packages install and run"
