#pragma once
// PagedMemoryPool<T>: records handed out from large 4096-aligned pages and never freed one by one;
// the pool gives all its memory back at once (release), optionally reporting how well its pages
// were used (one text-table row and one statistics-map entry per pool).
//
// Page layout: a header of eight 64-bit fields (PageHeader), then the elements. A page opened for a
// request of n elements holds max(page size / sizeof(T), n) elements and takes that many element
// bytes plus the header, rounded up to a multiple of 4096. The first page of a pool (also the first
// after a release) uses the first page size, later pages the growth page size. Elements handed out
// on a page are those from its first element up to its fill cursor.
//
// Construction of elements: allocate default-initialises its elements (class types run their
// default constructor, plain values stay uninitialised); newElement constructs one element from its
// arguments. Elements whose type has a destructor are destroyed at release and by releaseLast.
//
// Not thread-safe: one owner thread at a time (absorb across threads needs the owners' own lock).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxVariant.h"

namespace kx {

template <class T>
class PagedMemoryPool {
public:
    static constexpr uint64_t kPageAlignment = 4096;

    struct PageHeader {
        PageHeader* previous;  // links of the list that holds the page
        PageHeader* next;
        uint64_t capacity;     // elements the page holds
        uint64_t size;         // bytes of the whole block, header included
        uint64_t freeCount;    // elements not yet handed out
        int64_t creationTime;  // ms since the epoch
        T* fillCursor;         // next element to hand out
        T* firstElement;       // first element of the page
    };
    static_assert(sizeof(PageHeader) == 64, "eight 64-bit fields");
    static_assert(alignof(T) <= sizeof(PageHeader), "elements follow the header");

    // Sizes in bytes.
    PagedMemoryPool(uint64_t growthPageSize, uint64_t firstPageSize)
        : mGrowthPageSize(growthPageSize), mFirstPageSize(firstPageSize) {}
    PagedMemoryPool(const PagedMemoryPool&) = delete;
    PagedMemoryPool& operator=(const PagedMemoryPool&) = delete;
    ~PagedMemoryPool() { release(nullptr, nullptr, nullptr); }

    // Room for n contiguous default-initialised elements; null when n is 0. Throws std::bad_alloc
    // when the memory cannot be had.
    T* allocate(uint64_t n) {
        T* room = take(n);
        if (room != nullptr) {
            for (uint64_t i = 0; i < n; ++i) {
                ::new (static_cast<void*>(room + i)) T;
            }
        }
        return room;
    }

    // One element constructed from args.
    template <class... Args>
    T* newElement(Args&&... args) {
        T* room = take(1);
        return ::new (static_cast<void*>(room)) T(std::forward<Args>(args)...);
    }

    // Gives back the most recent allocation when element is its first element (destroying its
    // elements); anything else changes nothing. The bytes stay counted in the allocation sizes.
    void releaseLast(T* element) {
        if (element == nullptr || element != mLastAllocation) {
            return;
        }
        PageHeader* page = mLastAllocationPage;
        const bool wasFull = page->freeCount == 0;
        const uint64_t count = static_cast<uint64_t>(page->fillCursor - element);
        page->fillCursor = element;
        page->freeCount += count;
        if (wasFull) {
            unlink(page, mFullPages);
            pushFront(page, mPagesWithRoom);
        }
        destroyRange(element, element + count);
        mLastAllocationPage = nullptr;
        mLastAllocation = nullptr;
    }

    // Moves other's pages, page count and allocation sizes into this pool; other is left empty.
    // Elements keep their addresses. No allocation of either pool can be given back afterwards.
    void absorb(PagedMemoryPool& other) {
        if (&other == this) {
            return;
        }
        mLastAllocationPage = other.mLastAllocationPage = nullptr;
        mLastAllocation = other.mLastAllocation = nullptr;
        mPageCount += other.mPageCount;
        mAllocationSizes.merge(other.mAllocationSizes);
        spliceFront(other.mPagesWithRoom, mPagesWithRoom);
        spliceFront(other.mFullPages, mFullPages);
        other.mPageCount = 0;
        other.mAllocationSizes.reset();
    }

