#!/usr/bin/env python3
"""Writes res/holiday.xml, the festival and rest-day list of the calendar grid.

Usage: gen_holiday.py            rewrite res/holiday.xml beside this script
       gen_holiday.py --check    exit 1 when res/holiday.xml is not what this
                                 script writes

Where the facts come from (npm packages, both MIT licensed; only their data
was read, none of their code is used):
  - chinese-days (through official_days.txt, see gen_official_days.py): the
    official days off and make-up working days of every year on record, as
    published by the General Office of the State Council.
  - tyme4ts 1.5.2: SolarFestival and LunarFestival, the official Gregorian
    and traditional lunar festivals.
  - lunar-javascript 1.7.7: SolarUtil.FESTIVAL, OTHER_FESTIVAL and
    WEEK_FESTIVAL, LunarUtil.FESTIVAL and OTHER_FESTIVAL: the wider set of
    Gregorian festivals, observances, floating festivals and lunar festivals
    from which the lists below were chosen.
  - 小年 on lunar 12-23 is the northern date that calendars show (the south
    keeps 12-24, which lunar-javascript lists as 祭灶日).

File format: root "holiday"; sections SpecialDay (Gregorian MMDD), ChinaHoliday
(lunar MMDD), RestHoliday (MMDD, desc = year, name = description),
WestHoliday (month, week of the month, weekday 0 = Sunday) and OfficialDays
(date = YYYYMMDD, kind = "off" for a day off or "work" for a make-up working
day, name = the holiday). RestHoliday holds one year per calendar day, so it
carries the latest year on record for readers that know only that section;
OfficialDays carries every year. A year missing from official_days.txt has no
days off in the grid (rather than another year's). Names of at most
three Chinese characters show in the grid; longer ones serve descriptions.
Each (month, day) appears once per section: the reader keeps the last entry.
Encoding: GB18030, the code page of every text in the calendar module.
"""
import os
import sys

from generated import write_or_check

FACTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "official_days.txt")


