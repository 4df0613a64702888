#!/usr/bin/env python3
"""A throw-away FTP server for the transfer tests and benchmarks (pyftpdlib).

Serves ROOT to one account on a loopback port (0: a free one) and prints
"ftp ready 127.0.0.1:PORT" once it listens; with --port-file the port is also
written there. Ends on SIGTERM.
"""
import argparse
import logging
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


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
    args = ap.parse_args()

    logging.basicConfig(level=logging.WARNING)
    os.makedirs(args.root, exist_ok=True)
    auth = DummyAuthorizer()
    auth.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    class Handler(FTPHandler):
        def ftp_PASV(self, line):
            if args.refuse_passive:
                self.respond("502 Passive mode refused by this test server.")
                return
            return FTPHandler.ftp_PASV(self, line)

        def ftp_EPSV(self, line):
            if args.refuse_passive:
                self.respond("502 Passive mode refused by this test server.")
                return
            return FTPHandler.ftp_EPSV(self, line)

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
