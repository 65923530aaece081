// The page side of the bridge, run in a bare JavaScriptCore context: a fake message channel
// records every message and lets the test answer it as the host would.

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "host/bridge_protocol.hpp"

using nlohmann::json;
using namespace norvel::host;

namespace {

// Six characters, matching keyLength in the fake window and the key length passed to
// parse_message.
constexpr const char* kKey = "5ec2e7";

// A window with a message channel whose postMessage gives a promise the test settles, and a
// fetch that records its requests and answers from `fetchAnswers`.
constexpr const char* kFakeWindow = R"JS(
var window = globalThis;
window.top = window;
window.addEventListener = function () {};
var sent = [];
var raw = [];
var pending = [];
// The host's reading of a message string, as an object with the fields of its kind.
var keyLength = 6;
function decodeMessage(s) {
  var end = s.indexOf("\n");
  var head = s.slice(0, end), name = s.slice(end + 1);
  var t = { i: "invoke", y: "uploaded", r: "release", t: "take", p: "poll", l: "listen", u: "unlisten", m: "emit" }[head[0]];
  var m = { t: t, k: head.slice(1, 1 + keyLength) };
  var text = head.slice(1 + keyLength);
  if (t === "invoke" || t === "uploaded") { m.n = name; m.a = text; }
  if (t === "release") m.a = text;
  if (t === "take") m.i = Number(text);
  if (t === "listen" || t === "unlisten") m.e = name;
  if (t === "emit") { m.e = name; m.p = text; }
  return m;
}
window.webkit = { messageHandlers: { norvel: { postMessage: function (s) {
  if (typeof s !== "string") throw new Error("a message must be one string");
  raw.push(s);
  var m = decodeMessage(s);
  sent.push(m);
  return new Promise(function (res, rej) { pending.push({ m: m, res: res, rej: rej }); });
} } } };
var fetched = [];
var fetchAnswers = [];
window.fetch = function (url, init) {
  var body = init && init.body;
  fetched.push({ url: url, method: (init && init.method) || "GET", headers: (init && init.headers) || {},
                 bodyLength: body ? body.byteLength : 0,
                 body: body instanceof Uint8Array ? Array.from(body) : undefined });
  var a = fetchAnswers.shift();
  return Promise.resolve({
    ok: a.ok !== false,
    status: a.status || (a.ok !== false ? 200 : 500),
    headers: { get: function (n) { return (a.headers || {})[n] || null; } },
    text: function () { return Promise.resolve(a.text); },
    arrayBuffer: function () { return Promise.resolve(new Uint8Array(a.bytes || []).buffer); },
  });
};
// Answers the oldest unanswered message of kind t with `reply`.
function answer(t, reply) {
  var i = pending.findIndex(function (p) { return p.m.t === t; });
  if (i < 0) throw new Error("no pending " + t);
  pending.splice(i, 1)[0].res(reply);
}
var results = [];
function keep(p) { p.then(function (v) { results.push({ ok: v instanceof ArrayBuffer ? Array.from(new Uint8Array(v)) : v }); },
                          function (e) { results.push({ error: e }); }); }
)JS";

// Every test gets a new context in which the fake window is evaluated before the bridge script, so
// the script finds window.webkit and fetch already in place.
class BridgeScript : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = jsc_context_new();
        run(kFakeWindow);
        run(bridge_script(kKey));
    }
    void TearDown() override { g_object_unref(context_); }

    // Runs `code` (pending promise work runs before this returns) and gives its value as JSON.
    json run(const std::string& code) {
        // A length of -1 means the code is a NUL-terminated string. An exception is reported as a
        // test failure and then cleared, so it cannot leak into the next run.
        JSCValue* value = jsc_context_evaluate(context_, code.c_str(), -1);
        JSCException* exception = jsc_context_get_exception(context_);
        if (exception) {
            ADD_FAILURE() << jsc_exception_report(exception);
            jsc_context_clear_exception(context_);
        }
        // Undefined, or no value at all, comes back as a null json.
        char* text = value && !jsc_value_is_undefined(value) ? jsc_value_to_json(value, 0) : nullptr;
        json out = text ? json::parse(text) : json();
        g_free(text);
        if (value) g_object_unref(value);
        return out;
    }

    json sent() { return run("sent"); }
    json results() { return run("results"); }
    json last_sent() { return run("sent[sent.length - 1]"); }

    JSCContext* context_ = nullptr;
};

}  // namespace