    // Frees every page, destroying the elements whose type has a destructor. With a label and a
    // table and/or a map, first reports the pool:
    //  - table: two header rows when the table has none yet, then the row: label, mean page fill,
    //    page count, bytes allocated and used, allocation size min / avg / max;
    //  - memoryInfo: under "paged memory pool" / label: "avg page fill (%)" (a fraction), "page
    //    count", "allocated memory (B)", "used memory (B)", "free ts (ms)", "alloc size (B)" (the
    //    allocation-size summary) and "pages" (one {"alloc ts (ms)", "size (B)"} per page, appended).
    // The page count and the allocation sizes survive a release; the pool stays usable.
    void release(const char* label, AsciiTableBuilder* table, kxVariant::kxVariantMapImpl* memoryInfo) {
        if (label != nullptr && (table != nullptr || memoryInfo != nullptr)) {
            report(label, table, memoryInfo);
        }
        freeList(mPagesWithRoom);
        freeList(mFullPages);
        mPagesWithRoom = nullptr;
        mFullPages = nullptr;
        mLastAllocationPage = nullptr;
        mLastAllocation = nullptr;
    }

    uint64_t getPageCount() const { return mPageCount; }
    const NumericStatistics<int64_t>& getAllocationSizes() const { return mAllocationSizes; }
    // Pages currently held, for tests and reports: first those with room, then the full ones.
    template <class Visitor>
    void forEachPage(Visitor&& visitor) const {
        for (const PageHeader* page = mPagesWithRoom; page != nullptr; page = page->next) visitor(*page);
        for (const PageHeader* page = mFullPages; page != nullptr; page = page->next) visitor(*page);
    }

private:
    static constexpr uint64_t kMaxElements =
        (std::numeric_limits<uint64_t>::max() - sizeof(PageHeader) - kPageAlignment) / sizeof(T);

    T* take(uint64_t n) {
        if (n == 0) {
            return nullptr;
        }
        if (n > kMaxElements) {
            throw std::bad_alloc();
        }
        PageHeader* page = mPagesWithRoom;
        while (page != nullptr && page->freeCount < n) {
            page = page->next;
        }
        if (page == nullptr) {
            page = openPage(n);
        }
        T* room = page->fillCursor;
        page->fillCursor += n;
        page->freeCount -= n;
        mLastAllocationPage = page;
        mLastAllocation = room;
        mAllocationSizes.add64(static_cast<int64_t>(n * sizeof(T)));
        if (page->freeCount == 0) {
            unlink(page, mPagesWithRoom);
            pushFront(page, mFullPages);
        }
        return room;
    }

    PageHeader* openPage(uint64_t n) {
        const bool empty = mPagesWithRoom == nullptr && mFullPages == nullptr;
        const uint64_t target = empty ? mFirstPageSize : mGrowthPageSize;
        uint64_t capacity = target / sizeof(T);
        if (capacity < n) capacity = n;
        if (capacity > kMaxElements) {
            throw std::bad_alloc();
        }
        const uint64_t bytes = capacity * sizeof(T) + sizeof(PageHeader);
        const uint64_t size = (bytes + kPageAlignment - 1) / kPageAlignment * kPageAlignment;
        void* block = std::aligned_alloc(kPageAlignment, static_cast<size_t>(size));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        auto* page = static_cast<PageHeader*>(block);
        T* first = reinterpret_cast<T*>(static_cast<unsigned char*>(block) + sizeof(PageHeader));
        *page =
            PageHeader{nullptr, nullptr, capacity, size, capacity, kxSystemUtils::GetMSecElapsedSinceEpoch(),
                       first,   first};
        // Appended after the last page with room.
        if (mPagesWithRoom == nullptr) {
            mPagesWithRoom = page;
        } else {
            PageHeader* last = mPagesWithRoom;
            while (last->next != nullptr) last = last->next;
            last->next = page;
            page->previous = last;
        }
        ++mPageCount;
        return page;
    }

    static void unlink(PageHeader* page, PageHeader*& head) {
        if (page->previous != nullptr) {
            page->previous->next = page->next;
        } else {
            head = page->next;
        }
        if (page->next != nullptr) {
            page->next->previous = page->previous;
        }
        page->previous = page->next = nullptr;
    }

    static void pushFront(PageHeader* page, PageHeader*& head) {
        page->previous = nullptr;
        page->next = head;
        if (head != nullptr) head->previous = page;
        head = page;
    }

    // Puts the whole list from in front of the list to; from becomes empty.
    static void spliceFront(PageHeader*& from, PageHeader*& to) {
        if (from == nullptr) {
            return;
        }
        PageHeader* last = from;
        while (last->next != nullptr) last = last->next;
        last->next = to;
        if (to != nullptr) to->previous = last;
        to = from;
        from = nullptr;
    }

    static void destroyRange(T* first, T* end) {
        if constexpr (!std::is_trivially_destructible<T>::value) {
            for (T* element = first; element != end; ++element) element->~T();
        } else {
            (void)first;
            (void)end;
        }
    }

