# Sourced by scripts/test: a throw-away Redis server (package redis-server) on a
# free loopback port inside $KIRUNE_TEST_TMP, no persistence, for the cluster
# suites. Exports KIRUNE_TEST_REDIS_URL (redis://127.0.0.1:PORT/0) and
# KIRUNE_TEST_REDIS_SERVER (the program, so a test can stop and start its own);
# the stop command goes to CLEANUPS. When the server cannot be started the
# reason is printed and the cluster suites report themselves as skipped; under
# CI (scripts/lib/ci.sh) the whole run stops here.
# shellcheck source=../lib/ci.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/ci.sh"
kirune_redis_fail() {
  [ -n "${2:-}" ] && [ -f "$2" ] && tail -n 20 "$2" >&2
  kirune_missing test.d/redis.sh "Redis NOT started: $1" "the cluster suites will be reported as skipped"
}

kirune_start_redis() {
  local bin=${REDIS_SERVER:-$(command -v redis-server || true)}
  [ -z "$bin" ] && [ -x /usr/bin/redis-server ] && bin=/usr/bin/redis-server
  if [ -z "$bin" ]; then
    kirune_redis_fail "redis-server not found (package redis-server)"
    return 0
  fi
  local dir="$KIRUNE_TEST_TMP/redis" port i attempt up=""
  mkdir -p "$dir" || { kirune_redis_fail "cannot create $dir"; return 0; }
  # The server is given a port free a moment ago, which may be taken before
  # it binds it (tests run in parallel): a server that does not come up
  # (it ends when it cannot bind) is started again on another port.
  for attempt in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()') \
      || { kirune_redis_fail "no free port"; return 0; }
    rm -f "$dir/redis.pid"
    "$bin" --bind 127.0.0.1 --port "$port" --dir "$dir" --save '' --appendonly no --daemonize yes \
      --pidfile "$dir/redis.pid" --logfile "$dir/server.log" >/dev/null 2>&1 || continue
    for i in $(seq 1 100); do
      if [ -s "$dir/redis.pid" ] && kill -0 "$(cat "$dir/redis.pid")" 2>/dev/null \
         && python3 - "$port" 2>/dev/null <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)
s.sendall(b"PING\r\n")
sys.exit(0 if s.recv(16).startswith(b"+PONG") else 1)
PY
      then
        up=1
        break
      fi
      sleep 0.1
    done
    [ -n "$up" ] && break
    [ -s "$dir/redis.pid" ] && kill "$(cat "$dir/redis.pid")" 2>/dev/null
  done
  if [ -z "$up" ]; then
    kirune_redis_fail "no answer (last on port $port)" "$dir/server.log"
    return 0
  fi
  CLEANUPS+=("kill \$(cat $dir/redis.pid) 2>/dev/null")
  export KIRUNE_TEST_REDIS_URL="redis://127.0.0.1:$port/0"
  export KIRUNE_TEST_REDIS_SERVER="$bin"
  echo "test.d/redis.sh: Redis $("$bin" --version | sed -n 's/.*v=\([0-9.]*\).*/\1/p') on 127.0.0.1:$port"
}
kirune_start_redis
