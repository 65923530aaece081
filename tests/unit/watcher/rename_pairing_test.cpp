/*
 * Tests rename detection between two VaultSnapshots. detect_renames pairs removed paths with added
 * ones using reported pairs first, then file identity, then size and content hash. It drops
 * content matches that are ambiguous and returns pairs sorted by source. pair_renames gives the
 * raw candidates of a single pass.
 */
#include <gtest/gtest.h>

#include "watcher/rename_pairing.hpp"

using namespace norvel::watcher;

namespace norvel::watcher {
// Lets gtest print RenamePair values in failure messages; it sits in the type's namespace so
// argument-dependent lookup finds it.
void PrintTo(const RenamePair& p, std::ostream* os) { *os << p.from << " -> " << p.to; }
}  // namespace norvel::watcher

namespace {

// The device is always 1, so the inode alone sets identity, and every hash byte equals content, so
// equal content arguments mean equal hashes.
FileFingerprint file(std::uint64_t inode, std::uint64_t size, std::uint8_t content) {
    FileFingerprint f;
    f.identity = {1, inode};
    f.size = size;
    f.sha256.fill(content);
    return f;
}

struct Case {
    const char* name;
    VaultSnapshot before, after;
    // These pairs are handed to detect_renames as already known, before any pass runs.
    std::vector<RenamePair> reported;
    std::vector<RenamePair> expected;
};

}  // namespace

TEST(RenamePairing, Passes) {
    // In the reported-pair case a takes c, which leaves b (inode 11) and d (inode 10) with no free
    // identity match, so b and d pair by their equal size 5 and hash byte 2.
    const Case cases[] = {
        {"same inode", {{"a.md", file(10, 5, 1)}}, {{"b.md", file(10, 9, 2)}}, {}, {{"a.md", "b.md"}}},
        {"same content, new inode", {{"a.md", file(10, 5, 1)}}, {{"b.md", file(11, 5, 1)}}, {}, {{"a.md", "b.md"}}},
        {"same hash but other size", {{"a.md", file(10, 5, 1)}}, {{"b.md", file(11, 6, 1)}}, {}, {}},
        {"empty files never pair by content", {{"a.md", file(10, 0, 0)}}, {{"b.md", file(11, 0, 0)}}, {}, {}},
        {"an empty file keeps its inode",
         {{"a.md", file(10, 0, 0)}},
         {{"b.md", file(10, 0, 0)}},
         {},
         {{"a.md", "b.md"}}},
        {"two equal contents are ambiguous",
         {{"a.md", file(10, 5, 1)}, {"b.md", file(11, 5, 1)}},
         {{"c.md", file(12, 5, 1)}, {"d.md", file(13, 5, 1)}},
         {},
         {}},
        {"one removed, two equal added: ambiguous",
         {{"a.md", file(10, 5, 1)}},
         {{"c.md", file(12, 5, 1)}, {"d.md", file(13, 5, 1)}},
         {},
         {}},
        {"identity pass takes its pair before content is looked at",
         {{"a.md", file(10, 5, 1)}, {"b.md", file(11, 5, 1)}},
         {{"c.md", file(10, 5, 1)}, {"d.md", file(13, 5, 1)}},
         {},
         {{"a.md", "c.md"}, {"b.md", "d.md"}}},
        {"a reported pair wins over identity",
         {{"a.md", file(10, 5, 1)}, {"b.md", file(11, 5, 2)}},
         {{"c.md", file(11, 5, 2)}, {"d.md", file(10, 5, 2)}},
         {{"a.md", "c.md"}},
         {{"a.md", "c.md"}, {"b.md", "d.md"}}},
        {"a reported pair whose ends are not removed and added is dropped",
         {{"a.md", file(10, 5, 1)}, {"kept.md", file(20, 5, 7)}},
         {{"b.md", file(30, 5, 8)}, {"kept.md", file(20, 5, 7)}},
         {{"a.md", "kept.md"}, {"gone.md", "b.md"}},
         {}},
        {"a reported end is used once",
         {{"a.md", file(10, 5, 1)}},
         {{"b.md", file(11, 5, 2)}, {"c.md", file(12, 5, 3)}},
         {{"a.md", "b.md"}, {"a.md", "c.md"}},
         {{"a.md", "b.md"}}},
        {"sorted by from",
         {{"z.md", file(1, 5, 1)}, {"m.md", file(2, 5, 2)}, {"B.md", file(3, 5, 3)}},
         {{"a.md", file(1, 5, 1)}, {"b.md", file(2, 5, 2)}, {"c.md", file(4, 5, 3)}},
         {},
         {{"B.md", "c.md"}, {"m.md", "b.md"}, {"z.md", "a.md"}}},
    };
    for (const auto& c : cases) {
        // detect_renames fills touched; the loops below check that it equals the set of paths
        // found in exactly one snapshot.
        std::set<std::string> touched;
        EXPECT_EQ(detect_renames(c.before, c.after, c.reported, touched), c.expected) << c.name;
        // Every path present in only one of the two snapshots is touched, paired or not.
        for (const auto& [p, _] : c.before) EXPECT_EQ(touched.contains(p), !c.after.contains(p)) << c.name << " " << p;
        for (const auto& [p, _] : c.after) EXPECT_EQ(touched.contains(p), !c.before.contains(p)) << c.name << " " << p;
    }
}

TEST(RenamePairing, CandidatesIncludeAmbiguousOnes) {
    VaultSnapshot before{{"a", file(1, 5, 1)}, {"b", file(2, 5, 1)}};
    VaultSnapshot after{{"c", file(3, 5, 1)}, {"d", file(4, 5, 9)}};
    // Both a and b share c's size and hash, so the content pass lists both pairs, even though
    // detect_renames drops them as ambiguous; the sort removes any reliance on their order.
    auto pairs = pair_renames({"a", "b"}, {"c", "d"}, before, after, PairingPass::content);
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "c"}, {"b", "c"}}));
    EXPECT_TRUE(pair_renames({"a", "b"}, {"c", "d"}, before, after, PairingPass::identity).empty());
}