// Installing sends exactly one poll and nothing else. A second copy, built with another key, sends
// nothing and leaves the first object in place.
TEST_F(BridgeScript, InstallsAFrozenHostOnceAndStartsItsPoll) {
    EXPECT_EQ(run("Object.keys(norvelHost).sort()"), json({"emit", "invoke", "listen"}));
    EXPECT_EQ(run("Object.isFrozen(norvelHost)"), true);
    run(bridge_script("other"));  // a second copy leaves the first in place
    EXPECT_EQ(sent(), json::parse(R"([{"t":"poll","k":"5ec2e7"}])"));
}

// The first message is the install's poll. A call without arguments sends "{}".
TEST_F(BridgeScript, ACallCarriesTheKeyTheNameAndItsArgumentsAsJsonText) {
    run("keep(norvelHost.invoke('vault_read', {vault: '/v', path: 'a.md'})); "
        "keep(norvelHost.invoke('open_quick_note'))");
    json messages = sent();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(
        messages[1],
        json::parse(R"({"t":"invoke","n":"vault_read","a":"{\"vault\":\"/v\",\"path\":\"a.md\"}","k":"5ec2e7"})"));
    EXPECT_EQ(messages[2]["a"], "{}");
    // On the wire: kind letter, key, arguments, a line feed, then the name, whatever it holds.
    run("keep(norvelHost.invoke('odd\\nname', [1]))");
    EXPECT_EQ(run("raw[raw.length - 1]"), "i5ec2e7[1]\nodd\nname");
    EXPECT_EQ(last_sent()["n"], "odd\nname");
}

// answer settles the oldest pending call of a kind, so the replies go to a, b and c in that order.
// Replies are JSON text, and a leading e marks an error string.
TEST_F(BridgeScript, AnswersResolveWithTheValueOrRejectWithTheErrorString) {
    run("keep(norvelHost.invoke('a')); keep(norvelHost.invoke('b')); keep(norvelHost.invoke('c'))");
    run(R"(answer('invoke', '{"files":[1,2]}'); answer('invoke', 'e"Command c not found"'); answer('invoke', 'null'))");
    EXPECT_EQ(results(), json::parse(R"([{"ok":{"files":[1,2]}},{"error":"Command c not found"},{"ok":null}])"));
}

// A number answer is a ticket. The script sends a take message carrying it and resolves only when
// that take is answered.
TEST_F(BridgeScript, ATicketIsTradedForTheAnswerInAMessageOfItsOwn) {
    run("keep(norvelHost.invoke('vault_list', {vault: '/v'}))");
    run("answer('invoke', 17)");
    EXPECT_EQ(last_sent(), json::parse(R"({"t":"take","k":"5ec2e7","i":17})"));
    EXPECT_EQ(results(), json::array());
    run(R"(answer('take', '[3]'))");
    EXPECT_EQ(results(), json::parse(R"([{"ok":[3]}])"));
}

// A reply of b followed by hex makes the script GET answer/<hex> with the key header. The bytes
// resolve as an ArrayBuffer, which keep shows as [0,255,7].
TEST_F(BridgeScript, RawBytesAreFetchedOnceFromTheReservedPath) {
    run("fetchAnswers.push({bytes: [0, 255, 7]}); keep(norvelHost.invoke('vault_read_bytes', {}))");
    run("answer('invoke', 'b00ff')");
    json request = run("fetched[0]");
    EXPECT_EQ(request["url"], "norvel://localhost/.norvel-bridge/answer/00ff");
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["headers"]["X-Norvel-Key"], kKey);
    EXPECT_EQ(results(), json::parse(R"([{"ok":[0,255,7]}])"));
}

