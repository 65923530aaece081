/*
 * Checks that JsonRecord appends one JSON object to a caller's string through chained calls, with
 * close() ending it, and that append_json_strings appends a bare array; neither clears text
 * already there.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/json_record.hpp"

using namespace norvel::platform;

TEST(JsonRecord, WritesPairsInOrderWithCommasAndEscapedValues) {
    std::string out;
    std::vector<std::string> none;
    JsonRecord(out)
        .string("s", "a\"b\\\n\x01\xff")
        .number("n", 18446744073709551615u)
        .boolean("t", true)
        .boolean("f", false)
        .null("z")
        .strings("empty", none)
        .array("items", std::vector<int>{1, 2},
               [](std::string& o, int i) { JsonRecord(o).number("i", static_cast<std::uint64_t>(i)).close(); })
        .close();
    EXPECT_EQ(out,
              "{\"s\":\"a\\\"b\\\\\\n\\u0001\xEF\xBF\xBD\",\"n\":18446744073709551615,\"t\":true,\"f\":false,"
              "\"z\":null,\"empty\":[],\"items\":[{\"i\":1},{\"i\":2}]}");
}

TEST(JsonRecord, EmptyRecordAndArraysAppendToWhatIsThere) {
    std::string out = "x";
    JsonRecord(out).close();
    append_json_strings(out, std::vector<std::string>{"a", ""});
    append_json_strings(out, std::vector<std::string>{});
    EXPECT_EQ(out, "x{}[\"a\",\"\"][]");
}
