#!/usr/bin/env bash
# A partition, not a killed process: scripts/cluster --netns puts PostgreSQL,
# Redis and three instances in network namespaces of their own; users log in
# on every instance (drill_users, on the client's core, each set inside its
# instance's namespace); then kirune2 is cut from Redis (its packets to Redis
# and back dropped, as a broken switch would) for PARTITION_SECONDS (default
# 30) and healed. Checked, each by waiting for the condition with a generous
# bound (no step depends on how fast it happens; the times are printed):
#  - before: every instance counts every user (its own plus the others');
#  - during: the two sides each count only their own users (the partition is
#    real), kirune2's users stay on line, and a user logging in on kirune2
#    gets its own room message back (the instance works locally);
#  - after the heal: every instance counts every user again, and no user of
#    any instance lost its connection at any time.
# Needs root and ip netns, PostgreSQL, Redis, HAProxy and curl: without one
# it says "missing here: ..." and is skipped (exit 77); under CI that is a
# failure (scripts/lib/ci.sh). CI runs on a machine of the developers' kind,
# as root, where network namespaces are allowed.
#   PARTITION_SECONDS=N  how long the partition lasts (default 30)
#   PARTITION_USERS=N    users per instance (default 20)
#   KIRUNE_PARTITION_KEEP=1  keep the test's folder (its logs) afterwards
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build}
case $BUILD_DIR in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
HOLD=${PARTITION_SECONDS:-30}
PER=${PARTITION_USERS:-20}
USERS=$(( 3 * PER ))
CLI="$BUILD_DIR/bin/kirune-cli"
DRILL_USERS_BIN=${KIRUNE_DRILL_USERS:-$BUILD_DIR/tests/drill_users}
PREFIX=kzt
SUBNET=10.231.8
# shellcheck source=../../scripts/lib/ci.sh
source scripts/lib/ci.sh

START=$(date +%s)
say() { echo "partition: [$(( $(date +%s) - START ))s] $*"; }

for p in "$BUILD_DIR/bin/kirune-service" "$CLI" "$DRILL_USERS_BIN"; do
  [ -x "$p" ] || { echo "partition: $p is not built (JOBS=2 scripts/build --target kirune-service kirune-cli drill_users)" >&2; exit 1; }
