"""The shipped sidecar launchers as programs of their own, beside the executable where the build
puts them: typst's command line, and pandoc's exit codes, diagnostics and PDF route.

usage: test_launchers.py PROGRAM_FOLDER"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

folder = Path(sys.argv[1])
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def run(name, *args, cwd):
    return subprocess.run([str(folder / name), *args], cwd=cwd, capture_output=True, text=True, timeout=120)


with tempfile.TemporaryDirectory() as tmp:
    work = Path(tmp)
    r = run("typst", "--version", cwd=work)
    check(r.returncode == 0 and r.stdout.startswith("typst 0.14"), f"typst --version: {r.stdout!r}")

    (work / "a.typ").write_text("= Hello\nFrom typst.\n")
    r = run("typst", "compile", "a.typ", cwd=work)
    check(r.returncode == 0 and (work / "a.pdf").read_bytes().startswith(b"%PDF-"), "typst compile IN makes IN.pdf")

    (work / "b.typ").write_text("#foo(\n")
    r = run("typst", "compile", "b.typ", "out.pdf", cwd=work)
    check(r.returncode == 1 and "error:" in r.stderr and not (work / "out.pdf").exists(),
          f"a broken typst file fails with its error: {r.returncode} {r.stderr!r}")

    r = run("typst", "compile", "a.typ", "a.png", cwd=work)
    check(r.returncode != 0 and "only PDF" in r.stderr, "typst refuses outputs other than PDF")

    (work / "in.md").write_text("# Note\n\ntext\n")
    r = run("pandoc", "in.md", "--no-such-option", cwd=work)
    check(r.returncode != 0 and r.stderr.strip() != "", f"pandoc's own failures pass through: {r.returncode} {r.stderr!r}")

    r = run("pandoc", "missing.md", "-o", "x.html", cwd=work)
    check(r.returncode == 1 and "missing.md" in r.stderr, f"a missing input: {r.returncode} {r.stderr!r}")

    r = run("pandoc", str(work / "in.md"), "-o", "out.pdf", "--pdf-engine=typst", cwd=work)
    check(r.returncode == 0 and (work / "out.pdf").read_bytes().startswith(b"%PDF-"), f"PDF through typst: {r.stderr!r}")
    check(not any(p.suffix == ".typ" and p.name.startswith(".pandoc") for p in work.iterdir()),
          "the PDF route leaves no typst file behind")

    r = run("pandoc", "in.md", "-o", "other.pdf", "--pdf-engine=xelatex", cwd=work)
    check(r.returncode == 47 and "typst" in r.stderr, f"another PDF engine is refused: {r.returncode} {r.stderr!r}")

print(f"{9 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
