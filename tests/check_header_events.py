#!/usr/bin/env python3
"""The header's table of events names every event code of its enums, with the
same value, and nothing else: check_header_events.py include/ZROnvif.h"""
import re
import sys

# Event codes; ZR_CLOUD_STATUS_* are statuses of the cloud events.
EVENT_NAME = re.compile(r"^(ZR_EV_|ZR_CLOUD_(?!STATUS_)|CB_RES_)")


def enum_events(text):
    """Event names and values of the header's enums (comments dropped)."""
    code = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    events = {}
    for body in re.findall(r"\benum\s*\{(.*?)\}", code, flags=re.S):
        for name, value in re.findall(r"(\w+)\s*=\s*(-?(?:0x[0-9a-fA-F]+|\d+))", body):
            if EVENT_NAME.match(name):
                events[name] = int(value, 0)
    return events


def table_events(text):
    """The rows `NAME (VALUE)` of the comment that lists the events."""
    rows = {}
    for name, value in re.findall(r"^ \* ((?:ZR_EV_|ZR_CLOUD_|CB_RES_)\w+) \((-?(?:0x[0-9a-fA-F]+|\d+))\)$",
                                  text, flags=re.M):
        if name in rows:
            sys.exit("the table lists %s twice" % name)
        rows[name] = int(value, 0)
    return rows


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    declared, listed = enum_events(text), table_events(text)
    problems = []
    for name, value in sorted(declared.items()):
        if name not in listed:
            problems.append("%s (%#x) is not in the table of events" % (name, value))
        elif listed[name] != value:
            problems.append("%s is %#x in the enum but %#x in the table" % (name, value, listed[name]))
    for name in sorted(set(listed) - set(declared)):
        problems.append("the table lists %s, which no enum declares" % name)
    if not declared:
        problems.append("no event codes found in the enums")
    for problem in problems:
        print(problem)
    if problems:
        sys.exit(1)
    print("the table of events matches the enums: %d codes" % len(declared))


if __name__ == "__main__":
    main()
