/*
 * Supports loading and deleting resources through request objects, for both CPU and GPU memory.
 * CPU requests are chosen here from the resource or handler type, while GPU requests come from
 * builder functions registered per handler type. A handler carries the id, size and file path of a
 * resource, so a request can be made without the resource object itself. Bindables track the
 * identifiers attached to a resource and release them when it is destroyed.
 */
#include "kxSceneGraph/kxDynamicLoadingResource.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <typeinfo>

#include "kxSceneGraph/kxCPURequests.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace kx {

const kxRtti kxDynamicLoadingResource::TYPE("kx.kxDynamicLoadingResource", &kxObject::TYPE);
const kxRtti kxDynamicLoadingResourceHandler::TYPE("kx.kxDynamicLoadingResourceHandler", nullptr);
const kxRtti kxVertexBufferHandler::TYPE("kx.kxVertexBufferHandler", &kxDynamicLoadingResourceHandler::TYPE);
const kxRtti kxIndexBufferHandler::TYPE("kx.kxIndexBufferHandler", &kxDynamicLoadingResourceHandler::TYPE);
const kxRtti kxImageHandler::TYPE("kx.kxImageHandler", &kxDynamicLoadingResourceHandler::TYPE);

// 32 shifted left by 20 bits is 33554432.
uint64_t kxDynamicLoadingResourceHandler::msMaxUploadSize = uint64_t(32) << 20;

kxDynamicLoadingResourceHandler::~kxDynamicLoadingResourceHandler() = default;

namespace {

// Used as a bit set and changed with atomic or/and, so concurrent policy changes do not overwrite
// each other's bits.
std::atomic<uint64_t> sDynamicLoadingTypes{0};  // resource types under the dynamic-loading policy

}  // namespace

void kxDynamicLoadingResource::SetLoadPolicy(uint64_t resourceTypes, bool dynamic) {
    if (dynamic) {
        sDynamicLoadingTypes.fetch_or(resourceTypes);
    } else {
        sDynamicLoadingTypes.fetch_and(~resourceTypes);
    }
}

bool kxDynamicLoadingResource::GetLoadPolicy(uint64_t resourceType) {
    // Every requested bit has to be set, and 0 is refused explicitly because it would otherwise
    // match. With bits 101 set, asking for 100 gives true and asking for 110 gives false.
    return resourceType != 0 && (sDynamicLoadingTypes.load() & resourceType) == resourceType;
}
kxResourceRequestClientInterface::~kxResourceRequestClientInterface() = default;

// --- bindables -------------------------------------------------------------------------------

kxBindable::~kxBindable() {
    for (kxResourceIdentifier* identifier : mIdentifiers) {
        delete identifier;
    }
}

// Takes ownership of the identifier. One release function is kept for the whole bindable, so the
// latest one passed replaces the earlier ones.
void kxBindable::addIdentifier(kxReleaseFunction release, kxResourceIdentifier* identifier) {
    if (identifier == nullptr) {
        return;
    }
    mIdentifiers.push_back(identifier);
    mRelease = release;
}

// Drops the identifier from the list without deleting it, so the destructor will no longer free
// it. An identifier that is not listed has no effect.
void kxBindable::forgetIdentifier(kxResourceIdentifier* identifier) {
    mIdentifiers.erase(std::remove(mIdentifiers.begin(), mIdentifiers.end(), identifier), mIdentifiers.end());
}

// Returns false without calling anything when no identifier is attached or no release function is
// known; otherwise the result is that of the release function.
bool kxBindable::releaseBindings() {
    if (mIdentifiers.empty() || mRelease == nullptr) {
        return false;
    }
    return mRelease(this);
}

// --- requests --------------------------------------------------------------------------------

kxRequestInterface::kxRequestInterface(kxResourceRequestClientInterface* requestClient,
                                       SchedulingPolicy policy)
    : client(requestClient), schedulingWords(policy) {}

kxRequestInterface::~kxRequestInterface() = default;

void kxRequestInterface::execute(kxRC_WorkingThreadContext*) {}

int kxRequestInterface::getRelationWith(const kxRequestInterface* other) const {
    // typeid compares the exact dynamic types, so a request of a derived class does not match one
    // of its base. A null argument is treated like a different type.
    return other != nullptr && typeid(*other) == typeid(*this) ? 4 : 8;
}

int64_t kxRequestInterface::getThreadCPUMemoryAllocation() const { return 0; }

void kxRequestInterface::cancel() {}

bool kxRequestInterface::mainthread_execute() { return true; }

void kxRequestInterface::onFinished(bool) {}

// Looks the resource up by id through the client on each call. Returns null when the client is
// null or does not implement the core interface.
kxDynamicLoadingResource* kxRequestInterfaceForDynamicResource::findResource() const {
    kxCoreResourceRequestInterface* core = dynamic_cast<kxCoreResourceRequestInterface*>(client);
    return core != nullptr ? core->getDynamicResourceFromID(resourceId, true) : nullptr;
}

// --- resources and the builder registry ------------------------------------------------------

namespace {

struct Builders {
    kxDynamicLoadingResource::RequestFromId loadFromId = nullptr;
    kxDynamicLoadingResource::RequestFromId deleteFromId = nullptr;
    kxDynamicLoadingResource::RequestFromResource loadFromResource = nullptr;
    kxDynamicLoadingResource::RequestFromResource deleteFromResource = nullptr;
};

// A function-local static is constructed on first use, which lets static initialisers in other
// translation units register builders whatever their order.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Handler type -> GPU builders; entries are replaced, never removed.
std::map<const kxRtti*, Builders>& registry() {
    static std::map<const kxRtti*, Builders> builders;
    return builders;
}

// Matches the address of the type object exactly: a derived handler type does not inherit the
// builders of its base. The set is returned by copy, so the lock is already released when a
// builder is called, and an unregistered type yields four null pointers.
Builders findBuilders(const kxRtti& type) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto found = registry().find(&type);
    return found != registry().end() ? found->second : Builders();
}

}  // namespace