// A Uint8Array or ArrayBuffer argument is POSTed to /call with the command name in a header. The
// X-Norvel-Answer header of the response decides whether its body is read as JSON, as an error
// string or as bytes. The three answers pushed first are used in call order.
TEST_F(BridgeScript, ABytesPayloadIsPostedAndTheAnswerHeaderSaysWhatCameBack) {
    run(R"(
      fetchAnswers.push({headers: {"X-Norvel-Answer": "json"}, text: '{"n":3}'});
      fetchAnswers.push({headers: {"X-Norvel-Answer": "error"}, text: '"invalid args"'});
      fetchAnswers.push({headers: {"X-Norvel-Answer": "bytes"}, bytes: [9]});
      keep(norvelHost.invoke('save_file', new Uint8Array([1, 2, 3])));
    )");
    run("keep(norvelHost.invoke('save_file', new Uint8Array([1, 2, 3, 4, 5]).subarray(1, 3)))");
    run("keep(norvelHost.invoke('x', new ArrayBuffer(4)))");
    json requests = run("fetched");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["url"], "norvel://localhost/.norvel-bridge/call");
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["headers"]["X-Norvel-Key"], kKey);
    EXPECT_EQ(requests[0]["headers"]["X-Norvel-Call"], "save_file");
    // subarray(1, 3) sends 2 of the 5 underlying bytes.
    EXPECT_EQ(requests[1]["bodyLength"], 2);  // only the view's own bytes
    EXPECT_EQ(results(), json::parse(R"([{"ok":{"n":3}},{"error":"invalid args"},{"ok":[9]}])"));
    // Byte calls never use postMessage.
    EXPECT_EQ(sent().size(), 1u);  // no message besides the poll
}

// A reply of a followed by hex fetches the bytes the same way as a b reply, but resolves to a
// plain array of numbers instead of an ArrayBuffer.
TEST_F(BridgeScript, AByteListAnswerBecomesThePlainArrayOfItsNumbers) {
    run("fetchAnswers.push({bytes: [0, 255, 7]}); keep(norvelHost.invoke('convert_to', {}))");
    run("answer('invoke', 'a00ff')");
    EXPECT_EQ(run("fetched[0].url"), "norvel://localhost/.norvel-bridge/answer/00ff");
    EXPECT_EQ(results(), json::parse(R"([{"ok":[0,255,7]}])"));
    // The same value JSON.parse gives, with no holes; also over the byte-body route.
    run(R"(
      fetchAnswers.push({headers: {"X-Norvel-Answer": "numbers"}, bytes: [1, 2]});
      var values = [];
      norvelHost.invoke('x', new Uint8Array([9])).then(function (v) { values.push(v); });
      fetchAnswers.push({bytes: []});
      norvelHost.invoke('convert_to', {}).then(function (v) { values.push(v); });
      answer('invoke', 'a01');
    )");
    // For each value, checks that it is a real array, that index 0 exists unless it is empty, and
    // how JSON.stringify writes it. The "numbers" header gives the same result on the POST route,
    // and an empty byte answer gives [].
    EXPECT_EQ(
        run("values.map(function (v) { return [Array.isArray(v), 0 in v || v.length === 0, JSON.stringify(v)]; })"),
        json::parse(R"([[true, true, "[1,2]"], [true, true, "[]"]])"));
}

// A 5000-element list of numbers from 0 to 255 is POSTed to /upload, with the argument name and
// the element count in headers, and the response text becomes its upload id. The call then goes as
// "uploaded" with "id;rest", where rest is the arguments' JSON without the uploaded one. The
// vault_read made right after it is sent only after that, so messages keep call order.
TEST_F(BridgeScript, LongByteListsAreUploadedAheadOfTheirCallWhichKeepsItsTurn) {
    run(R"(
      var big = []; for (var i = 0; i < 5000; i++) big.push(i % 256);
      fetchAnswers.push({text: "id1"});
      keep(norvelHost.invoke('save_file', {path: '/x', bytes: big}));
      keep(norvelHost.invoke('vault_read', {vault: '/v', path: 'a.md'}));
    )");
    json upload = run("fetched[0]");
    EXPECT_EQ(upload["url"], "norvel://localhost/.norvel-bridge/upload");
    EXPECT_EQ(upload["method"], "POST");
    EXPECT_EQ(upload["headers"]["X-Norvel-Key"], kKey);
    EXPECT_EQ(upload["headers"]["X-Norvel-Arg"], "bytes");
    EXPECT_EQ(upload["headers"]["X-Norvel-Size"], "5000");
    EXPECT_EQ(upload["body"], run("big"));
    // The call names its upload; the call made after it is sent after it.
    json messages = sent();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], json::parse(R"({"t":"uploaded","n":"save_file","a":"id1;{\"path\":\"/x\"}","k":"5ec2e7"})"));
    EXPECT_EQ(messages[2]["n"], "vault_read");
    // An uploaded call is answered like an invoke. results starts from the first of these two
    // calls.
    run("answer('uploaded', 'null'); answer('invoke', '7')");
    EXPECT_EQ(results(), json::parse(R"([{"ok":null},{"ok":7}])"));

    // A refused upload rejects its call, and the calls behind it go on.
    run(R"(
      fetchAnswers.push({ok: false});
      keep(norvelHost.invoke('save_file', {path: '/x', bytes: big}));
      keep(norvelHost.invoke('vault_read', {vault: '/v', path: 'b.md'}));
    )");
    // The refused upload sends no message for its own call, yet the vault_read queued behind it is
    // still sent. results()[2] is the first result of this block.
    EXPECT_EQ(last_sent()["n"], "vault_read");
    EXPECT_EQ(results()[2], json::parse(R"({"error":"the host refused the bytes of the call"})"));

    // The rest of the arguments is written as JSON.stringify writes them, an own "__proto__" key too.
    run(R"(
      fetchAnswers.push({text: "id2"});
      var args = JSON.parse('{"__proto__": 1, "path": "/y"}');
      args.bytes = big;
      keep(norvelHost.invoke('save_file', args));
    )");
    // A "__proto__" key that the object owns, which JSON.parse can create, is kept in the text.
    EXPECT_EQ(last_sent()["a"], "id2;{\"__proto__\":1,\"path\":\"/y\"}");
}

