#!/usr/bin/env bash
# DockRelay left idle: a program folder of its own with the sample recorders.sign and
# dockrelay.config (no outbox), no recorder, registry hives in the same temporary folder, no
# desktop. After the given time (60 s) it prints the CPU time the process used since its start as
# a share of one core, and its peak resident memory, each against its limit with PASS or FAIL,
# then stops it with SIGTERM. Exit status 1 when a limit is missed or nothing could be measured.
# Usage: bench/idle.sh [bin-folder] [seconds]   (default: build/default/bin, 60)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/default/bin}"
seconds="${2:-60}"
cpu_limit=0.5 # % of one core
rss_limit=16  # MB (10^6 bytes)

work="$(mktemp -d /tmp/dockrelay-idle-XXXXXX)"
pid=""
sleeper=""
cleanup() {
  if [ -n "$sleeper" ]; then kill "$sleeper" 2>/dev/null || true; fi
  if [ -n "$pid" ]; then { kill -KILL "$pid" && wait "$pid"; } 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

report() { printf '%-51s %s\n' "$1" "$2"; }
fail() {
  report "dockrelay idle ${seconds} s" "FAIL  $1"
  exit 1
}

mkdir -p "$work/program" "$work/run"
cp "$bin/dockrelay" "$bin/recorders.sign" "$bin/dockrelay.config" "$work/program/" ||
  fail "no dockrelay in $bin"
# A clean environment: no service manager, no session bus, no registry of the machine.
env -i PATH="$PATH" HOME="$work" LC_ALL=C XDG_RUNTIME_DIR="$work/run" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/run/no-bus" \
  ORVANE_REGISTRY_LOCAL_MACHINE="$work/registry-lm/" \
  ORVANE_REGISTRY_CURRENT_USER="$work/registry-cu/" \
  "$work/program/dockrelay" </dev/null >"$work/stdout" 2>"$work/stderr" &
pid=$!
# In the background, so that a stop of this script is handled at once.
sleep "$seconds" &
sleeper=$!
wait "$sleeper"
sleeper=""

[ -r "/proc/$pid/stat" ] || fail "dockrelay ended early: $(tail -c 300 "$work/stderr")"
grep -q "Starting service OK" "$work/program/logs/dockrelay.olog" 2>/dev/null ||
  fail "dockrelay did not start"
# Fields after the command name in parentheses: utime and stime are the 12th and 13th, in ticks,
# for all threads of the process.
stat="$(cat "/proc/$pid/stat")"
read -r -a fields <<<"${stat##*) }"
ticks=$((fields[11] + fields[12]))
peak_kb="$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")"

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
pid=""
[ "$code" -eq 0 ] || fail "dockrelay exited with $code after SIGTERM"

status=0
line="$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v s="$seconds" -v limit="$cpu_limit" '
  BEGIN { p = t / hz / s * 100
          printf "%s  %.3f %% of one core (limit %s)", (p < limit ? "PASS" : "FAIL"), p, limit }')"
report "dockrelay idle ${seconds} s: CPU" "$line"
[[ "$line" == PASS* ]] || status=1
line="$(awk -v kb="$peak_kb" -v limit="$rss_limit" '
  BEGIN { mb = kb * 1024 / 1e6
          printf "%s  %.1f MB peak resident (limit %s)", (mb < limit ? "PASS" : "FAIL"), mb, limit }')"
report "dockrelay idle ${seconds} s: memory" "$line"
[[ "$line" == PASS* ]] || status=1
exit "$status"
