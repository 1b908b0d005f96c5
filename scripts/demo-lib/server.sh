# Starting and stopping lxfb-server for the demo (sourced by scripts/demo).
# server_start DIR BUILD PORT: serves DIR/feedback.db with the certificates of
# DIR/pki on 127.0.0.1:PORT (0 picks a free port), demanding client
# certificates of the demo CA; sets server_pid and server_port. The request
# log goes to DIR/server.log.
server_start() {
  local dir=$1 build=$2 port=$3
  local out="$dir/server.out"
  : >"$out"
  "$build/bin/lxfb-server" serve --db "$dir/feedback.db" \
    --cert "$dir/pki/server.pem" --key "$dir/pki/server-key.pem" \
    --client-ca "$dir/pki/ca.pem" --listen "127.0.0.1:$port" \
    >"$out" 2>>"$dir/server.log" &
  server_pid=$!
  local tries=0 line=""
  while [ $tries -lt 100 ]; do
    line=$(grep -m1 'listening on' "$out" || true)
    if [ -n "$line" ]; then
      server_port=${line##*:}
      return 0
    fi
    if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
    sleep 0.1
    tries=$((tries + 1))
  done
  echo "demo: lxfb-server did not start; see $dir/server.log" >&2
  server_stop
  return 1
}

# server_stop: SIGTERM, then waits for the server to end (SIGKILL after 10 s).
server_stop() {
  [ -n "${server_pid:-}" ] || return 0
  kill -TERM "$server_pid" 2>/dev/null || true
  local tries=0
  while kill -0 "$server_pid" 2>/dev/null && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# server_stored DIR BUILD: records in the database (0 while there is none).
server_stored() {
  local dir=$1 build=$2 text
  [ -f "$dir/feedback.db" ] || { echo 0; return; }
  text=$("$build/bin/lxfb-server" stats --db "$dir/feedback.db" 2>/dev/null || true)
  text=$(printf '%s\n' "$text" | sed -n 's/^records: \([0-9]*\)$/\1/p')
  echo "${text:-0}"
}