// All three byte lists are uploaded, and b is answered with status 413. The uploads that
// succeeded, id1 and id3, are released together in one message with their ids joined by commas,
// and the call is rejected with the text for 413.
TEST_F(BridgeScript, AFailedUploadRejectsItsCallAndReleasesTheUploadsItGot) {
    run(R"(
      var big = []; for (var i = 0; i < 5000; i++) big.push(i % 256);
      fetchAnswers.push({text: "id1"}, {ok: false, status: 413}, {text: "id3"});
      keep(norvelHost.invoke('save_file', {a: big, b: big, c: big}));
      keep(norvelHost.invoke('vault_read', {vault: '/v', path: 'a.md'}));
    )");
    // No call names the uploads that arrived; the host is told to drop them, and the next call goes.
    json messages = sent();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], json::parse(R"({"t":"release","a":"id1,id3","k":"5ec2e7"})"));
    EXPECT_EQ(messages[2]["n"], "vault_read");
    EXPECT_EQ(
        results(),
        json::parse(R"([{"error":"the bytes of the call are more than the 512 MiB the program may hold at once"}])"));

    // When every upload failed there is nothing to release.
    run(R"(
      answer('invoke', '1');
      fetchAnswers.push({ok: false, status: 403}, {ok: false, status: 431});
      keep(norvelHost.invoke('save_file', {a: big}));
      keep(norvelHost.invoke('save_file', {a: big}));
    )");
    // With no successful upload, no release message is sent. Status 403 and status 431 each give
    // their own rejection text. results()[1] is vault_read's answer above.
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(results()[2], json::parse(R"({"error":"the host refused the bytes of the call"})"));
    EXPECT_EQ(results()[3],
              json::parse(R"({"error":"the name of a byte list argument of the call is more than 4096 bytes long"})"));
}

// A list is uploaded only when every element is an integer from 0 to 255 and the list is long
// enough. Each of the seven lists ends with one bad element, [1, 2, 3] is too short, and a call
// named window.x sends even a valid 5000-byte list as text. That makes one poll plus nine invokes,
// and no fetch at all.
TEST_F(BridgeScript, ListsThatAreNotAllBytesOrShortGoAsText) {
    run(R"(
      var lists = [[256], [-1], [1.5], ["1"], [[1]], [null], [NaN]].map(function (bad) {
        var l = []; for (var i = 0; i < 5000; i++) l.push(i % 256);
        return l.concat(bad);
      });
      lists.forEach(function (l) { keep(norvelHost.invoke('save_file', {path: '/x', bytes: l})); });
      keep(norvelHost.invoke('save_file', {path: '/x', bytes: [1, 2, 3]}));
      keep(norvelHost.invoke('window.x', {bytes: lists[0].slice(0, 5000)}));
    )");
    EXPECT_EQ(run("fetched.length"), 0);
    json messages = sent();
    ASSERT_EQ(messages.size(), 10u);
    for (std::size_t i = 1; i < messages.size(); ++i) EXPECT_EQ(messages[i]["t"], "invoke") << i;
    // Compared inside the script, because values such as NaN must be written exactly as
    // JSON.stringify writes them.
    EXPECT_EQ(run("sent[1].a === JSON.stringify({path: '/x', bytes: lists[0]})"), true);
    EXPECT_EQ(messages[8]["a"], R"({"path":"/x","bytes":[1,2,3]})");
}

