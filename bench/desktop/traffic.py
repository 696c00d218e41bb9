#!/usr/bin/env python3
"""Network load for the desktop run of the window.

  traffic.py hold COUNT           open COUNT TCP connections on 127.0.0.1 and keep them until
                                  standard input closes; prints "open COUNT" once they are up. One
                                  of them carries a byte each second, as some program on a desktop
                                  always does, so that samples keep coming
  traffic.py serve ADDRESS PORT IN
                                  accept one connection, read until the peer stops sending for a
                                  moment, send IN bytes, then wait until the peer closes
  traffic.py history FILE APP     print "OUT IN" summed over the history file's minute rows of
                                  the application APP
  traffic.py echo ADDRESS PORT    accept any number of connections and send back a quarter of what
                                  each one sends, until standard input closes; prints "listening"
  traffic.py busy ADDRESS PORT RATE
                                  one busy application: connect and send RATE bytes a second in
                                  ten small writes, reading what comes back, until stdin closes
"""

import os
import resource
import select
import socket
import sqlite3
import sys


def hold(count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 2 * count + 64)), hard))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(count)
    clients, servers = [], []
    for _ in range(count):
        client = socket.create_connection(listener.getsockname())
        clients.append(client)
        servers.append(listener.accept()[0])
    print("open", count, flush=True)
    while not select.select([sys.stdin], [], [], 1.0)[0]:
        clients[0].send(b".")
        servers[0].recv(16)
    sys.stdin.read()


def serve(address, port, send):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(1)
    print("listening", flush=True)
    peer, _ = listener.accept()
    # The client sends first; it is done when nothing more comes for a moment.
    while select.select([peer], [], [], 1.0)[0]:
        if not peer.recv(65536):
            break
    peer.sendall(b"r" * send)
    while peer.recv(65536):
        pass


def echo(address, port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(256)
    print("listening", flush=True)
    peers = []
    while True:
        ready = select.select([sys.stdin, listener] + peers, [], [], 1.0)[0]
        if sys.stdin in ready:
            return
        for sock in ready:
            if sock is listener:
                peers.append(listener.accept()[0])
                continue
            try:
                data = sock.recv(65536)
                if data:
                    sock.sendall(b"e" * (len(data) // 4))
                    continue
            except ConnectionError:
                pass  # a busy application that ended at the end of the run
            peers.remove(sock)
            sock.close()


def busy(address, port, rate):
    sock = socket.create_connection((address, port))
    chunk = b"b" * max(1, rate // 10)
    try:
        while not select.select([sys.stdin], [], [], 0.1)[0]:
            sock.sendall(chunk)
            while select.select([sock], [], [], 0)[0]:
                if not sock.recv(65536):
                    return
    except ConnectionError:
        pass  # the server went first at the end of the run


def history(path, app):
    if not os.path.exists(path):
        print("0 0")
        return
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        row = db.execute(
            "select coalesce(sum(bytes_out), 0), coalesce(sum(bytes_in), 0) from minute_traffic "
            "where app_id in (select id from apps where name = ? or id = ?)", (app, app)).fetchone()
        print(row[0], row[1])


def main(args):
    if len(args) == 2 and args[0] == "hold":
        hold(int(args[1]))
    elif len(args) == 4 and args[0] == "serve":
        serve(args[1], int(args[2]), int(args[3]))
    elif len(args) == 3 and args[0] == "echo":
        echo(args[1], int(args[2]))
    elif len(args) == 4 and args[0] == "busy":
        busy(args[1], int(args[2]), int(args[3]))
    elif len(args) == 3 and args[0] == "history":
        history(args[1], args[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
