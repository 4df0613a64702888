#!/usr/bin/env python3
"""A throw-away FTP server for the transfer tests and benchmarks (pyftpdlib).

Serves ROOT to one account on a loopback port (0: a free one) and prints
"ftp ready HOST:PORT" once it listens; with --port-file the port is also
written there. With --tls-cert and --tls-key it speaks explicit TLS (AUTH TLS,
pyftpdlib's TLS_FTPHandler, python3-openssl) and requires it: no login and no
data connection in plain text. Ends on SIGTERM.
"""
import argparse
import hashlib
import logging
import os
import re
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


# The FTP account that the service hands to every logged-in client (demo and
# tests). Everyone holds the same account, so it may do only what an upload
# needs, and nothing that reads or changes what others stored:
#   - STOR of a new file under an upload's temporary name ("<name>.part<hex>",
#     see the transfer worker) in images/ or ShareFiles/<owner>/ (MKD of the
#     owner folder); never over an existing name, never with REST; no APPE,
#     no STOU;
#   - RNFR of a temporary name this connection stored, RNTO to a name in the
#     same folder that is the MD5 of the content ("<32 hex>[.ext]") and is not
#     stored yet; when the same content is already stored under that name the
#     upload is taken and the temporary file dropped. A stored file therefore
#     never changes;
#   - DELE, SIZE and MDTM of temporary names only (the worker removes its
#     temporary file after a failed upload, from a new connection);
#   - CWD, PWD and the transfer settings.
# No RETR (downloads go through the web server, which checks share
# passwords), no LIST, NLST, MLSD, MLST or STAT of a path, no RMD, SITE or MFMT.
WRITABLE_FOLDERS = ("images", "ShareFiles")
TEMPORARY_NAME = re.compile(r"^.+\.part[0-9a-fA-F]+$")
STORED_NAME = re.compile(r"^([0-9a-fA-F]{32})(\.[A-Za-z0-9]{1,10})?$")
PLAIN_NAME = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9._-]{0,127}$")


def file_md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1024 * 1024), b""):
            h.update(block)
    return h.hexdigest()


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
            return perm in "wdfm"

    class ServiceHandler(base_handler):
        def _parts(self, path):
            """The path's parts below the account's root."""
            home = os.path.realpath(self.fs.root)
            rel = os.path.relpath(os.path.realpath(path), home)
            return [] if rel == "." else rel.split(os.sep)

        def _upload_folder(self, parts):
            """True when parts (file included) name a file in images/ or ShareFiles/<owner>/."""
            if len(parts) == 2 and parts[0] == "images":
                return True
            return len(parts) == 3 and parts[0] == "ShareFiles" and bool(PLAIN_NAME.match(parts[1]))

        def _temporary(self, path):
            parts = self._parts(path)
            return self._upload_folder(parts) and bool(TEMPORARY_NAME.match(parts[-1]))

        def _refuse(self, why):
            self.respond("550 %s" % why)

        def _own_uploads(self):
            if not hasattr(self, "_kirune_uploads"):
                self._kirune_uploads = set()
            return self._kirune_uploads

        # Reading and listing: downloads go through the web server.
        def ftp_RETR(self, file):
            self._refuse("Downloads go through the web server.")

        def ftp_LIST(self, path):
            self._refuse("Listing is not allowed.")

        def ftp_NLST(self, path):
            self._refuse("Listing is not allowed.")

        def ftp_MLSD(self, path):
            self._refuse("Listing is not allowed.")

        def ftp_MLST(self, path):
            self._refuse("Listing is not allowed.")

        def ftp_STAT(self, path):
            if path:
                self._refuse("Listing is not allowed.")
                return
            return base_handler.ftp_STAT(self, path)

        def ftp_SIZE(self, path):
            if not self._temporary(path):
                self._refuse("Only an upload's temporary file may be asked for.")
                return
            return base_handler.ftp_SIZE(self, path)

        def ftp_MDTM(self, path):
            if not self._temporary(path):
                self._refuse("Only an upload's temporary file may be asked for.")
                return
            return base_handler.ftp_MDTM(self, path)

        # Writing: new temporary files only.
        def ftp_STOR(self, file, mode="w"):
            if "a" in mode:
                self._refuse("Appending is not allowed.")
                return
            if self._restart_position:
                self._restart_position = 0
                self._refuse("Resuming is not allowed.")
                return
            if not self._temporary(file):
                self._refuse("Uploads go to a temporary name first.")
                return
            if self.fs.lexists(file):
                self._refuse("A stored file is never replaced.")
                return
            # "x": created here or refused, never opened over another file.
            result = base_handler.ftp_STOR(self, file, mode="x")
            if result:
                self._own_uploads().add(os.path.realpath(file))
            return result

        def ftp_APPE(self, file):
            self._refuse("Appending is not allowed.")

        def ftp_STOU(self, line):
            self._refuse("Uploads go to a temporary name first.")

        def ftp_MKD(self, path):
            parts = self._parts(path)
            if len(parts) != 2 or parts[0] != "ShareFiles" or not PLAIN_NAME.match(parts[1]):
                self._refuse("Only an owner folder of ShareFiles may be made.")
                return
            return base_handler.ftp_MKD(self, path)

        def ftp_RMD(self, path):
            self._refuse("Folders are never removed.")

        def ftp_DELE(self, path):
            if not self._temporary(path):
                self._refuse("Stored files cannot be deleted.")
                return
            return base_handler.ftp_DELE(self, path)

        def ftp_RNFR(self, path):
            if not self._temporary(path) or os.path.realpath(path) not in self._own_uploads():
                self._refuse("Only an upload of this connection may be renamed.")
                return
            return base_handler.ftp_RNFR(self, path)

        def ftp_RNTO(self, path):
            src = self._rnfr
            self._rnfr = None
            if not src:
                self.respond("503 Bad sequence of commands: use RNFR first.")
                return
            target = self._parts(path)
            name = target[-1] if target else ""
            m = STORED_NAME.match(name)
            if (not self._upload_folder(target) or not m
                    or os.path.dirname(os.path.realpath(path)) != os.path.dirname(os.path.realpath(src))):
                self._refuse("An upload is renamed only to its MD5 name in its own folder.")
                return
            try:
                digest = file_md5(src)
            except OSError as err:
                self._refuse("%s." % err.strerror)
                return
            if digest != m.group(1).lower():
                self._refuse("The content does not match its MD5 name.")
                return
            if self.fs.lexists(path):
                # The name says the content: the stored file stays as it is.
                try:
                    same = os.path.isfile(path) and file_md5(path) == digest
                except OSError:
                    same = False
                if not same:
                    self._refuse("A different file is stored under this name.")
                    return
                os.remove(src)
                self._own_uploads().discard(os.path.realpath(src))
                self.respond("250 Already stored.")
                return
            self._rnfr = src
            result = base_handler.ftp_RNTO(self, path)
            if result:
                self._own_uploads().discard(os.path.realpath(src))
            return result

    return ServiceAuthorizer, ServiceHandler


