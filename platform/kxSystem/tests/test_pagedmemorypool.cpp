#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kxSystem/kxPagedMemoryPool.h"

namespace {

using kx::AsciiTableBuilder;
using kx::kxVariant;
using kx::PagedMemoryPool;
using Map = kxVariant::kxVariantMapImpl;

// Counts constructions and destructions.
struct Tracked {
    static inline int alive = 0;
    Tracked() : value(7) { ++alive; }
    explicit Tracked(int v) : value(v) { ++alive; }
    ~Tracked() { --alive; }
    int value;
};

const Map& sub(const Map& map, const std::string& key) { return *map.at(key).toMap(); }

TEST(PagedMemoryPool, PagesAreSizedRoundedAndFilledInOrder) {
    PagedMemoryPool<uint32_t> pool(8192, 4096);
    uint32_t* a = pool.allocate(10);
    uint32_t* b = pool.allocate(5);
    EXPECT_EQ(b, a + 10);  // same page, contiguous
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    EXPECT_EQ(pool.getPageCount(), 1u);
    // First page: 4096 / 4 = 1024 elements + the header, rounded to 8192 bytes.
    std::vector<uint64_t> sizes, capacities;
    pool.forEachPage([&](const auto& page) {
        sizes.push_back(page.size);
        capacities.push_back(page.capacity);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&page) % 4096, 0u);
    });
    EXPECT_EQ(sizes, std::vector<uint64_t>{8192});
    EXPECT_EQ(capacities, std::vector<uint64_t>{1024});

    // A request larger than the growth size gets a page of its own size.
    uint32_t* big = pool.allocate(5000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(pool.getPageCount(), 2u);
    // The remaining room of the first page still serves small requests.
    EXPECT_EQ(pool.allocate(1), a + 15);
    EXPECT_EQ(pool.allocate(0), nullptr);
    EXPECT_EQ(pool.getAllocationSizes().getCount(), 4u);
    EXPECT_EQ(pool.getAllocationSizes().getSum(), (10 + 5 + 5000 + 1) * 4);
}

TEST(PagedMemoryPool, FullPagesLeaveTheSearchAndReleaseLastUndoesOnlyTheLast) {
    PagedMemoryPool<uint64_t> pool(4096, 4096);
    // 4096 / 8 = 512 elements + 64 header bytes round up to 8192: capacity 512.
    uint64_t* first = pool.allocate(512);
    int fullPages = 0;
    pool.forEachPage([&](const auto& page) { fullPages += page.freeCount == 0 ? 1 : 0; });
    EXPECT_EQ(fullPages, 1);
    pool.releaseLast(first + 1);  // not the last allocation's start: nothing changes
    uint64_t* second = pool.allocate(3);
    EXPECT_EQ(pool.getPageCount(), 2u);
    pool.releaseLast(first);  // no longer the last allocation
    pool.releaseLast(second);
    EXPECT_EQ(pool.allocate(3), second);  // the given-back room is handed out again
    pool.releaseLast(nullptr);

    // Giving back the allocation that filled a page moves it back to the pages with room.
    PagedMemoryPool<uint64_t> other(4096, 4096);
    uint64_t* all = other.allocate(512);
    other.releaseLast(all);
    EXPECT_EQ(other.allocate(512), all);
}

TEST(PagedMemoryPool, RecordsAreConstructedAndDestroyed) {
    {
        PagedMemoryPool<Tracked> pool(4096, 4096);
        Tracked* run = pool.allocate(4);
        EXPECT_EQ(run[3].value, 7);
        Tracked* one = pool.newElement(42);
        EXPECT_EQ(one->value, 42);
        EXPECT_EQ(Tracked::alive, 5);
        pool.releaseLast(one);
        EXPECT_EQ(Tracked::alive, 4);
        pool.release(nullptr, nullptr, nullptr);
        EXPECT_EQ(Tracked::alive, 0);
        pool.allocate(2);
    }
    EXPECT_EQ(Tracked::alive, 0);  // the destructor releases
}

