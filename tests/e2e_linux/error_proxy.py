#!/usr/bin/env python3
"""A link to an X server that makes the server seem to refuse a request: it
forwards each connection to the server's unchanged, and on SIGUSR1 puts one X
error (BadValue) into what the server sends on the first connection made,
between two of its messages, as a server does for a request it refuses. That
is the connection a program opens first: Varnolt's own.

    error_proxy.py LISTEN_SOCKET SERVER_SOCKET

Writes "ready" on stdout once it listens. The error carries the sequence
number of the server's latest message, so the client takes it for an error
of a request it has made; it names no request of the core protocol that
Varnolt sends (major 200). A program run through it needs
QT_XCB_NO_MITSHM=1, as through delay_proxy.py.
"""

import os
import select
import signal
import socket
import struct
import sys
import threading

BAD_VALUE = 2
KEYMAP_NOTIFY = 11
GENERIC_EVENT = 35

pending = threading.Event()


def message_length(data):
    """The length of the server's message at the start of `data`, or None
    when its header has not all come. Little-endian, as the client asked."""
    if len(data) < 32:
        return None
    kind = data[0] & 0x7F
    if data[0] == 1 or kind == GENERIC_EVENT:  # a reply, or an event that says its length
        return 32 + 4 * struct.unpack_from("<I", data, 4)[0]
    return 32


def error(sequence):
    return struct.pack("<BBHIHB21x", 0, BAD_VALUE, sequence, 0, 0, 200)


def forward_plain(source, target):
    while True:
        try:
            data = source.recv(65536)
        except OSError:
            data = b""
        try:
            if not data:
                target.shutdown(socket.SHUT_WR)
                return
            target.sendall(data)
        except OSError:
            return


def forward_with_errors(server, client):
    """Server to client, one message at a time, an error put in on request."""
    buffer = b""
    setup = None
    sequence = 0
    while True:
        readable, _, _ = select.select([server], [], [], 0.02)
        if readable:
            try:
                data = server.recv(65536)
            except OSError:
                data = b""
            if not data:
                client.shutdown(socket.SHUT_WR)
                return
            buffer += data
        out = b""
        if setup is None and len(buffer) >= 8:
            setup = 8 + 4 * struct.unpack_from("<H", buffer, 6)[0]
            if len(buffer) < setup:
                setup = None
            else:
                out, buffer = buffer[:setup], buffer[setup:]
        if setup is not None:
            while (length := message_length(buffer)) is not None and len(buffer) >= length:
                if buffer[0] & 0x7F != KEYMAP_NOTIFY:
                    sequence = struct.unpack_from("<H", buffer, 2)[0]
                out, buffer = out + buffer[:length], buffer[length:]
            if not buffer and pending.is_set():
                pending.clear()
                out += error(sequence)
        try:
            if out:
                client.sendall(out)
        except OSError:
            return


def main():
    listen_path, server_path = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGUSR1, lambda *_: pending.set())
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(listen_path)
    listener.listen(16)
    print("ready", flush=True)
    first = True
    try:
        while True:
            client, _ = listener.accept()
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(server_path)
            threading.Thread(target=forward_plain, args=(client, server), daemon=True).start()
            back = forward_with_errors if first else forward_plain
            threading.Thread(target=back, args=(server, client), daemon=True).start()
            first = False
    finally:
        os.unlink(listen_path)


if __name__ == "__main__":
    main()
