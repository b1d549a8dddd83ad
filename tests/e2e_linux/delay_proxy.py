#!/usr/bin/env python3
"""A slow link to an X server, as over ssh -X: listens on a unix socket and
forwards each connection to the server's, holding every chunk a fixed delay
in each direction. Chunks keep their order; the delay adds latency, not a
limit on throughput.

    delay_proxy.py LISTEN_SOCKET SERVER_SOCKET DELAY_SECONDS

Writes "ready" on stdout once it listens. A program run through it needs
QT_XCB_NO_MITSHM=1: shared memory passes file descriptors, which no proxy
forwards.
"""

import os
import queue
import signal
import socket
import sys
import threading
import time


def forward(source, target, delay):
    """Copies source to target, each chunk `delay` seconds after it arrived."""
    held = queue.Queue()

    def read():
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            held.put((time.monotonic() + delay, data))
            if not data:
                return

    def write():
        while True:
            due, data = held.get()
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            try:
                if not data:
                    target.shutdown(socket.SHUT_WR)
                    return
                target.sendall(data)
            except OSError:
                return

    for run in (read, write):
        threading.Thread(target=run, daemon=True).start()


def main():
    listen_path, server_path, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(listen_path)
    listener.listen(16)
    print("ready", flush=True)
    try:
        while True:
            client, _ = listener.accept()
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(server_path)
            forward(client, server, delay)
            forward(server, client, delay)
    finally:
        os.unlink(listen_path)


if __name__ == "__main__":
    main()
