#pragma once
// A plug-in's embedded resources in the process's resource registry (kxSystem/kxResources.h). The
// plug-in's generated source (embed_resource.cmake) defines one of these over its resource block;
// the plug-in registers it at its initialisation and unregisters it at its finalisation. Calls come
// in balanced pairs: the first acquire registers, the last release unregisters, those in between
// only count (kx::impl::LibInitCounter). Not thread-safe (module initialisation and finalisation
// run one at a time).

#include <cstddef>

#include "kxSystem/kxLibInit.h"

namespace tq::migration::shared {

class EmbeddedResources {
public:
    // count resources of block (static storage), as RegisterResources takes them.
    EmbeddedResources(size_t count, const char* block, const char* const* names, const char* const* digests,
                      const size_t* sizes, const size_t* offsets);
    EmbeddedResources(const EmbeddedResources&) = delete;
    EmbeddedResources& operator=(const EmbeddedResources&) = delete;

    void acquire();
    void release();

private:
    size_t mCount;
    const char* mBlock;
    const char* const* mNames;
    const char* const* mDigests;
    const size_t* mSizes;
    const size_t* mOffsets;
    kx::impl::LibInitCounter mUses;  // acquisitions not yet released
};

}  // namespace tq::migration::shared
