# Sourced by scripts/test: a throw-away PostgreSQL 15 cluster for the tests.
# Runs as the postgres user on a free loopback port inside $KIRUNE_TEST_TMP and
# exports KIRUNE_TEST_PG_URL; the stop command goes to CLEANUPS. When anything
# fails the variable stays unset and the PostgreSQL tests skip themselves.
kirune_start_pg() {
  local bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
  if [ ! -x "$bin/initdb" ] || ! id postgres >/dev/null 2>&1; then
    echo "test.d/pg.sh: PostgreSQL 15 not found; PostgreSQL tests will be skipped"
    return 0
  fi
  local dir="$KIRUNE_TEST_TMP/pg" port password
  mkdir -p "$dir" && chmod 755 "$KIRUNE_TEST_TMP" && chown postgres "$dir" && chmod 700 "$dir" || return 0
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()') || return 0
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf '%s\n' "$password" > "$dir/pw" && chown postgres "$dir/pw"
  if ! runuser -u postgres -- "$bin/initdb" -D "$dir/data" -U kirune --pwfile="$dir/pw" -A scram-sha-256 -E UTF8 \
       >"$dir/init.log" 2>&1; then
    echo "test.d/pg.sh: initdb failed (see $dir/init.log); PostgreSQL tests will be skipped"
    return 0
  fi
  rm -f "$dir/pw"
  if ! runuser -u postgres -- "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
       -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c fsync=off" start \
       >>"$dir/init.log" 2>&1; then
    echo "test.d/pg.sh: PostgreSQL did not start (see $dir/server.log); PostgreSQL tests will be skipped"
    return 0
  fi
  CLEANUPS+=("runuser -u postgres -- $bin/pg_ctl -D $dir/data -m immediate stop >/dev/null 2>&1")
  if ! runuser -u postgres -- env PGPASSWORD="$password" "$bin/createdb" -h 127.0.0.1 -p "$port" -U kirune kirune_test \
       >>"$dir/init.log" 2>&1; then
    echo "test.d/pg.sh: createdb failed; PostgreSQL tests will be skipped"
    return 0
  fi
  export KIRUNE_TEST_PG_URL="postgresql://kirune:$password@127.0.0.1:$port/kirune_test"
  echo "test.d/pg.sh: PostgreSQL on 127.0.0.1:$port"
}
kirune_start_pg
