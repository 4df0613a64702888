"""Backups of a kirune-service: its central database (PostgreSQL through
pg_dump in the custom format, SQLite through SQLite's online backup), its FTP
root and its settings file, into one folder with a manifest; and the restore
of such a folder into an empty database and FTP root.

Used by scripts/backup and scripts/restore. Database passwords never go on a
command line: the one in the service's settings is handed to pg_dump and
pg_restore in their environment (PGPASSWORD); for a --db URL the password
comes from PGPASSWORD or ~/.pgpass, and a URL that carries one is refused.
Every value read from the settings or the command line reaches the tools as a
separate argument in --option=value form, never through a shell.
"""
import datetime
import glob
import hashlib
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import urllib.parse

FORMAT = "kirune-backup"
VERSION = 1
MANIFEST = "manifest.json"
SETTINGS = "kirune-service.ini"


class BackupError(Exception):
    pass


def say(text):
    print(text, flush=True)


# ---- the service's settings ----

def read_ini(path):
    """Sections of the service's INI file as {section: {key: value}} (names as
    written). The file is in the wire code page; the values read here (a URL,
    a folder) are ASCII in practice, other bytes are decoded as GBK."""
    sections = {}
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return sections
    text = raw.decode("gbk", errors="replace")
    current = None
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in ";#":
            continue
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1].strip(), {})
        elif current is not None and "=" in line:
            key, value = line.split("=", 1)
            current[key.strip()] = value.strip()
    return sections


class Target:
    """Where a service keeps its state: database URL and FTP root."""

    def __init__(self, home, db=None, ftp_root=None):
        self.home = os.path.abspath(os.path.expanduser(home))
        self.ini = os.path.join(self.home, SETTINGS)
        ini = read_ini(self.ini)
        self.password_from_settings = None
        if db:
            self.db_url = db
            check_url_has_no_password(db)
        else:
            # The service's own default when its settings name none.
            self.db_url = ini.get("Database", {}).get("Url") or "sqlite:" + os.path.join(self.home, "kirune.db")
        self.ftp_root = os.path.abspath(ftp_root or ini.get("Ftp", {}).get("LocalRoot") or os.path.join(self.home, "ftp"))
        if self.db_url.startswith("sqlite:"):
            self.engine = "sqlite"
            self.sqlite_path = os.path.abspath(self.db_url[len("sqlite:"):])
        elif self.db_url.startswith(("postgresql://", "postgres://")):
            self.engine = "postgresql"
            self.pg = parse_pg_url(self.db_url)
        else:
            raise BackupError("unknown database URL (use sqlite:PATH or postgresql://...)")


def check_url_has_no_password(url):
    if url.startswith(("postgresql://", "postgres://")) and urllib.parse.urlsplit(url).password is not None:
        raise BackupError("a --db URL must not carry a password (it would be visible in the process list): "
                          "put it in PGPASSWORD or ~/.pgpass")


def parse_pg_url(url):
    u = urllib.parse.urlsplit(url)
    dbname = urllib.parse.unquote(u.path[1:]) if u.path.startswith("/") else ""
    if not dbname:
        raise BackupError("the PostgreSQL URL names no database")
    # pg_dump and pg_restore read a --dbname holding "=" or a URL prefix as a
    # whole connection string; a database name must stay a name.
    if "=" in dbname or dbname.startswith(("postgresql:", "postgres:")):
        raise BackupError("unusual database name in the URL: %r" % dbname)
    return {
        "host": u.hostname or "127.0.0.1",
        "port": str(u.port or 5432),
        "user": urllib.parse.unquote(u.username) if u.username else None,
        "password": urllib.parse.unquote(u.password) if u.password is not None else None,
        "dbname": dbname,
    }


# ---- PostgreSQL tools ----

def pg_tool(name):
    """The newest installed client tool (it must not be older than the server),
    from PG_BIN when set."""
    base = os.environ.get("PG_BIN")
    if base:
        candidates = [os.path.join(base, name)]
    else:
        dirs = sorted(glob.glob("/usr/lib/postgresql/*/bin"),
                      key=lambda d: [int(p) if p.isdigit() else 0 for p in d.split("/")[-2].split(".")])
        candidates = [os.path.join(d, name) for d in reversed(dirs)]
        found = shutil.which(name)
        if found:
            candidates.append(found)
    for c in candidates:
        if os.access(c, os.X_OK):
            return c
    raise BackupError("%s not found (package postgresql-client; set PG_BIN to choose one)" % name)


