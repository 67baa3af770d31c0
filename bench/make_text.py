#!/usr/bin/env python3
"""Writes SIZE_MIB MiB of pseudo-text of words and numbers to PATH: deflate
makes about half of it, and no 4 MiB piece repeats inside zlib's 32 KiB
window. The same bytes on every run.

usage: bench/make_text.py PATH SIZE_MIB   (SIZE_MIB a multiple of 4)
"""
import random
import sys

random.seed(1)
words = ["".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 10)))
         for _ in range(5000)]
chunk = []
size = 0
while size < 4 << 20:
    line = " ".join(random.choice(words) for _ in range(random.randint(5, 15)))
    line += " %d\n" % random.randint(0, 10**6)
    chunk.append(line)
    size += len(line)
chunk = "".join(chunk).encode()[:4 << 20]
with open(sys.argv[1], "wb") as out:
    for _ in range(int(sys.argv[2]) // 4):
        out.write(chunk)
