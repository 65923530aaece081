/*
 * Checks the exact JSON of a one-file vault listing; a listing failure becomes an "error: " string
 * so that it shows in the mismatch.
 */
#include <gtest/gtest.h>

#include "tests/support/call_helpers.hpp"
#include "tests/support/scratch_folder.hpp"
#include "vault/listing.hpp"

using namespace norvel;
using norvel::test::ScratchFolder;

namespace {

std::string list_json(const std::string& vault) {
    auto r = vault::list_vault_entries(vault);
    return r ? vault::listing_json(*r) : "error: " + r.error();
}

}  // namespace

TEST(Listing, SmokeJson) {
    ScratchFolder v;
    v.write("a.md", "hello");
    // A time of 1700000000 s and 123456789 ns comes out as modified 1700000000123 ms.
    v.set_mtime("a.md", 1700000000, 123456789);
    EXPECT_EQ(list_json(v.str()),
              "{\"files\":[{\"path\":\"a.md\",\"title\":\"a.md\",\"modified\":1700000000123,\"size\":5,"
              "\"ignored\":false}],\"unreadable\":[],\"caseSensitive\":null,\"rootReadable\":true}");
}