def require_tls(handler, cert, key):
    """Makes a TLS_FTPHandler class speak TLS with cert and key, and require it."""
    handler.certfile = cert
    handler.keyfile = key
    # Neither the login nor a file in plain text.
    handler.tls_control_required = True
    handler.tls_data_required = True

    class TlsDataHandler(handler.dtp_handler):
        # libcurl starts the data connection's handshake as soon as it
        # connects, before it sends STOR; pyftpdlib takes a data connection
        # that is readable before a transfer for a closed one.
        def readable(self):
            if self._ssl_accepting:
                return True
            return super().readable()

    handler.dtp_handler = TlsDataHandler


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
                    help="the restricted account of the service's clients (see service_account_classes)")
    ap.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    ap.add_argument("--passive-ports", help="FIRST-LAST: the ports of passive data connections")
    ap.add_argument("--tls-cert", help="PEM certificate chain: explicit TLS, required")
    ap.add_argument("--tls-key", help="PEM private key of --tls-cert")
    args = ap.parse_args()
    if bool(args.tls_cert) != bool(args.tls_key):
        ap.error("--tls-cert and --tls-key go together")
    if args.tls_cert and args.throttle > 0:
        ap.error("--throttle works on plain data connections only")

    logging.basicConfig(level=logging.WARNING)
    os.makedirs(args.root, exist_ok=True)
    first_handler = FTPHandler
    if args.tls_cert:
        from pyftpdlib.handlers import TLS_FTPHandler
        first_handler = TLS_FTPHandler
    authorizer_class, base_handler = DummyAuthorizer, first_handler
    if args.service_account:
        authorizer_class, base_handler = service_account_classes(first_handler)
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

    if args.tls_cert:
        require_tls(Handler, args.tls_cert, args.tls_key)

    Handler.authorizer = auth
    Handler.banner = "kirune test ftp"
    # Large blocks: the benchmarks move hundreds of megabytes.
    Handler.dtp_handler.ac_in_buffer_size = 256 * 1024
    Handler.dtp_handler.ac_out_buffer_size = 256 * 1024
    if args.passive_ports:
        first, last = (int(p) for p in args.passive_ports.split("-"))
        Handler.passive_ports = range(first, last + 1)
    server = FTPServer((args.host, args.port), Handler)
    port = server.socket.getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    print("ftp ready %s:%d" % (args.host, port), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: server.close_all() or sys.exit(0))
    server.serve_forever()


if __name__ == "__main__":
    main()
