#!/usr/bin/env bash
# forward_test.sh JOURNAL_TESTS.exe FILTER [tls]: runs the forwarding tests against a real rsyslogd on
# the loopback address. The collector has a configuration, port, pid file and work folder of its own;
# it writes what it receives to a file the tests read. The tests ask for the collector to be stopped
# or started by dropping a file ("stop", "start") in the control folder; this script does it and
# answers with "stopped" or "started".
#
# With "tls", the collector takes syslog over TLS (rsyslog's gtls driver) with a certificate for
# "localhost" from a CA that this script makes, and three more collectors that must be refused run
# beside it: one whose certificate is for another name, one whose certificate has expired, one from
# a CA the tests do not know; and one that takes only clients with a certificate from its CA. Each is reached through capture_proxy.py, which keeps what the client
# sent, so the tests can show that nothing went over the wire in the clear.
set -euo pipefail
exe="$1"
filter="$2"
mode="${3:-plain}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
work="$(mktemp -d /tmp/tamo-collector.XXXXXX)"
mkdir -p "$work/spool" "$work/control"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
win_path() { echo "Z:${1//\//\\}"; }
port="$(free_port)"
if [ "$mode" = tls ]; then
    source "$(dirname "${BASH_SOURCE[0]}")/tls_certificates.sh"
    make_test_certificates "$work/certs"
    gtls_global() {  # folder, certificate name
        echo "global(workDirectory=\"$1/spool\" maxMessageSize=\"64k\" defaultNetstreamDriver=\"gtls\"
       defaultNetstreamDriverCAFile=\"$work/certs/ca.pem\" defaultNetstreamDriverCertFile=\"$work/certs/$2.pem\"
       defaultNetstreamDriverKeyFile=\"$work/certs/$2.key\")
module(load=\"imtcp\" streamDriver.name=\"gtls\" streamDriver.mode=\"1\" streamDriver.authMode=\"anon\")"
    }
    mkdir -p "$work/good"
    {
        gtls_global "$work" localhost
        echo "input(type=\"imtcp\" port=\"$port\" address=\"127.0.0.1\")"
    } >"$work/rsyslog.conf"
else
    echo 'global(workDirectory="'"$work/spool"'" maxMessageSize="64k")
module(load="imtcp")
input(type="imtcp" port="'"$port"'" address="127.0.0.1")' >"$work/rsyslog.conf"
fi
cat >>"$work/rsyslog.conf" <<CONF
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
other_pids=()
cleanup() {
    [ -n "${loop_pid:-}" ] && kill "$loop_pid" 2>/dev/null || true
    for pid in "${other_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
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

# A relay that keeps what the client sends, in front of a collector: relay_to PORT FOLDER sets relay_port.
relay_to() {
    relay_port="$(free_port)"
    python3 "$(dirname "${BASH_SOURCE[0]}")/capture_proxy.py" "$relay_port" "$1" "$2" >>"$2/proxy.log" 2>&1 &
    other_pids+=($!)
    for _ in $(seq 1 200); do [ -e "$2/proxy.ready" ] && break; sleep 0.05; done
    [ -e "$2/proxy.ready" ] || { echo "forward_test.sh: the relay did not start" >&2; exit 1; }
}

if [ "$mode" = tls ]; then
    relay_to "$port" "$work/good"
    export TAMO_COLLECTOR="tls://localhost:$relay_port"
    export TAMO_COLLECTOR_CA="$(win_path "$work/certs/ca.pem")"
    export TAMO_COLLECTOR_CAPTURE="$(win_path "$work/good")"
    # The collectors to refuse, each with its own configuration and what it received.
    refused=""
    # And one that takes only clients with a certificate from its CA ("client-certificate", with the
    # certificate for localhost).
    for name in other-name expired unknown-ca client-certificate; do
        folder="$work/$name"
        mkdir -p "$folder/spool"
        refused_port="$(free_port)"
        {
            if [ "$name" = client-certificate ]; then
                gtls_global "$folder" localhost | sed 's/authMode="anon"/authMode="x509\/certvalid"/'
            else
                gtls_global "$folder" "$name"
            fi
            echo "input(type=\"imtcp\" port=\"$refused_port\" address=\"127.0.0.1\")"
            echo "template(name=\"msg\" type=\"string\" string=\"%msg%\\n\")"
            echo "action(type=\"omfile\" file=\"$folder/received.log\" template=\"msg\")"
        } >"$folder/rsyslog.conf"
        : >"$folder/received.log"
        rsyslogd -n -f "$folder/rsyslog.conf" -i "$folder/rsyslogd.pid" >>"$folder/rsyslogd.log" 2>&1 &
        other_pids+=($!)
        for _ in $(seq 1 200); do
            python3 -c "import socket; socket.create_connection(('127.0.0.1', $refused_port), 0.2).close()" \
                2>/dev/null && break
            sleep 0.05
        done
        relay_to "$refused_port" "$folder"
        refused="$refused$name=$relay_port;"
    done
    export TAMO_REFUSED_COLLECTORS="$refused"
    export TAMO_COLLECTOR_WORK="$(win_path "$work")"
    export TAMO_CLIENT_PFX="$(win_path "$work/certs/client.pfx")"
else
    export TAMO_COLLECTOR="127.0.0.1:$port"
fi
export TAMO_COLLECTOR_RECEIVED="Z:${work//\//\\}\\received.log"
export TAMO_COLLECTOR_CONTROL="Z:${work//\//\\}\\control"
cd "$(dirname "$exe")"
"$root/scripts/wine-run.sh" "$exe" --gtest_filter="$filter"
