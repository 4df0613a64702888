# Sourced by scripts/test: two throw-away FTP servers (python3-pyftpdlib) on
# free loopback ports, each serving a folder of $KIRUNE_TEST_TMP to a random
# account:
#   plain FTP         KIRUNE_TEST_FTP_HOST, _PORT, _USER, _PASSWORD, _ROOT
#   FTPS (explicit    KIRUNE_TEST_FTPS_HOST, _PORT, _USER, _PASSWORD, _ROOT and
#   TLS, required)    _CA: the CA of its certificate (scripts/make-demo-cert;
#                     python3-openssl)
# Their stop commands go to CLEANUPS. The transfer tests start their own
# servers when these are unset.
# shellcheck source=../lib/ci.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/ci.sh"

# kirune_start_one_ftp DIR PREFIX [server options]: starts one server serving
# DIR/root and exports PREFIX_HOST ... PREFIX_ROOT.
kirune_start_one_ftp() {
  local dir=$1 prefix=$2 user=kirune password pid i
  shift 2
  mkdir -p "$dir/root"
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  /usr/bin/python3 "$ROOT/scripts/test.d/ftp_server.py" --root "$dir/root" --user "$user" \
    --password "$password" --port-file "$dir/port" "$@" >"$dir/server.log" 2>&1 &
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
  export "${prefix}_HOST=127.0.0.1"
  export "${prefix}_PORT=$(cat "$dir/port")"
  export "${prefix}_USER=$user"
  export "${prefix}_PASSWORD=$password"
  export "${prefix}_ROOT=$dir/root"
  echo "test.d/ftp.sh: ${prefix#KIRUNE_TEST_} on 127.0.0.1:$(cat "$dir/port")"
}

kirune_start_ftp() {
  if ! /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null; then
    kirune_missing test.d/ftp.sh "python3-pyftpdlib not installed" "the FTP cases will be reported as skipped"
    return 0
  fi
  kirune_start_one_ftp "$KIRUNE_TEST_TMP/ftp" KIRUNE_TEST_FTP
  if ! /usr/bin/python3 -c 'import OpenSSL' 2>/dev/null; then
    kirune_missing test.d/ftp.sh "python3-openssl not installed" "the FTPS cases start their own server or skip"
    return 0
  fi
  local tls="$KIRUNE_TEST_TMP/ftps/tls"
  if ! bash "$ROOT/scripts/make-demo-cert" "$tls"; then
    kirune_missing test.d/ftp.sh "scripts/make-demo-cert failed" "the FTPS cases start their own server"
    return 0
  fi
  kirune_start_one_ftp "$KIRUNE_TEST_TMP/ftps" KIRUNE_TEST_FTPS --tls-cert "$tls/server.pem" --tls-key "$tls/server.key"
  [ -n "${KIRUNE_TEST_FTPS_PORT:-}" ] && export KIRUNE_TEST_FTPS_CA="$tls/ca.pem"
  return 0
}
kirune_start_ftp