def pg_args(pg):
    args = ["--host=" + pg["host"], "--port=" + pg["port"], "--no-password"]
    if pg["user"]:
        args.append("--username=" + pg["user"])
    return args


def pg_env(pg):
    env = dict(os.environ)
    if pg["password"] is not None:
        env["PGPASSWORD"] = pg["password"]
    return env


def run(cmd, env=None, what=None):
    r = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise BackupError("%s failed: %s" % (what or os.path.basename(cmd[0]),
                                             r.stderr.decode("utf-8", "replace").strip()[-2000:]))
    return r.stdout.decode("utf-8", "replace")


def pg_user_relations(pg):
    """Tables, sequences, views ... outside the system schemas."""
    out = run([pg_tool("psql")] + pg_args(pg) + ["--dbname=" + pg["dbname"], "-X", "-A", "-t", "-q", "-c",
              "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
              "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') "
              "AND n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname NOT LIKE 'pg\\_temp%'"],
              env=pg_env(pg), what="reading the target database")
    return int(out.strip() or "0")


# ---- SQLite ----

def sqlite_copy(src_path, dst_path):
    """SQLite's online backup from src to dst: a consistent copy even while
    the service writes (WAL included). The copy is a single file
    (rollback journal), so it needs no -wal file beside it."""
    src = sqlite3.connect("file:%s?mode=ro" % urllib.parse.quote(src_path), uri=True)
    try:
        dst = sqlite3.connect(dst_path)
        try:
            src.backup(dst)
            dst.execute("PRAGMA journal_mode=DELETE")
            ok = dst.execute("PRAGMA integrity_check").fetchone()[0]
            if ok != "ok":
                raise BackupError("the copy of %s fails its integrity check: %s" % (src_path, ok))
        finally:
            dst.close()
    finally:
        src.close()


def sqlite_tables(path):
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return 0
    con = sqlite3.connect("file:%s?mode=ro" % urllib.parse.quote(path), uri=True)
    try:
        return con.execute("SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'view')").fetchone()[0]
    finally:
        con.close()