def official_days():
    """(YYYYMMDD, kind, name) of every line of official_days.txt, by date."""
    days = []
    with open(FACTS, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            date, kind, name = line.split("\t")
            if kind not in ("off", "work") or len(date) != 10:
                raise SystemExit(f"{FACTS}: bad line {line!r}")
            days.append((date.replace("-", ""), kind, name))
    return sorted(days)


# Gregorian fixed-date festivals: (MMDD, name shown, description).
SPECIAL_DAYS = [
    ("0101", "元旦", "元旦，新年第一天"),
    ("0110", "中国人民警察节", "中国人民警察节"),
    ("0214", "情人节", "情人节"),
    ("0308", "妇女节", "国际劳动妇女节"),
    ("0312", "植树节", "植树节"),
    ("0315", "消费者权益日", "国际消费者权益日"),
    ("0401", "愚人节", "愚人节"),
    ("0415", "全民国家安全教育日", "全民国家安全教育日"),
    ("0422", "世界地球日", "世界地球日"),
    ("0423", "世界读书日", "世界读书日"),
    ("0501", "劳动节", "国际劳动节"),
    ("0504", "青年节", "五四青年节"),
    ("0512", "护士节", "国际护士节"),
    ("0601", "儿童节", "国际儿童节"),
    ("0605", "世界环境日", "世界环境日"),
    ("0701", "建党节", "中国共产党成立纪念日"),
    ("0801", "建军节", "中国人民解放军建军节"),
    ("0819", "中国医师节", "中国医师节"),
    ("0903", "抗战胜利纪念日", "中国人民抗日战争胜利纪念日"),
    ("0910", "教师节", "教师节"),
    ("0930", "烈士纪念日", "中国烈士纪念日"),
    ("1001", "国庆节", "中华人民共和国国庆节"),
    ("1031", "万圣节前夜", "万圣节前夜"),
    ("1101", "万圣节", "万圣节"),
    ("1108", "记者节", "中国记者节"),
    ("1109", "全国消防日", "全国消防日"),
    ("1201", "世界艾滋病日", "世界艾滋病日"),
    ("1213", "国家公祭日", "南京大屠杀死难者国家公祭日"),
    ("1224", "平安夜", "平安夜"),
    ("1225", "圣诞节", "圣诞节"),
]

# Lunar festivals: (lunar MMDD, name, description). 12-30 stands for New
# Year's Eve, the last day of the lunar year (the grid moves it to the 29th of
# a short 12th month).
CHINA_HOLIDAYS = [
    ("0101", "春节", "春节，农历新年"),
    ("0115", "元宵节", "元宵节，上元节"),
    ("0202", "龙抬头", "龙头节，二月二龙抬头"),
    ("0303", "上巳节", "上巳节"),
    ("0505", "端午节", "端午节"),
    ("0707", "七夕节", "七夕节"),
    ("0715", "中元节", "中元节"),
    ("0815", "中秋节", "中秋节"),
    ("0909", "重阳节", "重阳节"),
    ("1001", "寒衣节", "寒衣节"),
    ("1015", "下元节", "下元节"),
    ("1208", "腊八节", "腊八节"),
    ("1223", "小年", "北方小年（南方为腊月廿四）"),
    ("1230", "除夕", "除夕，农历年的最后一天"),
]

# Floating festivals: (month, week of the month, weekday with 0 = Sunday).
WEST_HOLIDAYS = [
    ("0520", "母亲节", "五月第二个星期日"),
    ("0530", "全国助残日", "五月第三个星期日"),
    ("0630", "父亲节", "六月第三个星期日"),
    ("0936", "全民国防教育日", "九月第三个星期六"),
    ("1144", "感恩节", "十一月第四个星期四"),
]


def xml_attr(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;")
            .replace(">", "&gt;").replace('"', "&quot;"))


def legal_days(days, year):
    rest, work = [], []
    for date, kind, name in days:
        if int(date[:4]) == year:
            (rest if kind == "off" else work).append((date[4:], name))
    return rest, work


def check_unique(section, entries):
    keys = [e[0] for e in entries]
    if len(keys) != len(set(keys)):
        raise SystemExit(f"{section}: a (month, day) appears twice")


def render():
    days = official_days()
    year = max(int(date[:4]) for date, _, _ in days)
    rest, work = legal_days(days, year)
    for section, entries in (("SpecialDay", SPECIAL_DAYS), ("ChinaHoliday", CHINA_HOLIDAYS),
                             ("WestHoliday", WEST_HOLIDAYS), ("RestHoliday", rest)):
        check_unique(section, entries)
    out = ['<?xml version="1.0" encoding="GB18030"?>',
           "<!-- Written by data/gen_holiday.py; edit the script, not this file. -->",
           "<holiday>", "  <SpecialDay>"]
    for time, name, desc in sorted(SPECIAL_DAYS):
        out.append(f'    <day time="{time}" name="{xml_attr(name)}" desc="{xml_attr(desc)}"/>')
    out += ["  </SpecialDay>", "  <ChinaHoliday>"]
    for time, name, desc in sorted(CHINA_HOLIDAYS):
        out.append(f'    <day time="{time}" name="{xml_attr(name)}" desc="{xml_attr(desc)}"/>')
    out += ["  </ChinaHoliday>", "  <WestHoliday>"]
    for time, name, desc in sorted(WEST_HOLIDAYS):
        out.append(f'    <day time="{time}" name="{xml_attr(name)}" desc="{xml_attr(desc)}"/>')
    out += ["  </WestHoliday>",
            f"  <!-- Official days off of {year}. Make-up working days (not days off): "
            + ", ".join(f"{t[:2]}-{t[2:]} {n}" for t, n in work) + " -->",
            "  <RestHoliday>"]
    for time, name in rest:
        out.append(f'    <day time="{time}" desc="{year}" name="{xml_attr(name)}"/>')
    out += ["  </RestHoliday>",
            "  <!-- Days off and make-up working days of every year on record. -->",
            "  <OfficialDays>"]
    for date, kind, name in days:
        out.append(f'    <day date="{date}" kind="{kind}" name="{xml_attr(name)}"/>')
    out += ["  </OfficialDays>", "</holiday>", ""]
    return "\n".join(out).encode("gb18030")


def main():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "res", "holiday.xml")
    return write_or_check(path, render(), sys.argv[1:] == ["--check"])


if __name__ == "__main__":
    sys.exit(main())
