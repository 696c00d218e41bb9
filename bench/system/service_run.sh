#!/usr/bin/env bash
# The system service counting datagram flows, as a whole program: ostrelquillan-system runs in a
# network namespace of its own (its rule, accounting and users' files stay there), with 10,000
# tracked flows, 5,000 of UDP and 5,000 of TCP. One process sent a datagram from one socket to
# each of 5,000 ports of the loopback address and keeps the socket, so that every UDP flow has an
# owner whose users' file the service writes each second; the TCP flows are connection attempts
# whose packets are dropped. Once the service's file lists every UDP flow, its processor time is
# measured for OQ_RUN_SECONDS (30) and printed as a share of one core. OQ_RUN_BUSY=N (0) keeps the
# first N of its flows moving: the holder answers them from sockets on their ports, and sends on
# each of them again every second.
# OQ_RUN_PERF=FILE records the service's call stacks over that time with perf into FILE.
#
# Unlike build/bench/udp_flows_bench, which repeats one second's work back to back, this measures
# the service as it runs: once a second, with the kernel's tables gone cold in between.
#
# Usage (as root, since it makes the namespace): bench/system/service_run.sh [BUILD_DIR]
set -euo pipefail

seconds=${OQ_RUN_SECONDS:-30}
busy=${OQ_RUN_BUSY:-0}
flows=5000

if [ "${1:-}" != "--inside" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "run as root: it makes a network namespace of its own" >&2; exit 1; }
  build=$(cd "${1:-$(dirname "$0")/../../build}" && pwd)
  for tool in ip iptables python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh --tests" >&2; exit 1; }
  done
  ns=oqservice$$
  ip netns add "$ns"
  trap 'ip netns del "$ns" 2>/dev/null || true' EXIT
  ip netns exec "$ns" "$0" --inside "$build"
  exit
fi

build=$2
ip link set lo up
# Unanswered datagrams stay tracked for ten minutes here, longer than the run; unanswered
# connection attempts for two.
echo 600 >/proc/sys/net/netfilter/nf_conntrack_udp_timeout
iptables -w -A INPUT -p tcp --dport 40000:49999 -j DROP

work=$(mktemp -d /tmp/oq-service-run.XXXXXX)
pids=()
hold_in=
cleanup() {
  # The holder ends when its standard input closes.
  [ -n "$hold_in" ] && exec {hold_in}>&-
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 711 "$work/run"
mkdir -m 700 "$work/state"

"$build/libexec/ostrelquillan/ostrelquillan-system" --configuration "$work/state/system.json" \
  --socket "$work/run/system.sock" --host /bin/true --filter /bin/true --flows "$work/run/flows" \
  >"$work/service.log" 2>&1 &
service=$!
pids+=($service)
for _ in $(seq 100); do [ -d "$work/run/flows" ] && break; sleep 0.1; done
[ -d "$work/run/flows" ] || { echo "the service did not start:" >&2; cat "$work/service.log" >&2; exit 1; }

# The flows' holder: its socket stays open until its standard input closes.
cat >"$work/flows.py" <<'EOF'
import resource, select, socket, sys
count, busy = int(sys.argv[1]), int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_NOFILE, (busy + 1024, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
# The moving flows are answered: a socket on each of their ports sends every datagram back.
echoes = []
for i in range(busy):
    echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    echo.bind(("127.0.0.1", 20000 + i))
    echo.setblocking(False)
    echoes.append(echo)
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for i in range(count):
    udp.sendto(b"flow", ("127.0.0.1", 20000 + i))
for i in range(count):
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    t.setblocking(False)
    try:
        t.connect(("127.0.0.1", 40000 + i))
    except BlockingIOError:
        pass
    t.close()
print("open", flush=True)
udp.setblocking(False)
def answer():
    for echo in echoes:
        try:
            while True:
                data, sender = echo.recvfrom(64)
                echo.sendto(data, sender)
        except BlockingIOError:
            pass
    try:
        while True:
            udp.recv(64)
    except BlockingIOError:
        pass
answer()
while not select.select([sys.stdin], [], [], 1.0)[0]:
    for i in range(busy):
        udp.sendto(b"again", ("127.0.0.1", 20000 + i))
    answer()
EOF
exec {hold_in}> >(python3 "$work/flows.py" "$flows" "$busy" >"$work/flows.log" 2>&1)
for _ in $(seq 300); do grep -q "^open" "$work/flows.log" 2>/dev/null && break; sleep 0.1; done
grep -q "^open" "$work/flows.log" || { echo "the flows did not open:" >&2; cat "$work/flows.log" >&2; exit 1; }

# Every flow owned and written out before the measurement starts.
listed() { cat "$work/run/flows/"* 2>/dev/null | grep -c $'\tudp4\t' || true; }
for _ in $(seq 300); do [ "$(listed)" -ge "$flows" ] && break; sleep 0.1; done
if [ "$(listed)" -lt "$flows" ]; then
  echo "the service listed $(listed) of $flows flows:" >&2
  cat "$work/service.log" >&2
  exit 1
fi

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
start=$(ticks "$service")
start_ns=$(date +%s%N)
if [ -n "${OQ_RUN_PERF:-}" ]; then
  perf record -q -g -F 999 -p "$service" -o "$OQ_RUN_PERF" 2>"$work/perf.log" &
  pids+=($!)
fi
sleep "$seconds"
end=$(ticks "$service")
end_ns=$(date +%s%N)
awk -v t=$((end - start)) -v hz="$hz" -v ns=$((end_ns - start_ns)) -v flows="$(listed)" -v busy="$busy" 'BEGIN {
  printf "service: %.2f %% of one core over %.1f s, with %d UDP flows in its users\047 files, %d of them moving (aim: under 1 %%)\n",
         100 * t / hz / (ns / 1e9), ns / 1e9, flows, busy
}'
