#!/usr/bin/env bash
# forward_test.sh JOURNAL_TESTS.exe FILTER: runs the forwarding tests against a real rsyslogd on the
# loopback address. The collector has a configuration, port, pid file and work folder of its own;
# it writes what it receives to a file the tests read. The tests ask for the collector to be stopped
# or started by dropping a file ("stop", "start") in the control folder; this script does it and
# answers with "stopped" or "started".
set -euo pipefail
exe="$1"
filter="$2"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
work="$(mktemp -d /tmp/tamo-collector.XXXXXX)"
mkdir -p "$work/spool" "$work/control"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/rsyslog.conf" <<CONF
global(workDirectory="$work/spool" maxMessageSize="64k")
module(load="imtcp")
input(type="imtcp" port="$port" address="127.0.0.1")
template(name="received" type="string" string="%hostname% %app-name% %procid% %msgid% %structured-data% %msg%\n")
action(type="omfile" file="$work/received.log" template="received")
CONF

collector_pid=""
start_collector() {
    rsyslogd -n -f "$work/rsyslog.conf" -i "$work/rsyslogd.pid" >>"$work/rsyslogd.log" 2>&1 &
    collector_pid=$!
    for _ in $(seq 1 200); do
        if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2).close()" 2>/dev/null; then
            return 0
        fi
        sleep 0.05
    done
    echo "forward_test.sh: rsyslogd did not start listening" >&2
    cat "$work/rsyslogd.log" >&2
    return 1
}
stop_collector() {
    if [ -n "$collector_pid" ]; then
        kill -TERM "$collector_pid" 2>/dev/null || true
        wait "$collector_pid" 2>/dev/null || true
        collector_pid=""
    fi
}
control_loop() {
    while true; do
        if [ -e "$work/control/stop" ]; then
            rm -f "$work/control/stop"
            stop_collector
            touch "$work/control/stopped"
        fi
        if [ -e "$work/control/start" ]; then
            rm -f "$work/control/start"
            start_collector
            touch "$work/control/started"
        fi
        sleep 0.02
    done
}
cleanup() {
    [ -n "${loop_pid:-}" ] && kill "$loop_pid" 2>/dev/null || true
    stop_collector
    # The loop's own collector, by the id it wrote.
    [ -s "$work/rsyslogd.pid" ] && kill -TERM "$(cat "$work/rsyslogd.pid")" 2>/dev/null || true
    sleep 0.2
    rm -rf "$work"
}
trap cleanup EXIT

# The loop owns the collector: it runs in a subshell, so it starts and stops its own.
control_loop &
loop_pid=$!
touch "$work/control/start"
for _ in $(seq 1 200); do [ -e "$work/control/started" ] && break; sleep 0.05; done
[ -e "$work/control/started" ] || { echo "forward_test.sh: no collector" >&2; exit 1; }
rm -f "$work/control/started"

export TAMO_COLLECTOR="127.0.0.1:$port"
export TAMO_COLLECTOR_RECEIVED="Z:${work//\//\\}\\received.log"
export TAMO_COLLECTOR_CONTROL="Z:${work//\//\\}\\control"
cd "$(dirname "$exe")"
"$root/scripts/wine-run.sh" "$exe" --gtest_filter="$filter"
