"""convert_to through the real bridge: real documents made by the shipped pandoc and typst
sidecars (Word with the reference styles, PDF rendered and read back, HTML); a stand-in pandoc
beside a copy of the program for the failures a page sees; and the installed tree, started from
its prefix, converting once."""

import io
import os
import random
import shutil
import subprocess
import zipfile
from pathlib import Path

import harness
from harness import check, equal, error_text, flow, ok_value
import webdriver as wd

NOTE = """# Travel plan

Packing list
with a hard break

- passport
- tickets

| City | Nights |
|------|--------|
| Lyon | 2 |
| Nice | 3 |

```
print("bon voyage")
```
"""


def use_own_tmpdir(programs, name):
    """Points the program's temporary folder (it inherits the environment) at an empty folder."""
    tmp = programs.scratch / name
    tmp.mkdir(parents=True, exist_ok=True)
    os.environ["TMPDIR"] = str(tmp)
    return tmp


def scratch_folders(tmp):
    return sorted(p.name for p in tmp.iterdir() if p.name.startswith("norvel4-"))


def convert(session, markdown, target):
    # A conversion runs pandoc (and the typst compiler) under the page's call: twice the usual wait.
    result = wd.invoke(session, "convert_to", {"markdown": markdown, "target": target}, timeout=2 * harness.LIMIT)
    return result


def as_bytes(value, what):
    check(isinstance(value, list) and all(isinstance(b, int) and 0 <= b <= 255 for b in value),
          f"{what}: the answer is not an array of byte numbers: {str(value)[:80]}")
    return bytes(value)


@flow
def real_documents(programs):
    tmp = use_own_tmpdir(programs, "real-tmp")
    out = programs.scratch / "real-out"
    out.mkdir(exist_ok=True)
    with wd.launch(programs.norvel) as s:
        harness.wait_loaded(s)
        harness.require_command(s, "convert_to")

        docx = as_bytes(ok_value(convert(s, NOTE, "word"), "to word"), "to word")
        with zipfile.ZipFile(io.BytesIO(docx)) as z:
            document = z.read("word/document.xml").decode()
            styles = z.read("word/styles.xml").decode()
        for text in ["Travel plan", "Packing list", "with a hard break", "passport", "tickets", "Lyon", "Nice",
                     'print("bon voyage")']:
            check(text in document.replace("&quot;", '"'), f"the Word document lacks {text!r}")
        check('<w:pStyle w:val="Heading1" />' in document or '<w:pStyle w:val="Heading1"/>' in document,
              "the heading is not a Heading 1 paragraph")
        check("<w:br />" in document or "<w:br/>" in document, "the hard line break is not a line break")
        check("<w:tbl>" in document, "the table is not a Word table")
        # The styles are the reference document's: its body font and heading colour.
        check('w:ascii="DejaVu Sans"' in styles and 'w:val="1F2A44"' in styles,
              "the Word document does not carry the reference document's styles")

        pdf = as_bytes(ok_value(convert(s, NOTE, "pdf"), "to pdf"), "to pdf")
        check(pdf.startswith(b"%PDF-"), "the PDF answer is not a PDF file")
        (out / "note.pdf").write_bytes(pdf)
        subprocess.run(["pdftoppm", "-f", "1", "-l", "1", "-r", "50", "-png", str(out / "note.pdf"), str(out / "page")],
                       check=True)
        pages = sorted(out.glob("page*.png"))
        equal(len(pages), 1, "pages rendered from page 1")
        check(pages[0].stat().st_size > 1000, "page 1 renders as an empty picture")
        text = subprocess.run(["pdftotext", "-layout", str(out / "note.pdf"), "-"], check=True, capture_output=True,
                              text=True).stdout
        for line in ["Travel plan", "Packing list", "with a hard break", "passport", "Lyon", 'print("bon voyage")']:
            check(line in text, f"the PDF's text lacks {line!r}:\n{text}")
        lines = [l.strip() for l in text.splitlines()]
        check("Packing list" in lines and "with a hard break" in lines,
              f"the hard line break did not break the line:\n{text}")

        html = as_bytes(ok_value(convert(s, NOTE, "html"), "to html"), "to html").decode()
        for part in ["<h1", "Travel plan", "Packing list<br />", "<li>passport</li>", "<table>", "<td>Lyon</td>", "<code>"]:
            check(part in html, f"the HTML lacks {part!r}:\n{html}")

        equal(scratch_folders(tmp), [], "scratch folders left after successful conversions")
        equal(error_text(convert(s, NOTE, "PDF"), "an upper-case target"), "unsupported target: PDF", "the refusal")


def program_copy(programs, name, pandoc_script):
    """The program alone in a folder of its own, with `pandoc_script` (or nothing) as its pandoc."""
    folder = programs.scratch / name
    folder.mkdir()
    try:
        os.link(programs.norvel, folder / "norvel")
    except OSError:
        shutil.copy2(programs.norvel, folder / "norvel")
    if pandoc_script is not None:
        (folder / "pandoc").write_text("#!/bin/sh\n" + pandoc_script + "\n")
        (folder / "pandoc").chmod(0o755)
    return folder / "norvel"


