# Redis servers for the tests, on loopback, in the foreground of the calling
# shell (started with &, stopped by PID):
#   - a plain server (debug commands on):        QUORIN_TEST_REDIS_PORT
#   - a server with requirepass and an ACL user:  QUORIN_TEST_REDIS_AUTH_PORT,
#     QUORIN_TEST_REDIS_PASSWORD, QUORIN_TEST_REDIS_ACL_USER, QUORIN_TEST_REDIS_ACL_PASSWORD
#   - a cluster of three masters with a password: QUORIN_TEST_REDIS_CLUSTER_PORTS
#     (space separated), QUORIN_TEST_REDIS_CLUSTER_PASSWORD
# Data and logs under $QUORIN_TEST_RUN/redis.

_redis_pids=()

# Sets _redis_port to a port that is free, and whose cluster bus port
# (+10000) is free too. Both lie below the kernel's ephemeral range, so that
# no outgoing connection takes one meanwhile; run in this shell (not in a
# command substitution) so that the ports already handed out are remembered.
_redis_pick_port() {
  local p tries=0 low
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  while ((tries++ < 400)); do
    p=$((12000 + RANDOM % (low - 22000)))
    if [[ " ${_redis_taken[*]:-} " == *" $p "* || " ${_redis_taken[*]:-} " == *" $((p + 10000)) "* ||
      " ${_redis_taken[*]:-} " == *" $((p - 10000)) "* ]]; then continue; fi
    if [ -z "$(ss -Htan "( sport = :$p or sport = :$((p + 10000)) )" 2>/dev/null)" ]; then
      _redis_taken+=("$p")
      _redis_port=$p
      return 0
    fi
  done
  return 1
}

# Waits until the server on $1 answers PING (extra redis-cli options after it).
_redis_wait_ping() {
  local port=$1
  shift
  local i
  for ((i = 0; i < 100; i++)); do
    if redis-cli --no-auth-warning -h 127.0.0.1 -p "$port" "$@" ping 2>/dev/null | grep -q PONG; then return 0; fi
    sleep 0.1
  done
  echo "redis: server on port $port did not answer" >&2
  return 1
}

_redis_spawn() {
  local name=$1
  shift
  mkdir -p "$_redis_dir/$name"
  redis-server --bind 127.0.0.1 --daemonize no --save "" --appendonly no \
    --dir "$_redis_dir/$name" --logfile "$_redis_dir/$name.log" "$@" &
  _redis_pids+=($!)
}

redis_start() {
  _redis_dir="$QUORIN_TEST_RUN/redis"
  _redis_taken=()
  rm -rf "$_redis_dir"
  mkdir -p "$_redis_dir"

  local plain auth c1 c2 c3
  _redis_pick_port && plain=$_redis_port && _redis_pick_port && auth=$_redis_port &&
    _redis_pick_port && c1=$_redis_port && _redis_pick_port && c2=$_redis_port &&
    _redis_pick_port && c3=$_redis_port || {
    echo "redis: no free ports" >&2
    return 1
  }
  local password="auth-pw-$RANDOM$RANDOM" acl_password="acl-pw-$RANDOM$RANDOM"
  local cluster_password="cl-pw-$RANDOM$RANDOM"

  _redis_spawn plain --port "$plain" --enable-debug-command yes
  _redis_spawn auth --port "$auth" --requirepass "$password" \
    --user alice on ">$acl_password" "~*" "&*" "+@all"
  local p
  for p in "$c1" "$c2" "$c3"; do
    _redis_spawn "cluster-$p" --port "$p" --cluster-enabled yes \
      --cluster-config-file "$_redis_dir/cluster-$p/nodes.conf" --cluster-node-timeout 5000 \
      --requirepass "$cluster_password" --masterauth "$cluster_password" --enable-debug-command yes
  done

  _redis_wait_ping "$plain" || return 1
  _redis_wait_ping "$auth" -a "$password" || return 1
  for p in "$c1" "$c2" "$c3"; do _redis_wait_ping "$p" -a "$cluster_password" || return 1; done

  redis-cli --no-auth-warning -a "$cluster_password" --cluster create \
    "127.0.0.1:$c1" "127.0.0.1:$c2" "127.0.0.1:$c3" --cluster-replicas 0 --cluster-yes \
    >"$_redis_dir/cluster-create.log" 2>&1 || {
    echo "redis: cluster create failed; see $_redis_dir/cluster-create.log" >&2
    return 1
  }
  local i ok
  for ((i = 0; i < 200; i++)); do
    ok=0
    for p in "$c1" "$c2" "$c3"; do
      redis-cli --no-auth-warning -h 127.0.0.1 -p "$p" -a "$cluster_password" cluster info 2>/dev/null |
        grep -q '^cluster_state:ok' && ok=$((ok + 1))
    done
    [ "$ok" -eq 3 ] && break
    sleep 0.1
  done
  if [ "$ok" -ne 3 ]; then
    echo "redis: cluster did not reach cluster_state:ok" >&2
    return 1
  fi

  export QUORIN_TEST_REDIS_PORT="$plain"
  export QUORIN_TEST_REDIS_AUTH_PORT="$auth"
  export QUORIN_TEST_REDIS_PASSWORD="$password"
  export QUORIN_TEST_REDIS_ACL_USER="alice"
  export QUORIN_TEST_REDIS_ACL_PASSWORD="$acl_password"
  export QUORIN_TEST_REDIS_CLUSTER_PORTS="$c1 $c2 $c3"
  export QUORIN_TEST_REDIS_CLUSTER_PASSWORD="$cluster_password"
}

redis_stop() {
  local pid
  for pid in "${_redis_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${_redis_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  _redis_pids=()
  unset QUORIN_TEST_REDIS_PORT QUORIN_TEST_REDIS_AUTH_PORT QUORIN_TEST_REDIS_PASSWORD \
    QUORIN_TEST_REDIS_ACL_USER QUORIN_TEST_REDIS_ACL_PASSWORD QUORIN_TEST_REDIS_CLUSTER_PORTS \
    QUORIN_TEST_REDIS_CLUSTER_PASSWORD
}
