"""The bridge's answer paths: raw bytes as an ArrayBuffer, large JSON text, events."""

import json
import time

import harness
from harness import check, equal, flow, ok_value, wait_until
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


# A script inside one of the program's pages that has the bridge's key, as a hostile one might:
# it POSTs uploads itself (`size` bytes under the hint `hint`, zeros but the last, `last`) and
# sends its own messages.
UPLOAD = """
const [key, size, hint, last, done] = arguments;
const body = window.uploadBody && window.uploadBody.length === size ? window.uploadBody : new Uint8Array(size);
window.uploadBody = body;
if (size) body[size - 1] = last;
fetch("norvel://localhost/.norvel-bridge/upload", {method: "POST", cache: "no-store", body,
      headers: {"X-Norvel-Key": key, "X-Norvel-Arg": "bytes", "X-Norvel-Size": String(hint),
                "Content-Type": "application/octet-stream"}})
  .then(async r => done({status: r.status, id: r.ok ? await r.text() : null}), e => done({error: String(e)}));
"""

POST = """
const [text, done] = arguments;
const t = performance.now();
window.webkit.messageHandlers.norvel.postMessage(text)
  .then(reply => done({reply, ms: performance.now() - t}), e => done({error: String(e)}));
"""

MiB = 1 << 20


def upload(s, key, size, hint=None, last=0):
    return s.execute_async(UPLOAD, key, size, size if hint is None else hint, last)


def post(s, text):
    return s.execute_async(POST, text)["reply"]


def call_uploaded(s, key, ids, name, args="{}"):
    """The answer text to a call message naming the uploads `ids` (its start: an echo may be long)."""
    return post(s, f"y{key}{','.join(ids)};{args}\n{name}")[:200]


def memory(s, reset=False):
    return ok_value(wd.invoke(s, "fixture_memory", {"reset": reset}), "fixture_memory")


GONE = 'e"the bytes of the call are no longer available"'


@flow
def a_size_hint_reserves_only_what_arrives(programs):
    with wd.launch(programs.fixture) as s:
        key = harness.copy_bridge_key(s, "fixture_echo")
        before = memory(s, reset=True)
        # One byte under a hint of 512 MiB: the program takes memory for what arrived, not for
        # what the hint said.
        sent = upload(s, key, 1, 512 * MiB)
        equal(sent["status"], 200, f"a 1-byte upload with a large hint is taken: {sent}")
        after = memory(s)
        # Under AddressSanitizer the reserved room also gets its shadow, an eighth of its size.
        shadow = 512 * MiB // 8 if after["sanitized"] else 0
        check(after["peak"] - before["rss"] < 100 * MiB + shadow and after["rss"] - before["rss"] < 32 * MiB,
              f"the program grew from {before['rss'] >> 20} MiB to {after['rss'] >> 20} MiB "
              f"(peak {after['peak'] >> 20} MiB) for one byte")
        target = programs.scratch / "uploaded.bin"
        save = json.dumps({"path": str(target)})
        equal(call_uploaded(s, key, [sent["id"]], "save_file", save), "null", "saving the one byte")
        equal(target.read_bytes(), b"\0", "the one byte saved")
        # A hint past what the program may hold is refused before anything is read.
        equal(upload(s, key, 1, 4294967295)["status"], 413, "a hint of 4 GiB")
        # A true hint of a large body still reads it whole, and so does a hint one byte short,
        # whose body moves into room a little larger.
        for size in (80 * MiB, 80 * MiB + 1):
            sent = upload(s, key, size, 80 * MiB, last=7)
            equal(sent["status"], 200, f"an upload of {size} bytes under a hint of 80 MiB")
            equal(call_uploaded(s, key, [sent["id"]], "save_file", save), "null", f"saving the {size} bytes")
            with target.open("rb") as saved:
                equal(saved.seek(0, 2), size, f"the {size} bytes saved")
                saved.seek(size - 2)
                equal(saved.read(), b"\0\7", f"the end of the {size} bytes saved")


