#!/usr/bin/python3
"""A pyftpdlib FTP server on a free loopback port, for the tests.

Serves one account (--user/--password, full rights) whose login folder is
--root. Binds port 0 and prints "READY <port>" on standard output (and writes the
port to --port-file) once it listens; the commands it receives (PASS masked) go to --log. With
--case-insensitive, names resolve without regard to letter case, as on the
Windows servers the stores use: MKD of "dossier" fails when "DOSSIER" exists.
--listing picks the LIST dialect: "unix" (pyftpdlib's, as ProFTPD),
"unix-nogroup" (no group column, as some embedded servers), "dos" (as IIS),
"eplf-nosize" (EPLF lines that give no size).
With --truncate-uploads, every uploaded file but kovasplit's probe files
(".kovasplit-probe-*") keeps only its first half (a server that loses data
without saying so). With --drop-uploads, the server
closes the session (control and data connections) once the first 4 KiB of an
upload have arrived, leaving that part under the file's name (a connection
lost in the middle of a transfer). With --throttle N, uploads are received
at about N bytes a second (a slow or congested server). With --no-size, the
server does not know the SIZE command (sizes then come from listings only).
With --no-rename-over, RNTO refuses a name that exists, as Windows servers
do. With --drop-after-rename, RNTO renames, then the server closes the
session before it replies (a connection lost between the rename and its
reply). With --tls-cert and --tls-key (PEM files), the server speaks explicit FTPS
(AUTH TLS) and refuses a login or a data connection that is not protected.
With --banner-bytes N, the greeting is a multi-line reply of about N bytes (a
server whose replies never end). Stops on SIGTERM.
"""
import argparse
import logging
import os
import signal
import stat
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

DROP_AFTER_BYTES = 4096


class CaseInsensitiveMixin:
    def ftp2fs(self, ftppath):
        exact = super().ftp2fs(ftppath)
        if os.path.lexists(exact):
            return exact
        root = os.path.normpath(self.root)
        relative = os.path.relpath(exact, root)
        if relative.startswith(".."):
            return exact
        current = root
        for part in relative.split(os.sep):
            if part in ("", "."):
                continue
            candidate = os.path.join(current, part)
            if not os.path.lexists(candidate) and os.path.isdir(current):
                for name in sorted(os.listdir(current)):
                    if name.lower() == part.lower():
                        candidate = os.path.join(current, name)
                        break
            current = candidate
        return current


class ListingMixin:
    dialect = "unix"

    def format_list(self, basedir, listing, ignore_err=True):
        if self.dialect == "unix":
            yield from super().format_list(basedir, listing, ignore_err)
            return
        for name in listing:
            try:
                st = self.lstat(os.path.join(basedir, name))
            except OSError:
                continue
            isdir = stat.S_ISDIR(st.st_mode)
            when = time.gmtime(st.st_mtime)
            if self.dialect == "eplf-nosize":
                line = "+%s,\t%s\r\n" % ("/" if isdir else "r", name)
            elif self.dialect == "dos":
                size = "       <DIR>         " if isdir else " %20d" % st.st_size
                line = "%s%s %s\r\n" % (time.strftime("%m-%d-%y  %I:%M%p", when), size, name)
            else:
                perms = ("d" if isdir else "-") + "rwxr-xr-x"
                line = "%s %3d %-8s %8d %s %s\r\n" % (
                    perms, st.st_nlink, "owner", st.st_size, time.strftime("%b %d %H:%M", when), name)
            yield line.encode("utf8")


