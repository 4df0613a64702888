#!/usr/bin/env python3
"""A throw-away FTP server for the transfer tests and benchmarks (pyftpdlib).

Serves ROOT to one account on a loopback port (0: a free one) and prints
"ftp ready 127.0.0.1:PORT" once it listens; with --port-file the port is also
written there. Ends on SIGTERM.
"""
import argparse
import logging
import os
import re
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


# The FTP account that the service hands to its clients (demo and tests):
# everything may be read, but only pictures ("images/") and shared files
# ("ShareFiles/") may be written, never the expert pages or head pictures, and
# a stored file is never deleted or renamed. Only an upload's own temporary
# name ("<name>.part<hex>", see the transfer worker) may be renamed to its
# final name or deleted after a failed upload.
WRITABLE_FOLDERS = ("images", "ShareFiles")
TEMPORARY_NAME = re.compile(r"^.+\.part[0-9a-fA-F]+$")


def service_account_classes(base_handler=FTPHandler):
    """(authorizer class, handler class) of the restricted service account."""

    class ServiceAuthorizer(DummyAuthorizer):
        def has_perm(self, username, perm, path=None):
            if not DummyAuthorizer.has_perm(self, username, perm, path):
                return False
            if perm in "elr" or path is None:
                return True
            home = os.path.realpath(self.get_home_dir(username))
            rel = os.path.relpath(os.path.realpath(path), home)
            parts = rel.split(os.sep)
            if rel == "." or parts[0] == ".." or parts[0] not in WRITABLE_FOLDERS:
                return False
            if perm in "MT":
                return False
            if perm == "d":  # DELE, RMD: an upload's temporary file only
                return len(parts) > 1 and bool(TEMPORARY_NAME.match(parts[-1]))
            return True

    class ServiceHandler(base_handler):
        def ftp_RNFR(self, path):
            if not TEMPORARY_NAME.match(os.path.basename(path)):
                self.respond("550 Stored files cannot be renamed.")
                return
            return base_handler.ftp_RNFR(self, path)

    return ServiceAuthorizer, ServiceHandler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--refuse-passive", action="store_true",
                    help="answer PASV and EPSV with an error (tests of the active-mode retries)")
    ap.add_argument("--throttle", type=int, default=0,
                    help="bytes per second of each data connection (0: no limit)")
    ap.add_argument("--service-account", action="store_true",
                    help="the restricted account of the service's clients (see WRITABLE_FOLDERS)")
    args = ap.parse_args()

    logging.basicConfig(level=logging.WARNING)
    os.makedirs(args.root, exist_ok=True)
    authorizer_class, base_handler = DummyAuthorizer, FTPHandler
    if args.service_account:
        authorizer_class, base_handler = service_account_classes()
        for sub in ("images", "ShareFiles", "expert", "head"):
            os.makedirs(os.path.join(args.root, sub), exist_ok=True)
    auth = authorizer_class()
    auth.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    class Handler(base_handler):
        def ftp_PASV(self, line):
            if args.refuse_passive:
                self.respond("502 Passive mode refused by this test server.")
                return
            return base_handler.ftp_PASV(self, line)

        def ftp_EPSV(self, line):
            if args.refuse_passive:
                self.respond("502 Passive mode refused by this test server.")
                return
            return base_handler.ftp_EPSV(self, line)

    if args.throttle > 0:
        from pyftpdlib.handlers import ThrottledDTPHandler
        dtp = ThrottledDTPHandler
        dtp.read_limit = args.throttle
        dtp.write_limit = args.throttle
        Handler.dtp_handler = dtp

    Handler.authorizer = auth
    Handler.banner = "kirune test ftp"
    # Large blocks: the benchmarks move hundreds of megabytes.
    Handler.dtp_handler.ac_in_buffer_size = 256 * 1024
    Handler.dtp_handler.ac_out_buffer_size = 256 * 1024
    server = FTPServer(("127.0.0.1", args.port), Handler)
    port = server.socket.getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    print("ftp ready 127.0.0.1:%d" % port, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: server.close_all() or sys.exit(0))
    server.serve_forever()


if __name__ == "__main__":
    main()
