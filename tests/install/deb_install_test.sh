#!/usr/bin/env bash
# The .deb packages installed with dpkg into a throw-away root whose package
# database is a copy of this system's, so their dependencies are checked
# against real Debian packages; their maintainer scripts run there too
# (dpkg's chrootless mode hands them the root as DPKG_ROOT). Then the
# installation is checked where Debian puts things, run, and purged.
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
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$root/etc"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
run_dpkg() {
  "$dpkg" --root="$root" --force-not-root --force-script-chrootless --log=/dev/null "$@" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg $*"; }
}
run_dpkg -i "${packages[@]}"

# --- where things are ---------------------------------------------------------
[ ! -e "$root/opt" ] || fail "the packages put files under /opt: $(find "$root/opt" | head -n3)"
for tool in obrix-host lxcodesign lxcrypt lxfb-server; do
  [ -x "$root/usr/bin/$tool" ] || fail "$tool is not on PATH (/usr/bin)"
  [ -f "$root/usr/share/man/man1/$tool.1.gz" ] || fail "no manual page for $tool"
done
for package in lxfeedback lxfeedback-tools lxfb-server; do
  for file in copyright changelog.gz; do
    [ -f "$root/usr/share/doc/$package/$file" ] || fail "$package has no /usr/share/doc/$package/$file"
  done
done
unit="$root/lib/systemd/system/lxfb-server.service"
for line in "^ExecStart=/usr/bin/lxfb-server serve " "^User=lxfb-server$" "^RestartSec=" "^StartLimitBurst=" \
            "^StartLimitIntervalSec=" "^EnvironmentFile=-/etc/lxfb-server/lxfb-server.conf$"; do
  grep -q "$line" "$unit" || fail "the unit has no line matching '$line'"
done
grep -q "^lxfb-server:" "$root/etc/passwd" || fail "no system user lxfb-server"
[ -z "$(find "$root/etc/systemd" -name lxfb-server.service 2>/dev/null)" ] ||
  fail "the package enabled lxfb-server before it is configured"
"$dpkg" --root="$root" -s lxfb-server | grep -q "^ /etc/lxfb-server/lxfb-server.conf " ||
  fail "/etc/lxfb-server/lxfb-server.conf is not a conffile"
[ -f "$root/var/lib/lxfeedback/conf/LxFeedBack.conf.plist" ] || fail "the plug-in's settings were not seeded"
echo "layout: tools in /usr/bin, man pages, copyright, changelog, unit, user, conffile, settings"

