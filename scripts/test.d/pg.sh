# Sourced by scripts/test: a throw-away PostgreSQL cluster for the tests, of
# whatever server version Debian installed. Runs on a free loopback port inside
# $KIRUNE_TEST_TMP (as the postgres user when run as root, as the caller
# otherwise) and exports KIRUNE_TEST_PG_URL; the stop command goes to CLEANUPS.
# When the server cannot be started the reason is printed; the PostgreSQL
# suites then report themselves as skipped, and under CI (scripts/lib/ci.sh) the whole
# run stops here, since CI must test on PostgreSQL.
# shellcheck source=../lib/ci.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/ci.sh"
kirune_pg_fail() {
  [ -n "${2:-}" ] && [ -f "$2" ] && tail -n 20 "$2" >&2
  kirune_missing test.d/pg.sh "PostgreSQL NOT started: $1" "the PostgreSQL suites will be reported as skipped"
}

kirune_start_pg() {
  local bin=${PG_BIN:-}
  if [ -z "$bin" ]; then
    bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  fi
  if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
    kirune_pg_fail "no PostgreSQL server found under /usr/lib/postgresql (package postgresql; set PG_BIN to choose one)"
    return 0
  fi
  local dir="$KIRUNE_TEST_TMP/pg" port password
  # As root the server runs as postgres (it refuses to run as root).
  local -a as=()
  if [ "$(id -u)" -eq 0 ]; then
    if ! id postgres >/dev/null 2>&1; then
      kirune_pg_fail "running as root but there is no postgres user to run the server as"
      return 0
    fi
    as=(runuser -u postgres --)
  fi
  mkdir -p "$dir" && chmod 755 "$KIRUNE_TEST_TMP" && chmod 700 "$dir" || { kirune_pg_fail "cannot create $dir"; return 0; }
  [ ${#as[@]} -gt 0 ] && chown postgres "$dir"
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf '%s\n' "$password" > "$dir/pw"
  [ ${#as[@]} -gt 0 ] && chown postgres "$dir/pw"
  if ! "${as[@]}" "$bin/initdb" -D "$dir/data" -U kirune --pwfile="$dir/pw" -A scram-sha-256 -E UTF8 \
       >"$dir/init.log" 2>&1; then
    kirune_pg_fail "initdb ($bin) failed" "$dir/init.log"
    return 0
  fi
  rm -f "$dir/pw"
  # The server cannot pick its own port: a port free a moment ago may be
  # taken before it binds it (tests run in parallel), so a start that fails
  # is tried again on another port.
  local started="" attempt
  for attempt in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()') \
      || { kirune_pg_fail "no free port"; return 0; }
    if "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
         -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c fsync=off" start \
         >>"$dir/init.log" 2>&1; then
      started=1
      break
    fi
  done
  if [ -z "$started" ]; then
    kirune_pg_fail "the server did not start (last on port $port)" "$dir/server.log"
    return 0
  fi
  CLEANUPS+=("${as[*]} $bin/pg_ctl -D $dir/data -m immediate stop >/dev/null 2>&1")
  if ! PGPASSWORD="$password" "$bin/createdb" -h 127.0.0.1 -p "$port" -U kirune kirune_test >>"$dir/init.log" 2>&1; then
    kirune_pg_fail "createdb failed" "$dir/init.log"
    return 0
  fi
  export KIRUNE_TEST_PG_URL="postgresql://kirune:$password@127.0.0.1:$port/kirune_test"
  echo "test.d/pg.sh: PostgreSQL $("$bin/postgres" --version | awk '{print $3}') on 127.0.0.1:$port"
}
kirune_start_pg