    static void freeList(PageHeader* page) {
        while (page != nullptr) {
            PageHeader* next = page->next;
            destroyRange(page->firstElement, page->fillCursor);
            std::free(page);
            page = next;
        }
    }

    void report(const char* label, AsciiTableBuilder* table, kxVariant::kxVariantMapImpl* memoryInfo) const {
        uint64_t allocated = 0;
        uint64_t used = 0;
        NumericStatistics<float> fill(0);
        forEachPage([&](const PageHeader& page) {
            const uint64_t pageUsed = (page.capacity - page.freeCount) * sizeof(T);
            allocated += page.size;
            used += pageUsed;
            fill.add(static_cast<float>(pageUsed) / static_cast<float>(page.size));
        });
        const uint64_t pages = fill.getCount();
        const double meanFill = pages == 0 ? 0.0 : fill.getSum() / static_cast<double>(pages);
        const uint64_t allocations = mAllocationSizes.getCount();

        if (table != nullptr) {
            if (table->getRowCount() == 0) {
                *table << ""
                       << "Page" << AsciiTableBuilder::FuseWithNextCell << ""
                       << "Memory" << AsciiTableBuilder::FuseWithNextCell << ""
                       << "Alloc size" << AsciiTableBuilder::FuseWithNextCell << ""
                       << AsciiTableBuilder::FuseWithNextCell << "" << AsciiTableBuilder::EndOfRow;
                *table << "allocator"
                       << "avg fill %"
                       << "count"
                       << "Σ allocated"
                       << "Σ used"
                       << "min"
                       << "avg"
                       << "max" << AsciiTableBuilder::EndOfRow;
            }
            const auto bytes = [](double value) {
                return kxStringUtils::humanizeNumberGeneric<double>(value, 3, 1, true, true, false) + "B";
            };
            const double minSize = allocations == 0 ? 0.0 : static_cast<double>(mAllocationSizes.getMin());
            const double maxSize = allocations == 0 ? 0.0 : static_cast<double>(mAllocationSizes.getMax());
            const double avgSize = allocations == 0 ? 0.0
                                                    : static_cast<double>(mAllocationSizes.getSum()) /
                                                          static_cast<double>(allocations);
            *table << label << kxStringUtils::humanizeNumberPercent(meanFill, 4, 1)
                   << kxStringUtils::humanizeNumberGeneric<uint64_t>(pages, 3, 1, false, true, true)
                   << bytes(static_cast<double>(allocated)) << bytes(static_cast<double>(used))
                   << bytes(minSize) << bytes(avgSize) << bytes(maxSize) << AsciiTableBuilder::EndOfRow;
        }

        if (memoryInfo != nullptr) {
            using Map = kxVariant::kxVariantMapImpl;
            using List = kxVariant::kxVariantListImpl;
            Map& pools = memoryInfo->editAsType<Map>("paged memory pool", Map());
            Map& entry = pools.editAsType<Map>(label, Map());
            entry["avg page fill (%)"] = kxVariant(meanFill);
            entry["page count"] = kxVariant(pages);
            entry["allocated memory (B)"] = kxVariant(allocated);
            entry["used memory (B)"] = kxVariant(used);
            entry["free ts (ms)"] = kxVariant(kxSystemUtils::GetMSecElapsedSinceEpoch());
            NumericStatistics<int64_t> sizes = mAllocationSizes;
            sizes.toVariant(entry.editAsType<Map>("alloc size (B)", Map()), 0);
            List& list = entry.editAsType<List>("pages", List());
            list.reserve(list.size() + pages);
            forEachPage([&](const PageHeader& page) {
                Map pageEntry;
                pageEntry["alloc ts (ms)"] = kxVariant(page.creationTime);
                pageEntry["size (B)"] = kxVariant(page.size);
                list.emplace_back(std::move(pageEntry));
            });
        }
    }

    uint64_t mGrowthPageSize;                     // bytes of a page opened while pages exist
    uint64_t mFirstPageSize;                      // bytes of a page opened while the pool is empty
    PageHeader* mPagesWithRoom = nullptr;         // list of pages with free elements
    PageHeader* mFullPages = nullptr;             // list of pages without free elements
    PageHeader* mLastAllocationPage = nullptr;    // page of the most recent allocation, or null
    T* mLastAllocation = nullptr;                 // first element of the most recent allocation, or null
    uint64_t mPageCount = 0;                      // pages opened over the pool's life
    NumericStatistics<int64_t> mAllocationSizes;  // bytes of each allocation (running figures)
};

}  // namespace kx