done
missing=()
if [ "$(id -u)" != 0 ]; then missing+=("root (network namespaces need it)")
elif ! command -v ip >/dev/null; then missing+=("ip (package iproute2)")
elif ! ip netns add "$PREFIX-probe" 2>/dev/null; then missing+=("ip netns (network namespaces are not allowed here)")
else ip netns del "$PREFIX-probe"
fi
pg_bin=${PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}
[ -n "$pg_bin" ] && [ -x "$pg_bin/initdb" ] || missing+=("PostgreSQL (package postgresql)")
command -v redis-server >/dev/null || [ -x /usr/bin/redis-server ] || missing+=("Redis (package redis-server)")
command -v haproxy >/dev/null || [ -x /usr/sbin/haproxy ] || missing+=("HAProxy (package haproxy)")
command -v curl >/dev/null || missing+=("curl")
[ ${#missing[@]} -eq 0 ] || kirune_skip_test "$(IFS=,; echo "${missing[*]}" | sed 's/,/, /g') for the partition test"

T=$(mktemp -d /tmp/kirune-partition.XXXXXX)
# PostgreSQL runs as its own user: it must be able to pass through this folder.
chmod 711 "$T"
export KIRUNE_CLUSTER_HOME="$T/cluster" KIRUNE_NETNS_PREFIX=$PREFIX KIRUNE_NETNS_SUBNET=$SUBNET
PIDS=()
cleanup() {
  local pid i
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  bash scripts/cluster stop >/dev/null 2>&1 || true
  for pid in "${PIDS[@]}"; do
    for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "${KIRUNE_PARTITION_KEEP:-}" ]; then echo "partition: kept $T"; else rm -rf "$T"; fi
}
trap cleanup EXIT
LOGS=("$T/cluster.out")
state() { :; }
fail() {
  local f
  echo "partition: FAILED: $*$(state)" >&2
  for f in "${LOGS[@]}"; do
    [ -f "$f" ] || continue
    echo "---- last lines of $f" >&2
    tail -n 15 "$f" >&2
  done
  echo "partition: FAILED: $*" >&2
  exit 1
}
# wait_for SECONDS WHAT COMMAND...: COMMAND until it succeeds; SECONDS is a
# bound for a failure, never a time the test counts on.
wait_for() {
  local bound=$1 what=$2 deadline
  shift 2
  deadline=$(( $(date +%s) + bound ))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "$what (waited ${bound}s)"
    sleep 0.3
  done
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# ---------------------------------------------------------------- the cluster
say "starting the cluster on network namespaces: scripts/cluster start --netns"
CHAT_PORT=$(free_port) WEB_PORT=$(free_port) PAGE_PORT=$(free_port) TLS_PORT=$(free_port)
export CHAT_PORT WEB_PORT PAGE_PORT TLS_PORT
SKIP_BUILD=1 BUILD_DIR="$BUILD_DIR" bash scripts/cluster start --netns >"$T/cluster.out" 2>&1 \
  || fail "scripts/cluster --netns did not start the cluster"
grep -E '^cluster: (instance|namespaces|no netem|PostgreSQL and Redis)' "$T/cluster.out" | sed 's/^/    /'
ADDR=() NS=()
for n in 1 2 3; do
  ADDR+=("$SUBNET.$(( 20 + n ))") NS+=("$PREFIX-i$n")
  LOGS+=("$(sed -n "s/^cluster: instance kirune$n: .* log \(.*\/service\.log\);.*/\1/p" "$T/cluster.out")")
done

# ---------------------------------------------------------------- users on every instance
metric() { curl -fsS --max-time 5 "http://$1:7003/metrics" | awk -v n="$2" '$1 == n { v = $2 } END { print v }'; }
# counts I: "own remote" users on line as instance I (0-2) counts them.
counts() { echo "$(metric "${ADDR[$1]}" kirune_users_online) $(metric "${ADDR[$1]}" kirune_remote_users_online)"; }
# sees I TOTAL: instance I counts TOTAL users on line in the cluster.
sees() {
  local own remote
  read -r own remote < <(counts "$1")
  [ -n "$own" ] && [ -n "$remote" ] && [ "$(( own + remote ))" -eq "$2" ]
}
# Every instance counts every user, and their own ones add up to all.
all_agree() {
  local i sum=0 own remote
  for i in 0 1 2; do
    read -r own remote < <(counts "$i")
    [ -n "$own" ] && [ -n "$remote" ] && [ "$(( own + remote ))" -eq "$USERS" ] || return 1
    sum=$(( sum + own ))
  done
  [ "$sum" -eq "$USERS" ]
}
users_log() { tail -n 1 "$T/users$1.log" 2>/dev/null; }
# online I: the users of instance I (1-3) are all on line, none ever dropped.
online() { [[ $(users_log "$1") == *" online=$PER dropped=0 "* ]]; }
all_online() { online 1 && online 2 && online 3; }
state() {
  local i out="; clients:"
  for i in 1 2 3; do out+=" kirune$i [$(users_log "$i" | sed 's/^drill-users: //')]"; done
  out+="; own/remote users by the metrics:"
  for i in 0 1 2; do out+=" kirune$((i+1)) $(counts "$i" | tr ' ' /)"; done
  echo "$out"
}
KIRUNE_DRILL_PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
export KIRUNE_DRILL_PASSWORD
say "logging in $PER users on each instance, each set from inside its instance's namespace"
for n in 1 2 3; do
  "$DRILL_USERS_BIN" create --db-url-file "$KIRUNE_CLUSTER_HOME/database-url" --prefix "p$n" --count "$PER" >/dev/null \
    || fail "the accounts were not added"
  LOGS+=("$T/users$n.log")
  # Straight to the instance, not through HAProxy: its health check takes an
  # instance without Redis out of service and closes its sessions, while
  # the point here is what the instance itself does with its users.
  ip netns exec "${NS[$((n-1))]}" "$DRILL_USERS_BIN" run --host "${ADDR[$((n-1))]}" --port 7000 \
    --prefix "p$n" --count "$PER" >"$T/users$n.log" 2>&1 &
  PIDS+=("$!")
done
wait_for 120 "not all $USERS users logged in" all_online
wait_for 60 "the instances do not all count the $USERS users" all_agree
say "all $USERS users on line, counted by every instance$(state | sed 's/^;/;/')"

# ---------------------------------------------------------------- the partition
cut_at=$(date +%s)
bash scripts/cluster cut 2 redis | sed 's/^/    /'
say "kirune2 cut from Redis for ${HOLD}s"
others_alone() { sees 0 $(( 2 * PER )) && sees 2 $(( 2 * PER )) && sees 1 "$PER"; }
wait_for 90 "the two sides of the partition do not each count only their own users" others_alone
say "each side counts only its own users ($(( $(date +%s) - cut_at ))s after the cut)"
online 2 || fail "kirune2's users did not stay on line while it was cut from Redis"
STAMP="partition $(date -u +%Y%m%dT%H%M%S) $$"
LOGS+=("$T/local.out")
ip netns exec "${NS[1]}" "$CLI" --host "${ADDR[1]}" --port 7000 --user c001 --password demo --join --enter 1 \
  --say "1:$STAMP" --seconds 120 >"$T/local.out" 2>&1 &
cli_pid=$!
PIDS+=("$cli_pid")
has_stamp() {
  python3 - "$T/local.out" "$STAMP" <<'PY'
import json, sys
ev = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8", errors="replace") if l.startswith("{")]
sys.exit(0 if any(e.get("event") == "OnRecMes" and e["MessageItem"]["Content"] == sys.argv[2] for e in ev) else 1)
PY
}
wait_for 60 "a user on kirune2 did not get its own room message back while kirune2 was cut from Redis" has_stamp
kill -TERM "$cli_pid" 2>/dev/null || true
wait "$cli_pid" 2>/dev/null || true
say "on kirune2 a user logged in, entered a room and got its own message back"
# The partition lasts its full length (the fault's duration, nothing measured by it).
while [ $(( $(date +%s) - cut_at )) -lt "$HOLD" ]; do sleep 1; done
all_online || fail "users lost their connection during the partition"

# ---------------------------------------------------------------- the heal
bash scripts/cluster heal 2 | sed 's/^/    /'
healed_at=$(date +%s)
say "healed after $(( healed_at - cut_at ))s"
wait_for 180 "the instances do not agree on presence after the heal" all_agree
say "every instance counts all $USERS users again, $(( $(date +%s) - healed_at ))s after the heal"
all_online || fail "users lost their connection around the heal"
say "the partition test passed$(state)"
