#!/usr/bin/env python3
"""Writes official_days.txt, the official days off and make-up working days
(调休上班) of every year on record, from the npm package chinese-days.

Usage: gen_official_days.py PACKAGE
  PACKAGE is the unpacked package folder (the one holding dist/), or the
  tarball itself, fetched with `npm pack chinese-days`. Only the facts of its
  dist/chinese-days.json are read (dates, day off or working day, which
  holiday); none of its code is used. chinese-days is MIT licensed.

official_days.txt is committed, so building and checking holiday.xml never
needs npm or the network: gen_holiday.py reads it. To add a year once the
State Council has published its arrangement: fetch the new package release,
run this script on it, then run gen_holiday.py (one data change, one run).

Line format: YYYY-MM-DD <tab> off|work <tab> holiday name (GB18030 in
holiday.xml, UTF-8 here), sorted by date; lines starting with # are comments.
"""
import json
import os
import sys
import tarfile

# The package's short names, as calendars print them.
NAMES = {
    "清明": "清明节",
    "端午": "端午节",
    "中秋": "中秋节",
    "中国人民抗日战争暨世界反法西斯战争胜利70周年纪念日": "抗战胜利纪念日",
}


def load(package):
    if os.path.isdir(package):
        with open(os.path.join(package, "dist", "chinese-days.json"), encoding="utf-8") as f:
            data = json.load(f)
        with open(os.path.join(package, "package.json"), encoding="utf-8") as f:
            version = json.load(f)["version"]
        return data, version
    with tarfile.open(package) as tar:
        data = json.load(tar.extractfile("package/dist/chinese-days.json"))
        version = json.load(tar.extractfile("package/package.json"))["version"]
    return data, version


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    data, version = load(sys.argv[1])
    days = {}
    for kind, section in (("off", "holidays"), ("work", "workdays")):
        for date, value in data[section].items():
            if date in days:
                raise SystemExit(f"{date} is both a day off and a working day")
            name = value.split(",")[1]
            days[date] = (kind, NAMES.get(name, name))
    years = sorted({d[:4] for d in days})
    out = [f"# Official days off and make-up working days, {years[0]}-{years[-1]}.",
           f"# Written by data/gen_official_days.py from chinese-days {version} (MIT); do not edit."]
    out += [f"{date}\t{kind}\t{name}" for date, (kind, name) in sorted(days.items())]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "official_days.txt")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
