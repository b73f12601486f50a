#include "from33to40/MigrationResources.h"

#include <cstddef>
#include <cstdint>

#include "kxSystem/kxResources.h"

namespace tq::migration::ferrylock {

// The generated block (pg_build_db_data_resource.cpp).
extern const char* const kResourceBlock;
extern const char* const kResourceNames[1];
extern const char* const kResourceDigests[1];
extern const size_t kResourceSizes[1];
extern const size_t kResourceOffsets[1];

namespace {

uint32_t sUseCounter = 0;  // initialisations not yet finalised

}  // namespace

void registerMigrationResources() {
    if (sUseCounter++ != 0) return;
    kx::rc::impl::RegisterResources(1, kResourceBlock, kResourceNames, kResourceDigests, kResourceSizes,
                                    kResourceOffsets);
}

void unregisterMigrationResources() {
    if (sUseCounter == 0) return;
    if (--sUseCounter != 0) return;
    kx::rc::impl::UnRegisterResources(1, kResourceBlock, kResourceNames, kResourceDigests, kResourceSizes,
                                      kResourceOffsets);
}

}  // namespace tq::migration::ferrylock
