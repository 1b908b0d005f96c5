# Driving obrix-host for the demo (sourced by scripts/demo). The host runs as
# a co-process with --json output; every command written to it answers with
# one line, and notifications arrive in between at any time.
#
# host_start BUILD ROOT LOG: starts `obrix-host --json shell` with
# LUMORANDIX_ROOT=ROOT, its standard error going to LOG.
host_start() {
  local build=$1 root=$2 log=$3
  coproc HOST { LUMORANDIX_ROOT=$root exec "$build/bin/obrix-host" --json shell 2>>"$log"; }
  host_in=${HOST[1]}
  host_out=${HOST[0]}
  host_pid=$HOST_PID
  notified_1212=0
  notified_1213=0
}

# host_line LINE: handles one output line of the host; sets host_result when
# it is a command's answer.
host_line() {
  local line=$1
  if [[ $line =~ \"notification\":([0-9]+),\"name\":\"([^\"]*)\" ]]; then
    local code=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
    progress_clear
    echo "  host: notification $code ($name)"
    case $code in
      1212) notified_1212=$((notified_1212 + 1)) ;;
      1213) notified_1213=$((notified_1213 + 1)) ;;
    esac
    progress_redraw
  elif [[ $line =~ \"result\":(-?[0-9]+|null) ]]; then
    host_result=${BASH_REMATCH[1]}
  fi
}

# host_command LINE: runs one shell line and waits (at most 60 s) for its
# answer in host_result.
host_command() {
  printf '%s\n' "$1" >&"$host_in"
  host_result=""
  local line
  while [ -z "$host_result" ]; do
    if ! IFS= read -r -t 60 line <&"$host_out"; then
      echo "demo: obrix-host did not answer \"$1\"" >&2
      return 1
    fi
    host_line "$line"
  done
}

# now_ms: a monotonic enough clock in milliseconds.
now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((t / 1000)); }

# host_drain MILLISECONDS: handles whatever the host prints for that long.
host_drain() {
  local line end=$(($(now_ms) + $1))
  while [ "$(now_ms)" -lt $end ]; do
    if IFS= read -r -t 0.1 line <&"$host_out"; then host_line "$line"; fi
  done
}

# host_stop: ends the script; the host finalizes the plug-in and exits.
host_stop() {
  [ -n "${host_pid:-}" ] || return 0
  exec {host_in}>&-
  local line
  while IFS= read -r -t 30 line <&"$host_out"; do host_line "$line"; done
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
}

# A progress bar on a terminal; a line every 50 records otherwise.
progress_shown=0
progress_text=""
progress() {
  local done=$1 total=$2 width=40
  local filled=$((done * width / total))
  local bar
  bar=$(printf '%*s' "$filled" '' | tr ' ' '#')$(printf '%*s' $((width - filled)) '' | tr ' ' '.')
  progress_text="  sending [$bar] $done/$total"
  if [ -t 1 ]; then
    printf '\r\033[K%s' "$progress_text"
    progress_shown=1
  elif [ $((done % 50)) -eq 0 ] || [ "$done" -eq "$total" ]; then
    echo "$progress_text"
  fi
}
progress_clear() {
  if [ "$progress_shown" -eq 1 ]; then printf '\r\033[K'; fi
}
progress_redraw() {
  if [ "$progress_shown" -eq 1 ]; then printf '%s' "$progress_text"; fi
}
progress_end() {
  if [ "$progress_shown" -eq 1 ]; then printf '\n'; progress_shown=0; fi
}