kxDynamicLoadingResource::kxDynamicLoadingResource() = default;

// The body runs before mBindable is destroyed, so the release function still sees the complete
// identifier list.
kxDynamicLoadingResource::~kxDynamicLoadingResource() { mBindable.releaseBindings(); }

void kxDynamicLoadingResource::fillHandler(kxDynamicLoadingResourceHandler& handler,
                                           int64_t memorySize) const {
    handler.memorySize = memorySize;
    handler.resourceId = getResourceId();
    handler.filePath = mFilePath;
}

void kxDynamicLoadingResource::RegisterGPURequestBuilder(const kxRtti& handlerType, RequestFromId loadFromId,
                                                         RequestFromId deleteFromId,
                                                         RequestFromResource loadFromResource,
                                                         RequestFromResource deleteFromResource) {
    std::lock_guard<std::mutex> lock(registryMutex());
    // Replaces all four builders of the type at once. One passed as null makes the matching Create
    // function return null, even if an earlier registration had supplied it.
    registry()[&handlerType] = Builders{loadFromId, deleteFromId, loadFromResource, deleteFromResource};
}

kxRequestInterfaceForDynamicResource* kxDynamicLoadingResource::CreateGPULoadRequest(
    kxDynamicLoadingResource* resource, kxResourceRequestClientInterface* client) {
    if (resource == nullptr) {
        return nullptr;
    }
    // The resource's own handler type selects the builder, so this overload and the one taking a
    // handler share one registry.
    const Builders builders = findBuilders(resource->getResourceHandlerType());
    return builders.loadFromResource != nullptr ? builders.loadFromResource(resource, client) : nullptr;
}

kxRequestInterfaceForDynamicResource* kxDynamicLoadingResource::CreateGPULoadRequest(
    uint64_t id, kxResourceRequestClientInterface* client, const kxDynamicLoadingResourceHandler* handler) {
    if (handler == nullptr) {
        return nullptr;
    }
    const Builders builders = findBuilders(handler->GetType());
    return builders.loadFromId != nullptr ? builders.loadFromId(id, client, handler) : nullptr;
}

kxRequestInterfaceForDynamicResource* kxDynamicLoadingResource::CreateGPUDeleteRequest(
    kxDynamicLoadingResource* resource, kxResourceRequestClientInterface* client) {
    if (resource == nullptr) {
        return nullptr;
    }
    const Builders builders = findBuilders(resource->getResourceHandlerType());
    return builders.deleteFromResource != nullptr ? builders.deleteFromResource(resource, client) : nullptr;
}

kxRequestInterfaceForDynamicResource* kxDynamicLoadingResource::CreateGPUDeleteRequest(
    uint64_t id, kxResourceRequestClientInterface* client, const kxDynamicLoadingResourceHandler* handler) {
    if (handler == nullptr) {
        return nullptr;
    }
    const Builders builders = findBuilders(handler->GetType());
    return builders.deleteFromId != nullptr ? builders.deleteFromId(id, client, handler) : nullptr;
}

kxRequestInterfaceForDynamicResource* kxDynamicLoadingResource::CreateCPULoadRequest(
    kxDynamicLoadingResource* resource, kxResourceRequestClientInterface* client,
    const kxDynamicLoadingResourceHandler* handler) {
    // A given resource takes precedence: if its type is none of these three, the result is null
    // even when a usable handler was passed as well.
    if (resource != nullptr) {
        if (DynamicCast<kxVertexBuffer>(resource) != nullptr) {
            return new kxVertexBufferCPULoadRequest(resource, client);
        }
        if (DynamicCast<kxIndexBuffer>(resource) != nullptr) {
            return new kxIndexBufferCPULoadRequest(resource, client);
        }
        if (DynamicCast<kxImage>(resource) != nullptr) {
            return new kxImageCPULoadRequest(resource, client);
        }
        return nullptr;
    }
    if (handler == nullptr) {
        return nullptr;
    }
    const kxRtti& type = handler->GetType();
    // IsDerived lets specialised handler types use the load request of their base, unlike the
    // exact match made for GPU builders.
    if (type.IsDerived(kxVertexBufferHandler::TYPE)) {
        return new kxVertexBufferCPULoadRequest(handler->resourceId, client, handler);
    }
    if (type.IsDerived(kxIndexBufferHandler::TYPE)) {
        return new kxIndexBufferCPULoadRequest(handler->resourceId, client, handler);
    }
    if (type.IsDerived(kxImageHandler::TYPE)) {
        return new kxImageCPULoadRequest(handler->resourceId, client, handler);
    }
    return nullptr;
}

kxRequestInterfaceForDynamicResource* kxDynamicLoadingResource::CreateCPUDeleteRequest(
    kxDynamicLoadingResource* resource, kxResourceRequestClientInterface* client,
    const kxDynamicLoadingResourceHandler* handler) {
    if (resource != nullptr) {
        // Deletion needs only the id, so a single request class covers all resource types and no
        // type test is made.
        kxCPUDeleteRequest* request = new kxCPUDeleteRequest(resource->getResourceId(), client);
        return request;
    }
    return handler != nullptr ? new kxCPUDeleteRequest(handler->resourceId, client) : nullptr;
}

}  // namespace kx