TEST(PagedMemoryPool, AbsorbMovesPagesWithoutCopying) {
    PagedMemoryPool<Tracked> target(4096, 4096);
    PagedMemoryPool<Tracked> giver(4096, 4096);
    Tracked* kept = target.newElement(1);
    Tracked* moved = giver.newElement(2);
    giver.allocate(200);
    target.absorb(giver);
    EXPECT_EQ(target.getPageCount(), 2u);
    EXPECT_EQ(giver.getPageCount(), 0u);
    EXPECT_EQ(giver.getAllocationSizes().getCount(), 0u);
    EXPECT_EQ(target.getAllocationSizes().getCount(), 3u);
    EXPECT_EQ(kept->value, 1);
    EXPECT_EQ(moved->value, 2);
    target.releaseLast(kept);  // absorb forgets the last allocations
    EXPECT_EQ(Tracked::alive, 202);
    int pages = 0;
    giver.forEachPage([&](const auto&) { ++pages; });
    EXPECT_EQ(pages, 0);
    // The emptied giver opens a first-size page again.
    giver.allocate(1);
    EXPECT_EQ(giver.getPageCount(), 1u);
    target.release(nullptr, nullptr, nullptr);
    giver.release(nullptr, nullptr, nullptr);
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(PagedMemoryPool, ReleaseReportsTableRowsAndStatistics) {
    AsciiTableBuilder table("GenerationCache");
    Map info;
    info["paged memory pool"] = kxVariant("not a map");

    PagedMemoryPool<uint32_t> used(4096, 4096);
    used.allocate(100);
    used.allocate(24);
    used.release("Used", &table, &info);

    PagedMemoryPool<uint32_t> never(4096, 4096);
    never.release("Never", &table, &info);

    // Released again: no page, but the allocation sizes are kept.
    used.release("Again", &table, &info);

    ASSERT_EQ(table.getRowCount(), 5u);
    const std::vector<std::vector<std::string>> expected = {
        {"", "Page", "", "Memory", "", "Alloc size", "", ""},
        {"allocator", "avg fill %", "count", "Σ allocated", "Σ used", "min", "avg", "max"},
        // 124 elements of 4 bytes on one 8192-byte page: fill 496 / 8192.
        {"Used", "6.1%", "1", "8kB", "496B", "96B", "248B", "400B"},
        {"Never", "0%", "0", "0B", "0B", "0B", "0B", "0B"},
        {"Again", "0%", "0", "0B", "0B", "96B", "248B", "400B"},
    };
    for (size_t r = 0; r < expected.size(); ++r) {
        const AsciiTableBuilder::Row& row = table.getRow(r);
        ASSERT_EQ(row.size(), expected[r].size()) << "row " << r;
        for (size_t c = 0; c < row.size(); ++c) {
            EXPECT_EQ(row[c].getText(), expected[r][c]) << "row " << r << " cell " << c;
        }
    }
    EXPECT_TRUE(table.getRow(0)[1].isFusedWithNext());
    EXPECT_TRUE(table.getRow(0)[5].isFusedWithNext());
    EXPECT_TRUE(table.getRow(0)[6].isFusedWithNext());
    EXPECT_FALSE(table.getRow(0)[7].isFusedWithNext());

    const Map& pools = sub(info, "paged memory pool");
    const Map& usedEntry = sub(pools, "Used");
    EXPECT_FLOAT_EQ(static_cast<float>(usedEntry.at("avg page fill (%)").toReal()), 496.0f / 8192.0f);
    EXPECT_EQ(usedEntry.at("page count"), kxVariant(int64_t(1)));
    EXPECT_EQ(usedEntry.at("allocated memory (B)"), kxVariant(int64_t(8192)));
    EXPECT_EQ(usedEntry.at("used memory (B)"), kxVariant(int64_t(496)));
    EXPECT_GT(usedEntry.at("free ts (ms)").toInteger(), 0);
    const Map& sizes = sub(usedEntry, "alloc size (B)");
    EXPECT_EQ(sizes.at("min"), kxVariant(int64_t(96)));
    EXPECT_EQ(sizes.at("max"), kxVariant(int64_t(400)));
    EXPECT_EQ(sizes.at("entry_count"), kxVariant(int64_t(2)));
    const auto& pages = *usedEntry.at("pages").toList();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].toMap()->at("size (B)"), kxVariant(int64_t(8192)));
    EXPECT_GT(pages[0].toMap()->at("alloc ts (ms)").toInteger(), 0);

    const Map& neverEntry = sub(pools, "Never");
    EXPECT_EQ(neverEntry.at("page count"), kxVariant(int64_t(0)));
    EXPECT_EQ(neverEntry.at("avg page fill (%)"), kxVariant(0.0));
    EXPECT_TRUE(neverEntry.at("pages").toList()->empty());
    EXPECT_TRUE(sub(neverEntry, "alloc size (B)").at("min").isNull());
}

TEST(PagedMemoryPool, ReportsNeedALabelAndATarget) {
    AsciiTableBuilder table;
    Map info;
    PagedMemoryPool<uint32_t> pool(4096, 4096);
    pool.allocate(3);
    pool.release(nullptr, &table, &info);
    pool.allocate(3);
    pool.release("Label", nullptr, nullptr);
    EXPECT_EQ(table.getRowCount(), 0u);
    EXPECT_TRUE(info.empty());
    int pages = 0;
    pool.forEachPage([&](const auto&) { ++pages; });
    EXPECT_EQ(pages, 0);

    // A second pool released into the same table adds only its data row; the same label in the same
    // map appends its pages.
    PagedMemoryPool<uint32_t> a(4096, 4096);
    a.allocate(1);
    a.release("Same", &table, &info);
    a.allocate(1);
    a.release("Same", &table, &info);
    EXPECT_EQ(table.getRowCount(), 4u);
    EXPECT_EQ(sub(sub(info, "paged memory pool"), "Same").at("pages").toList()->size(), 2u);
}

}  // namespace
