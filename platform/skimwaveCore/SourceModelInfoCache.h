#pragma once
// The source-model identifiers of a build, indexed by source-model build id: one byte key per id,
// position 0 unused (it holds an empty key), so valid ids run from 1 to getCount() - 1. Held by
// readers through a shared pointer to a const object; the keys never change while it is shared.

#include <cstddef>
#include <vector>

#include "kxSystem/kxByteArrayLowFootprint.h"

namespace zq {

class SourceModelInfoCache {
public:
    SourceModelInfoCache() = default;
    // keys[0] is the unused position.
    explicit SourceModelInfoCache(std::vector<kx::kxByteArrayLowFootprint> keys) : mKeys(std::move(keys)) {}

    const std::vector<kx::kxByteArrayLowFootprint>& getSourceModelIds() const { return mKeys; }
    std::vector<kx::kxByteArrayLowFootprint>& editSourceModelIds() { return mKeys; }
    size_t getCount() const { return mKeys.size(); }

private:
    std::vector<kx::kxByteArrayLowFootprint> mKeys;
};

}  // namespace zq
