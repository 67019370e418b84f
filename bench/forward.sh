#!/usr/bin/env bash
# Runs the forwarding benchmark (forwardbench64: the journal alone, with forwarding over TCP and over
# TLS, and how soon an event reaches the collector) under Wine against two rsyslogd of its own, and
# prints its tables:  bench/forward.sh [--count N] [--rounds R] [--pings P]
# It needs only the 64-bit build, and no 32-bit code on the host.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/collectors.sh"
exe="$root/build/win64/bin/forwardbench64.exe"
[ -f "$exe" ] || cmake --build "$root/build/win64" --target forwardbench64 >/dev/null
work="$(mktemp -d /tmp/tamo-forwardbench.XXXXXX)"
trap 'stop_bench_collectors; rm -rf "$work"' EXIT
start_bench_collectors "$work"
win() { echo "Z:${1//\//\\}"; }
"$root/scripts/with-display.sh" "$root/scripts/wine-run.sh" "$exe" --tcp "127.0.0.1:$bench_tcp_port" \
    --tls "tls://localhost:$bench_tls_port" --ca "$(win "$bench_ca")" \
    --tcp-received "$(win "$work/tcp/received.log")" --tls-received "$(win "$work/tls/received.log")" "$@" |
    tr -d '\r'
