#!/usr/bin/python3
"""Checks an iCalendar file written by `qvcal --ics` against `qvcal --days`.

Usage: ics_check.py ICS_FILE DAYS_FILE [YYYYMMDD=NOTE ...]

Reads the file with Debian's python3-icalendar (a maintained RFC 5545
parser, as calendar programs would) and checks the wire form the parser
forgives: CR LF line ends, no line over 75 octets, no UTF-8 character split
by a fold. Then every festival, solar term, day off and make-up working day
that --days lists must be an all-day event on its date, and nothing else,
except the notes given as arguments. Prints what is wrong and exits 1.
"""
import datetime
import sys

import icalendar

CATEGORY_OF_FLAG = {"rest": "放假", "work": "调休上班"}


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def category(event):
    value = event.get("categories")
    if value is None:
        return ""
    return value.to_ical().decode("utf-8")


def main():
    ics_path, days_path = sys.argv[1], sys.argv[2]
    notes = [arg.split("=", 1) for arg in sys.argv[3:]]
    raw = open(ics_path, "rb").read()

    if not raw.endswith(b"\r\n"):
        fail("the file does not end in CR LF")
    lines = raw[:-2].split(b"\r\n")
    for number, line in enumerate(lines, 1):
        if b"\n" in line or b"\r" in line:
            fail(f"line {number}: a line end other than CR LF")
        if len(line) > 75:
            fail(f"line {number}: {len(line)} octets")
        try:
            line.decode("utf-8")
        except UnicodeDecodeError:
            fail(f"line {number}: not whole UTF-8 characters (a fold split one?)")

    calendar = icalendar.Calendar.from_ical(raw)
    if not str(calendar.get("X-WR-CALNAME", "")):
        fail("no X-WR-CALNAME")
    if str(calendar.get("VERSION")) != "2.0":
        fail("not VERSION 2.0")

    found = set()
    uids = set()
    for event in calendar.walk("VEVENT"):
        uid = str(event.get("uid", ""))
        if not uid or uid in uids:
            fail(f"missing or repeated UID {uid!r}")
        uids.add(uid)
        if event.get("dtstamp") is None:
            fail(f"{uid}: no DTSTAMP")
        start, end = event.get("dtstart").dt, event.get("dtend").dt
        if isinstance(start, datetime.datetime) or not isinstance(start, datetime.date):
            fail(f"{uid}: not an all-day event")
        if end - start != datetime.timedelta(days=1):
            fail(f"{uid}: does not last one day")
        cat = category(event)
        summary = str(event.get("summary"))
        # Days off and working days are checked by their category, whatever
        # holiday names them.
        found.add((start.isoformat(), cat, summary if cat not in CATEGORY_OF_FLAG.values() else ""))

    expected = set()
    with open(days_path, encoding="utf-8") as f:
        for line in f:
            date, _, _, _, term, text, festival, work, rest = line.rstrip("\n").split("\t")
            if term != "-":
                expected.add((date, "节气", term))
            if festival == "1" and text != term:
                expected.add((date, "节日", text))
            if rest == "1":
                expected.add((date, "放假", ""))
            if work == "1":
                expected.add((date, "调休上班", ""))
    for key, text in notes:
        expected.add((f"{key[:4]}-{key[4:6]}-{key[6:]}", "记事", text))

    if found != expected:
        fail("events that --days does not list: " + repr(sorted(found - expected)[:10]) +
             "\nlisted days without their event: " + repr(sorted(expected - found)[:10]))
    print(f"{len(found)} events agree with --days")


if __name__ == "__main__":
    main()
