#!/usr/bin/python3
"""A small monitoring server for tests and the demo.

It listens on a loopback port, stores every request it receives as raw bytes
(one file per request, numbered in arrival order) and answers according to a
mode:

  ok             "HTTP/1.1 200 OK" (the default)
  fail           "HTTP/1.1 500 Internal Server Error"
  status:TEXT    TEXT as the status line
  delay:SECONDS  wait, then "HTTP/1.1 200 OK"
  close          close the connection without answering
  silent         never answer; keep the connection until the client leaves

The mode comes from --mode, or from the first line of --mode-file when that
file exists (read again for every connection, so a test can change it).

A request ends after its announced Content-Length; bytes that follow within
a short moment (--trailing-wait, 0.2 s by default: the logger sends one more
than it announces) are kept too. The benchmark answers at once
(--trailing-wait 0): the program's end waits for the answer to its last
delivery, and a real server answers once it has the announced length.

Usage:
  /usr/bin/python3 tests/tools/monitor_receiver.py --port-file F --store-dir D \
      [--mode MODE] [--mode-file M] [--host 127.0.0.1] [--port 0] [--trailing-wait S]
The port is written to F (whole, through a rename) and printed on stdout.
"""
import argparse
import itertools
import os
import select
import socket
import socketserver
import sys
import threading
import time

HEADER_END = b"\r\n\r\n"
TRAILING_WAIT = 0.2
READ_LIMIT = 30.0


def write_atomically(path, data):
    temp = "%s.%d.tmp" % (path, os.getpid())
    with open(temp, "wb") as out:
        out.write(data)
        out.flush()
        os.fsync(out.fileno())
    os.replace(temp, path)


def content_length(headers):
    for line in headers.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                return max(0, int(value.strip()))
            except ValueError:
                return 0
    return 0


def read_request(sock, trailing_wait=TRAILING_WAIT):
    """Reads one request; returns its raw bytes (possibly partial)."""
    data = b""
    deadline = time.monotonic() + READ_LIMIT
    while HEADER_END not in data and time.monotonic() < deadline:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
    end = data.find(HEADER_END)
    if end < 0:
        return data
    wanted = end + len(HEADER_END) + content_length(data[:end])
    while len(data) < wanted and time.monotonic() < deadline:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
    # Whatever follows at once belongs to this request too.
    while True:
        ready, _, _ = select.select([sock], [], [], trailing_wait)
        if not ready:
            break
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


class Receiver(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, options):
        self.options = options
        self.counter = itertools.count(1)
        self.counter_lock = threading.Lock()
        super().__init__(address, Handler)

    def mode(self):
        if self.options.mode_file and os.path.exists(self.options.mode_file):
            with open(self.options.mode_file, "r", encoding="utf-8") as f:
                line = f.readline().strip()
                if line:
                    return line
        return self.options.mode

    def store(self, data):
        with self.counter_lock:
            number = next(self.counter)
        path = os.path.join(self.options.store_dir, "request-%06d.bin" % number)
        write_atomically(path, data)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        mode = self.server.mode()
        data = read_request(sock, self.server.options.trailing_wait)
        self.server.store(data)
        if mode == "close":
            return
        if mode == "silent":
            while sock.recv(65536):
                pass
            return
        status = "HTTP/1.1 200 OK"
        if mode == "fail":
            status = "HTTP/1.1 500 Internal Server Error"
        elif mode.startswith("status:"):
            status = mode[len("status:"):]
        elif mode.startswith("delay:"):
            time.sleep(float(mode[len("delay:"):]))
        try:
            sock.sendall((status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n").encode("latin-1"))
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser(description="Monitoring receiver for tests")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--store-dir", required=True)
    parser.add_argument("--mode", default="ok")
    parser.add_argument("--mode-file")
    parser.add_argument("--trailing-wait", type=float, default=TRAILING_WAIT)
    options = parser.parse_args()
    os.makedirs(options.store_dir, exist_ok=True)
    server = Receiver((options.host, options.port), options)
    port = server.server_address[1]
    if options.port_file:
        write_atomically(options.port_file, ("%d\n" % port).encode())
    print(port, flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
