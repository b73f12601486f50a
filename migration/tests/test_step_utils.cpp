// Record order of the metadata document pack and the sorted, duplicate-free text lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "migration/shared/MigrationStepUtils.h"

using tq::migration::shared::DocumentEntry;
using tq::migration::shared::sortDocumentEntries;
using tq::migration::shared::sortUniqueStrings;

namespace {

// The parameters after the id stand in the order in which the sort compares them: kind, chunk,
// offset.
DocumentEntry entry(const std::string& id, uint8_t kind, uint32_t chunk, uint32_t offset) {
    DocumentEntry e;
    e.id = id;
    e.kind = kind;
    e.chunk = chunk;
    e.offset = offset;
    return e;
}

// Reduces the entries to their ids, so that a wrong order shows up as a short readable list.
std::vector<std::string> ids(const std::list<DocumentEntry>& entries) {
    std::vector<std::string> out;
    for (const DocumentEntry& e : entries) out.push_back(e.id);
    return out;
}

TEST(SortDocumentEntries, GroupsByKindInReadingOrder) {
    struct Case {
        const char* name;
        std::list<DocumentEntry> in;
        std::vector<std::string> out;
    };
    // In "across chunks", c comes first through its kind 1 although it lies in chunk 1. Then a
    // (500) and d (900) follow from chunk 0, and b comes last despite its offset 0.
    const Case cases[] = {
        {"empty", {}, {}},
        {"single", {entry("a", 3, 0, 0)}, {"a"}},
        {"6 3 3 1",
         {entry("i", 6, 0, 0), entry("p1", 3, 0, 10), entry("p2", 3, 0, 20), entry("d", 1, 0, 30)},
         {"d", "p1", "p2", "i"}},
        // A later chunk restarts the offset: chunk decides before offset.
        {"across chunks",
         {entry("a", 3, 0, 500), entry("b", 3, 1, 0), entry("c", 1, 1, 7), entry("d", 3, 0, 900)},
         {"c", "a", "d", "b"}},
        // Equal in all three keys: kept in list order.
        {"ties", {entry("x", 2, 0, 0), entry("y", 2, 0, 0), entry("z", 1, 0, 0)}, {"z", "x", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sort works in place and the cases are const, so each run sorts a copy.
        std::list<DocumentEntry> list = c.in;
        std::vector<const DocumentEntry*> nodes;
        // The node addresses are taken before the sort. Relinking keeps them valid, whereas
        // entries rebuilt in new nodes would have addresses that are not in this list.
        for (const DocumentEntry& e : list) nodes.push_back(&e);
        sortDocumentEntries(list);
        EXPECT_EQ(ids(list), c.out);
        for (const DocumentEntry& e : list) {
            EXPECT_NE(std::find(nodes.begin(), nodes.end(), &e), nodes.end()) << "nodes relinked, not copied";
        }
    }
}

TEST(SortUniqueStrings, SortsAndDropsRepeats) {
    struct Case {
        const char* name;
        std::vector<std::string> in;
        // Passed on as the caller's claim that the values are already in order; they are then not
        // sorted, even if the claim is wrong.
        bool sorted;
        std::vector<std::string> out;
        // Expected return value: true when a repeat was dropped. Reordering alone does not count,
        // as "case differs" shows.
        bool removed;
    };
    const Case cases[] = {
        {"b a b", {"b", "a", "b"}, false, {"a", "b"}, true},
        {"a b", {"a", "b"}, false, {"a", "b"}, false},
        {"empty", {}, false, {}, false},
        {"case differs", {"Tag", "tag", "TAG"}, false, {"TAG", "Tag", "tag"}, false},
        {"prefix first", {"ab", "a", "a", "abc", "ab"}, false, {"a", "ab", "abc"}, true},
        // Bytewise: a byte above 0x7F sorts after ASCII.
        {"bytes", {"\xC3\xA9", "z", "e"}, false, {"e", "z", "\xC3\xA9"}, false},
        // Already sorted: only neighbours are compared.
        {"trusted order", {"b", "b", "a", "a"}, true, {"b", "a"}, true},
        {"trusted, unsorted, unique", {"b", "a"}, true, {"b", "a"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> values = c.in;
        // The call changes values, so it has to come before the comparison of the contents.
        EXPECT_EQ(sortUniqueStrings(values, c.sorted), c.removed);
        EXPECT_EQ(values, c.out);
    }
}

}  // namespace
