#!/usr/bin/python3
"""Reads a 7z archive with py7zr, a reader independent of 7-Zip.

Usage: read7z.py ARCHIVE [PASSWORD]
Without a password: prints each entry's name, one a line (the headers are
readable without it). With a password: prints "name<TAB>size<TAB>sha256" for
each entry after extracting it in memory; exits 2 when reading fails (a wrong
password gives a data or CRC error).
"""
import hashlib
import sys

import py7zr


def main():
    path = sys.argv[1]
    password = sys.argv[2] if len(sys.argv) > 2 else None
    try:
        with py7zr.SevenZipFile(path, mode="r", password=password) as archive:
            if password is None:
                for name in archive.getnames():
                    print(name)
                return 0
            for name, data in sorted(archive.readall().items()):
                content = data.read()
                print("%s\t%d\t%s" % (name, len(content), hashlib.sha256(content).hexdigest()))
    except Exception as error:  # any reader failure is the answer
        print("error: %r" % (error,), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