class PatientTLSDTPHandler(TLS_DTPHandler):
    """pyftpdlib drops a data connection that has something to read before
    the transfer command came; a client that starts the TLS handshake at once
    (libcurl, as against vsftpd or ProFTPD) would never get a protected data
    connection. This one completes the handshake, then waits for the command."""

    def readable(self):
        if not self.receive and not self._initialized:
            return self._ssl_accepting or self._ssl_want_read
        return super().readable()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--log", default=os.devnull)
    parser.add_argument("--port-file", help="also written (whole, through a rename) with the port")
    parser.add_argument("--case-insensitive", action="store_true")
    parser.add_argument("--truncate-uploads", action="store_true")
    parser.add_argument("--drop-uploads", action="store_true")
    parser.add_argument("--listing", choices=["unix", "unix-nogroup", "dos", "eplf-nosize"], default="unix")
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--no-size", action="store_true")
    parser.add_argument("--no-rename-over", action="store_true")
    parser.add_argument("--drop-after-rename", action="store_true")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--banner-bytes", type=int, default=0)
    args = parser.parse_args()
    if args.tls_cert and (args.drop_uploads or args.throttle):
        parser.error("--drop-uploads and --throttle work on plain data connections only")

    logging.basicConfig(filename=args.log, level=logging.DEBUG, format="%(message)s")
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    base = TLS_FTPHandler if args.tls_cert else FTPHandler

    class Handler(base):
        if args.no_size:
            proto_cmds = {name: info for name, info in base.proto_cmds.items() if name != "SIZE"}

        def on_file_received(self, path):
            # The preflight's probe file stays whole: the deposit's own size
            # check is what meets the loss.
            if args.truncate_uploads and not os.path.basename(path).startswith(".kovasplit-probe-"):
                os.truncate(path, os.path.getsize(path) // 2)

        def ftp_RNTO(self, path):
            if args.no_rename_over and self._rnfr and os.path.lexists(path):
                self._rnfr = None
                self.respond("550 Cannot rename: the file exists.")
                return None
            if args.drop_after_rename and self._rnfr:
                source, self._rnfr = self._rnfr, None
                try:
                    self.run_as_current_user(self.fs.rename, source, path)
                except OSError as err:
                    self.respond("550 %s." % err.strerror)
                    return None
                logging.info("renamed, session closed before the reply")
                self.close()
                return None
            return super().ftp_RNTO(path)

    dtp_base = ThrottledDTPHandler if args.throttle else DTPHandler

    class DroppingDTPHandler(dtp_base):
        def handle_read(self):
            super().handle_read()
            if self.receive and self.tot_bytes_received >= DROP_AFTER_BYTES and not self.cmd_channel._closed:
                self.cmd_channel.close()

        handle_read_event = handle_read  # the event loop calls this name

    handler = Handler
    handler.dtp_handler = DroppingDTPHandler if args.drop_uploads else dtp_base
    if args.throttle:
        handler.dtp_handler = type("ThrottledTestDTP", (handler.dtp_handler,), {"read_limit": args.throttle})
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0.1
    handler.banner = "kova test ftp ready"
    if args.banner_bytes:
        line = "kova test ftp says more" + "." * 50
        handler.banner = "\r\n".join([line] * (args.banner_bytes // (len(line) + 2) + 1))
    if args.tls_cert:
        handler.dtp_handler = PatientTLSDTPHandler
        handler.certfile = args.tls_cert
        handler.keyfile = args.tls_key
        handler.tls_control_required = True
        handler.tls_data_required = True
        # pyftpdlib sends TLS 1.3 session tickets on data connections that the
        # uploading client never reads; its close then resets the connection
        # and the server keeps a truncated file (the client sees the size
        # differ). TLS 1.2 has no such tickets.
        from OpenSSL import SSL
        handler.ssl_options |= SSL.OP_NO_TLSv1_3
    bases = (ListingMixin,) + ((CaseInsensitiveMixin,) if args.case_insensitive else ()) + (AbstractedFS,)
    handler.abstracted_fs = type("TestFS", bases, {"dialect": args.listing})
    server = FTPServer(("127.0.0.1", 0), handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write("%d\n" % server.address[1])
        os.rename(args.port_file + ".tmp", args.port_file)
    sys.stdout.write("READY %d\n" % server.address[1])
    sys.stdout.flush()
    # Nothing more goes to stdout: the parent stops reading it.
    sys.stdout = open(os.devnull, "w")
    try:
        server.serve_forever(handle_exit=False)
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
