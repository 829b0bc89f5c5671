#!/usr/bin/env python3
"""Writes hanzi_pinyin.dict, the reading of every Chinese character of GBK
that the pinyin lookup of the foundation library uses.

Usage: gen_pinyin.py [--source FILE]            rewrite hanzi_pinyin.dict
                                                beside this script
       gen_pinyin.py [--source FILE] --check    exit 1 when hanzi_pinyin.dict
                                                is not what this script writes;
                                                exit 77 (skipped) when the
                                                source is not installed

Requirements: python3 and the Unihan database of the Unicode Character
Database (Unicode licence). Debian's package `unicode-data` ships it as
/usr/share/unicode/Unihan_Readings.txt.bz2 (the default source; a plain
Unihan_Readings.txt works as well).

What is written: the GBK code space (lead bytes 81-FE, trail bytes 40-7E and
80-FE) is walked in code order; every code that decodes to a character with
a kMandarin reading gets one line: the two GBK bytes, one blank, the first
kMandarin reading with its tone marks removed and u with diaeresis written
as "v" (lv, nv), then a line feed. Every reading is a run of a-z. The first
lines are ASCII comments, which the reader skips.
"""
import bz2
import os
import sys
import unicodedata

from generated import write_or_check

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SOURCE = "/usr/share/unicode/Unihan_Readings.txt.bz2"
SKIPPED = 77  # what ctest reads as "skipped"

HEADER = (
    b"# hanzi_pinyin.dict: GBK character, one blank, its Mandarin reading.\n"
    b"# Written by data/gen_pinyin.py from Unihan kMandarin (Unicode licence).\n"
)


def plain(reading):
    """pinyin with tone marks -> letters a-z (u with diaeresis -> v)."""
    text = unicodedata.normalize("NFD", reading.lower())
    text = text.replace("u\u0308", "v")
    text = "".join(c for c in text if not unicodedata.combining(c))
    if not text.isascii() or not text.isalpha():
        raise ValueError(f"unexpected reading {reading!r}")
    return text


def readings(source):
    opener = bz2.open if source.endswith(".bz2") else open
    table = {}
    with opener(source, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3 or fields[1] != "kMandarin":
                continue
            table[int(fields[0][2:], 16)] = plain(fields[2].split()[0])
    return table


def render(source):
    table = readings(source)
    out = [HEADER]
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            if trail == 0x7F:
                continue
            code = bytes((lead, trail))
            try:
                ch = code.decode("gbk")
            except UnicodeDecodeError:
                continue
            if len(ch) != 1 or ord(ch) not in table:
                continue
            out.append(code + b" " + table[ord(ch)].encode("ascii") + b"\n")
    return b"".join(out)


def main():
    args = sys.argv[1:]
    source = DEFAULT_SOURCE
    if "--source" in args:
        i = args.index("--source")
        source = args[i + 1]
        del args[i:i + 2]
    check = args == ["--check"]
    if args and not check:
        print(__doc__, file=sys.stderr)
        return 2
    path = os.path.join(HERE, "hanzi_pinyin.dict")
    if not os.path.exists(source):
        print(f"{source} is missing (Debian package unicode-data)", file=sys.stderr)
        return SKIPPED if check else 1
    return write_or_check(path, render(source), check)


if __name__ == "__main__":
    sys.exit(main())
