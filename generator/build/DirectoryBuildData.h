#pragma once

// "directorybuilddata.bin.br": the build's restriction groups with their tag combinations, the
// source models it uses and its documents, for the directory server.
//
// One brotli stream (quality 5) of a little-endian kx::kxDataStream record (a string is a 32-bit
// length and its UTF-8 bytes):
//   u32 version = 1
//   u32 G, then G restriction groups: i16 id, u32 M, then M combinations: u32 N, then N extra-tag names
//   u32 S (source models with a build id), u32 K (byte size of every source-model key), then S
//       source models: K key bytes (the base64 identifier decoded), i32 build id, i16 restriction group
//   u32 D, then D documents, kinds 0 to 8, for each kind the retrieved documents then the generated
//       ones: string name, u8 kind, i64 time stamp, i16 restriction group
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