@flow
def a_window_holds_a_bounded_amount_unclaimed(programs):
    with wd.launch(programs.fixture) as s:
        key = harness.copy_bridge_key(s, "fixture_echo")
        ids = []
        for n in range(8):
            sent = upload(s, key, 64 * MiB)
            equal(sent["status"], 200, f"upload {n + 1} of 64 MiB")
            ids.append(sent["id"])
        # 512 MiB held: the next upload is refused, and the page's own call with it.
        equal(upload(s, key, 5000)["status"], 413, "an upload past 512 MiB unclaimed")
        result = wd.invoke(s, "fixture_echo", {"bytes": [1] * 5000})
        equal(harness.error_text(result, "a call with a byte list past the limit"),
              "the bytes of the call are more than the 512 MiB the program may hold at once", "the call's rejection")
        # Released uploads make room again, and are gone.
        equal(post(s, f"r{key}{','.join(ids[:4])}\n"), "null", "the release message")
        equal(call_uploaded(s, key, ids[:1], "fixture_echo"), GONE, "a released upload")
        equal(upload(s, key, 64 * MiB)["status"], 200, "an upload after the release")


# `count` uploads of one byte, each under an argument key of `size` characters, as a hostile script
# with the bridge's key may send them, four at a time; their statuses.
LONG_KEYS = """
const [key, size, count, done] = arguments;
const arg = "a".repeat(size);
const one = () => fetch("norvel://localhost/.norvel-bridge/upload", {method: "POST", cache: "no-store",
    body: new Uint8Array(1), headers: {"X-Norvel-Key": key, "X-Norvel-Arg": arg, "X-Norvel-Size": "1",
                                      "Content-Type": "application/octet-stream"}})
  .then(r => r.status, e => String(e));
(async () => {
  const statuses = [];
  for (let i = 0; i < count; i += 4) statuses.push(...await Promise.all(Array.from({length: Math.min(4, count - i)}, one)));
  done(statuses);
})();
"""


@flow
def an_upload_names_its_argument_in_a_few_kib(programs):
    with wd.launch(programs.fixture) as s:
        key = harness.copy_bridge_key(s, "fixture_echo")
        # The page's own calls: a key of up to 4096 bytes of UTF-8 is taken, percent-encoded to
        # three times that or not; a longer one is refused.
        for name, taken in (("a" * 4096, True), ("é" * 2048, True), ("a" * 4097, False), ("é" * 2048 + "a", False)):
            what = f"a byte list under a key of {len(name.encode())} bytes"
            result = wd.invoke(s, "fixture_echo", {name: [1] * 5000})
            if taken:
                equal(list(ok_value(result, what)), [name], f"the arguments of {what}")
            else:
                equal(harness.error_text(result, what),
                      "the name of a byte list argument of the call is more than 4096 bytes long", what)
        # A key is not charged to the budget, so a long one must not be kept: 24 uploads of one
        # byte under keys of 64 MiB (1.5 GiB of keys) are refused, and the program does not hold
        # them. Uploads that were taken would stay for the whole wait below.
        ok_value(wd.invoke(s, "fixture_unclaimed_upload_time", {"ms": 600_000}), "lengthening the wait")
        before = memory(s)
        started = time.monotonic()
        statuses = s.execute_async(LONG_KEYS, key, 64 * MiB, 24)
        print(f"     24 uploads under keys of 64 MiB answered in {time.monotonic() - started:.1f} s")
        equal(statuses, [431] * 24, "the answers to uploads under keys of 64 MiB")
        # WebKit's own copies of the headers go shortly after the answers.
        wait_until(lambda: memory(s)["rss"] - before["rss"] < 800 * MiB,
                   lambda: f"the program grew from {before['rss'] >> 20} MiB to {memory(s)['rss'] >> 20} MiB")
        equal(upload(s, key, 5000)["status"], 200, "an upload after those")


