#!/usr/bin/python3
"""A loopback HTTP server for the tests: serves a folder, plus a few special
paths that reproduce what real servers do to a client.

  /status/CODE[/...]        every request answers CODE
  /getfail/CODE/FILE        HEAD as for FILE, GET answers CODE
  /drop/FILE                GET announces the whole length, sends half, closes
  /hang/FILE                GET sends the headers and a few bytes, then stalls
  /hanghead/FILE            HEAD and GET stall before any answer
  /redirect/N/FILE          N redirects (302) before FILE
  /location/URL             a redirect (302) to URL (percent-encoded in the path)
  /bomb/N                   N zero bytes sent gzip-compressed (a few KiB on the wire)
  /gzip/FILE, /deflate/FILE FILE compressed, with Content-Encoding
  /nolength/FILE            FILE without Content-Length (connection close)
  /auth/USER/PASSWORD/FILE  FILE behind HTTP basic authentication
  anything else             the file under --dir

It binds 127.0.0.1 on a port the system chooses and writes that port to
--port-file. With --tls-cert and --tls-key (PEM files) it speaks HTTPS. Each request is appended to --log as one line: the method, the
path and the headers, separated by tabs.
"""
import argparse
import base64
import gzip
import http.server
import os
import ssl
import threading
import time
import urllib.parse
import zlib

STALL_SECONDS = 300


class Handler(http.server.SimpleHTTPRequestHandler):
    log_lock = threading.Lock()
    log_path = None

    def log_message(self, format, *args):  # keep the test output quiet
        pass

    def record(self):
        fields = [self.command, self.path] + [f"{k}: {v}" for k, v in self.headers.items()]
        with Handler.log_lock, open(Handler.log_path, "a", encoding="utf-8") as log:
            log.write("\t".join(fields) + "\n")

    def do_GET(self):
        self.record()
        self.dispatch(head=False)

    def do_HEAD(self):
        self.record()
        self.dispatch(head=True)

    def file_bytes(self, name):
        path = self.translate_path("/" + name)
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def answer(self, code, body, head, headers=None, length=True):
        self.send_response(code)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def serve(self, name, head, transform=None, encoding=None, length=True):
        data = self.file_bytes(name)
        if data is None:
            self.answer(404, b"not found", head)
            return
        if transform:
            data = transform(data)
        headers = {"Content-Type": "application/octet-stream"}
        if encoding:
            headers["Content-Encoding"] = encoding
        self.answer(200, data, head, headers, length)

    def dispatch(self, head):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        parts = path.lstrip("/").split("/")
        kind = parts[0]
        if kind == "status":
            self.answer(int(parts[1]), b"status page", head)
        elif kind == "getfail":
            if head:
                self.serve("/".join(parts[2:]), True)
            else:
                self.answer(int(parts[1]), b"refused body", False)
        elif kind == "drop":
            data = self.file_bytes("/".join(parts[1:])) or b""
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if not head:
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
        elif kind == "hang":
            data = self.file_bytes("/".join(parts[1:])) or b""
            self.send_response(200)
            self.send_header("Content-Length", str(len(data) + 100))
            self.end_headers()
            if not head:
                self.wfile.write(data[:3])
                self.wfile.flush()
                time.sleep(STALL_SECONDS)
        elif kind == "hanghead":
            time.sleep(STALL_SECONDS)
        elif kind == "redirect":
            left = int(parts[1])
            rest = "/".join(parts[2:])
            target = f"/redirect/{left - 1}/{rest}" if left > 0 else "/" + rest
            if left > 0:
                self.answer(302, b"", head, {"Location": target})
            else:
                self.serve(rest, head)
        elif kind == "location":
            self.answer(302, b"", head, {"Location": "/".join(parts[1:])})
        elif kind == "bomb":
            body = gzip.compress(b"\0" * int(parts[1]), compresslevel=9)
            self.answer(200, body, head, {"Content-Encoding": "gzip"})
        elif kind == "gzip":
            self.serve("/".join(parts[1:]), head, gzip.compress, "gzip")
        elif kind == "deflate":
            self.serve("/".join(parts[1:]), head, zlib.compress, "deflate")
        elif kind == "nolength":
            self.serve("/".join(parts[1:]), head, length=False)
        elif kind == "auth":
            expected = "Basic " + base64.b64encode(f"{parts[1]}:{parts[2]}".encode()).decode()
            if self.headers.get("Authorization") == expected:
                self.serve("/".join(parts[3:]), head)
            else:
                self.answer(401, b"who are you", head, {"WWW-Authenticate": 'Basic realm="kova"'})
        else:
            self.serve(path.lstrip("/"), head)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    Handler.log_path = args.log
    open(args.log, "a").close()

    def handler(*a, **kw):
        return Handler(*a, directory=args.dir, **kw)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
