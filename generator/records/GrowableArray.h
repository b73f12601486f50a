#pragma once

// GrowableArray<T>: a minimal array of trivially copyable elements in one plain heap block (malloc
// and free, byte copies), grown by doubling its capacity. Used for the id lists of the instance
// graph and the post-processing tables: id-range lists, id mix arrays, keyed range lists.
//
// Failure: when the storage cannot be had ("Out of memory") or the doubled capacity overflows
// ("tSize overflow"), the operation logs the message at CRITICAL, leaves the array as it was (its
// elements and storage stay valid) and returns false; the array also remembers the failure
// (failed()), so a caller that made several calls can check once. A caller that sees a failure
// fails its job: the content it meant to write is incomplete.
//
// A new array has capacity max(n, 1) and size 0. Elements beyond the size are left unset. One
// owner thread at a time.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server::instancegraph {

template <class T>
class GrowableArray {
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied as bytes");

public:
    explicit GrowableArray(uint64_t capacity = 1) { mFailed = !allocateFresh(capacity < 1 ? 1 : capacity); }
    // Room for other's elements (by the growth rule), then a copy of them; on failure the copy is
    // an empty array with failed() set.
    GrowableArray(const GrowableArray& other) : GrowableArray(1) { assignFrom(other); }
    GrowableArray& operator=(const GrowableArray& other) {
        if (this != &other) {
            assignFrom(other);
        }
        return *this;
    }
    // The source keeps no storage (capacity 0) and grows again on its next use.
    GrowableArray(GrowableArray&& other) noexcept
        : mCapacity(std::exchange(other.mCapacity, 0)),
          mSize(std::exchange(other.mSize, 0)),
          mData(std::exchange(other.mData, nullptr)),
          mFailed(other.mFailed) {}
    GrowableArray& operator=(GrowableArray&& other) noexcept {
        if (this != &other) {
            std::free(mData);
            mCapacity = std::exchange(other.mCapacity, 0);
            mSize = std::exchange(other.mSize, 0);
            mData = std::exchange(other.mData, nullptr);
            mFailed = other.mFailed;
        }
        return *this;
    }
    ~GrowableArray() { std::free(mData); }

    uint64_t size() const { return mSize; }
    uint64_t capacity() const { return mCapacity; }
    bool empty() const { return mSize == 0; }
    // True once an operation of this array failed.
    bool failed() const { return mFailed; }

    T* data() { return mData; }
    const T* data() const { return mData; }
    T* begin() { return mData; }
    T* end() { return mData + mSize; }
    const T* begin() const { return mData; }
    const T* end() const { return mData + mSize; }
    T& operator[](uint64_t i) { return mData[i]; }
    const T& operator[](uint64_t i) const { return mData[i]; }
    T& back() { return mData[mSize - 1]; }
    const T& back() const { return mData[mSize - 1]; }

    // Keeps the storage.
    void clear() { mSize = 0; }

    // Makes room for at least n elements (growth rule); the size is unchanged.
    [[nodiscard]] bool reserve(uint64_t n) { return n <= mCapacity || grow(n); }
    // Sets the size to n, growing first when the capacity is below n.
    [[nodiscard]] bool resize(uint64_t n) {
        if (!reserve(n)) {
            return false;
        }
        mSize = n;
        return true;
    }
    [[nodiscard]] bool push_back(const T& value) {
        if (!reserve(mSize + 1)) {
            return false;
        }
        mData[mSize++] = value;
        return true;
    }
    // Inserts value before position index (0 to size).
    [[nodiscard]] bool insert(uint64_t index, const T& value) {
        if (!reserve(mSize + 1)) {
            return false;
        }
        std::memmove(mData + index + 1, mData + index, (mSize - index) * sizeof(T));
        mData[index] = value;
        ++mSize;
        return true;
    }
    // Removes the elements [first, last).
    void erase(uint64_t first, uint64_t last) {
        std::memmove(mData + first, mData + last, (mSize - last) * sizeof(T));
        mSize -= last - first;
    }

private:
    bool allocateFresh(uint64_t capacity) {
        if (capacity > std::numeric_limits<size_t>::max() / sizeof(T)) {
            return fail("tSize overflow");
        }
        T* storage = static_cast<T*>(std::malloc(static_cast<size_t>(capacity) * sizeof(T)));
        if (storage == nullptr) {
            return fail("Out of memory");
        }
        mData = storage;
        mCapacity = capacity;
        return true;
    }

    // Doubles the capacity until it holds required elements, then moves the elements over.
    bool grow(uint64_t required) {
        uint64_t capacity = mCapacity < 1 ? 1 : mCapacity;
        while (capacity < required) {
            if (static_cast<int64_t>(capacity) < 0) {
                return fail("tSize overflow");
            }
            capacity *= 2;
        }
        if (capacity > std::numeric_limits<size_t>::max() / sizeof(T)) {
            return fail("tSize overflow");
        }
        T* storage = static_cast<T*>(std::malloc(static_cast<size_t>(capacity) * sizeof(T)));
        if (storage == nullptr) {
            return fail("Out of memory");
        }
        if (mSize != 0) {
            std::memcpy(storage, mData, mSize * sizeof(T));
        }
        std::free(mData);
        mData = storage;
        mCapacity = capacity;
        return true;
    }

    void assignFrom(const GrowableArray& other) {
        mSize = 0;
        if (!reserve(other.mSize)) {
            return;
        }
        if (other.mSize != 0) {
            std::memcpy(mData, other.mData, other.mSize * sizeof(T));
        }
        mSize = other.mSize;
    }

    bool fail(const char* message) {
        KX_LOG_CRITICAL(nullptr) << message;
        mFailed = true;
        return false;
    }

    uint64_t mCapacity = 0;  // elements the storage holds
    uint64_t mSize = 0;      // elements in use
    T* mData = nullptr;      // malloc block of mCapacity elements
    bool mFailed = false;    // an operation failed
};

// An inclusive range of ids. Compared as signed values: temporary ids may be negative.
struct IdRange {
    int32_t first;
    int32_t last;
};
static_assert(sizeof(IdRange) == 8, "one 8-byte element");

// Ranges ascending, disjoint and not adjacent (next.first > previous.last + 1) once normalised.
using IdRangeArray = GrowableArray<IdRange>;
using IdRangeList = IdRangeArray;

// Entries of an id mix array (the int4[] form of an id set): entry 0 the number of ids, then per
// range its single id, or its first id with bit 31 set followed by its last id. Ids are below 2^31.
class IdMixArray : public GrowableArray<uint32_t> {
public:
    explicit IdMixArray(uint64_t capacity = 1) : GrowableArray<uint32_t>(capacity) {}

    // Replaces out's content with the encoding of the ranges [begin, end), taken as given (neither
    // sorted nor merged); no range gives no entry at all. False when out could not grow.
    [[nodiscard]] static bool encodeRanges(const IdRange* begin, const IdRange* end, IdMixArray& out);
};

// A 64-bit key with its id ranges (the table jobs keep vectors of them).
struct KeyedRangeList {
    uint64_t key = 0;
    IdRangeArray ranges;
};

// Inserts [first, last] (first <= last) into the normalised list, merging every range it overlaps
// or touches. False when the list could not grow (the list is then unchanged).
[[nodiscard]] bool addIdRange(IdRangeList& list, int32_t first, int32_t last);

}  // namespace tq::server::instancegraph
