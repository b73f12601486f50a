/*
 * Registers a fixed set of resources with kx and removes it again, passing the same six stored
 * values both times; a use counter decides whether each acquire or release reaches kx.
 */
#include "migration/shared/EmbeddedResources.h"

#include "kxSystem/kxResources.h"

namespace tq::migration::shared {

// The counter is built from names[0], so names needs a first entry.
EmbeddedResources::EmbeddedResources(size_t count, const char* block, const char* const* names,
                                     const char* const* digests, const size_t* sizes, const size_t* offsets)
    : mCount(count),
      mBlock(block),
      mNames(names),
      mDigests(digests),
      mSizes(sizes),
      mOffsets(offsets),
      mUses(names[0], false) {}

void EmbeddedResources::acquire() {
    if (!mUses.incrementInitCounter()) return;
    kx::rc::impl::RegisterResources(mCount, mBlock, mNames, mDigests, mSizes, mOffsets);
}

void EmbeddedResources::release() {
    if (!mUses.decrementInitCounter()) return;
    kx::rc::impl::UnRegisterResources(mCount, mBlock, mNames, mDigests, mSizes, mOffsets);
}

}  // namespace tq::migration::shared
