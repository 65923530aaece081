"""Commands called from a page: answers, argument errors, unknown names."""

import harness
from harness import check, equal, error_text, flow, ok_value
import webdriver as wd


@flow
def command_answered(programs):
    with wd.launch(programs.norvel) as s:
        equal(ok_value(wd.invoke(s, "focus_window_now"), "focus_window_now without arguments"), None,
              "answer of focus_window_now")
        # A command without arguments takes any payload; unused keys are ignored.
        equal(ok_value(wd.invoke(s, "focus_window_now", {"extra": [1, 2], "x": None}),
                       "focus_window_now with extra keys"), None, "answer with extra keys")


@flow
def unknown_commands_refused(programs):
    with wd.launch(programs.norvel) as s:
        for name in ("nope_nope", "Focus_window_now", "focus_window_now ", "focus_window", "",
                     "open_quick_note_", "a_name_of_twenty_one_b",
                     # The test-only commands are not in the program as shipped.
                     "fixture_echo", "fixture_bytes", "fixture_main_window"):
            equal(error_text(wd.invoke(s, name, {}), f"calling {name!r}"), f"Command {name} not found",
                  f"error for {name!r}")
        # A refused call leaves the bridge working.
        equal(ok_value(wd.invoke(s, "focus_window_now"), "a call after refused ones"), None,
              "answer after refused calls")


@flow
def argument_errors(programs):
    prefix = "invalid args `text` for command `fixture_text`: "
    cases = [
        ({}, prefix + "command fixture_text missing required key text"),
        ({"text": None}, prefix + "invalid type: null, expected a string"),
        ({"text": 5}, prefix + "invalid type: integer `5`, expected a string"),
        ({"text": "a", "delayMs": -1},
         "invalid args `delayMs` for command `fixture_text`: invalid value: integer `-1`, expected u64"),
        ({"text": "a", "delayMs": 1.5},
         "invalid args `delayMs` for command `fixture_text`: invalid type: floating point `1.5`, expected u64"),
    ]
    with wd.launch(programs.fixture) as s:
        for args, expected in cases:
            equal(error_text(wd.invoke(s, "fixture_text", args), f"fixture_text {args}"), expected,
                  f"argument error for {args}")
        # With its arguments right the same command answers (from its task).
        equal(ok_value(wd.invoke(s, "fixture_text", {"text": "ünïcode ✓", "delayMs": 0}), "fixture_text"),
              "ünïcode ✓", "answer of fixture_text")


@flow
def vault_argument_errors(programs):
    cases = [
        # A sync command answers at once, an async one from its task; the same texts either way.
        ("vault_read", {"vault": str(programs.scratch)},
         "invalid args `path` for command `vault_read`: command vault_read missing required key path"),
        ("vault_list", {},
         "invalid args `vault` for command `vault_list`: command vault_list missing required key vault"),
    ]
    with wd.launch(programs.norvel) as s:
        for name, args, expected in cases:
            result = wd.invoke(s, name, args)
            check(not harness.not_found(result, name), f"the program has no command {name}")
            equal(error_text(result, f"{name} {args}"), expected, f"argument error of {name}")


@flow
def json_values_round_trip(programs):
    value = {
        "text": "quote \" backslash \\ tab \t nl \n nul \u0000 line-sep \u2028 é 漢字 🎉",
        "numbers": [0, -1, 3.25, 1e21, 9007199254740991],
        "flags": [True, False, None],
        "nested": {"a": [{"b": []}, {}], "": "empty key"},
    }
    with wd.launch(programs.fixture) as s:
        equal(ok_value(wd.invoke(s, "fixture_echo", value), "fixture_echo"), value, "echoed value")
        equal(ok_value(wd.invoke(s, "fixture_echo", {}), "fixture_echo of {}"), {}, "echo of an empty object")


@flow
def async_answers_in_finish_order(programs):
    with wd.launch(programs.fixture) as s:
        order = s.execute_async("""
            const done = arguments[0], h = window.norvelHost, seen = [];
            const slow = h.invoke("fixture_text", {text: "slow", delayMs: 600}).then(v => seen.push(v));
            const fast = h.invoke("fixture_text", {text: "fast", delayMs: 0}).then(v => seen.push(v));
            // A sync command is answered while the slow task still runs: the GUI thread is free.
            const sync = h.invoke("focus_window_now").then(() => seen.push("sync"));
            Promise.all([slow, fast, sync]).then(() => done(seen), e => done(["error", String(e)]));
        """)
        equal(order[-1], "slow", "the slow task answers last")
        equal(sorted(order), ["fast", "slow", "sync"], "every call answered once")


@flow
def concurrent_calls_get_their_own_answers(programs):
    with wd.launch(programs.fixture) as s:
        result = s.execute_async("""
            const done = arguments[0], h = window.norvelHost, calls = [];
            for (let i = 0; i < 300; i++) {
              const name = ["fixture_echo", "fixture_text", "nope_nope"][i % 3];
              calls.push(h.invoke(name, {i, text: "t" + i}).then(v => [i, "ok", v], e => [i, "err", e]));
            }
            Promise.all(calls).then(done);
        """)
        equal(len(result), 300, "answers")
        for i, kind, value in result:
            expected = [("ok", {"i": i, "text": f"t{i}"}), ("ok", f"t{i}"), ("err", "Command nope_nope not found")][i % 3]
            equal((kind, value), expected, f"answer of call {i}")


if __name__ == "__main__":
    harness.main()
