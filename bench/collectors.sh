# Sourced by the journal's benchmarks: start_bench_collectors FOLDER starts two rsyslogd on the
# loopback address, one over TCP and one over TLS (a certificate for "localhost" from a CA made for
# the run, tests/wine/journal/tls_certificates.sh), each writing what it receives to a file, and sets
# bench_tcp_port, bench_tls_port and bench_ca; stop_bench_collectors ends them.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/wine/journal/tls_certificates.sh"
bench_collector_pids=()
bench_free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
start_bench_collectors() {
    local work="$1" name port
    make_test_certificates "$work/certs"
    bench_ca="$work/certs/ca.pem"
    for name in tcp tls; do
        mkdir -p "$work/$name/spool"
        port="$(bench_free_port)"
        if [ "$name" = tls ]; then
            bench_tls_port="$port"
            printf '%s\n' "global(workDirectory=\"$work/$name/spool\" maxMessageSize=\"64k\" defaultNetstreamDriver=\"gtls\"" \
                "  defaultNetstreamDriverCAFile=\"$bench_ca\" defaultNetstreamDriverCertFile=\"$work/certs/localhost.pem\"" \
                "  defaultNetstreamDriverKeyFile=\"$work/certs/localhost.key\")" \
                "module(load=\"imtcp\" streamDriver.name=\"gtls\" streamDriver.mode=\"1\" streamDriver.authMode=\"anon\")" \
                >"$work/$name/rsyslog.conf"
        else
            bench_tcp_port="$port"
            printf '%s\n' "global(workDirectory=\"$work/$name/spool\" maxMessageSize=\"64k\")" 'module(load="imtcp")' \
                >"$work/$name/rsyslog.conf"
        fi
        printf '%s\n' "input(type=\"imtcp\" port=\"$port\" address=\"127.0.0.1\")" \
            'template(name="line" type="string" string="%msg%\n")' \
            "action(type=\"omfile\" file=\"$work/$name/received.log\" template=\"line\")" >>"$work/$name/rsyslog.conf"
        : >"$work/$name/received.log"
        rsyslogd -n -f "$work/$name/rsyslog.conf" -i "$work/$name/rsyslogd.pid" >>"$work/$name/rsyslogd.log" 2>&1 &
        bench_collector_pids+=($!)
        for _ in $(seq 1 200); do
            python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2).close()" 2>/dev/null && break
            sleep 0.05
        done
    done
}
stop_bench_collectors() {
    local pid
    for pid in "${bench_collector_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${bench_collector_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    bench_collector_pids=()
}
