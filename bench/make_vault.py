#!/usr/bin/env python3
"""Generates the benchmark vault once and reuses it: 20,000 notes (about 100 MB) in nested
folders, a ".gitignore" whose rules exclude a few folders, and a ".git" folder of 50,000 small
files that the listing must not pay for. Prints the vault's path.

    python3 bench/make_vault.py [--root /tmp/norvel-bench] [--force]
"""

import argparse
import os
import random
import shutil
import sys

VERSION = "norvel-bench-vault 1"
NOTES = 20_000
GIT_FILES = 50_000
TARGET_BYTES = 100 * 1024 * 1024


def words(rng):
    syllables = ["ka", "lo", "mi", "ren", "tas", "vo", "del", "sun", "ar", "ix", "pe", "qua", "zor", "be", "ni"]
    plain = ["".join(rng.choice(syllables) for _ in range(rng.randint(1, 4))) for _ in range(3000)]
    accented = ["caf\u00e9", "\u00fcber", "na\u00efve", "\u00c9t\u00e9", "\u03bf\u03b4\u03cc\u03c2", "stra\u00dfe", "\u0130stanbul"]
    return plain, accented


def note_text(rng, plain, accented, size, index):
    out = []
    if rng.random() < 0.3:
        out.append("---\ntitle: Note %d\ntags: [%s]\n---\n" % (index, rng.choice(plain)))
    out.append("# %s %s\n\n" % (rng.choice(plain).capitalize(), rng.choice(plain)))
    fancy = rng.random() < 0.05
    length = sum(len(s) for s in out)
    while length < size:
        line = " ".join(rng.choice(plain) for _ in range(rng.randint(6, 16)))
        if fancy and rng.random() < 0.2:
            line += " " + rng.choice(accented)
        if rng.random() < 0.08:
            line = "## " + line[:40]
        out.append(line + "\n")
        length += len(line) + 1
    return "".join(out)


def generate(vault):
    rng = random.Random(42)
    plain, accented = words(rng)
    os.makedirs(vault)
    folders = [""]
    for a in range(20):
        top = "area-%02d" % a
        folders.append(top)
        for b in range(9):
            folders.append("%s/topic-%d" % (top, b))
    folders += ["drafts", "drafts/old", "archive/old"]
    for f in folders:
        os.makedirs(os.path.join(vault, f), exist_ok=True)
    with open(os.path.join(vault, ".gitignore"), "w") as fh:
        fh.write("# generated\ndrafts/\n*.tmp\narchive/old/\n")
    with open(os.path.join(vault, "area-03", ".gitignore"), "w") as fh:
        fh.write("scratch-*.md\n!scratch-keep.md\n")

    mean = TARGET_BYTES // NOTES
    now = 1_700_000_000
    for i in range(NOTES):
        folder = folders[i % len(folders)]
        name = "note-%05d.md" % i
        if i % 97 == 0:
            name = "scratch-%05d.md" % i
        if i % 501 == 0:
            name = "data-%05d.tmp" % i
        size = max(200, int(rng.expovariate(1 / mean))) if i % 10 else mean
        path = os.path.join(vault, folder, name)
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(note_text(rng, plain, accented, min(size, 60_000), i))
        t = now - rng.randint(0, 2 * 365 * 86400)
        os.utime(path, (t, t))

    git = os.path.join(vault, ".git", "objects")
    for i in range(GIT_FILES):
        d = os.path.join(git, "%02x" % (i % 256))
        if i < 256:
            os.makedirs(d)
        with open(os.path.join(d, "%038x" % i), "wb") as fh:
            fh.write(b"x" * 64)
    nm = os.path.join(vault, "node_modules", "pkg")
    os.makedirs(nm)
    for i in range(2000):
        with open(os.path.join(nm, "m%d.js" % i), "w") as fh:
            fh.write("module.exports = %d;\n" % i)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default="/tmp/norvel-bench")
    ap.add_argument("--force", action="store_true")
    args = ap.parse_args()
    vault = os.path.join(args.root, "vault")
    stamp = os.path.join(args.root, "complete")
    if not args.force and os.path.exists(stamp) and open(stamp).read() == VERSION:
        print(vault)
        return
    shutil.rmtree(args.root, ignore_errors=True)
    print("generating the benchmark vault in %s (once)..." % vault, file=sys.stderr)
    generate(vault)
    with open(stamp, "w") as fh:
        fh.write(VERSION)
    print(vault)


if __name__ == "__main__":
    main()
