#!/usr/bin/env python3
"""Checks a quillbox-cli --json document against the schema of its command.

Usage: check_json.py KIND FILE, KIND one of files, mails, pending, folder.
Exits 0 when the document fits, 1 with the first mismatch on standard error.
"""
import json
import re
import sys

TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
STR, INT, BOOL, NUL = str, int, bool, type(None)


def time_or_null(value):
    return value is None or (isinstance(value, str) and TIME.match(value) is not None)


def fits(value, kinds):
    # bool is an int in Python: a number field must not take true/false.
    if isinstance(value, bool):
        return BOOL in kinds
    return isinstance(value, tuple(kinds))


PART = {"uidl": (STR, NUL), "size": (INT,)}
FILE = {"name": (STR,), "size": (INT, NUL), "uploaded": "time", "modified": "time",
        "encrypted": (BOOL,), "executable": (BOOL,), "uidl": (STR,), "from": (STR, NUL),
        "origin": ("own", "unsigned", "foreign"), "incomplete_set": (BOOL,),
        "older_version": (BOOL,),
        "content_digest": (STR, NUL), "set": "set"}
MAIL = {"from": (STR, NUL), "subject": (STR, NUL), "date": "time", "size": (INT,),
        "uidl": (STR,)}
PENDING = {"name": (STR,), "uidl": (STR, NUL), "modified": "time", "path": (STR,)}


def check_object(obj, schema, where):
    if not isinstance(obj, dict):
        raise ValueError(f"{where}: not an object")
    if set(obj) != set(schema):
        raise ValueError(f"{where}: keys {sorted(obj)} instead of {sorted(schema)}")
    for key, rule in schema.items():
        value = obj[key]
        if rule == "time":
            ok = time_or_null(value)
        elif rule == "set":
            ok = True
            if value is not None:
                check_object(value, {"id": (STR, NUL), "sha256": (STR, NUL), "parts": "parts"},
                             f"{where}.set")
        elif rule == "parts":
            ok = isinstance(value, list)
            for i, part in enumerate(value if ok else []):
                check_object(part, PART, f"{where}.parts[{i}]")
        elif all(isinstance(r, str) for r in rule):
            ok = value in rule
        else:
            ok = fits(value, rule)
        if not ok:
            raise ValueError(f"{where}.{key}: {value!r} does not fit")


def check(kind, document):
    if kind == "folder":
        check_object(document, {"path": (STR,), "keys": (dict,)}, "$")
        for key, value in document["keys"].items():
            if not isinstance(value, str):
                raise ValueError(f"$.keys.{key}: not a text")
        return
    top, schema = {"files": ("files", FILE), "mails": ("mails", MAIL),
                   "pending": ("pending", PENDING)}[kind]
    if not isinstance(document, dict) or set(document) != {top}:
        raise ValueError(f"$: not an object with the one key {top}")
    for i, entry in enumerate(document[top]):
        check_object(entry, schema, f"$.{top}[{i}]")


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as handle:
        document = json.load(handle)
    try:
        check(kind, document)
    except ValueError as mismatch:
        print(mismatch, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
