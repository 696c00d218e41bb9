#!/usr/bin/env bash
# The program on a virtual desktop for a minute, with the real nettop tool: a virtual screen
# (Xvfb), a tray (trayer), a notification daemon (dunst) and a session bus of its own, all inside
# a network namespace of its own. While it runs, 2,000 TCP connections stay open on the loopback
# (one of them carries a byte a second, so that samples keep coming as on any desktop; the others
# are idle) and a test client moves a known number of bytes to a server on a public address that
# exists only inside the namespace. Prints the program's processor time over the minute (its
# nettop runs included) as a share of one core, its memory, and the client's bytes as the
# program's history file holds them after it quit; saves a screenshot of the screen.
#
# With OQ_RUN_LOAD=busy the load is instead 100 busy applications: 100 processes, each under a name
# of its own, each sending 2 to 32 KB a second to one of eight public addresses (that exist only
# inside the namespace) and taking a quarter of it back. nethogs watches the same load over the
# same time, and its processor time is printed beside the program's, with their ratio.
# OQ_RUN_RSS_AT lists seconds at which to print the program's resident memory, and how much of it
# is the program's own (its heap and other anonymous memory, where a leak shows, apart from the
# libraries and fonts it maps); for a long run, OQ_RUN_SECONDS=1200 OQ_RUN_RSS_AT="300 600 1195".
# OQ_RUN_PERF=FILE records the program's call stacks over the measured time with perf into FILE
# (read it with `perf report -i FILE`); the recording itself costs a little of the figures.
# OQ_RUN_PERF_GRAPH=dwarf unwinds through libraries built without frame pointers (Qt's), at a
# larger cost and file.
#
# OQ_RUN_DISPLAY=N runs the virtual screen as display :N (else one picked from the process id).
#
# Usage (as root, since it makes the namespace): bench/desktop/window_run.sh [BUILD_DIR]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
seconds=${OQ_RUN_SECONDS:-60}
connections=${OQ_RUN_CONNECTIONS:-2000}
load=${OQ_RUN_LOAD:-idle}
rss_at=${OQ_RUN_RSS_AT:-}
server=8.8.8.8
busy_servers=(1.1.1.1 9.9.9.9 80.80.80.80 185.60.216.35 104.16.0.1 151.101.1.1 13.32.0.1 200.160.2.3)
busy_apps=100
port=443
bytes_out=1234560
bytes_in=98765

if [ "${1:-}" != "--inside" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "run as root: it makes a network namespace of its own" >&2; exit 1; }
  build=$(cd "${1:-$here/../../build}" && pwd)
  tools=(Xvfb trayer dunst import xdotool dbus-run-session python3)
  [ "$load" = busy ] && tools+=(nethogs)
  for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
  done
  ns=oqwindow$$
  ip netns add "$ns"
  trap 'ip netns del "$ns" 2>/dev/null || true' EXIT
  ip netns exec "$ns" "$0" --inside "$build"
  exit
fi

if [ "${3:-}" != "--session" ]; then
  # Inside the namespace: the network, the folders, the screen; then a session bus.
  build=$2
  ip link set lo up
  ip addr add "$server/32" dev lo
  for address in "${busy_servers[@]}"; do ip addr add "$address/32" dev lo; done
  work=$(mktemp -d /tmp/oq-window-run.XXXXXX)
  mkdir -m 700 "$work/home" "$work/data" "$work/run" "$work/config"
  display=${OQ_RUN_DISPLAY:-$((200 + $$ % 500))}
  Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
  for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  HOME=$work/home XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config \
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb OQ_WORK=$work \
    dbus-run-session -- "$0" --inside "$build" --session
  exit
fi

# The session: tray, notifications, the program, the load, the measurement.
build=$2
work=$OQ_WORK
shots=$build/screenshots
mkdir -p "$shots"
pids=()
busy_fds=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

trayer --edge top --align right --widthtype pixel --width 160 --height 24 >"$work/trayer.log" 2>&1 &
pids+=($!)
dunst >"$work/dunst.log" 2>&1 &
pids+=($!)

"$build/bin/ostrelquillan" >"$work/program.log" 2>&1 &
program=$!
pids+=($program)
if ! timeout 30 xdotool search --sync --onlyvisible --name "Ostrel Quillan" >/dev/null; then
  echo "the window did not show; the program said:" >&2
  cat "$work/program.log" >&2
  exit 1
fi

