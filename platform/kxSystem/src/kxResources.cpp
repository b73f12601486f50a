/*
 * Keeps a process-wide map from resource names to bytes and digests, with one mutex around each
 * access. Entries point into the registered block instead of copying it, so the block must stay
 * valid until it is unregistered. Lookups hand out copies and leave the output untouched when the
 * name is unknown.
 */
#include "kxSystem/kxResources.h"

#include <map>
#include <mutex>

namespace kx {
namespace rc {

namespace {

struct Entry {
    const char* block;   // registering block, identifies the owner at unregistration
    const char* data;    // first byte of the resource
    size_t size;         // bytes, without a terminator
    std::string digest;  // as registered
};

std::mutex& registryMutex() {
    // Built on first use, so that registering from another file's static initializer finds it
    // ready.
    static std::mutex sMutex;
    return sMutex;
}

// Guarded by registryMutex().
std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> sRegistry;
    return sRegistry;
}

}  // namespace

bool GetResource(const std::string& name, std::string& text) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto found = registry().find(name);
    if (found == registry().end()) return false;
    text.assign(found->second.data, found->second.size);
    return true;
}

bool GetResourceDigest(const std::string& name, std::string& digest) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto found = registry().find(name);
    if (found == registry().end()) return false;
    digest = found->second.digest;
    return true;
}

namespace impl {

void RegisterResources(size_t count, const char* block, const char* const* names, const char* const* digests,
                       const size_t* sizes, const size_t* offsets) {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (size_t i = 0; i < count; ++i) {
        // A name registered again replaces the earlier entry.
        registry()[names[i]] = Entry{block, block + offsets[i], sizes[i], digests[i]};
    }
}

void UnRegisterResources(size_t count, const char* block, const char* const* names, const char* const*,
                         const size_t*, const size_t*) {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (size_t i = 0; i < count; ++i) {
        auto found = registry().find(names[i]);
        // If block B has taken over a name from block A, unregistering A must leave B's entry in
        // place.
        if (found != registry().end() && found->second.block == block) {
            registry().erase(found);
        }
    }
}

}  // namespace impl
}  // namespace rc
}  // namespace kx