def sqlite_restore(backup_path, target_path):
    """Copies the backup into the target through SQLite's backup API, so the
    target's own journal (WAL) stays consistent; the target is created owner-only."""
    os.makedirs(os.path.dirname(target_path) or ".", exist_ok=True)
    if not os.path.exists(target_path):
        os.close(os.open(target_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
    src = sqlite3.connect("file:%s?mode=ro" % urllib.parse.quote(backup_path), uri=True)
    try:
        dst = sqlite3.connect(target_path)
        try:
            src.backup(dst)
            ok = dst.execute("PRAGMA integrity_check").fetchone()[0]
            if ok != "ok":
                raise BackupError("the restored database fails its integrity check: %s" % ok)
        finally:
            dst.close()
    finally:
        src.close()
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(target_path + suffix):
            os.chmod(target_path + suffix, 0o600)


# ---- files ----

def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def tree_files(root):
    """Regular files under root, relative, sorted; symbolic links are not followed."""
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            full = os.path.join(dirpath, name)
            if os.path.isfile(full) and not os.path.islink(full):
                out.append(os.path.relpath(full, root))
    return out


def copy_tree(src, dst):
    """Directories and regular files only: links and special files in an FTP
    root are not the service's and are left out."""
    os.makedirs(dst, exist_ok=True)
    for rel in tree_files(src):
        target = os.path.join(dst, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(src, rel), target)
    for dirpath, dirnames, _ in os.walk(src):
        for d in dirnames:
            full = os.path.join(dirpath, d)
            if not os.path.islink(full):
                target = os.path.join(dst, os.path.relpath(full, src))
                os.makedirs(target, exist_ok=True)
                shutil.copystat(full, target)


def dir_has_entries(path):
    return os.path.isdir(path) and any(True for _ in os.scandir(path))


# ---- backup ----

def backup(target, out):
    out = os.path.abspath(out)
    if os.path.exists(out) and (not os.path.isdir(out) or dir_has_entries(out)):
        raise BackupError("%s exists and is not an empty folder" % out)
    parent = os.path.dirname(out)
    os.makedirs(parent, exist_ok=True)
    # Built beside the final name and renamed at the end: a folder under that
    # name is always a complete backup. Owner-only: it holds password hashes
    # and the service's secrets.
    work = tempfile.mkdtemp(prefix=".kirune-backup-", dir=parent)
    try:
        manifest = {"format": FORMAT, "version": VERSION,
                    "created": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
                    "engine": target.engine}
        if target.engine == "sqlite":
            if not os.path.isfile(target.sqlite_path):
                raise BackupError("no database at %s" % target.sqlite_path)
            say("backup: SQLite database %s" % target.sqlite_path)
            manifest["database"] = "database.sqlite"
            sqlite_copy(target.sqlite_path, os.path.join(work, manifest["database"]))
        else:
            pg = target.pg
            say("backup: PostgreSQL database %s on %s:%s" % (pg["dbname"], pg["host"], pg["port"]))
            manifest["database"] = "database.dump"
            run([pg_tool("pg_dump")] + pg_args(pg) + ["--format=custom", "--file=" + os.path.join(work, manifest["database"]),
                 "--dbname=" + pg["dbname"]], env=pg_env(pg), what="pg_dump")
        manifest["ftp"] = "ftp"
        if os.path.isdir(target.ftp_root):
            say("backup: FTP root %s" % target.ftp_root)
            copy_tree(target.ftp_root, os.path.join(work, "ftp"))
        else:
            say("backup: no FTP root at %s; the backup holds an empty one" % target.ftp_root)
            os.makedirs(os.path.join(work, "ftp"))
        if os.path.isfile(target.ini):
            manifest["settings"] = SETTINGS
            shutil.copy2(target.ini, os.path.join(work, SETTINGS))
            os.chmod(os.path.join(work, SETTINGS), 0o600)
        manifest["files"] = {rel: sha256(os.path.join(work, rel)) for rel in tree_files(work)}
        with open(os.path.join(work, MANIFEST), "w") as f:
            json.dump(manifest, f, indent=1, sort_keys=True)
            f.write("\n")
        if os.path.isdir(out):
            os.rmdir(out)
        os.rename(work, out)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    say("backup: done, %d files in %s" % (len(manifest["files"]) + 1, out))


# ---- restore ----

def read_manifest(folder):
    try:
        with open(os.path.join(folder, MANIFEST)) as f:
            m = json.load(f)
    except (OSError, ValueError) as e:
        raise BackupError("%s is not a backup: %s" % (folder, e))
    if m.get("format") != FORMAT or m.get("version") != VERSION:
        raise BackupError("%s is not a backup this tool knows (format %r, version %r)"
                          % (folder, m.get("format"), m.get("version")))
    files = m.get("files")
    if not isinstance(files, dict) or m.get("engine") not in ("sqlite", "postgresql") or m.get("database") not in files:
        raise BackupError("the manifest of %s is incomplete" % folder)
    if m.get("ftp", "ftp") != "ftp" or m.get("settings", SETTINGS) != SETTINGS:
        raise BackupError("the manifest of %s names unusual parts" % folder)
    real = os.path.realpath(folder)
    # Nothing is restored that the manifest does not vouch for.
    extra = sorted(set(tree_files(folder)) - set(files) - {MANIFEST})
    if extra:
        raise BackupError("%s was added to the backup after it was made" % extra[0])
    for rel, digest in sorted(files.items()):
        path = os.path.realpath(os.path.join(folder, rel))
        if not path.startswith(real + os.sep):
            raise BackupError("the manifest names a file outside the backup: %r" % rel)
        if not os.path.isfile(path) or sha256(path) != digest:
            raise BackupError("%s is missing or changed since the backup was made" % rel)
    return m


def restore(target, folder, force=False, no_privileges=False):
    folder = os.path.abspath(folder)
    m = read_manifest(folder)
    if m["engine"] != target.engine:
        raise BackupError("the backup is of a %s database; the target is %s" % (m["engine"], target.engine))
    db_file = os.path.join(folder, m["database"])
    ftp_src = os.path.join(folder, m.get("ftp", "ftp"))

    # Every refusal comes before the first change.
    if target.engine == "sqlite":
        used = sqlite_tables(target.sqlite_path)
        where = target.sqlite_path
    else:
        used = pg_user_relations(target.pg)
        where = "database %s on %s:%s" % (target.pg["dbname"], target.pg["host"], target.pg["port"])
    if used and not force:
        raise BackupError("%s is not empty (%d tables and other objects); restore into an empty one, "
                          "or give --force to replace its contents" % (where, used))
    ftp_used = dir_has_entries(target.ftp_root)
    if ftp_used and not force:
        raise BackupError("the FTP root %s is not empty; give --force to replace it (the old one is kept "
                          "beside it)" % target.ftp_root)

    if target.engine == "sqlite":
        say("restore: SQLite database %s" % target.sqlite_path)
        sqlite_restore(db_file, target.sqlite_path)
    else:
        pg = target.pg
        say("restore: PostgreSQL %s" % where)
        cmd = [pg_tool("pg_restore")] + pg_args(pg) + ["--dbname=" + pg["dbname"], "--single-transaction",
                                                      "--exit-on-error", "--no-owner"]
        if no_privileges:
            cmd.append("--no-privileges")
        if used:
            cmd += ["--clean", "--if-exists"]
        run(cmd + [db_file], env=pg_env(pg), what="pg_restore")

    if os.path.isdir(ftp_src):
        say("restore: FTP root %s" % target.ftp_root)
        parent = os.path.dirname(target.ftp_root)
        os.makedirs(parent, exist_ok=True)
        fresh = tempfile.mkdtemp(prefix=".kirune-restore-", dir=parent)
        try:
            copy_tree(ftp_src, fresh)
            os.chmod(fresh, 0o755)
        except BaseException:
            shutil.rmtree(fresh, ignore_errors=True)
            raise
        if os.path.lexists(target.ftp_root):
            if ftp_used:
                stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
                kept = "%s.before-restore-%s" % (target.ftp_root, stamp)
                os.rename(target.ftp_root, kept)
                say("restore: the former FTP root is kept as %s" % kept)
            else:
                os.rmdir(target.ftp_root)
        os.rename(fresh, target.ftp_root)
    if m.get("settings"):
        say("restore: the backup's settings file is %s; it was not installed (copy it by hand on a new machine)"
            % os.path.join(folder, m["settings"]))
    say("restore: done")


def main(kind, argv):
    import argparse
    p = argparse.ArgumentParser(prog="scripts/" + kind, description=__doc__.split("\n\n")[0])
    p.add_argument("--home", default=os.path.join(os.path.expanduser("~"), ".kirune-service"),
                   help="the service's folder (its kirune-service.ini names the database and FTP root)")
    p.add_argument("--db", help="database instead of the one in the settings: sqlite:PATH or "
                                "postgresql://USER@HOST:PORT/DB (password from PGPASSWORD or ~/.pgpass)")
    p.add_argument("--ftp-root", help="FTP root instead of [Ftp] LocalRoot of the settings")
    if kind == "backup":
        p.add_argument("out", help="folder to create for the backup (must not exist or be empty)")
    else:
        p.add_argument("backup", help="a folder made by scripts/backup")
        p.add_argument("--force", action="store_true",
                       help="replace a database or FTP root that is not empty (the old FTP root is kept beside it)")
        p.add_argument("--no-privileges", action="store_true",
                       help="PostgreSQL: leave out the backup's GRANTs (when its roles do not exist on this server)")
    a = p.parse_args(argv)
    os.umask(0o077)
    try:
        t = Target(a.home, a.db, a.ftp_root)
        if kind == "backup":
            backup(t, a.out)
        else:
            restore(t, a.backup, force=a.force, no_privileges=a.no_privileges)
    except BackupError as e:
        print("%s: %s" % (kind, e), file=sys.stderr)
        return 1
    except (OSError, sqlite3.Error) as e:
        print("%s: %s" % (kind, e), file=sys.stderr)
        return 1
    return 0
