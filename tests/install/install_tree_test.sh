#!/usr/bin/env bash
# cmake --install into a temporary prefix, then the installed product run
# from there with no product root set: the tools find the plug-in and the
# anchors beside them, and the plug-in's signature check accepts the engine
# it is installed with.
# Usage: install_tree_test.sh BUILD CC PKG_CONFIG
set -euo pipefail
build=$1 cc=$2 pkg_config=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/lxfb-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
common="$prefix/Library/Application Support/Lumorandix/common"

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

for file in bin/obrix-host bin/lxcodesign bin/lxcrypt bin/lxfb-server include/lxfbeng.h include/LxPlugin.h \
            lib/pkgconfig/lxfbeng.pc lib/systemd/system/lxfb-server.service; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
for file in lib/libfeedback.so lib/libLxUtil.so lib/libLxLog.so lib/libCoreFoundation.so lib/libSecurity.so \
            lib/LXFBE/liblxfbeng.so trust/codesign-anchors.pem conf/LxFeedBack.conf.plist; do
  [ -f "$common/$file" ] || fail "$file is not installed in the common folder"
done
grep -q "^ExecStart=$prefix/bin/lxfb-server serve " "$prefix/lib/systemd/system/lxfb-server.service" ||
  fail "the unit does not start the installed lxfb-server"

if command -v systemd-analyze >/dev/null; then
  # Only complaints about the unit itself count; the machine may lack a running
  # systemd, and the manual page it names is installed under the prefix, not
  # where man looks.
  analysis=$(systemd-analyze verify --man=no "$prefix/lib/systemd/system/lxfb-server.service" 2>&1) || true
  if grep -q "lxfb-server.service:" <<<"$analysis"; then fail "systemd-analyze: $analysis"; fi
fi

engine="$common/lib/LXFBE/liblxfbeng.so"
out=$(env -u LUMORANDIX_ROOT "$prefix/bin/lxcodesign" verify "$engine") ||
  fail "the installed lxcodesign does not accept the installed engine: $out"
echo "$out"

# Initialize loads the engine through the signature check with the
# installed anchors; a refused engine fails it with 20001.
out=$(env -u LUMORANDIX_ROOT "$prefix/bin/obrix-host" --wait 0 get-guid) ||
  fail "the installed obrix-host cannot initialize the installed plug-in: $out"
echo "$out"
if grep -q "not signed" "$prefix/var/log/Lumorandix/LxccCore/LxFeedBack.log"; then
  fail "the plug-in's log shows a refused signature"
fi

"$prefix/bin/lxcrypt" --version | grep -q "^lxcrypt (LxFeedBack) " || fail "lxcrypt --version"

if [ -z "$pkg_config" ]; then
  echo "pkg-config is not installed: the pkg-config file is not tried"
else
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" "$pkg_config" --cflags lxfbeng) || fail "pkg-config lxfbeng"
  printf '#include <lxfbeng.h>\nint main(void) { return LX_FB_DATA_FPATH == 4 ? 0 : 1; }\n' >"$work/use.c"
  # shellcheck disable=SC2086  # the flags are words
  "$cc" $flags -fsyntax-only "$work/use.c" || fail "lxfbeng.h does not compile with the pkg-config flags"
fi
echo "PASS: the installed tree runs from $prefix"
