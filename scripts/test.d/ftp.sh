# Sourced by scripts/test: a throw-away FTP server (python3-pyftpdlib) on a free
# loopback port, serving $KIRUNE_TEST_TMP/ftp to a random account. Exports
# KIRUNE_TEST_FTP_HOST, _PORT, _USER, _PASSWORD and _ROOT; the stop command goes
# to CLEANUPS. The transfer tests start their own server when these are unset.
# shellcheck source=../lib/ci.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/ci.sh"
kirune_start_ftp() {
  local dir="$KIRUNE_TEST_TMP/ftp" user=kirune password pid i
  if ! /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null; then
    kirune_missing test.d/ftp.sh "python3-pyftpdlib not installed" "the FTP cases will be reported as skipped"
    return 0
  fi
  mkdir -p "$dir/root"
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  /usr/bin/python3 "$ROOT/scripts/test.d/ftp_server.py" --root "$dir/root" --user "$user" \
    --password "$password" --port-file "$dir/port" >"$dir/server.log" 2>&1 &
  pid=$!
  for i in $(seq 1 100); do
    [ -s "$dir/port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/port" ]; then
    kill "$pid" 2>/dev/null || true
    kirune_missing test.d/ftp.sh "the FTP server did not start (see $dir/server.log)" \
      "the transfer tests start their own"
    return 0
  fi
  CLEANUPS+=("kill $pid 2>/dev/null")
  export KIRUNE_TEST_FTP_HOST=127.0.0.1
  export KIRUNE_TEST_FTP_PORT=$(cat "$dir/port")
  export KIRUNE_TEST_FTP_USER=$user
  export KIRUNE_TEST_FTP_PASSWORD=$password
  export KIRUNE_TEST_FTP_ROOT=$dir/root
  echo "test.d/ftp.sh: FTP on 127.0.0.1:$KIRUNE_TEST_FTP_PORT"
}
kirune_start_ftp
