"""The bridge's answer paths: raw bytes as an ArrayBuffer, large JSON text, events."""

import harness
from harness import check, equal, flow, ok_value
import webdriver as wd

# Checks in the page that an answer is an ArrayBuffer whose byte i is i mod 251 (the fixture's
# pattern); gives its length and the first wrong offset, or -1.
CHECK_BYTES = """
const [size, done] = arguments;
window.norvelHost.invoke("fixture_bytes", {size}).then(buf => {
  if (!(buf instanceof ArrayBuffer)) { done({kind: Object.prototype.toString.call(buf)}); return; }
  const a = new Uint8Array(buf);
  let bad = -1;
  for (let i = 0; i < a.length; i++) if (a[i] !== i % 251) { bad = i; break; }
  done({kind: "ArrayBuffer", length: a.length, bad});
}, e => done({error: String(e)}));
"""

CHECK_TEXT = """
const [size, done] = arguments;
const alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
window.norvelHost.invoke("fixture_json_text", {size}).then(text => {
  if (typeof text !== "string") { done({kind: typeof text}); return; }
  let bad = -1;
  for (let i = 0; i < text.length; i++) if (text[i] !== alphabet[i % 36]) { bad = i; break; }
  done({kind: "string", length: text.length, bad});
}, e => done({error: String(e)}));
"""


@flow
def raw_bytes_answer(programs):
    with wd.launch(programs.fixture) as s:
        for size in (0, 1, 251, 65537):
            result = wd.invoke(s, "fixture_bytes", {"size": size})
            check(result.get("binary"), f"{size} bytes answered as an ArrayBuffer: {result}")
            equal(ok_value(result, f"fixture_bytes {size}"), bytes(i % 251 for i in range(size)),
                  f"the {size} bytes")
        # A large body, checked in the page rather than carried back through the driver.
        equal(s.execute_async(CHECK_BYTES, 8 << 20), {"kind": "ArrayBuffer", "length": 8 << 20, "bad": -1},
              "an 8 MiB answer")
        # Bytes answers and JSON answers do not get in each other's way.
        mixed = s.execute_async("""
            const done = arguments[0], h = window.norvelHost;
            Promise.all([h.invoke("fixture_bytes", {size: 3}), h.invoke("fixture_echo", {a: 1}),
                         h.invoke("fixture_bytes", {size: 5})])
              .then(([a, b, c]) => done([a.byteLength, b, c.byteLength]), e => done(String(e)));
        """)
        equal(mixed, [3, {"a": 1}, 5], "bytes and JSON answers side by side")


@flow
def file_bytes_answer(programs):
    vault = programs.scratch / "bytes vault"
    vault.mkdir(exist_ok=True)
    content = bytes(range(256)) * 1000 + b"\x00tail\xff"
    (vault / "blob.bin").write_bytes(content)
    (vault / "empty.bin").write_bytes(b"")
    with wd.launch(programs.norvel) as s:
        result = wd.invoke(s, "vault_read_bytes", {"vault": str(vault), "path": "blob.bin"})
        check(not harness.not_found(result, "vault_read_bytes"), "the program has no command vault_read_bytes")
        check(result.get("binary"), f"a file's bytes answered as an ArrayBuffer: {str(result)[:200]}")
        equal(ok_value(result, "vault_read_bytes"), content, "the file's bytes")
        result = wd.invoke(s, "vault_read_bytes", {"vault": str(vault), "path": "empty.bin"})
        check(result.get("binary"), "an empty file answered as an ArrayBuffer")
        equal(ok_value(result, "vault_read_bytes of an empty file"), b"", "an empty file's bytes")
        # A failure of the same command still comes as an error string.
        failed = wd.invoke(s, "vault_read_bytes", {"vault": str(vault), "path": "missing.bin"})
        check(not failed.get("ok") and isinstance(failed.get("error"), str) and failed["error"],
              f"reading a missing file is rejected with a text: {failed}")


@flow
def large_json_text_answer(programs):
    with wd.launch(programs.fixture) as s:
        size = 4 << 20
        equal(s.execute_async(CHECK_TEXT, size), {"kind": "string", "length": size, "bad": -1},
              "a 4 MiB JSON string")


@flow
def events_between_pages(programs):
    with wd.launch(programs.fixture) as s:
        main = s.window_handle()
        # listen resolves to a function that removes the listener.
        s.execute_async("""
            const done = arguments[0];
            window.seen = [];
            window.norvelHost.listen("e2e:ping", e => window.seen.push(e.payload)).then(off => {
              window.stopListening = off; done(typeof off);
            });
        """)
        ok_value(wd.invoke(s, "fixture_main_window"), "opening main-1")
        s.wait_for_handles(2)
        other = next(h for h in s.window_handles() if h != main)
        s.switch_to(other)
        harness.wait_loaded(s)
        s.execute_async("const d = arguments[0]; window.norvelHost.emit('e2e:ping', {n: 1, text: 'é'}).then(() => d(1), e => d(String(e)));")
        s.switch_to(main)
        seen = s.wait_for("return window.seen.length ? window.seen : null")
        equal(seen, [{"n": 1, "text": "é"}], "payload received in the main window")
        s.execute("window.stopListening()")
        s.switch_to(other)
        s.execute_async("const d = arguments[0]; window.norvelHost.emit('e2e:ping', {n: 2}).then(() => d(1));")
        # A later event the removed listener must not see; a fresh listener proves delivery went on.
        s.switch_to(main)
        s.execute_async("""
            const done = arguments[0];
            window.norvelHost.listen("e2e:pong", e => window.seen.push(e.payload)).then(() => done(1));
        """)
        s.switch_to(other)
        s.execute_async("const d = arguments[0]; window.norvelHost.emit('e2e:pong', 'last').then(() => d(1));")
        s.switch_to(main)
        seen = s.wait_for("return window.seen.length > 1 ? window.seen : null")
        equal(seen, [{"n": 1, "text": "é"}, "last"], "events after the listener was removed")


if __name__ == "__main__":
    harness.main()
