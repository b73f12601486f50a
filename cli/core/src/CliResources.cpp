#include "cli/core/CliResources.h"

#include "CliResourcesData.h"
#include "kxSystem/kxResources.h"

namespace tq {

namespace {

// Registration count of the resources; start-up and shut-down run on the main thread only.
int sResourceCounter = 0;

}  // namespace

void registerCliResources() {
    const int previous = sResourceCounter;
    sResourceCounter = previous + 1;
    if (previous != 0) return;
    kx::rc::impl::RegisterResources(cliresources::kCount, cliresources::kBlock, cliresources::kNames,
                                    cliresources::kDigests, cliresources::kSizes, cliresources::kOffsets);
}

void unregisterCliResources() {
    if (sResourceCounter <= 0) return;
    if (--sResourceCounter != 0) return;
    kx::rc::impl::UnRegisterResources(cliresources::kCount, cliresources::kBlock, cliresources::kNames,
                                      cliresources::kDigests, cliresources::kSizes, cliresources::kOffsets);
}

}  // namespace tq
