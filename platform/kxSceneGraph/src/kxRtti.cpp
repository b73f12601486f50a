/*
 * Provides the base of the object system: unique IDs, reference counting, the first record field
 * of a saved object and a registry of factories by type name. Derived classes call these base
 * steps first in Load, Save, Equals and Clone. The registry is guarded by its own mutex, and the
 * counters are atomic.
 */
#include "kxSceneGraph/kxRtti.h"

#include <map>
#include <mutex>

#include "kxSceneGraph/kxBaseStream.h"

namespace kx {

const kxRtti kxRttiInterface::TYPE("kx.kxRttiInterface", nullptr);
const std::string kxRttiInterface::sEmptyString;

namespace {

// IDs start at 1 and are handed out across threads without a lock.
std::atomic<unsigned int> gNextID{1};

struct FactoryRegistry {
    std::mutex mutex;
    std::map<std::string, kxRttiInterface::FactoryFunction> functions;
};

// Built on first use so that registration from static initialisers of other files is safe.
FactoryRegistry& registry() {
    static FactoryRegistry instance;
    return instance;
}

}  // namespace

kxRttiInterface::kxRttiInterface() : mID(GetNextID()) {}

kxRttiInterface::~kxRttiInterface() = default;

unsigned int kxRttiInterface::GetNextID() {
    return gNextID.fetch_add(1, std::memory_order_relaxed);
}

void kxRttiInterface::IncrementReferences() const {
    mReferences.fetch_add(1, std::memory_order_relaxed);
}

void kxRttiInterface::DecrementReferences() const {
    // fetch_sub returns the old value, so 1 means that the last reference is gone. The
    // acquire-release order makes other threads' earlier writes visible before the delete.
    if (mReferences.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

int kxRttiInterface::GetReferences() const {
    return mReferences.load(std::memory_order_relaxed);
}

bool kxRttiInterface::Load(kxBaseStream& stream) {
    uint32_t streamID = 0;
    if (!stream.readle(4, 1, &streamID)) {
        return false;
    }
    // Ties the ID from the stream to this object, which keeps the new mID it got at construction.
    stream.registerLoadedObject(streamID, this);
    return true;
}

bool kxRttiInterface::PostLink(kxBaseStream& /*stream*/) {
    return true;
}

bool kxRttiInterface::Save(kxBaseStream& stream) const {
    const uint32_t id = mID;
    return stream.writele(4, 1, &id);
}

bool kxRttiInterface::Equals(const kxRttiInterface* other) const {
    return other != nullptr;
}

bool kxRttiInterface::Clone(kxRttiInterface*& target) const {
    return target != nullptr;
}

// Registering a name again replaces the earlier factory.
void kxRttiInterface::RegisterFactoryFunction(const std::string& name, FactoryFunction factory) {
    FactoryRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.functions[name] = factory;
}

void kxRttiInterface::UnregisterFactoryFunction(const std::string& name) {
    FactoryRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.functions.erase(name);
}

// Returns null for an unregistered name.
kxRttiInterface::FactoryFunction kxRttiInterface::FindFactoryFunction(const std::string& name) {
    FactoryRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    const auto found = reg.functions.find(name);
    return found == reg.functions.end() ? nullptr : found->second;
}

}  // namespace kx
