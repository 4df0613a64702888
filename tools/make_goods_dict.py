#!/usr/bin/env python3
"""Writes the goods dictionary shipped beside the program (Data/Dict.mdb, an
SQLite file with the table t_goods: TypeEN, Type, Unit, Belong) from
src/rooms/tools/goods.csv, its one source. Run it again after changing the
list:  python3 tools/make_goods_dict.py [<repo>/data/Data/Dict.mdb]"""
import csv
import os
import sqlite3
import sys


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "data", "Data", "Dict.mdb")
    with open(os.path.join(root, "src", "rooms", "tools", "goods.csv"), encoding="utf-8", newline="") as f:
        rows = [(r["TypeEN"], r["Type"], r["Unit"], r["Belong"]) for r in csv.DictReader(f)]
    tmp = target + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    db = sqlite3.connect(tmp)
    db.execute("PRAGMA journal_mode=DELETE")
    db.execute("CREATE TABLE t_goods (TypeEN VARCHAR(20), Type VARCHAR(50), Unit VARCHAR(20), Belong VARCHAR(50))")
    db.executemany("INSERT INTO t_goods (TypeEN, Type, Unit, Belong) VALUES (?, ?, ?, ?)", rows)
    db.commit()
    db.execute("VACUUM")
    db.close()
    os.replace(tmp, target)
    print("wrote %s (%d goods)" % (target, len(rows)))


if __name__ == "__main__":
    main()
