# PostgreSQL that survives losing its primary, for scripts/fleet --ha:
#   - a three-member etcd cluster holding the leader lock;
#   - N PostgreSQL nodes (2 by default), each run by its own Patroni, with
#     synchronous replication (synchronous_mode), so that a record whose
#     COMMIT returned is on a standby too, and Patroni only promotes that one;
#   - the receivers find the primary through a libpq multi-host URL with
#     target_session_attrs=read-write: libpq tries the nodes in turn and keeps
#     the one that takes writes.
# Everything listens on 127.0.0.1 and runs as an unprivileged user (the
# postgres system user when started as root). Sourced by scripts/fleet.

# Failing over takes about the leader lock's time to live (HA_TTL) after the
# primary's last renewal, plus a promotion. Patroni wants
# loop_wait + 2 * retry_timeout <= ttl.
HA_TTL=${LXFB_FLEET_HA_TTL:-8}
HA_LOOP_WAIT=1
HA_RETRY_TIMEOUT=3

# http_status PORT PATH: the status of GET http://127.0.0.1:PORT/PATH, or 000.
http_status() {
  local line
  line=$(timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf "GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" "$2" >&3
    head -n 1 <&3' http-status "$1" "$2" 2>/dev/null) || line=""
  line=${line#HTTP/1.? }
  echo "${line:0:3}" | grep -E '^[0-9]{3}$' || echo 000
}

ha_etcd_endpoints() {
  local endpoints="" i var
  for i in 1 2 3; do
    var="LXFB_FLEET_ETCD_CLIENT_PORT_$i"
    endpoints="$endpoints${endpoints:+,}127.0.0.1:${!var}"
  done
  echo "$endpoints"
}

start_etcd_member() {  # start_etcd_member DIR I
  local dir=$1 i=$2
  load_env "$dir"
  local hadir=$LXFB_FLEET_PGDIR cluster="" j
  for j in 1 2 3; do
    local peer_var="LXFB_FLEET_ETCD_PEER_PORT_$j"
    cluster="$cluster${cluster:+,}e$j=http://127.0.0.1:${!peer_var}"
  done
  local client_var="LXFB_FLEET_ETCD_CLIENT_PORT_$i" peer_var="LXFB_FLEET_ETCD_PEER_PORT_$i"
  local state=new
  [ ! -d "$hadir/etcd-$i" ] || state=existing
  as_pg_user setsid bash -c 'echo $$ >"$0"; exec "$@"' "$hadir/etcd-$i.pid" etcd --name "e$i" --data-dir "$hadir/etcd-$i" \
    --listen-client-urls "http://127.0.0.1:${!client_var}" \
    --advertise-client-urls "http://127.0.0.1:${!client_var}" \
    --listen-peer-urls "http://127.0.0.1:${!peer_var}" \
    --initial-advertise-peer-urls "http://127.0.0.1:${!peer_var}" \
    --initial-cluster "$cluster" --initial-cluster-state "$state" \
    --initial-cluster-token "$LXFB_FLEET_HA_TOKEN" \
    --log-level warn --log-outputs stderr \
    >>"$hadir/etcd-$i.log" 2>&1 </dev/null &
}

write_patroni_config() {  # write_patroni_config DIR I
  local dir=$1 i=$2
  load_env "$dir"
  local hadir=$LXFB_FLEET_PGDIR
  local pg_var="LXFB_FLEET_HA_PG_PORT_$i" api_var="LXFB_FLEET_HA_API_PORT_$i"
  local superuser replicator
  superuser=$(cat "$hadir/superuser-password")
  replicator=$(cat "$hadir/replicator-password")
  {
    echo "scope: lxfb"
    echo "namespace: /lxfb-$LXFB_FLEET_HA_TOKEN/"
    echo "name: pg$i"
    echo "log: {level: WARNING}"
    echo "restapi:"
    echo "  listen: 127.0.0.1:${!api_var}"
    echo "  connect_address: 127.0.0.1:${!api_var}"
    # Reading (health, role) is open; what changes the cluster (switchover,
    # restart, configuration) wants this password.
    echo "  authentication: {username: lxfb, password: '$(cat "$hadir/api-password")'}"
    echo "etcd3:"
    echo "  hosts: $(ha_etcd_endpoints)"
    echo "bootstrap:"
    echo "  dcs:"
    echo "    ttl: $HA_TTL"
    echo "    loop_wait: $HA_LOOP_WAIT"
    echo "    retry_timeout: $HA_RETRY_TIMEOUT"
    echo "    maximum_lag_on_failover: 1048576"
    echo "    synchronous_mode: true"
    echo "    postgresql:"
    echo "      use_pg_rewind: true"
    echo "      parameters:"
    echo "        max_connections: 300"
    echo "        max_wal_senders: 10"
    echo "        max_replication_slots: 10"
    echo "        wal_keep_size: 256MB"
    echo "        wal_log_hints: 'on'"
    echo "        synchronous_commit: 'on'"
    echo "  initdb: [{encoding: UTF8}, {locale: C.UTF-8}, {auth-local: peer}, {auth-host: scram-sha-256}]"
    echo "postgresql:"
    echo "  listen: 127.0.0.1:${!pg_var}"
    echo "  connect_address: 127.0.0.1:${!pg_var}"
    echo "  data_dir: $hadir/pg$i"
    echo "  bin_dir: $(pg_bindir)"
    echo "  pgpass: $hadir/pgpass-$i"
    echo "  authentication:"
    echo "    superuser: {username: lxfb, password: '$superuser'}"
    echo "    replication: {username: replicator, password: '$replicator'}"
    echo "  pg_hba:"
    echo "    - local all all peer"
    echo "    - host replication replicator 127.0.0.1/32 scram-sha-256"
    echo "    - host all all 127.0.0.1/32 scram-sha-256"
    echo "  parameters:"
    echo "    unix_socket_directories: '$hadir'"
    echo "    shared_buffers: 128MB"
    echo "    max_wal_size: 1GB"
    echo "    log_min_messages: warning"
    if [ -f "$dir/pg-settings" ]; then
      local setting
      while IFS= read -r setting; do
        [ -n "$setting" ] || continue
        echo "    ${setting%%=*}: '${setting#*=}'"
      done <"$dir/pg-settings"
    fi
  } >"$hadir/patroni-$i.yml"
  chmod 0600 "$hadir/patroni-$i.yml"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$hadir/patroni-$i.yml"; fi
}

start_ha_node() {  # start_ha_node DIR I: Patroni, which starts (or makes) its PostgreSQL
  local dir=$1 i=$2
  load_env "$dir"
  local hadir=$LXFB_FLEET_PGDIR
  ! member_alive "$hadir/patroni-$i.pid" || die "node $i is running"
  [ -f "$hadir/patroni-$i.yml" ] || write_patroni_config "$dir" "$i"
  rm -f "$hadir/patroni-$i.pid"
  # The pid is the one of Patroni itself (not of runuser), for ha_kill_node.
  as_pg_user setsid bash -c 'echo $$ >"$0"; exec "$@"' "$hadir/patroni-$i.pid" \
    patroni "$hadir/patroni-$i.yml" >>"$hadir/patroni-$i.log" 2>&1 </dev/null &
  # Its pid file before anyone asks whether it runs.
  for _ in $(seq 1 100); do
    [ ! -s "$hadir/patroni-$i.pid" ] || return 0
    sleep 0.05
  done
}

# The node whose Patroni says it is the primary (1-based), or nothing.
ha_primary() {
  local dir=$1 i
  load_env "$dir"
  for i in $(seq 1 "$LXFB_FLEET_HA_NODES"); do
    local api_var="LXFB_FLEET_HA_API_PORT_$i"
    if [ "$(http_status "${!api_var}" /primary)" = 200 ]; then
      echo "$i"
      return 0
    fi
  done
  return 1
}

# wait_ha_ready DIR SECONDS: a primary, every node replicating, one of them
# synchronous (only then is a COMMIT on two nodes).
wait_ha_ready() {
  local dir=$1 seconds=$2
  load_env "$dir"
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    local primary="" replicas=0 sync=0 i
    for i in $(seq 1 "$LXFB_FLEET_HA_NODES"); do
      local api_var="LXFB_FLEET_HA_API_PORT_$i"
      if [ "$(http_status "${!api_var}" /primary)" = 200 ]; then
        primary=$i
      elif [ "$(http_status "${!api_var}" /replica)" = 200 ]; then
        replicas=$((replicas + 1))
        [ "$(http_status "${!api_var}" /sync)" != 200 ] || sync=1
      fi
    done
    if [ -n "$primary" ] && [ $replicas -eq $((LXFB_FLEET_HA_NODES - 1)) ] && [ $sync -eq 1 ]; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}

member_alive() {  # member_alive PIDFILE
  local pid
  pid=$(cat "$1" 2>/dev/null) && [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

# start_etcd DIR: three members on free ports. Ports are taken at random
# among the free ones; when one is taken by someone else before a member
# binds it, that member dies, and all start again on other ports.
start_etcd() {
  local dir=$1 hadir=$LXFB_FLEET_PGDIR attempt i
  for attempt in 1 2 3 4 5; do
    for i in 1 2 3; do
      set_var "$dir" "LXFB_FLEET_ETCD_CLIENT_PORT_$i" "$(free_port)"
      set_var "$dir" "LXFB_FLEET_ETCD_PEER_PORT_$i" "$(free_port)"
    done
    for i in 1 2 3; do start_etcd_member "$dir" "$i"; done
    load_env "$dir"
    local deadline=$((SECONDS + 20)) failed=""
    while [ $SECONDS -lt $deadline ]; do
      if ETCDCTL_API=3 etcdctl --endpoints "$(ha_etcd_endpoints)" --dial-timeout 1s \
        --command-timeout 2s endpoint health >/dev/null 2>&1; then
        return 0
      fi
      for i in 1 2 3; do
        [ ! -f "$hadir/etcd-$i.pid" ] || member_alive "$hadir/etcd-$i.pid" || failed=1
      done
      [ -z "$failed" ] || break
      sleep 0.2
    done
    for i in 1 2 3; do
      local pid
      pid=$(cat "$hadir/etcd-$i.pid" 2>/dev/null) && kill -KILL "$pid" 2>/dev/null || true
    done
    sleep 0.2
    grep -q "address already in use" "$hadir"/etcd-*.log || break
    as_pg_user rm -rf "$hadir/etcd-1" "$hadir/etcd-2" "$hadir/etcd-3"
    for i in 1 2 3; do as_pg_user mv "$hadir/etcd-$i.log" "$hadir/etcd-$i.log.$attempt"; done
  done
  die "etcd did not start; see $hadir/etcd-*.log"
}

# start_new_ha_node DIR I: node I on free ports; when one is taken by someone
# else meanwhile, again on others. Returns once its PostgreSQL runs (the
# first node: once it is the primary).
start_new_ha_node() {
  local dir=$1 i=$2 hadir=$LXFB_FLEET_PGDIR attempt
  for attempt in 1 2 3 4 5; do
    set_var "$dir" "LXFB_FLEET_HA_PG_PORT_$i" "$(free_port)"
    set_var "$dir" "LXFB_FLEET_HA_API_PORT_$i" "$(free_port)"
    write_patroni_config "$dir" "$i"
    start_ha_node "$dir" "$i"
    load_env "$dir"
    # A standby copies the primary before it answers; on a loaded two-core
    # machine that alone can take most of a minute.
    local api_var="LXFB_FLEET_HA_API_PORT_$i" deadline=$((SECONDS + ${LXFB_FLEET_HA_START_SECONDS:-120})) clash=""
    while [ $SECONDS -lt $deadline ]; do
      [ "$(http_status "${!api_var}" /health)" != 200 ] || return 0
      if grep -q "already in use\|could not bind" "$hadir/patroni-$i.log" 2>/dev/null; then
        clash=1
        break
      fi
      [ ! -f "$hadir/patroni-$i.pid" ] || member_alive "$hadir/patroni-$i.pid" || break
      sleep 0.2
    done
    ha_kill_node "$dir" "$i"
    [ -n "$clash" ] || break
    as_pg_user rm -rf "$hadir/pg$i"
    as_pg_user mv "$hadir/patroni-$i.log" "$hadir/patroni-$i.log.$attempt"
  done
  # The folder may be gone with its test's clean-up: show the log's end here.
  tail -n 20 "$hadir/patroni-$i.log" >&2 2>/dev/null || true
  die "PostgreSQL node $i did not start; see $hadir/patroni-$i.log"
}

start_ha() {  # start_ha DIR NODES SETTINGS...
  local dir=$1 nodes=$2
  shift 2
  command -v patroni >/dev/null || die "patroni not installed"
  command -v etcd >/dev/null || die "etcd not installed (etcd-server)"
  [[ "$nodes" =~ ^[23]$ ]] || die "--pg-nodes is 2 or 3"
  local hadir
  hadir=$(mktemp -d "${TMPDIR:-/tmp}/lxfb-fleet-ha.XXXXXX")
  set_var "$dir" LXFB_FLEET_PGDIR "$hadir"
  LXFB_FLEET_PGDIR=$hadir
  set_var "$dir" LXFB_FLEET_HA_NODES "$nodes"
  set_var "$dir" LXFB_FLEET_HA_TOKEN "$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  printf '%s\n' "$@" >"$dir/pg-settings"
  local password
  password=$(od -An -N18 -tx1 /dev/urandom | tr -d ' \n')
  printf '%s' "$password" >"$hadir/superuser-password"
  od -An -N18 -tx1 /dev/urandom | tr -d ' \n' >"$hadir/replicator-password"
  od -An -N18 -tx1 /dev/urandom | tr -d ' \n' >"$hadir/api-password"
  if [ "$(id -u)" -eq 0 ]; then chown -R postgres: "$hadir"; fi
  chmod 0700 "$hadir"
  chmod 0600 "$hadir/superuser-password" "$hadir/replicator-password" "$hadir/api-password"

  start_etcd "$dir"
  umask 077
  printf '127.0.0.1:*:*:lxfb:%s\n' "$password" >"$dir/pgpass"
  set_var "$dir" PGPASSFILE "$dir/pgpass"
  export PGPASSFILE="$dir/pgpass"
  # The first node makes the cluster; the others copy it once it runs.
  start_new_ha_node "$dir" 1
  local i primary=""
  for i in $(seq 2 "$nodes"); do start_new_ha_node "$dir" "$i"; done
  wait_ha_ready "$dir" 90 || die "the PostgreSQL nodes did not replicate; see $hadir/patroni-*.log"
  primary=$(ha_primary "$dir") || die "no primary"

  local hosts="" pg_var
  for i in $(seq 1 "$nodes"); do
    pg_var="LXFB_FLEET_HA_PG_PORT_$i"
    hosts="$hosts${hosts:+,}127.0.0.1:${!pg_var}"
  done
  pg_var="LXFB_FLEET_HA_PG_PORT_$primary"
  set_var "$dir" LXFB_FLEET_PG_PORT "${!pg_var}"
  "$(pg_bindir)/createdb" -h 127.0.0.1 -p "${!pg_var}" -U lxfb lxfb || die "createdb failed"
  set_var "$dir" LXFB_FLEET_DB "postgresql://lxfb@$hosts/lxfb?target_session_attrs=read-write"
}

# ha_kill_node DIR I: SIGKILL node I's Patroni and its PostgreSQL (the whole
# machine gone at once: nothing is shut down cleanly).
ha_kill_node() {
  local dir=$1 i=$2
  load_env "$dir"
  local hadir=$LXFB_FLEET_PGDIR pids="" pid
  pid=$(cat "$hadir/patroni-$i.pid" 2>/dev/null) && pids="$pid"
  if [ -f "$hadir/pg$i/postmaster.pid" ]; then
    pid=$(head -n 1 "$hadir/pg$i/postmaster.pid")
    pids="$pids $pid $(pgrep -P "$pid" | tr '\n' ' ')"
  fi
  for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in $pids; do
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.02
    done
  done
  rm -f "$hadir/patroni-$i.pid"
}

stop_ha() {
  local hadir=${LXFB_FLEET_PGDIR:-} i pid
  [ -n "$hadir" ] && [ -d "$hadir" ] || return 0
  # Patroni stops its PostgreSQL on SIGTERM; etcd goes last.
  for i in $(seq 1 "${LXFB_FLEET_HA_NODES:-0}"); do
    pid=$(cat "$hadir/patroni-$i.pid" 2>/dev/null) && kill -TERM "$pid" 2>/dev/null || true
  done
  for i in $(seq 1 "${LXFB_FLEET_HA_NODES:-0}"); do
    pid=$(cat "$hadir/patroni-$i.pid" 2>/dev/null) || continue
    for _ in $(seq 1 150); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  # A PostgreSQL whose Patroni was killed is left running: stop it here.
  for i in $(seq 1 "${LXFB_FLEET_HA_NODES:-0}"); do
    if [ -f "$hadir/pg$i/postmaster.pid" ]; then
      pid=$(head -n 1 "$hadir/pg$i/postmaster.pid")
      kill -QUIT "$pid" 2>/dev/null || true
    fi
  done
  for i in 1 2 3; do
    pid=$(cat "$hadir/etcd-$i.pid" 2>/dev/null) && kill -TERM "$pid" 2>/dev/null || true
  done
  sleep 0.2
  for i in 1 2 3; do
    pid=$(cat "$hadir/etcd-$i.pid" 2>/dev/null) && kill -KILL "$pid" 2>/dev/null || true
  done
  for i in $(seq 1 "${LXFB_FLEET_HA_NODES:-0}"); do
    cp "$hadir/patroni-$i.log" "$LXFB_FLEET_DIR/patroni-$i.log" 2>/dev/null || true
  done
  rm -rf "$hadir"
}
