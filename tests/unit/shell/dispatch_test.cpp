/*
 * Unit tests for command lookup, argument reading and window opening in the shell, each driven
 * through FakeApp and the invoke helpers, which report whether a name reached a command and
 * whether it was answered. CommandIndex is checked on exact-name lookup and on refusing
 * duplicates, including over the program's own command groups. host::Args is checked on the exact
 * error text of each getter and on lists that arrive as bytes. The main and capture windows are
 * checked on their labels, the shared label counter and their specs; the label test resets that
 * counter first because other tests also move it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "shell/dispatch.hpp"
#include "shell/windows.hpp"
#include "tests/support/call_helpers.hpp"
#include "tests/support/main_window_counter.hpp"

using namespace norvel;
using norvel::test::FakeApp;
using norvel::test::invoke;

// Lookup is exact: names that differ from a real command by case, a trailing space or a missing
// last letter, the empty name and names of unrelated length are neither dispatched nor answered,
// while the exact name still is.
TEST(Dispatch, NamesMatchOnlyExactly) {
    FakeApp app;
    for (std::string name : {"Open_quick_note", "open_quick_note ", "open_quick_not", "", "vault_lis",
                             "xxxxxxxxxxxxxxxxxxxxx", "a_name_of_twenty_four_b"}) {
        auto r = invoke(app, name);
        EXPECT_FALSE(r.dispatched) << name;
        EXPECT_FALSE(r.answered) << name;
    }
    EXPECT_TRUE(invoke(app, "open_quick_note").dispatched);
}

namespace {
// Handler for every table entry below; the index tests only look entries up, so what it answers
// does not matter.
host::Answer answers_null(host::Call&) { return host::Answer::null(); }
}  // namespace

// Names of 1, 2, 8, 24 and 64 characters spread over two groups must each be found, and find must
// return the address of the table entry itself, not an equal copy.
TEST(CommandIndex, FindsNamesOfAnyLengthExactly) {
    const std::string long_name(64, 'n');
    const host::Command first[] = {
        {"a", host::Runs::sync, answers_null},
        {"go", host::Runs::sync, answers_null},
        {"eight_ch", host::Runs::sync, answers_null},
        {"a_name_of_twenty_four_ch", host::Runs::async, answers_null},
    };
    const host::Command second[] = {{long_name, host::Runs::sync, answers_null},
                                    {"gp", host::Runs::sync, answers_null}};
    // build takes a list of groups; each span views one of the arrays above, so found pointers can
    // be compared with &first[i] and &second[i].
    const std::span<const host::Command> groups[] = {first, second};
    auto index = shell::CommandIndex::build(groups);
    ASSERT_TRUE(index) << index.error();
    for (const auto* c : {&first[0], &first[1], &first[2], &first[3], &second[0], &second[1]})
        EXPECT_EQ(index->find(c->name), c) << c->name;
    // Near misses of the stored names: empty, a case change, a one-letter prefix of "go", a
    // trailing space, a changed last letter ("gq" beside "go" and "gp"), the 24-character name cut
    // to 23, the 64-character name grown to 65 or cut to 63, and a 200-character name.
    const std::vector<std::string> unknown = {"",
                                              "A",
                                              "g",
                                              "go ",
                                              "gq",
                                              "eight_cH",
                                              "a_name_of_twenty_four_c",
                                              long_name + "n",
                                              long_name.substr(1),
                                              std::string(200, 'x')};
    for (const auto& name : unknown) EXPECT_EQ(index->find(name), nullptr) << name;
}

// Duplicates are refused across groups and inside one group; the two "x" entries differ in how
// they run, so only the name counts, and the error names the repeated command.
TEST(CommandIndex, RefusesANameRegisteredTwice) {
    const host::Command one[] = {{"vault_list", host::Runs::async, answers_null},
                                 {"x", host::Runs::sync, answers_null}};
    const host::Command same_group[] = {{"x", host::Runs::sync, answers_null}, {"x", host::Runs::async, answers_null}};
    // The second group is a one-element view of the first array, so "vault_list" appears in both
    // groups.
    const std::span<const host::Command> across[] = {one, std::span(one).first(1)};
    const std::span<const host::Command> within[] = {same_group};
    auto a = shell::CommandIndex::build(across);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "command `vault_list` is registered twice");
    auto w = shell::CommandIndex::build(within);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "command `x` is registered twice");
}

// Commands are added by several subsystems; none may take another's name.
TEST(CommandIndex, TheProgramsTableHasNoNameTwice) {
    // Builds the index from the program's real command groups, so a clash between subsystems fails
    // here with the duplicate's name.
    auto index = shell::CommandIndex::build(shell::command_groups());
    EXPECT_TRUE(index) << index.error();
}

// focus_window_now reads no argument, so even a raw byte body is accepted; it unminimizes, shows
// and focuses the calling window, here "main-2", in that order and answers null.
TEST(Dispatch, CommandWithoutArgumentsTakesAnyPayload) {
    FakeApp app;
    auto r = test::invoke_bytes(app, "focus_window_now", {1, 2, 3}, "main-2");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.answer.text, "null");
    EXPECT_EQ(app.window_ops, (std::vector<std::string>{"unminimize:main-2", "show:main-2", "focus:main-2"}));
}

namespace {
// One row of the Args table: the payload fed to args_probe and the exact answer expected.
struct ArgCase {
    const char* name;
    nlohmann::json payload;
    const char* expected;  // the whole error text, or "" for success
};

// Reads five keys in a fixed order: text, opt, expectedMtime, paths, bytes. The table expects the
// error of the first key in this order that fails, so "negative mtime", which has no paths or
// bytes, still reports expectedMtime. On success it adds the lengths read plus one per optional
// value present: "all good" gives 1 + 1 + 2 = 4.
host::Answer args_probe(host::Call& call) {
    host::Args args(call);
    NORVEL_ARG(text, args.string("text"));
    NORVEL_ARG(opt, args.optional_string("opt"));
    NORVEL_ARG(mtime, args.optional_u64("expectedMtime"));
    NORVEL_ARG(list, args.strings("paths"));
    NORVEL_ARG(bytes, args.bytes("bytes"));
    return host::Answer::json(
        std::to_string(text.size() + list.size() + bytes.size() + (opt ? 1 : 0) + (mtime ? 1 : 0)));
}
}  // namespace

TEST(Args, ErrorTextsAndKinds) {
    // Covers an unknown extra key being ignored, null accepted only for optional keys, u64
    // refusing negatives and fractions, u8 refusing 256, and a string where a list is wanted;
    // every error starts with the key and command, then the reason.
    const ArgCase cases[] = {
        {"all good", {{"text", "a"}, {"paths", {"x"}}, {"bytes", {0, 255}}, {"extra", 1}}, ""},
        {"missing",
         {{"paths", {"x"}}},
         "invalid args `text` for command `probe`: command probe missing required key text"},
        {"null for required",
         {{"text", nullptr}},
         "invalid args `text` for command `probe`: invalid type: null, expected a string"},
        {"number for string",
         {{"text", 5}},
         "invalid args `text` for command `probe`: invalid type: integer `5`, expected a string"},
        {"optional null",
         {{"text", "a"},
          {"opt", nullptr},
          {"expectedMtime", nullptr},
          {"paths", nlohmann::json::array()},
          {"bytes", nlohmann::json::array()}},
         ""},
        {"negative mtime",
         {{"text", "a"}, {"expectedMtime", -1}},
         "invalid args `expectedMtime` for command `probe`: invalid value: integer `-1`, expected u64"},
        {"fraction mtime",
         {{"text", "a"}, {"expectedMtime", 1.5}},
         "invalid args `expectedMtime` for command `probe`: invalid type: floating point `1.5`, expected u64"},
        {"byte too large",
         {{"text", "a"}, {"paths", nlohmann::json::array()}, {"bytes", {1, 256}}},
         "invalid args `bytes` for command `probe`: invalid value: integer `256`, expected u8"},
        {"not a list",
         {{"text", "a"}, {"paths", "x"}},
         "invalid args `paths` for command `probe`: invalid type: string \"x\", expected a sequence"},
    };
    FakeApp app;
    for (const auto& c : cases) {
        std::future<host::Answer> future;
        host::Call call = test::make_call(app, "probe", host::Payload{c.payload}, "main", future);
        host::Answer a = args_probe(call);
        // An empty expected text, whose first character is the terminator, marks a case that must
        // succeed.
        if (*c.expected == 0) {
            EXPECT_EQ(a.kind, host::Answer::Kind::json) << c.name << ": " << a.text;
        } else {
            EXPECT_EQ(a.kind, host::Answer::Kind::error) << c.name;
            EXPECT_EQ(a.text, c.expected) << c.name;
        }
    }
}

// A list the page sent apart as bytes arrives as a binary value: every getter reads it as it
// reads the same list as a JSON array of numbers, its errors included.
TEST(Args, AListSentAsBytesReadsLikeItsArrayOfNumbers) {
    FakeApp app;
    const host::Bytes list = {7, 0, 255};
    // Puts value under the only key "v" of a fresh call and returns what the given getter makes of
    // it; each use builds its own call and future.
    auto answer_for = [&](nlohmann::json value, auto read) {
        std::future<host::Answer> future;
        host::Call call = test::make_call(app, "probe", host::Payload{nlohmann::json{{"v", std::move(value)}}}, "main",
                                          future);
        host::Args args(call);
        return read(args);
    };
    // Turns any getter result into "ok" or its error text so outcomes of different types compare
    // as strings.
    auto text_of = [](auto outcome) { return outcome ? std::string("ok") : outcome.error(); };
    const nlohmann::json as_array = list;
    // The same three bytes 7, 0, 255 as a JSON array of numbers and as a binary value.
    const nlohmann::json as_binary = nlohmann::json::binary(list);
    auto bytes = [&](host::Args& a) {
        auto b = a.bytes("v");
        // Copies the bytes with an explicit length so the zero byte survives; an error becomes its
        // text.
        return b ? std::string(b->data(), b->data() + b->size()) : b.error();
    };
    EXPECT_EQ(answer_for(as_binary, bytes), answer_for(as_array, bytes));
    // Length 3 is given because the middle byte is zero.
    EXPECT_EQ(answer_for(as_binary, bytes), std::string("\x07\x00\xff", 3));
    auto string = [&](host::Args& a) { return text_of(a.string("v")); };
    auto optional_string = [&](host::Args& a) { return text_of(a.optional_string("v")); };
    auto strings = [&](host::Args& a) { return text_of(a.strings("v")); };
    auto optional_u64 = [&](host::Args& a) { return text_of(a.optional_u64("v")); };
    // Each non-bytes getter must refuse a byte list, never "ok", and give the same error text for
    // the binary value as for the array.
    for (const auto& read :
         std::vector<std::function<std::string(host::Args&)>>{string, optional_string, strings, optional_u64}) {
        std::string expected = answer_for(as_array, read);
        EXPECT_NE(expected, "ok");
        EXPECT_EQ(answer_for(as_binary, read), expected);
    }
    // An empty binary value reads as an empty list of strings, as an empty array does.
    EXPECT_EQ(answer_for(nlohmann::json::binary({}), strings), "ok");
}

// When the whole payload is bytes rather than a JSON object, the first key args_probe reads, text,
// fails with a text naming the command and the key.
TEST(Args, BytesPayloadIsAnErrorForTheFirstKey) {
    FakeApp app;
    std::future<host::Answer> future;
    host::Call call = test::make_call(app, "probe", host::Payload{host::Bytes{1}}, "main", future);
    host::Answer a = args_probe(call);
    EXPECT_EQ(a.text,
              "invalid args `text` for command `probe`: command probe expected a value for key text but the IPC "
              "call used a bytes payload");
}

// The plain label "main" is used whenever no window has it; otherwise the counter goes up and
// gives main-1, main-2 and so on. Closing main and main-1 lets "main" be made again without
// touching the counter, and the next numbered label is main-3, so a closed numbered label is not
// reused.
TEST(Windows, MainWindowLabelsAndCounter) {
    FakeApp app;
    test::reset_main_window_counter();
    ASSERT_TRUE(shell::open_main_window(app));  // no "main" yet: it is made again
    ASSERT_TRUE(shell::open_main_window(app));
    ASSERT_TRUE(shell::open_main_window(app));
    EXPECT_EQ(app.built, (std::vector<std::string>{"main", "main-1", "main-2"}));
    app.close_window("main");
    app.close_window("main-1");
    ASSERT_TRUE(shell::open_main_window(app));  // "main" again, the counter untouched
    ASSERT_TRUE(shell::open_main_window(app));  // never main-1 again
    EXPECT_EQ(app.built.back(), "main-3");
    EXPECT_EQ(app.built[3], "main");
    // A numbered main window is built with the main page, title and sizes.
    const auto& spec = app.windows.at("main-3");
    EXPECT_EQ(spec.page, "index.html");
    EXPECT_EQ(spec.title, "Norvel");
    EXPECT_EQ(spec.inner_size->width, 1100);
    EXPECT_EQ(spec.min_inner_size->height, 480);
}

// The capture window is built on the first call and only shown after that: a focus right after the
// build, then show and focus on the second call.
TEST(Windows, CaptureWindowIsBuiltOnceThenShown) {
    FakeApp app;
    ASSERT_TRUE(invoke(app, "open_quick_note").ok());
    ASSERT_TRUE(invoke(app, "open_quick_note").ok());
    EXPECT_EQ(app.built, (std::vector<std::string>{"capture"}));
    EXPECT_EQ(app.window_ops, (std::vector<std::string>{"focus:capture", "show:capture", "focus:capture"}));
    // Fixed 420 by 270, with no frame, resizing, taskbar or pager entry, centred and kept on top.
    const auto& spec = app.windows.at("capture");
    EXPECT_FALSE(spec.resizable);
    EXPECT_FALSE(spec.decorations);
    EXPECT_TRUE(spec.always_on_top && spec.skip_taskbar && spec.skip_pager && spec.centred);
    EXPECT_EQ(spec.inner_size->width, 420);
    EXPECT_EQ(spec.inner_size->height, 270);
}

// When no window can be built the command answers with this fixed error text.
TEST(Windows, OpenQuickNoteFailureText) {
    FakeApp app;
    app.fail_builds = true;
    auto r = invoke(app, "open_quick_note");
    EXPECT_EQ(r.answer.kind, host::Answer::Kind::error);
    EXPECT_EQ(r.answer.text, "Could not open quick note");
}
