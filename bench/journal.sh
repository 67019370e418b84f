#!/usr/bin/env bash
# Runs the journal benchmark under Wine and prints its table, with a row for forwarding over TLS to an
# rsyslogd with TLS of its own; then the forwarding benchmark (bench/forward.sh):
#   bench/journal.sh [--count N] [--rounds R] [--flood N] [--collector host:port]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
source "$root/bench/collectors.sh"
work="$(mktemp -d /tmp/tamo-journalbench.XXXXXX)"
trap 'stop_bench_collectors; rm -rf "$work"' EXIT
start_bench_collectors "$work"
"$root/scripts/with-display.sh" "$root/scripts/wine-run.sh" "$root/build/win32/bin/journalbench.exe" \
    --tls-collector "tls://localhost:$bench_tls_port" --ca "Z:${bench_ca//\//\\}" "$@" | tr -d '\r'
stop_bench_collectors
echo
bash "$root/bench/forward.sh"
