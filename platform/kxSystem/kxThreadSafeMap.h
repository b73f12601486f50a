#pragma once
// Thread-safe ordered map split into independently locked buckets.
//
// The bucket of a key is hasher(key) modulo BucketCount (BucketCount a power of two: the low bits).
// Each bucket is an ordered map (by Compare) under its own mutex, with a per-bucket storage object
// (BucketStorage) that callers may use for data belonging to the bucket's entries. The hasher is
// given on each access (callers often keep a per-thread hasher); the map stores none. The bucket array
// is allocated once, at construction, and never moves.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "base/kxCancelInterface.h"
#include "kxSystem/kxThread.h"

namespace kx {

// A bucket storage carrying no data.
struct EmptyBucketStorage {};

template <class Key, class Value, class Hasher, size_t BucketCount = 32,
          class BucketStorage = EmptyBucketStorage, class Compare = std::less<Key>>
class ThreadSafeMap {
    static_assert(BucketCount > 0 && (BucketCount & (BucketCount - 1)) == 0,
                  "BucketCount must be a power of two");

public:
    using MapType = std::map<Key, Value, Compare>;

    struct Bucket {
        MapType map;            // the bucket's entries
        kxMutex mutex;          // guards map and storage
        BucketStorage storage;  // the caller's per-bucket data
    };

    // What a visitor of iterateOverValues answers for an entry.
    enum class VisitAnswer { Continue, Stop, Erase };

    // A bucket locked for the lifetime of this object (movable, not copyable).
    class LockedBucket {
    public:
        explicit LockedBucket(Bucket& bucket) : mBucket(&bucket) { mBucket->mutex.lock(); }
        LockedBucket(LockedBucket&& other) noexcept : mBucket(std::exchange(other.mBucket, nullptr)) {}
        LockedBucket(const LockedBucket&) = delete;
        LockedBucket& operator=(const LockedBucket&) = delete;
        LockedBucket& operator=(LockedBucket&&) = delete;
        ~LockedBucket() {
            if (mBucket != nullptr) mBucket->mutex.unlock();
        }

        MapType& map() { return mBucket->map; }
        BucketStorage& storage() { return mBucket->storage; }

    private:
        Bucket* mBucket;
    };

    ThreadSafeMap() : mBuckets(new Bucket[BucketCount]) {}
    ThreadSafeMap(const ThreadSafeMap&) = delete;
    ThreadSafeMap& operator=(const ThreadSafeMap&) = delete;

    static constexpr size_t bucketCount() { return BucketCount; }
    static size_t bucketIndex(const Key& key, const Hasher& hasher) {
        return static_cast<size_t>(static_cast<uint32_t>(hasher(key))) & (BucketCount - 1);
    }

    // Locks the bucket of key; the caller finds, inserts or completes entries while it holds it.
    LockedBucket lockBucket(const Key& key, const Hasher& hasher = Hasher()) {
        return LockedBucket(mBuckets[bucketIndex(key, hasher)]);
    }
    LockedBucket lockBucketAt(size_t index) { return LockedBucket(mBuckets[index & (BucketCount - 1)]); }

    // Inserts (key, value) unless key is present. True when inserted.
    bool insert(const Key& key, Value value, const Hasher& hasher = Hasher()) {
        LockedBucket bucket = lockBucket(key, hasher);
        return bucket.map().emplace(key, std::move(value)).second;
    }

    // Copies the value of key into out. False (out untouched) when key is absent.
    bool find(const Key& key, Value& out, const Hasher& hasher = Hasher()) {
        LockedBucket bucket = lockBucket(key, hasher);
        const auto it = bucket.map().find(key);
        if (it == bucket.map().end()) {
            return false;
        }
        out = it->second;
        return true;
    }

    // True when key was present.
    bool erase(const Key& key, const Hasher& hasher = Hasher()) {
        LockedBucket bucket = lockBucket(key, hasher);
        return bucket.map().erase(key) != 0;
    }

    // Entries of all buckets, each counted under its bucket's lock.
    size_t size() {
        size_t total = 0;
        for (size_t i = 0; i < BucketCount; ++i) {
            total += lockBucketAt(i).map().size();
        }
        return total;
    }

    void clear() {
        for (size_t i = 0; i < BucketCount; ++i) {
            lockBucketAt(i).map().clear();
        }
    }

    // Visits every entry: buckets in index order, keys in Compare order within a bucket, each bucket
    // locked during its visit. visitor(const Key&, Value&, BucketStorage&) answers VisitAnswer.
    // cancel (may be null) is asked before each entry. False when cancelled, true otherwise (also
    // after a Stop).
    template <class Visitor>
    bool iterateOverValues(Visitor&& visitor, const kxCancelInterfaceReadOnly* cancel = nullptr) {
        for (size_t i = 0; i < BucketCount; ++i) {
            LockedBucket bucket = lockBucketAt(i);
            MapType& map = bucket.map();
            for (auto it = map.begin(); it != map.end();) {
                if (cancel != nullptr && cancel->shouldCancel()) {
                    return false;
                }
                switch (visitor(it->first, it->second, bucket.storage())) {
                    case VisitAnswer::Continue:
                        ++it;
                        break;
                    case VisitAnswer::Erase:
                        it = map.erase(it);
                        break;
                    case VisitAnswer::Stop:
                        return true;
                }
            }
        }
        return true;
    }

private:
    std::unique_ptr<Bucket[]> mBuckets;  // BucketCount buckets, one block
};

}  // namespace kx