// Two handlers for vault:changed share a single listen message. A poll reply is a JSON array of
// [name, payload] pairs. Every handler of a name receives an object holding the event name and the
// payload, and the pair named "other" reaches no one. Each answered poll sends the next poll.
TEST_F(BridgeScript, EventsOfABatchReachEveryHandlerOfTheirName) {
    run(R"(
      var got = [];
      var unlistenA;
      norvelHost.listen('vault:changed', function (e) { got.push(['a', e]); }).then(function (u) { unlistenA = u; });
      norvelHost.listen('vault:changed', function (e) { got.push(['b', e.payload]); });
      norvelHost.listen('norvel4:menu', function (e) { got.push(['m', e.payload]); });
    )");
    json messages = sent();
    ASSERT_EQ(messages.size(), 3u);  // one subscription per event name
    EXPECT_EQ(messages[1], json::parse(R"({"t":"listen","e":"vault:changed","k":"5ec2e7"})"));
    EXPECT_EQ(messages[2]["e"], "norvel4:menu");
    run("answer('listen', 'null'); answer('listen', 'null')");

    run(R"(answer('poll', '[["vault:changed",{"vault":"/v"}],["other",1],["norvel4:menu","save"]]'))");
    EXPECT_EQ(run("got"), json::parse(R"([["a",{"event":"vault:changed","payload":{"vault":"/v"}}],
                                          ["b",{"vault":"/v"}],["m","save"]])"));
    EXPECT_EQ(last_sent()["t"], "poll");  // the next poll is parked again

    // A wake-up number only asks for another poll.
    run("answer('poll', 0)");
    EXPECT_EQ(last_sent()["t"], "poll");
    EXPECT_EQ(run("pending.filter(function (p) { return p.m.t === 'poll'; }).length"), 1);

    // Removing handler a sends no unlisten, because handler b still listens.
    run("unlistenA()");
    EXPECT_NE(last_sent()["t"], "unlisten");  // handler b still listens
}

// The poll, the listen and a single unlisten make three messages. The second u() sends nothing.
TEST_F(BridgeScript, TheLastUnlistenEndsTheSubscription) {
    run("var u; norvelHost.listen('x', function () {}).then(function (f) { u = f; }); answer('listen', 'null');");
    run("u(); u();");
    EXPECT_EQ(last_sent(), json::parse(R"({"t":"unlisten","e":"x","k":"5ec2e7"})"));
    EXPECT_EQ(sent().size(), 3u);
}

// An error reply to listen rejects the listen promise with the error string.
TEST_F(BridgeScript, ARefusedSubscriptionRejectsItsListeners) {
    run("keep(norvelHost.listen('x', function () {})); answer('listen', 'e\"Command listen not allowed by ACL\"');");
    EXPECT_EQ(results(), json::parse(R"([{"error":"Command listen not allowed by ACL"}])"));
}