# --- run from there -------------------------------------------------------------
# The product root reaches /var/lib/lxfeedback and /var/log/lxfeedback
# through absolute links (as Debian wants links between top-level folders);
# inside this root without chroot they are pointed at its own /var.
while read -r link; do
  target=$(readlink "$link")
  [[ $target == /* ]] && ln -sfn "$root$target" "$link"
done < <(find "$root/usr/lib/lxfeedback" "$root/var/lib/lxfeedback" -type l)

# Each manual page says what its tool's --help says: every option there.
options=0
declare -A subcommands=([lxcodesign]="sign verify info" [lxfb-server]="serve dump stats")
for tool in obrix-host lxcodesign lxcrypt lxfb-server; do
  page=$(zcat "$root/usr/share/man/man1/$tool.1.gz" | sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\,//g; s/\\\///g')
  help=$(env -u LUMORANDIX_ROOT "$root/usr/bin/$tool" --help) || fail "$tool --help"
  for command in ${subcommands[$tool]:-}; do
    help+=$'\n'$(env -u LUMORANDIX_ROOT "$root/usr/bin/$tool" "$command" --help) || fail "$tool $command --help"
  done
  for option in $(grep -oE '^ +--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qF -- "$option" <<<"$page" || fail "the manual page of $tool lacks $option of its --help"
    options=$((options + 1))
  done
done
echo "man pages: all $options options of the tools' --help present"

out=$(env -u LUMORANDIX_ROOT "$root/usr/bin/obrix-host" --version) || fail "obrix-host --version"
[ "$out" = "obrix-host (LxFeedBack) $version" ] || fail "obrix-host --version said: $out"
echo "$out"
# Captured whole: grep -q stops reading at the first line, and a help text
# longer than one pipe write would then end the server by SIGPIPE.
out=$("$root/usr/bin/lxfb-server" --help) || fail "lxfb-server --help"
grep -q "^Usage: lxfb-server" <<<"$out" || fail "lxfb-server --help printed no usage: $out"
echo "lxfb-server --help: usage printed"
# The packaged engine passes the packaged plug-in's signature check, and
# what the plug-in writes lands in /var, none of it under /usr.
out=$(env -u LUMORANDIX_ROOT "$root/usr/bin/obrix-host" --wait 0 get-guid) ||
  fail "the packaged plug-in does not initialize: $out"
[ -s "$root/var/lib/lxfeedback/lib/LXFBE/guid" ] || fail "the GUID is not in /var/lib/lxfeedback"
[ -d "$root/var/lib/lxfeedback/lib/LXFBE/workdir" ] || fail "the engine's working folder is not in /var/lib/lxfeedback"
[ -s "$root/var/log/lxfeedback/LxccCore/LxFeedBack.log" ] || fail "the plug-in's log is not in /var/log/lxfeedback"
env -u LUMORANDIX_ROOT "$root/usr/bin/lxcodesign" verify "$root/usr/lib/lxfeedback/lib/LXFBE/liblxfbeng.so" >/dev/null ||
  fail "lxcodesign verify refuses the packaged engine"
secret=$(env -u LUMORANDIX_ROOT "$root/usr/bin/lxcrypt" encrypt "proxy password") || fail "lxcrypt encrypt"
[ "$(env -u LUMORANDIX_ROOT "$root/usr/bin/lxcrypt" decrypt "$secret")" = "proxy password" ] || fail "lxcrypt decrypt"
[ -f "$root/var/lib/lxfeedback/keys/settings.key" ] || fail "lxcrypt's key is not in /var/lib/lxfeedback"
written=$(find "$root/usr" -newer "$root/var/lib/dpkg/status" -type f | head -n3)
[ -z "$written" ] || fail "running the tools wrote under /usr: $written"
echo "run: get-guid, verify and lxcrypt work; GUID, spool, key and log in /var"

# --- upgrade -------------------------------------------------------------------
# Installing again (as an upgrade does) keeps the settings the plug-in wrote
# and enables nothing.
settings="$root/var/lib/lxfeedback/conf/LxFeedBack.conf.plist"
printf '<!-- changed by the administrator -->\n' >>"$settings"
before=$(sha256sum <"$settings")
run_dpkg -i "${packages[@]}"
[ "$(sha256sum <"$settings")" = "$before" ] || fail "installing again replaced the plug-in's settings"
[ -z "$(find "$root/etc/systemd" -name lxfb-server.service 2>/dev/null)" ] || fail "installing again enabled lxfb-server"
echo "upgrade: settings kept, nothing enabled"

# --- purge ----------------------------------------------------------------------
# What the running server would have made.
mkdir -p "$root/var/lib/lxfb-server" && echo db >"$root/var/lib/lxfb-server/feedback.db"
run_dpkg --purge lxfeedback-tools lxfb-server lxfeedback
for left in usr/lib/lxfeedback var/lib/lxfeedback var/log/lxfeedback etc/lxfb-server var/lib/lxfb-server \
            usr/share/doc/lxfeedback usr/bin/obrix-host usr/bin/lxfb-server lib/systemd/system/lxfb-server.service; do
  [ ! -e "$root/$left" ] && [ ! -L "$root/$left" ] || fail "purge left /$left"
done
echo "PASS: the packages install, run from Debian's places and purge cleanly"
