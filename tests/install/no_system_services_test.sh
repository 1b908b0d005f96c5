#!/usr/bin/env bash
# After scripts/install-deps (make test runs it first): no system service of
# the servers the project installs for their programs is enabled or running
# from the distribution's unit. Only the system instances are looked at
# (systemd's state, SysV start links, the distribution's pid files): tests
# start their own instances as child processes, which this leaves alone.
# Usage: no_system_services_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
if ! command -v dpkg-query >/dev/null; then
  echo "SKIP: not a Debian system"
  exit 77
fi

# The servers the project installs for their programs, whatever install-deps
# says, and then every service install-deps itself knows about.
units=(postgresql.service haproxy.service tinyproxy.service danted.service etcd.service patroni.service)
while read -r unit _; do units+=("$unit"); done < <("$source_dir/scripts/install-deps" --services test)
mapfile -t units < <(printf '%s\n' "${units[@]}" | awk '!seen[$0]++')

# The pid files of the distribution's instances (when systemd does not run).
declare -A pid_files=(
  [postgresql.service]="/run/postgresql/*.pid"
  [haproxy.service]="/run/haproxy.pid"
  [tinyproxy.service]="/run/tinyproxy/tinyproxy.pid"
  [danted.service]="/run/danted.pid"
  [etcd.service]="/run/etcd.pid"
  [patroni.service]="/run/patroni.pid"
)

failures=() checked=0
for unit in "${units[@]}"; do
  name=${unit%.service}
  if [[ " ${LXFB_KEEP_SERVICES:-} " == *" $unit "* ]]; then
    echo "$unit: kept on purpose (LXFB_KEEP_SERVICES)"
    continue
  fi
  present=""
  for dir in /lib/systemd/system /usr/lib/systemd/system; do [ -f "$dir/$unit" ] && present=1; done
  [ -e "/etc/init.d/$name" ] && present=1
  [ -n "$present" ] || continue
  checked=$((checked + 1))
  if command -v systemctl >/dev/null; then
    state=$(systemctl is-enabled "$unit" 2>/dev/null || true)
    [ "$state" != enabled ] || failures+=("$unit is enabled")
    if [ -d /run/systemd/system ] && systemctl is-active --quiet "$unit"; then
      failures+=("$unit is running")
    fi
  fi
  if compgen -G "/etc/rc[2345].d/S[0-9][0-9]$name" >/dev/null; then
    failures+=("$name starts at boot ($(compgen -G "/etc/rc[2345].d/S[0-9][0-9]$name" | head -n1))")
  fi
  # shellcheck disable=SC2086  # the pattern is meant to expand
  for pid_file in ${pid_files[$unit]:-}; do
    [ -f "$pid_file" ] || continue
    pid=$(head -n1 "$pid_file" | tr -dc 0-9)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      failures+=("$unit runs as pid $pid ($pid_file)")
    fi
  done
done

if [ $checked -eq 0 ]; then
  echo "SKIP: none of ${units[*]} is installed"
  exit 77
fi
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAIL: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "PASS: $checked system services installed, none enabled or running"
