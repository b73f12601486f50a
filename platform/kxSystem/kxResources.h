#pragma once
// The process-wide registry of read-only resources compiled into libraries (pages, tables,
// shaders), addressed by name ("#/commonhttp/http404.html").
//
// A library registers one block of resources at start-up and unregisters the same block at
// shut-down; the block's memory must stay valid in between (static storage). Thread-safe.

#include <cstddef>
#include <string>

namespace kx {
namespace rc {

// Copies the named resource's bytes into text; false (text untouched) for an unknown name.
bool GetResource(const std::string& name, std::string& text);
// The registered SHA-256 digest text of the resource; false for an unknown name.
bool GetResourceDigest(const std::string& name, std::string& digest);

namespace impl {

// count resources stored back to back in block: resource i has names[i], digests[i] (text),
// sizes[i] bytes at block + offsets[i]. A name registered again replaces the earlier entry.
void RegisterResources(size_t count, const char* block, const char* const* names, const char* const* digests,
                       const size_t* sizes, const size_t* offsets);
// Removes the entries of these names that still point into block.
void UnRegisterResources(size_t count, const char* block, const char* const* names,
                         const char* const* digests, const size_t* sizes, const size_t* offsets);

}  // namespace impl
}  // namespace rc
}  // namespace kx
