#!/usr/bin/python3
"""Writes a database-like file of SIZE MiB: 8 KiB pages, most holding text
records with varying numbers (compressible), some random (blobs, already
compressed data), some nearly empty (free pages). Deterministic.
Usage: make_input.py PATH SIZE_MIB"""
import os
import random
import sys

PAGE = 8192


def main():
    path, size_mib = sys.argv[1], int(sys.argv[2])
    rng = random.Random(20240101)
    words = ["ARTICLE", "CLIENT", "Libelle", "produit", "TVA", "stock", "magasin", "remise",
             "facture", "ticket", "caisse", "famille", "fournisseur", "promo", "EAN"]
    pages = size_mib * 1024 * 1024 // PAGE
    with open(path, "wb") as out:
        for _ in range(pages):
            kind = rng.random()
            if kind < 0.25:
                page = os.urandom(PAGE)
            elif kind < 0.35:
                page = bytes(PAGE - 64) + os.urandom(64)
            else:
                parts = []
                size = 0
                while size < PAGE:
                    record = "%s;%d;%s %s %d;%0.2f;%08X\n" % (
                        rng.choice(words), rng.randrange(1000000), rng.choice(words),
                        rng.choice(words), rng.randrange(977), rng.random() * 1000,
                        rng.getrandbits(32))
                    parts.append(record)
                    size += len(record)
                page = "".join(parts).encode()[:PAGE]
            out.write(page)


if __name__ == "__main__":
    main()
