#!/usr/bin/env python3
"""capture_proxy.py LISTEN_PORT BACKEND_PORT FOLDER: a TCP relay on 127.0.0.1 that keeps every byte a
client sends (FOLDER/capture.bin) and counts the connections (one line each in FOLDER/connections),
so that a test can show what went over the wire. A client is let in only while the backend answers:
with the backend away, its connection is closed at once, as a collector that is down would be. A
reset on one side is passed on as a reset (the forwarder tells a batch the collector threw away from
one it read to the end by it), an orderly end as an orderly end."""
import os
import select
import socket
import struct
import sys
import threading

listen_port, backend_port, folder = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
lock = threading.Lock()


def reset(s):
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    s.close()


def relay(client):
    try:
        backend = socket.create_connection(("127.0.0.1", backend_port), 2)
    except OSError:
        client.close()
        return
    with lock, open(os.path.join(folder, "connections"), "a") as f:
        f.write("connection\n")
    peers = {client: backend, backend: client}
    open_ends = {client, backend}
    try:
        while open_ends:
            ready, _, _ = select.select(list(open_ends), [], [], 30)
            if not ready:
                break
            for s in ready:
                try:
                    data = s.recv(65536)
                except OSError:
                    reset(peers[s])
                    s.close()
                    return
                if not data:
                    open_ends.discard(s)
                    try:
                        peers[s].shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    continue
                if s is client:
                    with lock, open(os.path.join(folder, "capture.bin"), "ab") as f:
                        f.write(data)
                peers[s].sendall(data)
    except OSError:
        # What was relayed did not all arrive: the client must not take it for an orderly end.
        reset(client)
        reset(backend)
        return
    finally:
        client.close()
        backend.close()


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", listen_port))
server.listen(16)
open(os.path.join(folder, "proxy.ready"), "w").close()
while True:
    connection, _ = server.accept()
    threading.Thread(target=relay, args=(connection,), daemon=True).start()
