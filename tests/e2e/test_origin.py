"""Pages of any other origin get no bridge, and calls forged from them are refused."""

import json

import harness
from harness import check, equal, flow, ok_value
import webdriver as wd

# Calls a command through the bridge's raw message channel and its byte-call address, the two
# ways into the program; gives what each answered.
FORGE = """
const [name, key, done] = arguments;
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.norvel;
const results = {};
const viaMessage = channel
  ? channel.postMessage("i" + key + "{}\\n" + name).then(r => results.message = r,
                                                      e => results.message = "threw: " + e)
  : Promise.resolve(results.message = "unreachable");
const viaFetch = fetch("norvel://localhost/.norvel-bridge/call", {
    method: "POST", body: new Uint8Array([1]),
    headers: {"X-Norvel-Key": key, "X-Norvel-Call": name}})
  .then(r => r.text().then(t => results.fetch = [r.headers.get("X-Norvel-Answer"), t]),
        e => results.fetch = "blocked: " + e);
Promise.all([viaMessage, viaFetch]).then(() => done(results));
"""


def refusal(answer):
    """The error text of an answer on the raw channel (a kind letter, then JSON), or None."""
    if isinstance(answer, str) and answer.startswith("e"):
        return json.loads(answer[1:])
    return None


def foreign_pages(programs):
    page = programs.scratch / "foreign.html"
    page.write_text("<!doctype html><title>foreign</title><p>a page of another origin</p>")
    return [
        "data:text/html,<!doctype html><title>data</title><p>data page</p>",
        "about:blank",
        page.as_uri(),
    ]


@flow
def other_origins_have_no_bridge(programs):
    with wd.launch(programs.norvel) as s:
        check(s.execute("return typeof window.norvelHost") == "object", "the program's page has the bridge")
        for url in foreign_pages(programs):
            s.navigate(url)
            equal(s.url(), url, "address after navigating")
            equal(s.execute("return typeof window.norvelHost"), "undefined", f"window.norvelHost on {url}")
            equal(wd.invoke(s, "focus_window_now").get("absent"), True, f"invoke on {url}")
        # Back on a page of the program, the bridge is there again and answers.
        s.navigate("norvel://localhost/index.html")
        harness.wait_loaded(s)
        equal(ok_value(wd.invoke(s, "focus_window_now"), "a call after coming back"), None,
              "answer on the program's page after other origins")


@flow
def forged_calls_refused(programs):
    refused = "Command fixture_main_window not allowed by ACL"
    with wd.launch(programs.fixture) as s:
        key = harness.copy_bridge_key(s, "fixture_echo")
        # The key alone is not enough: from another origin every way in is refused, and nothing runs.
        for url in foreign_pages(programs):
            s.navigate(url)
            for k in (key, "", "0" * len(key)):
                result = s.execute_async(FORGE, "fixture_main_window", k)
                message = result["message"]
                check(message == "unreachable" or refusal(message) == refused,
                      f"message channel on {url} with key {k[:6]!r}: {message!r}")
                fetched = result["fetch"]
                check(isinstance(fetched, str) and fetched.startswith("blocked")
                      or fetched[0] == "error" and json.loads(fetched[1]) == refused,
                      f"byte call on {url} with key {k[:6]!r}: {fetched!r}")
        equal(len(s.window_handles()), 1, "windows after the forged calls (none may have opened)")
        # The program's own page without the key is refused in the same way.
        s.navigate("norvel://localhost/index.html")
        harness.wait_loaded(s)
        result = s.execute_async(FORGE, "fixture_main_window", "not the key")
        equal(refusal(result["message"]), refused, "message without the key on the program's page")
        equal(result["fetch"][0], "error", "kind of the byte call's answer without the key")
        equal(json.loads(result["fetch"][1]), refused, "byte call without the key on the program's page")
        equal(len(s.window_handles()), 1, "windows after calls without the key")
        # And the real bridge still works there.
        ok_value(wd.invoke(s, "fixture_main_window"), "the bridge's own call")
        s.wait_for_handles(2)


if __name__ == "__main__":
    harness.main()
