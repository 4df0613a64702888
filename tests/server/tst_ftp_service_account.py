#!/usr/bin/env python3
"""The FTP account that the service hands to every logged-in client, attacked
with each verb (scripts/test.d/ftp_server.py --service-account, the server the
demo runs too): nothing stored can be read, listed, replaced, extended,
renamed or deleted; only new uploads under a temporary name, renamed to the
MD5 name of their content, get through.

Exit 77 (skipped) when python3-pyftpdlib is missing, a failure under CI
(tests/common/testenv.py).
"""
import ftplib
import hashlib
import io
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "scripts", "test.d", "ftp_server.py")
USER, PASSWORD = "kirune", "pw-for-the-test"


def md5(data):
    return hashlib.md5(data).hexdigest()


class ServiceAccountTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.tmp.name, "root")
        port_file = os.path.join(cls.tmp.name, "port")
        cls.server = subprocess.Popen(
            [sys.executable, SERVER, "--root", cls.root, "--user", USER, "--password", PASSWORD,
             "--port-file", port_file, "--service-account"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for _ in range(200):
            if os.path.exists(port_file) or cls.server.poll() is not None:
                break
            time.sleep(0.05)
        if not os.path.exists(port_file):
            cls.server.kill()
            raise RuntimeError("the FTP server did not start: %s" % cls.server.stderr.read().decode())
        with open(port_file) as f:
            cls.port = int(f.read())
        # What others stored before: a room picture and a password-protected shared file.
        cls.picture = b"stored picture"
        cls.shared = b"secret shared file"
        cls.picture_name = md5(cls.picture) + ".jpg"
        cls.shared_name = md5(cls.shared) + ".txt"
        os.makedirs(os.path.join(cls.root, "ShareFiles", "c001"), exist_ok=True)
        cls.write("images/" + cls.picture_name, cls.picture)
        cls.write("ShareFiles/c001/" + cls.shared_name, cls.shared)

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(5)
        cls.server.stderr.close()
        cls.tmp.cleanup()

    @classmethod
    def write(cls, rel, data):
        with open(os.path.join(cls.root, rel), "wb") as f:
            f.write(data)

    def read(self, rel):
        with open(os.path.join(self.root, rel), "rb") as f:
            return f.read()

    def connect(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        ftp.login(USER, PASSWORD)
        ftp.voidcmd("TYPE I")  # as the upload worker: SIZE answers in binary mode only
        self.addCleanup(ftp.close)
        return ftp

    def upload(self, ftp, path, data, rest=None):
        return ftp.storbinary("STOR " + path, io.BytesIO(data), rest=rest)

    def refused(self, what, call):
        with self.assertRaises(ftplib.error_perm, msg=what) as e:
            call()
        if os.environ.get("FTP_TEST_VERBOSE"):
            print("%-45s %s" % (what, e.exception))

    def assert_untouched(self):
        self.assertEqual(self.read("images/" + self.picture_name), self.picture)
        self.assertEqual(self.read("ShareFiles/c001/" + self.shared_name), self.shared)

    def test_nothing_stored_is_read_or_listed(self):
        ftp = self.connect()
        stored = "ShareFiles/c001/" + self.shared_name
        cases = [
            ("RETR shared file", lambda: ftp.retrbinary("RETR " + stored, lambda b: None)),
            ("RETR picture", lambda: ftp.retrbinary("RETR images/" + self.picture_name, lambda b: None)),
            ("LIST root", lambda: ftp.retrlines("LIST", lambda l: None)),
            ("LIST owner folder", lambda: ftp.retrlines("LIST ShareFiles/c001", lambda l: None)),
            ("NLST", lambda: ftp.nlst("ShareFiles/c001")),
            ("MLSD", lambda: list(ftp.mlsd("ShareFiles/c001"))),
            ("MLST", lambda: ftp.sendcmd("MLST " + stored)),
            ("STAT of a path", lambda: ftp.sendcmd("STAT ShareFiles/c001")),
            ("SIZE of a stored file", lambda: ftp.size(stored)),
            ("MDTM of a stored file", lambda: ftp.sendcmd("MDTM " + stored)),
        ]
        for what, call in cases:
            self.refused(what, call)

    def test_nothing_stored_is_changed(self):
        ftp = self.connect()
        stored = "ShareFiles/c001/" + self.shared_name
        other = self.connect()
        self.upload(other, "images/x.jpg.part1", b"another user's upload in progress")
        evil = b"<script>replaced</script>"
        cases = [
            ("STOR over a stored file", lambda: self.upload(ftp, stored, evil)),
            ("STOR straight to a final name", lambda: self.upload(ftp, "images/" + md5(evil) + ".jpg", evil)),
            ("STOR over another upload's temporary name", lambda: self.upload(ftp, "images/x.jpg.part1", evil)),
            ("REST and STOR", lambda: self.upload(ftp, "images/y.jpg.part2", evil, rest=3)),
            ("APPE to a stored file", lambda: ftp.storbinary("APPE " + stored, io.BytesIO(evil))),
            ("STOU", lambda: ftp.storbinary("STOU", io.BytesIO(evil))),
            ("STOR into the expert pages", lambda: self.upload(ftp, "expert/e001.html.part3", evil)),
            ("STOR into the head pictures", lambda: self.upload(ftp, "head/c001.jpg.part7", evil)),
            ("STOR a final name into the head pictures", lambda: self.upload(ftp, "head/" + md5(evil) + ".jpg", evil)),
            ("MKD in the head pictures", lambda: ftp.mkd("head/c001")),
            ("STOR at the root", lambda: self.upload(ftp, "index.html.part4", evil)),
            ("DELE a stored file", lambda: ftp.delete(stored)),
            ("RMD an owner folder", lambda: ftp.rmd("ShareFiles/c001")),
            ("MKD outside the owner folders", lambda: ftp.mkd("images/sub")),
            ("RNFR a stored file", lambda: ftp.sendcmd("RNFR " + stored)),
            ("RNFR another connection's upload", lambda: ftp.sendcmd("RNFR images/x.jpg.part1")),
            ("SITE CHMOD", lambda: ftp.sendcmd("SITE CHMOD 777 " + stored)),
        ]
        for what, call in cases:
            self.refused(what, call)
        self.assert_untouched()

        # An own upload renamed onto a stored name (other content), to a name
        # that is not its digest, or into another folder.
        self.upload(ftp, "ShareFiles/c001/up.part5", evil)
        for what, target in [
            ("RNTO onto a stored file", stored),
            ("RNTO to a name that is not the content's MD5", "ShareFiles/c001/" + md5(b"x") + ".txt"),
            ("RNTO into another folder", "images/" + md5(evil) + ".txt"),
            ("RNTO into the head pictures", "head/" + md5(evil) + ".txt"),
            ("RNTO to a temporary name", "ShareFiles/c001/z.part6"),
        ]:
            ftp.sendcmd("RNFR ShareFiles/c001/up.part5")
            self.refused(what, lambda: ftp.sendcmd("RNTO " + target))
        self.assert_untouched()
        self.assertFalse(os.path.exists(os.path.join(self.root, "images", md5(evil) + ".txt")))
        self.assertEqual(os.listdir(os.path.join(self.root, "head")), [])

    def test_the_client_upload_path_works(self):
        ftp = self.connect()
        data = b"a new shared file" * 1000
        name = md5(data) + ".txt"
        # What the upload worker does: owner folder, temporary name, rename.
        ftp.cwd("ShareFiles")
        ftp.mkd("c002")
        ftp.cwd("c002")
        self.upload(ftp, name + ".part1a2b", data)
        self.assertEqual(ftp.size(name + ".part1a2b"), len(data))
        ftp.sendcmd("RNFR " + name + ".part1a2b")
        self.assertTrue(ftp.sendcmd("RNTO " + name).startswith("250"))
        self.assertEqual(self.read("ShareFiles/c002/" + name), data)
        # The same content again (the same picture sent twice): taken, the
        # stored file stays, the temporary file goes.
        again = self.connect()
        self.upload(again, "ShareFiles/c002/" + name + ".part9", data)
        again.sendcmd("RNFR ShareFiles/c002/" + name + ".part9")
        self.assertTrue(again.sendcmd("RNTO ShareFiles/c002/" + name).startswith("250"))
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "ShareFiles", "c002"))), [name])
        # A failed upload's temporary file is removed from a new connection.
        self.upload(ftp, name + ".partdead", b"half")
        cleanup = self.connect()
        cleanup.cwd("ShareFiles/c002")
        cleanup.size(name + ".partdead")
        cleanup.delete(name + ".partdead")
        self.assertFalse(os.path.exists(os.path.join(self.root, "ShareFiles", "c002", name + ".partdead")))
        # Pictures go to images/.
        picture = b"\x89PNG new picture"
        ftp.cwd("/images")
        self.upload(ftp, md5(picture) + ".png.part77", picture)
        ftp.sendcmd("RNFR " + md5(picture) + ".png.part77")
        ftp.sendcmd("RNTO " + md5(picture) + ".png")
        self.assertEqual(self.read("images/" + md5(picture) + ".png"), picture)


def have_pyftpdlib():
    try:
        import pyftpdlib  # noqa: F401
    except ImportError:
        return False
    return True


if __name__ == "__main__":
    sys.path.insert(0, os.path.join(HERE, "..", "common"))
    import testenv
    testenv.require(have_pyftpdlib(), "python3-pyftpdlib")
    unittest.main()
