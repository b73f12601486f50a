#pragma once
// The resources compiled into the tool (generated from cli/core/resources by embed.cmake).

#include <cstddef>

namespace tq {
namespace cliresources {

constexpr size_t kCount = 3;
extern const char* const kBlock;  // contents back to back, each followed by a NUL
extern const char* const kNames[kCount];
extern const char* const kDigests[kCount];  // SHA-256, 64 lower-case hexadecimal characters
extern const size_t kSizes[kCount];         // bytes, without the NUL
extern const size_t kOffsets[kCount];       // into kBlock

}  // namespace cliresources
}  // namespace tq
