#pragma once

// The "CPU&RAM" subtree of a build's statistics: the worker count, the machine's memory, the
// watcher's monitor samples and its fences with their RAM and CPU statistics.

#include <cstdint>

#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "kxSystem/kxVariant.h"

namespace tq::server {

// Takes the watcher's result (the watcher starts afresh). "allocated cpu core" and "system RAM (B)"
// keep an integer already there; "monitor" and "fences" are lists that the samples and fences are
// appended to.
void addCpuAndRamStatistics(kx::kxVariant::kxVariantMapImpl& statistics, kx::MemoryAndCpuWatcher& watcher,
                            int16_t workerCount);

}  // namespace tq::server
