#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the whole program costs while it waits: hidden in the tray, 1,000
# tasks, none due within the hour, side by side in one spell with a hidden
# bare Qt window (tinko_baseline --hidden), under Xvfb with a tray host and
# a session bus.
# Prints wake-ups (context switches of all threads) and CPU time per minute
# for both, and each of the program's threads.
#   bench/idle_program.sh [tinko]    IDLE_SECONDS (default 120), BUILD (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
IDLE_SECONDS=${IDLE_SECONDS:-120}
TINKO=$(realpath "${1:-$BUILD/src/tinko}")
for t in "$BUILD/src/tools/tinko_baseline" "$BUILD/src/tools/tinko_make_tasks"; do
  [ -x "$t" ] || { echo "idle_program: $t missing (configure with -DTINKO_BUILD_TOOLS=ON)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((190 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done
if command -v trayer >/dev/null; then trayer --edge top --align right >/dev/null 2>&1 & pids+=($!); fi
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
# A session bus of its own, as on a desktop, with no tray host on it.
unset DBUS_SESSION_BUS_ADDRESS
if command -v dbus-daemon >/dev/null; then
  dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.05; done
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
fi

mkdir "$work/app"
cp "$TINKO" "$work/app/tinko"
(cd "$work/app" && "$OLDPWD/$BUILD/src/tools/tinko_make_tasks" 1000)
printf '[Window]\nShow=2\n' > "$work/app/Tinko.ini"

# Context switches and CPU nanoseconds of every thread: "tid comm switches ns".
threads() {
  for t in /proc/"$1"/task/*; do
    [ -r "$t/status" ] || continue
    awk -v tid="${t##*/}" -v comm="$(tr ' ' _ < "$t/comm")" -v ns="$(cut -d' ' -f1 "$t/schedstat")" \
      '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print tid, comm, s, ns }' "$t/status"
  done
}
sum() { awk '{ s += $3; ns += $4 } END { printf "%d %d\n", s, ns }'; }

"$work/app/tinko" >/dev/null 2>&1 & tinko=$!; pids+=($tinko)
"$BUILD/src/tools/tinko_baseline" --hidden >/dev/null 2>&1 & bare=$!; pids+=($bare)
sleep 5  # both settled
threads $tinko > "$work/t0"; threads $bare > "$work/b0"
sleep "$IDLE_SECONDS"
threads $tinko > "$work/t1"; threads $bare > "$work/b1"
kill -0 $tinko 2>/dev/null || { echo "idle_program: the program ended during the spell" >&2; exit 1; }

read -r ts0 tn0 < <(sum < "$work/t0"); read -r ts1 tn1 < <(sum < "$work/t1")
read -r bs0 bn0 < <(sum < "$work/b0"); read -r bs1 bn1 < <(sum < "$work/b1")
awk -v sec="$IDLE_SECONDS" -v tw=$((ts1 - ts0)) -v tc=$((tn1 - tn0)) -v bw=$((bs1 - bs0)) -v bc=$((bn1 - bn0)) 'BEGIN {
  m = 60 / sec
  printf "idle over %d s, hidden, 1,000 tasks, none due within the hour (per minute):\n", sec
  printf "  %-28s %10s %12s\n", "", "wake-ups", "CPU ms"
  printf "  %-28s %10.1f %12.2f\n", "Tinko", tw * m, tc * m / 1e6
  printf "  %-28s %10.1f %12.2f\n", "bare Qt window", bw * m, bc * m / 1e6
  printf "  Tinko above the bare window: %.1f wake-ups a minute (goal <= 1), CPU %+.2f ms a minute\n", (tw - bw) * m, (tc - bc) * m / 1e6
}'
echo "  Tinko's threads (wake-ups, CPU ms, over the spell):"
join <(sort "$work/t0") <(sort "$work/t1") | awk '{ printf "    %-18s %6d %10.2f\n", $2, $6 - $3, ($7 - $4) / 1e6 }'
