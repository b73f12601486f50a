#pragma once
// The source-model keys of a build, indexed by source-model build id; position 0 holds no source
// model, so valid ids run from 1 to getCount() - 1. Read-only once made; shared through a pointer.

#include <cstdint>
#include <vector>

#include "base/kxByteArrayLowFootprint.h"

namespace zq {

class SourceModelInfoCache {
public:
    SourceModelInfoCache() = default;
    // keys[i] is the key of source model i; keys[0] is ignored (kept empty).
    explicit SourceModelInfoCache(std::vector<kx::kxByteArrayLowFootprint> keys) : mKeys(std::move(keys)) {
        if (!mKeys.empty()) mKeys[0] = kx::kxByteArrayLowFootprint();
    }

    // Positions, source model 0 included.
    uint32_t getCount() const { return uint32_t(mKeys.size()); }
    const std::vector<kx::kxByteArrayLowFootprint>& getSourceModelIds() const { return mKeys; }
    // The key of id; null for 0 and ids past the end.
    const kx::kxByteArrayLowFootprint* getSourceModelId(uint32_t id) const {
        return id != 0 && id < mKeys.size() ? &mKeys[id] : nullptr;
    }

private:
    std::vector<kx::kxByteArrayLowFootprint> mKeys;
};

}  // namespace zq
