# Sourced by scripts/test: finds HAProxy (package haproxy) for the cluster
# suite, which starts its own balancer in front of the instances it runs.
# Exports KIRUNE_TEST_HAPROXY (the program). Without it the balancer test
# reports itself as skipped; under CI (CI=true) the whole run stops here.
kirune_find_haproxy() {
  local bin=${HAPROXY:-$(command -v haproxy || true)}
  [ -z "$bin" ] && [ -x /usr/sbin/haproxy ] && bin=/usr/sbin/haproxy
  if [ -z "$bin" ]; then
    echo "test.d/haproxy.sh: haproxy not found (package haproxy); the balancer test will be skipped" >&2
    if [ "${CI:-}" = true ]; then
      echo "test.d/haproxy.sh: CI=true, so a run without HAProxy is a failure" >&2
      exit 1
    fi
    return 0
  fi
  export KIRUNE_TEST_HAPROXY=$bin
  echo "test.d/haproxy.sh: $("$bin" -v | head -n 1)"
}
kirune_find_haproxy
