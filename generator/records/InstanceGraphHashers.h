#pragma once

// Hashing and ordering of pooled identifiers, for the 32-bucket tables of the retrieval and the
// instance graph. A table key is the address of a record's identifier field (a pointer to a pooled
// identifier, InstanceGraphRecords.h); the bucket is the low five bits of the hash of the bytes.

#include <cstdint>
#include <cstring>

#include "generator/records/InstanceGraphRecords.h"
#include "kxSystem/kxHashHelper.h"

namespace tq::server::instancegraph {

// The address of a record's identifier field.
using IdKey = const uint8_t* const*;

// Hash type 7 of identifier bytes. Stateless, so one instance may serve several threads.
struct ByteArrayHasher {
    uint32_t operator()(const void* bytes, size_t length) const {
        return kx::HashHelper::Hash32(bytes, length);
    }
    // The null identifier hashes as no bytes.
    uint32_t operator()(IdKey key) const {
        const uint8_t* id = *key;
        return id == nullptr ? (*this)(nullptr, 0) : (*this)(id + 1, id[0]);
    }
};

// Identifier order: null first (two nulls are equal), then the shorter, then unsigned bytes.
inline int compareIds(const uint8_t* a, const uint8_t* b) {
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    if (a[0] != b[0]) {
        return a[0] < b[0] ? -1 : 1;
    }
    return std::memcmp(a + 1, b + 1, a[0]);
}

struct PointerComparator {
    bool operator()(IdKey a, IdKey b) const { return compareIds(*a, *b) < 0; }
    bool operator()(const uint8_t* a, const uint8_t* b) const { return compareIds(a, b) < 0; }
};

// Hash type 7 of the 8 bytes of a pointer value (the source-model map of instancing).
struct PointerHasher {
    uint32_t operator()(const void* pointer) const {
        const auto value = reinterpret_cast<uintptr_t>(pointer);
        return kx::HashHelper::Hash32(&value, sizeof(value));
    }
};

// Hash type 7 of a transformation record's packed bytes.
struct XFormInfoHasher {
    uint32_t operator()(const tXFormInfo* xform) const {
        return kx::HashHelper::Hash32(xform->packed, xform->length);
    }
};

// Transformation record order: the shorter encoding first, equal lengths by their bytes.
struct XFormInfoLess {
    bool operator()(const tXFormInfo* a, const tXFormInfo* b) const {
        if (a->length != b->length) {
            return a->length < b->length;
        }
        return std::memcmp(a->packed, b->packed, a->length) < 0;
    }
};

}  // namespace tq::server::instancegraph