if [ "$load" = busy ]; then
  # 100 applications: one echo server for each address, then the clients, each a copy of python3
  # under a name of its own (the program knows an application by its executable).
  mkdir -p "$work/apps"
  python=$(python3 -c "import os, sys; print(os.path.realpath(sys.executable))")
  exec {hold_in}> >(for address in "${busy_servers[@]}"; do
                      python3 "$here/traffic.py" echo "$address" 443 </dev/fd/0 >>"$work/echo.log" &
                    done; wait)
  for _ in $(seq 100); do [ "$(grep -c listening "$work/echo.log" 2>/dev/null)" = "${#busy_servers[@]}" ] && break; sleep 0.1; done
  for i in $(seq -w 1 "$busy_apps"); do
    cp "$python" "$work/apps/busy-app-$i"
    address=${busy_servers[$((10#$i % ${#busy_servers[@]}))]}
    rate=$((2048 << (10#$i % 5)))  # 2, 4, 8, 16 or 32 KB a second
    exec {app_in}> >("$work/apps/busy-app-$i" "$here/traffic.py" busy "$address" 443 "$rate")
    busy_fds+=("$app_in")
  done
  sleep 5  # the program sees every application before the measurement starts
else
  # 2,000 loopback connections, open for the whole minute.
  exec {hold_in}> >(python3 "$here/traffic.py" hold "$connections" >"$work/hold.log")
  for _ in $(seq 300); do grep -q "^open" "$work/hold.log" 2>/dev/null && break; sleep 0.1; done
  grep -q "^open" "$work/hold.log" || { echo "the idle connections did not open" >&2; exit 1; }
fi

# Processor ticks of the program itself, and of the children it waited for (its nettop runs).
ticks() { awk '{ print $14 + $15 " " $16 + $17 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
if [ "$load" = busy ]; then
  nethogs -t -a -d 1 >/dev/null 2>"$work/nethogs.log" &
  nethogs=$!
  pids+=($nethogs)
  read -r start_nethogs _ < <(ticks "$nethogs")
fi
read -r start_own start_children < <(ticks "$program")
start_ns=$(date +%s%N)
if [ -n "${OQ_RUN_PERF:-}" ]; then
  perf record -q --call-graph "${OQ_RUN_PERF_GRAPH:-fp}" -F 999 -p "$program" -o "$OQ_RUN_PERF" 2>"$work/perf.log" &
  perf_record=$!
  pids+=($perf_record)
fi

# The client: its bytes go out and come back in the first seconds; it stays connected meanwhile.
python3 "$here/traffic.py" serve "$server" "$port" "$bytes_in" >"$work/serve.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$work/serve.log" 2>/dev/null && break; sleep 0.1; done
exec {client_in}> >("$build/tests/oq_live_client" "$server" "$port" "$bytes_out" "$bytes_in" >"$work/client.log")

shot=$shots/xvfb-window.png
[ "$load" = busy ] && shot=$shots/xvfb-window-busy.png
for second in $(seq "$seconds"); do
  sleep 1
  [ "$second" -eq "$((seconds - 5))" ] && import -window root "$shot"
  for mark in $rss_at; do
    [ "$second" -eq "$mark" ] && echo "memory at ${second} s: $(awk '/^VmRSS/ { rss = $2 } /^RssAnon/ { anon = $2 }
      END { print rss " KiB resident, " anon " KiB of it the program'"'"'s own (anonymous)" }' "/proc/$program/status")"
  done
done
read -r end_own end_children < <(ticks "$program")
[ "$load" = busy ] && read -r end_nethogs _ < <(ticks "$nethogs")
end_ns=$(date +%s%N)
if [ -n "${OQ_RUN_PERF:-}" ]; then
  kill -INT "$perf_record"
  wait "$perf_record" || true
fi
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$program/status")
peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$program/status")
exec {client_in}>&- {hold_in}>&-
for fd in "${busy_fds[@]}"; do exec {fd}>&-; done

# Quitting saves the history.
kill -TERM "$program"
for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
read -r saved_out saved_in < <(python3 "$here/traffic.py" history "$work/data/OstrelQuillan/history.sqlite" oq_live_client)

awk -v own=$((end_own - start_own)) -v children=$((end_children - start_children)) -v hz="$hz" \
  -v ns=$((end_ns - start_ns)) 'BEGIN {
    s = ns / 1e9
    printf "processor: %.2f %% of one core over %.1f s: the program %.2f %%, its nettop runs %.2f %%\n",
      100 * (own + children) / hz / s, s, 100 * own / hz / s, 100 * children / hz / s }'
if [ "$load" = busy ]; then
  awk -v program=$((end_own - start_own + end_children - start_children)) -v nethogs=$((end_nethogs - start_nethogs)) \
    -v hz="$hz" -v ns=$((end_ns - start_ns)) 'BEGIN {
      s = ns / 1e9
      printf "reference: nethogs on the same load %.2f %% of one core; the program / nethogs = %.1f\n",
        100 * nethogs / hz / s, (nethogs > 0 ? program / nethogs : 0) }'
fi
echo "memory: ${rss} KiB resident at the end, ${peak} KiB at most"
echo "client oq_live_client: sent $bytes_out, received $bytes_in; the history holds $saved_out out, $saved_in in"
echo "screenshot: $shot"
[ "$saved_out" = "$bytes_out" ] && [ "$saved_in" = "$bytes_in" ]