@flow
def uploads_of_calls_that_go_nowhere_are_dropped(programs):
    with wd.launch(programs.fixture) as s:
        key = harness.copy_bridge_key(s, "fixture_echo")
        # A call refused by the tables, and a service operation's, which takes no bytes (each
        # would be a JSON number), are answered before the bytes become arguments.
        for name, size, answer in (
                ("dialog.nope", 64 * MiB, 'e"Command dialog.nope not allowed by ACL"'),
                ("app.version", 32 * MiB,
                 'e"`app.version` takes no uploaded bytes: a host service operation\'s arguments are JSON text"')):
            sent = upload(s, key, size)
            before = memory(s, reset=True)
            refused = s.execute_async(POST, f"y{key}{sent['id']};{{}}\n{name}")
            after = memory(s)
            print(f"     the call of {name} took {refused['ms']:.0f} ms, "
                  f"peak growth {(after['peak'] - before['rss']) >> 20} MiB")
            check(after["peak"] - before["rss"] < 128 * MiB,
                  f"the call of {name} grew the program from {before['rss'] >> 20} MiB "
                  f"to a peak of {after['peak'] >> 20} MiB")
            equal(refused.get("reply"), answer, f"the call of {name}")
            equal(call_uploaded(s, key, [sent["id"]], "fixture_echo"), GONE, f"the upload of the call of {name}")
        equal(ok_value(wd.invoke(s, "app.version"), "app.version"), "0.7.0", "app.version called as the page calls it")
        # So are the uploads of a command that does not exist and of a text that is not JSON.
        for name, args, answer in (("no_such_command", "{}", 'e"Command no_such_command not found"'),
                                   ("fixture_echo", "{not json", None)):
            sent = [upload(s, key, 5000)["id"] for _ in range(2)]
            reply = call_uploaded(s, key, sent, name, args)
            if answer:
                equal(reply, answer, f"the call of {name}")
            else:
                check(reply.startswith('e"the arguments of `fixture_echo` are not JSON'), f"the call's answer: {reply}")
            equal(call_uploaded(s, key, sent[1:], "fixture_echo"), GONE, f"the uploads of the call of {name}")


@flow
def all_windows_together_hold_a_bounded_amount_unclaimed(programs):
    with wd.launch(programs.fixture) as s:
        main = s.window_handle()
        key = harness.copy_bridge_key(s, "fixture_echo")
        for _ in range(2):
            ok_value(wd.invoke(s, "fixture_main_window"), "opening another main window")
        others = [h for h in s.wait_for_handles(3) if h != main]
        # Opening windows opens no room: 8 x 64 MiB in each of three windows, 8 taken in all.
        taken = {}
        for handle in others + [main]:
            s.switch_to(handle)
            harness.wait_loaded(s)
            statuses = [upload(s, key, 64 * MiB)["status"] for _ in range(8)]
            check(set(statuses) <= {200, 413}, f"the answers to the uploads: {statuses}")
            taken[handle] = statuses.count(200)
        equal(sum(taken.values()), 8, f"64 MiB uploads taken in three windows ({list(taken.values())})")
        result = wd.invoke(s, "fixture_echo", {"bytes": [1] * 5000})
        equal(harness.error_text(result, "a call with a byte list past the limit in another window"),
              "the bytes of the call are more than the 512 MiB the program may hold at once", "the call's rejection")
        # A window that closes gives its share back, and so does one that navigates.
        harness.close_from_page(s, others[0], "the window holding the uploads")
        s.switch_to(others[1])
        statuses = [upload(s, key, 64 * MiB)["status"] for _ in range(8)]
        equal(statuses, [200] * 8, "8 x 64 MiB after the window that held them closed")
        s.navigate("norvel://localhost/index.html")
        s.switch_to(main)
        equal(upload(s, key, 64 * MiB)["status"], 200, "an upload after the window that held them navigated")


@flow
def an_upload_no_call_names_in_time_is_dropped(programs):
    with wd.launch(programs.fixture) as s:
        key = harness.copy_bridge_key(s, "fixture_echo")
        # One upload waits under the usual time, so that the timer is already set when it shortens.
        upload(s, key, 5000)
        ok_value(wd.invoke(s, "fixture_unclaimed_upload_time", {"ms": 1000}), "shortening the wait")
        sent = upload(s, key, 5000)
        time.sleep(2.5)
        equal(call_uploaded(s, key, [sent["id"]], "fixture_echo"), GONE, "an upload after the wait")


if __name__ == "__main__":
    harness.main()