// The payload is sent as JSON text, and an emit without a payload sends "null".
TEST_F(BridgeScript, PageEventsTravelAsJsonText) {
    run("keep(norvelHost.emit('norvel4:open-claimed', {path: '/a.md'})); keep(norvelHost.emit('ping'))");
    json messages = sent();
    EXPECT_EQ(messages[1],
              json::parse(R"({"t":"emit","e":"norvel4:open-claimed","p":"{\"path\":\"/a.md\"}","k":"5ec2e7"})"));
    EXPECT_EQ(messages[2]["p"], "null");
}

// A non-string name, arguments that cannot be stringified because they refer to themselves, an
// empty event name and a handler that is not a function each reject with a string error. None of
// them sends a message, so only the poll is in sent.
TEST_F(BridgeScript, BadArgumentsAreRefusedWithoutAMessage) {
    run("keep(norvelHost.invoke(42)); var loop = {}; loop.self = loop; keep(norvelHost.invoke('a', loop));");
    run("keep(norvelHost.listen('', function () {})); keep(norvelHost.listen('x', 'not a function'))");
    json r = results();
    ASSERT_EQ(r.size(), 4u);
    for (const auto& each : r) EXPECT_TRUE(each.contains("error") && each["error"].is_string()) << each;
    EXPECT_EQ(sent().size(), 1u);
}

// With a key length of 6, the first character is the kind, up to six following characters before
// the line feed are the key, the rest of that line is the text, and everything after the first
// line feed is the name. An empty message, a message without a line feed, an unknown kind letter,
// or a line feed with no kind letter in front gives nullopt. The explicit length of 16 keeps the
// NUL byte inside the name.
TEST(BridgeProtocol, MessagesSplitAtTheFirstLineFeed) {
    struct Case {
        std::string message;
        std::optional<std::tuple<MessageKind, std::string, std::string, std::string>> parts;  // kind key text name
    };
    const Case cases[] = {
        {"i5ec2e7{\"a\":1}\nvault_read", {{MessageKind::invoke, "5ec2e7", "{\"a\":1}", "vault_read"}}},
        {"i5ec2e7{}\nname\nwith\nbreaks", {{MessageKind::invoke, "5ec2e7", "{}", "name\nwith\nbreaks"}}},
        {std::string("i5ec2e7{}\nnul\0in", 16), {{MessageKind::invoke, "5ec2e7", "{}", std::string("nul\0in", 6)}}},
        {"t5ec2e717\n", {{MessageKind::take, "5ec2e7", "17", ""}}},
        {"p5ec2e7\n", {{MessageKind::poll, "5ec2e7", "", ""}}},
        {"l5ec2e7\nvault:changed", {{MessageKind::listen, "5ec2e7", "", "vault:changed"}}},
        {"u5ec2e7\nx", {{MessageKind::unlisten, "5ec2e7", "", "x"}}},
        {"m5ec2e7null\nping", {{MessageKind::emit, "5ec2e7", "null", "ping"}}},
        {"y5ec2e7a1,b2;{}\nsave_file", {{MessageKind::invoke_uploaded, "5ec2e7", "a1,b2;{}", "save_file"}}},
        {"r5ec2e7a1,b2\n", {{MessageKind::release, "5ec2e7", "a1,b2", ""}}},
        // A short or missing key is all there is before the line feed: it cannot match.
        {"i{}\nfixture_main_window", {{MessageKind::invoke, "{}", "", "fixture_main_window"}}},
        {"i\nx", {{MessageKind::invoke, "", "", "x"}}},
        {"", std::nullopt},
        {"i5ec2e7{}", std::nullopt},
        {"x5ec2e7{}\nname", std::nullopt},
        {"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_message(c.message, 6);
        ASSERT_EQ(parsed.has_value(), c.parts.has_value()) << json(c.message);
        if (!parsed) continue;
        auto [kind, key, text, name] = *c.parts;
        EXPECT_EQ(parsed->kind, kind) << json(c.message);
        EXPECT_EQ(parsed->key, key) << json(c.message);
        EXPECT_EQ(parsed->text, text) << json(c.message);
        EXPECT_EQ(parsed->name, name) << json(c.message);
    }
    // kind_name reports invoke_uploaded as "invoke". byte_list_reply puts an a in front of the hex
    // text.
    EXPECT_EQ(kind_name(MessageKind::listen), "listen");
    EXPECT_EQ(kind_name(MessageKind::invoke_uploaded), "invoke");
    EXPECT_EQ(kind_name(MessageKind::release), "release");
    EXPECT_EQ(byte_list_reply("00ff"), "a00ff");
}

// take returns the batch as one JSON array and empties the batch; taken while empty, it gives
// "[]". Event names are JSON-escaped and payloads are inserted as given. error_reply puts an e in
// front of the message written as a JSON string.
TEST(BridgeProtocol, EventBatchesAreOneJsonArray) {
    EventBatch batch;
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.take(), "[]");
    batch.add("vault:changed", R"({"vault":"/v"})");
    batch.add("say \"hi\"", "1");
    EXPECT_FALSE(batch.empty());
    EXPECT_EQ(batch.take(), R"([["vault:changed",{"vault":"/v"}],["say \"hi\"",1]])");
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(error_reply("bad \"path\"\n"), "e\"bad \\\"path\\\"\\n\"");
}