@flow
def stand_in_pandoc(programs):
    tmp = use_own_tmpdir(programs, "stand-in-tmp")
    program = program_copy(programs, "stand-in", 'case "$*" in\n'
                           '  *output.html*) echo "on standard output"; printf "<p>made</p>" > "$3" ;;\n'
                           '  *output.pdf*) echo "typst: font not found" >&2; exit 1 ;;\n'
                           '  *) kill -KILL $$ ;;\n'
                           'esac')
    with wd.launch(program) as s:
        harness.wait_loaded(s)
        harness.require_command(s, "convert_to")
        equal(error_text(convert(s, "# A\n", "pdf"), "exit 1"), "pandoc exited with Some(1): typst: font not found\n",
              "an exit with one line on standard error")
        equal(error_text(convert(s, "# A\n", "word"), "a signal"), "pandoc exited with None: ", "death by a signal")
        equal(bytes(ok_value(convert(s, "# A\n", "html"), "standard output")), b"<p>made</p>",
              "only the output file is answered")
        folders = scratch_folders(tmp)
        equal([f.rsplit("-", 1)[1] for f in folders], ["0", "1"], "the failed conversions' folders, numbered in turn")
        for f in folders:
            equal((tmp / f / "input.md").read_text(), "# A\n", f"{f}/input.md")

    missing = program_copy(programs, "no-pandoc", None)
    with wd.launch(missing) as s:
        harness.wait_loaded(s)
        message = error_text(convert(s, "# A\n", "html"), "no pandoc")
        equal(message, "spawn pandoc failed: No such file or directory (os error 2)", "a missing pandoc")


# Converts, checks in the page that the answer is a plain array of byte numbers (and hashes it,
# rather than carrying millions of numbers back through the driver), then saves that same array.
CONVERT_AND_SAVE = """
const [path, done] = arguments;
(async () => {
  const doc = await window.norvelHost.invoke("convert_to", {markdown: "# A\\n", target: "html"});
  if (!Array.isArray(doc)) throw new Error("the answer is " + Object.prototype.toString.call(doc));
  let hash = 0, bad = -1;
  for (let i = 0; i < doc.length; i++) {
    const v = doc[i];
    if (typeof v !== "number" || v >>> 0 !== v || v > 255) { bad = i; break; }
    hash = (hash * 31 + v) % 1000000007;
  }
  const head = doc.slice(0, 300);
  await window.norvelHost.invoke("save_file", {path, bytes: doc});
  done({length: doc.length, hash, bad, head});
})().catch(e => done({error: String(e)}));
"""


def page_hash(data):
    h = 0
    for b in data:
        h = (h * 31 + b) % 1000000007
    return h


@flow
def converted_documents_save_back_unchanged(programs):
    use_own_tmpdir(programs, "round-trip-tmp")
    ready = programs.scratch / "ready.bin"
    program = program_copy(programs, "round-trip", f'cp "{ready}" "$3"')
    saved = programs.scratch / "saved.bin"
    every_value = bytes(range(256))
    documents = [b"", b"\xff", bytes(range(255, 0, -1)),
                 every_value + random.Random(1).randbytes((1 << 20) - 256),
                 every_value[::-1] + random.Random(20).randbytes(20_000_000 - 256)]
    with wd.launch(program) as s:
        harness.wait_loaded(s)
        # Documents up to 20 MB through pandoc and the page, there and back: five times the usual wait.
        s.set_script_timeout(5 * harness.LIMIT)
        for data in documents:
            ready.write_bytes(data)
            saved.unlink(missing_ok=True)
            result = s.execute_async(CONVERT_AND_SAVE, str(saved), timeout=5 * harness.LIMIT)
            check("error" not in result, f"{len(data)} bytes: {result.get('error')}")
            equal(result["bad"], -1, f"{len(data)} bytes: the first item that is no byte number")
            equal((result["length"], result["hash"], result["head"]), (len(data), page_hash(data), list(data[:300])),
                  f"{len(data)} bytes: the array the page holds")
            check(saved.read_bytes() == data, f"{len(data)} bytes: the saved file differs from the document")


@flow
def installed_tree(programs):
    build = programs.norvel.parent.parent
    prefix = programs.scratch / "prefix"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True, capture_output=True)
    entry = prefix / "share/applications/norvel.desktop"
    subprocess.run(["desktop-file-validate", str(entry)], check=True)
    for size in ["32x32", "128x128", "256x256"]:
        check((prefix / f"share/icons/hicolor/{size}/apps/norvel.png").is_file(), f"no {size} icon installed")
    program = prefix / "bin/norvel"
    check(program.is_symlink() and program.resolve() == (prefix / "lib/norvel/norvel").resolve(),
          "bin/norvel does not lead to the installed program")

    use_own_tmpdir(programs, "installed-tmp")
    # Started by the name a desktop entry uses, from the prefix's bin folder.
    with wd.launch(program) as s:
        harness.wait_loaded(s)
        docx = as_bytes(ok_value(convert(s, "# Installed\n\nIt works.\n", "word"), "installed: to word"), "to word")
    with zipfile.ZipFile(io.BytesIO(docx)) as z:
        check("It works." in z.read("word/document.xml").decode(), "the installed program's Word text")
        check('w:val="1F2A44"' in z.read("word/styles.xml").decode(), "the installed reference document was not used")


harness.main()
