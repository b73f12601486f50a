#pragma once

// "directorybuilddata.bin.br": the build's restriction groups with their tag combinations, the
// source models it uses and its documents, for the directory server.
//
// Written by zq::saveDirectoryBuildData (skimwaveCore/zqDirectoryBuildData.h, its layout) at brotli
// quality 5; a group's tag sets are its combinations, the documents kinds 0 to 8, for each kind the
// retrieved documents then the generated ones.
// A combination's names are the extra tags whose bits it sets, in ascending order.

#include <set>
#include <string>

#include "base/kxCancelInterface.h"
#include "generator/context/GenerationCache.h"

namespace tq::server {

// Writes the file at path from the cache's restriction groups, source models and document lists.
// extraTags are the build's extra tags (their order gives the tag bits); cancel is asked before each
// document. False after a CRITICAL log line when the cache holds no source model with a build id, a
// key does not decode or has another size than the first one, or the file or the compression
// fails; false without a line when cancelled. No partial file is left after a false.
bool writeDirectoryBuildData(const std::string& path, const std::set<std::string>& extraTags,
                             instancegraph::GenerationCache& cache,
                             const kx::kxCancelInterfaceReadOnly& cancel);

}  // namespace tq::server
