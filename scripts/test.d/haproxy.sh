# Sourced by scripts/test: finds HAProxy (package haproxy) for the cluster
# suite, which starts its own balancer in front of the instances it runs.
# Exports KIRUNE_TEST_HAPROXY (the program). Without it the balancer test
# reports itself as skipped; under CI (scripts/lib/ci.sh) the whole run stops here.
# shellcheck source=../lib/ci.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/ci.sh"
kirune_find_haproxy() {
  local bin=${HAPROXY:-$(command -v haproxy || true)}
  [ -z "$bin" ] && [ -x /usr/sbin/haproxy ] && bin=/usr/sbin/haproxy
  if [ -z "$bin" ]; then
    kirune_missing test.d/haproxy.sh "haproxy not found (package haproxy)" \
      "the balancer case will be skipped (CTest reports tst_cluster as skipped)"
    return 0
  fi
  export KIRUNE_TEST_HAPROXY=$bin
  echo "test.d/haproxy.sh: $("$bin" -v | head -n 1)"
}
kirune_find_haproxy
