#!/usr/bin/python3
"""Compares store databases with the working copy page by page.

Usage: pagediff.py PAGE_SIZE BLOCK_SIZE RELATIONS WORKING_COPY STORE...
RELATIONS: a file of "id name" lines (RDB$RELATION_ID, RDB$RELATION_NAME).
Prints per store the pages that differ, by page type (and relation for data
and index pages), and the blocks of BLOCK_SIZE bytes that hold them.
"""
import collections
import struct
import sys

TYPES = {0: "unused", 1: "header", 2: "page inventory", 3: "transaction inventory", 4: "pointer",
         5: "data", 6: "index root", 7: "index b-tree", 8: "blob", 9: "generator", 10: "SCN inventory"}


def describe(page, relations):
    kind = TYPES.get(page[0], "type %d" % page[0])
    if page[0] == 5 and len(page) >= 22:
        kind += " " + relations.get(struct.unpack_from("<H", page, 20)[0], "?")
    elif page[0] == 7 and len(page) >= 30:
        kind += " " + relations.get(struct.unpack_from("<H", page, 28)[0], "?")
    elif page[0] == 4 and len(page) >= 28:
        kind += " " + relations.get(struct.unpack_from("<H", page, 26)[0], "?")
    return kind


def main():
    page_size, block_size = int(sys.argv[1]), int(sys.argv[2])
    relations = {}
    for line in open(sys.argv[3], encoding="utf-8", errors="replace"):
        parts = line.split()
        if len(parts) >= 2 and parts[0].isdigit():
            relations[int(parts[0])] = parts[1]
    working = open(sys.argv[4], "rb")
    for store in sys.argv[5:]:
        kinds = collections.Counter()
        blocks = set()
        changed = 0
        with open(store, "rb") as s:
            working.seek(0)
            number = 0
            while True:
                a, b = working.read(page_size), s.read(page_size)
                if not a and not b:
                    break
                if a != b:
                    changed += 1
                    kinds[describe(b or a, relations)] += 1
                    blocks.add(number * page_size // block_size)
                number += 1
        print("%s: %d pages of %d differ, in %d blocks of %d" % (store.rsplit("/", 1)[-1], changed, number,
                                                                  len(blocks), (number * page_size + block_size - 1)
                                                                  // block_size))
        for kind, count in sorted(kinds.items(), key=lambda kv: -kv[1]):
            print("    %6d %s" % (count, kind))


if __name__ == "__main__":
    main()
