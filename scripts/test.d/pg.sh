# Sourced by scripts/test: a throw-away PostgreSQL 15 cluster for the tests.
# Runs as the postgres user on a free loopback port inside $KIRUNE_TEST_TMP and
# exports KIRUNE_TEST_PG_URL; the stop command goes to CLEANUPS.
PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
if [ -x "$PG_BIN/initdb" ] && id postgres >/dev/null 2>&1; then
  PG_DIR="$KIRUNE_TEST_TMP/pg"
  mkdir -p "$PG_DIR"
  chown postgres "$PG_DIR"
  chmod 700 "$PG_DIR"
  PG_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
  PG_PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  echo "$PG_PASSWORD" > "$PG_DIR.pw"
  chown postgres "$PG_DIR.pw"
  runuser -u postgres -- "$PG_BIN/initdb" -D "$PG_DIR/data" -U kirune --pwfile="$PG_DIR.pw" -A scram-sha-256 -E UTF8 >"$PG_DIR.log" 2>&1
  rm -f "$PG_DIR.pw"
  runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w \
    -o "-c listen_addresses=127.0.0.1 -c port=$PG_PORT -c unix_socket_directories=$PG_DIR -c fsync=off" start >>"$PG_DIR.log" 2>&1
  CLEANUPS+=("runuser -u postgres -- $PG_BIN/pg_ctl -D $PG_DIR/data -m immediate stop >/dev/null 2>&1")
  runuser -u postgres -- env PGPASSWORD="$PG_PASSWORD" "$PG_BIN/createdb" -h 127.0.0.1 -p "$PG_PORT" -U kirune kirune_test \
    >>"$PG_DIR.log" 2>&1
  export KIRUNE_TEST_PG_URL="postgresql://kirune:$PG_PASSWORD@127.0.0.1:$PG_PORT/kirune_test"
  echo "test.d/pg.sh: PostgreSQL on 127.0.0.1:$PG_PORT"
else
  echo "test.d/pg.sh: PostgreSQL 15 not found; PostgreSQL tests will be skipped"
fi
