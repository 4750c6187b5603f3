#!/usr/bin/env python3
"""Reads one JSON text on standard input with Python's json module and prints
it flattened, one line per value: PATH TAB TYPE TAB VALUE.

PATH is /key/0/key...; TYPE is object, array (VALUE: the number of members),
string (VALUE: the string's bytes in hexadecimal, lone surrogates \\udc80 to
\\udcff turned back into the bytes they stand for, PEP 383), number, true,
false or null. The text must be valid UTF-8 and strict JSON: no control
characters inside strings, no NaN, no repeated keys; anything else exits 1
with the reason on standard error.

With --lenient, for the output of other programs (`ip -j link` writes some
bytes of interface names raw): bytes that are not UTF-8 and control
characters inside strings are accepted and kept."""
import json
import sys


def no_repeated_keys(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("repeated key in an object")
    return dict(pairs)


def refuse_constant(name):
    raise ValueError("not JSON: " + name)


def flatten(value, path, out):
    if isinstance(value, dict):
        out.append((path or "/", "object", str(len(value))))
        for key, member in value.items():
            flatten(member, path + "/" + key, out)
    elif isinstance(value, list):
        out.append((path or "/", "array", str(len(value))))
        for i, member in enumerate(value):
            flatten(member, path + "/" + str(i), out)
    elif isinstance(value, str):
        out.append((path, "string", value.encode("utf-8", "surrogateescape").hex()))
    elif value is True:
        out.append((path, "true", ""))
    elif value is False:
        out.append((path, "false", ""))
    elif value is None:
        out.append((path, "null", ""))
    else:
        out.append((path, "number", repr(value)))


def main():
    lenient = sys.argv[1:] == ["--lenient"]
    data = sys.stdin.buffer.read()
    try:
        text = data.decode("utf-8", "surrogateescape" if lenient else "strict")
        value = json.loads(text, object_pairs_hook=no_repeated_keys, parse_constant=refuse_constant,
                           strict=not lenient)
    except ValueError as e:
        print("invalid JSON: %s" % e, file=sys.stderr)
        return 1
    out = []
    flatten(value, "", out)
    for path, kind, shown in out:
        print("%s\t%s\t%s" % (path, kind, shown))
    return 0


if __name__ == "__main__":
    sys.exit(main())
