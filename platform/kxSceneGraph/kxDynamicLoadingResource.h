#pragma once
// Resources whose data can live on the CPU, on the GPU or both, and the requests that move it.
//
//   kxResourceIdentifier   heap cell holding one GPU object name
//   kxBindable             the GPU names of a resource and the function that releases them
//   kxPhysicalTextureId    the bindable of a texture
//   kxDynamicLoadingResourceHandler   what a request needs to know of a resource without the resource
//   kxDynamicLoadingResource          a resource, its CPU state and the registry of request builders
//   kxRequestInterface, kxRequestInterfaceForDynamicResource   a unit of work of the request engine
//   kxResourceRequestClientInterface, kxCoreResourceRequestInterface   who asks for the work; the
//       core interface keeps the visible spatials and their resources (kxCoreResourceRequestTemplates.h
//       holds the main-thread collection over them), kxResourceController.h drives the clients
//
// A resource starts with its CPU data loaded and no resource file. freeResidentData drops the data
// and keeps its layout and size; kxRendererInterface::LoadCPUData reads a buffer's data back from the
// resource file, which holds the buffer as one object stream (kxBaseStream::SaveObject).
//
// CPU request builders (vertex buffers, index buffers, images) are built in; GPU request builders are
// registered by the renderer library, per handler type. The registry is thread-safe; everything
// else follows the thread rules of each call.

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxThread.h"

namespace kx {

class kxBindable;
class kxDynamicLoadingResource;
class kxEngineInterface;
class kxRC_RequestListTemplate;
class kxRenderableSpatial;
class kxRequestInterface;
class kxVisibleSetProducer;
class kxRC_WorkingThreadContext;  // context of a worker thread of the request engine; may be null

// One GPU object name, allocated on the heap and owned by the bindable that holds it.
class kxResourceIdentifier {
public:
    explicit kxResourceIdentifier(uint32_t name = 0) : glName(name) {}
    uint32_t glName;
};

// Releases every GPU object of a bindable; true when something was released. Stored with the
// identifiers so that a resource frees its GPU objects through whatever renderer is current.
using kxReleaseFunction = bool (*)(kxBindable* bindable);

class kxBindable {
public:
    kxBindable() = default;
    kxBindable(const kxBindable&) = delete;
    kxBindable& operator=(const kxBindable&) = delete;
    // Frees the identifier records still held (the GPU names are lost: call releaseBindings first).
    virtual ~kxBindable();

    // Takes over identifier (not null) and remembers release as the function that frees it.
    void addIdentifier(kxReleaseFunction release, kxResourceIdentifier* identifier);
    // The first identifier, or null.
    kxResourceIdentifier* getCurrentIdentifier() const {
        return mIdentifiers.empty() ? nullptr : mIdentifiers.front();
    }
    size_t getIdentifierCount() const { return mIdentifiers.size(); }
    // Drops identifier from the list without freeing it (the caller frees it).
    void forgetIdentifier(kxResourceIdentifier* identifier);
    // Calls the stored release function when identifiers are held; its result, false otherwise.
    bool releaseBindings();

private:
    std::vector<kxResourceIdentifier*> mIdentifiers;  // owned
    kxReleaseFunction mRelease = nullptr;             // frees them; set by addIdentifier
};

// The bindable of a texture: holds the GPU texture name.
class kxPhysicalTextureId final : public kxBindable {
public:
    ~kxPhysicalTextureId() override { releaseBindings(); }
};

// Description of a resource that the request builders work from (a request built from an identifier
// never sees the resource itself).
class kxDynamicLoadingResourceHandler {
public:
    // Results of requests: 0 is success.
    enum ReturnCode : int { RC_Success = 0, RC_NoData = 1, RC_Refused = 2, RC_NotFound = 3 };
    // Largest number of bytes one GPU upload call sends; positive. Not synchronised: set it while no
    // request runs.
    static uint64_t msMaxUploadSize;

    static const kxRtti TYPE;
    virtual const kxRtti& GetType() const { return TYPE; }
    virtual ~kxDynamicLoadingResourceHandler();

    int64_t memorySize = 0;   // CPU bytes of the resource's data
    uint64_t resourceId = 0;  // identifier of the resource
    std::string filePath;     // where the data can be read again; empty when only in memory
};

class kxVertexBufferHandler : public kxDynamicLoadingResourceHandler {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }
};

class kxIndexBufferHandler : public kxDynamicLoadingResourceHandler {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }
};

class kxImageHandler : public kxDynamicLoadingResourceHandler {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }
    int format = 0;  // kxImage::FormatMode
    int width = 0;
    int height = 0;
};

// What the resource controller asks of every client, on the thread each name gives. Defaults do
// nothing (no requests, no work pending).
class kxResourceRequestClientInterface {
public:
    virtual ~kxResourceRequestClientInterface();

    // Appends new requests; the controller owns them from then on.
    virtual void schedulingthread_buildRequests(std::vector<kxRequestInterface*>& requests);
    // workPending: collected data waits for a build; clearRequested: the client asked to be emptied.
    virtual void schedulingthread_getClientStatus(bool& workPending, bool& clearRequested);
    virtual void mainthread_onEngineUpdate(kxEngineInterface* engine);
    // Once per engine update; true when data was left for the next build.
    virtual bool mainthread_retrieveData(kxEngineInterface* engine);
    virtual void schedulingthread_updateRequest(kxRequestInterface* request) const;
    // Moves requests of this client from the lists (first, then second) to picked.
    virtual void schedulingthread_pickRequests(std::list<kxRequestInterface*>& picked,
                                               kxRC_RequestListTemplate& first,
                                               kxRC_RequestListTemplate& second);
    virtual void clearResourceRequestClient();
    virtual bool needSorting() const;
    // Consistency of the client's bookkeeping; true when sound.
    virtual bool checkMemory();
};

// Bookkeeping of one resource in a core client.
struct kxSharedInfos {
    enum Flags : uint16_t {
        FLAG_PROPERTY = 0x1,   // recorded at registration, not read by the clients
        FLAG_RESIDENT = 0x2,   // GPU data present or a load request built
        FLAG_DELETABLE = 0x4,  // not seen by the build now running (set between builds)
        TYPE_SHIFT = 3,        // bits 3 to 8: the resource type bit
        TYPE_MASK = 0x3F
    };
    kxDynamicLoadingResourceHandler* handler = nullptr;  // owned; memorySize is what the resource costs
    uint16_t flags = 0;
};

struct kxRequestInfo {
    kxSharedInfos* infos = nullptr;  // of a resource entry
    uint64_t resourceId = 0;
};

// A client that keeps, for every visible spatial, the resources it uses, by identifier. All the
// working state below is guarded by mutex; the main-thread collection only ever tries it.
class kxCoreResourceRequestInterface : public kxResourceRequestClientInterface {
public:
    enum StatusBits : uint8_t { STATUS_CLEAR_REQUEST = 0x1, STATUS_WORK_PENDING = 0x2 };

    struct SpatialEntry {
        kxPointer<kxRenderableSpatial> spatial;   // one reference held
        std::vector<uint64_t> packedResourceIds;  // (resource id << 6) | resource type bit
        // The infos of each packed identifier's resource entry, as registered (same order); valid
        // while no entry has been erased since.
        std::vector<kxSharedInfos*> resourceInfos;
    };
    struct ResourceEntry {
        kxDynamicLoadingResource* resource = nullptr;  // last registered under the id, not owned
        std::set<uint64_t> spatialIds;                 // spatials using it
        kxSharedInfos infos;
        std::vector<uint64_t> partIds;  // its parts in partResources (a texture's image, cube faces)
    };
    struct VisibleGroup {
        uint64_t count = 0;           // identifiers of visibleIds in the group
        uint32_t validationMask = 0;  // resources whose packed value ANDs to 0 are skipped
    };

    // keepAll: the scene graph's choice, recorded and not read by the request engine.
    explicit kxCoreResourceRequestInterface(bool keepAll = false);
    // Frees the handlers; releases the spatials.
    ~kxCoreResourceRequestInterface() override;

    // The resource registered under id, or null. lock: take the mutex (never while holding it).
    virtual kxDynamicLoadingResource* getDynamicResourceFromID(uint64_t id, bool lock);
    // spatialId stops using resource id; true when no spatial uses it any more (the entry may go).
    // Called with the mutex held.
    bool removeDynamicResourceFromID(uint64_t id, uint64_t spatialId);
    // Records the parts of entry's resource that its requests look up by identifier (a texture's
    // image, a cube texture's faces), replacing the ones recorded before; unregisterParts forgets
    // them. Mutex held.
    void registerParts(ResourceEntry& entry);
    void unregisterParts(ResourceEntry& entry);

    void schedulingthread_getClientStatus(bool& workPending, bool& clearRequested) override;
    // Sets the clear request: the next collection with the purge bit empties the producers.
    void clearResourceRequestClient() override;

    // Producers whose visible sets the collection reads, not owned. Call before processing starts.
    void addVisibleSetProducer(kxVisibleSetProducer* producer);
    // Clock of the collection's time limit (tests replace it); null restores the system's.
    void setTimeBase(int64_t (*timeBase)());
    int64_t timeBaseMs() const { return mTimeBase(); }

    bool keepAllFlag;
    std::map<uint64_t, SpatialEntry> spatialEntries;
    std::map<uint64_t, ResourceEntry> resourceEntries;
    std::map<uint64_t, kxDynamicLoadingResource*> partResources;  // parts of registered resources
    // Bumped by every insertion into or erasure from spatialEntries and resourceEntries and by every
    // change of a spatial's packedResourceIds (the templates of kxCoreResourceRequestTemplates.h do
    // it): clients key what they derive from the entries on it.
    uint64_t entriesVersion = 0;
    // Bumped by every erasure from spatialEntries and resourceEntries.
    uint64_t entryErasures = 0;
    // The spatial entries registered since the client last took them over (each spatial's latest
    // registration rewrites its packed identifiers): identifier and entry, valid while no entry has
    // been erased since.
    std::vector<std::pair<uint64_t, SpatialEntry*>> registeredSpatials;
    std::vector<uint64_t> visibleIds;         // last collection, consumed by the next build
    std::vector<VisibleGroup> visibleGroups;  // group i covers the next count ids of visibleIds
    std::vector<kxVisibleSetProducer*> visibleSetProducers;
    std::vector<kxRequestInfo> pendingLoads;                 // scratch of one build
    std::vector<kxSharedInfos*> keptResources;               // scratch of one build
    SpatialEntry spatialPrototype;                           // new spatial entries are built from it
    ResourceEntry resourcePrototype;                         // new resource entries are built from it
    std::vector<kxDynamicLoadingResource*> resourceScratch;  // scratch of one registration
    std::vector<uint64_t> packedIdScratch;                   // scratch of one registration
    std::vector<kxSharedInfos*> infosScratch;                // scratch of one registration
    kxMutex mutex;
    uint32_t pendingChangeFlags = 0;  // scene change bits not yet acted on
    uint8_t status = 0;               // StatusBits

private:
    int64_t (*mTimeBase)();  // never null
};

class kxRequestInterface {
public:
    // Two words the request engine sorts by.
    struct SchedulingPolicy {
        uint32_t words[2] = {0, 0};
    };

    kxRequestInterface(kxResourceRequestClientInterface* client, SchedulingPolicy policy);
    kxRequestInterface(const kxRequestInterface&) = delete;
    kxRequestInterface& operator=(const kxRequestInterface&) = delete;
    virtual ~kxRequestInterface();

    // CPU work; on a worker thread (null context when run by the caller).
    virtual void execute(kxRC_WorkingThreadContext* context);
    // Relations of a request with a pending one of the same resource.
    enum Relation : int {
        RELATION_OPPOSITE = 1,  // opposite operations on the same item: both are dropped
        RELATION_SAME = 2,      // same kind, nothing to merge: both are kept
        RELATION_MERGED = 4,    // the same, or this content merged into the other's: this is dropped
        RELATION_UNRELATED = 8
    };
    // Default: 4 same class, 8 anything else. May move this request's content into other.
    virtual int getRelationWith(const kxRequestInterface* other) const;
    virtual int64_t getThreadCPUMemoryAllocation() const;
    virtual void cancel();
    // GPU work on the context thread; true when finished, false to be called again.
    virtual bool mainthread_execute();
    virtual void onFinished(bool cancelled);

    kxResourceRequestClientInterface* client;  // may be null
    uint64_t resourceId = 0;                   // resource the request works on
    float priority = 0.0f;
    uint32_t requestFlags = 0;
    int32_t orderingKey = 0;  // ties between requests of equal priority, smaller first
    SchedulingPolicy schedulingWords;
};

class kxRequestInterfaceForDynamicResource : public kxRequestInterface {
public:
    using kxRequestInterface::kxRequestInterface;

    // GPU work on resource (null allowed); true when finished, false to be called again.
    virtual bool processResource(kxDynamicLoadingResource* resource, bool keepCPUData,
                                 bool forceCPURelease) = 0;
    virtual kxDynamicLoadingResourceHandler::ReturnCode getReturnCode() const = 0;

protected:
    // The resource of resourceId through the client (a kxCoreResourceRequestInterface), or null.
    kxDynamicLoadingResource* findResource() const;
};

class kxDynamicLoadingResource : public kxObject {
public:
    using RequestFromId =
        kxRequestInterfaceForDynamicResource* (*)(uint64_t id, kxResourceRequestClientInterface* client,
                                                  const kxDynamicLoadingResourceHandler* handler);
    using RequestFromResource =
        kxRequestInterfaceForDynamicResource* (*)(kxDynamicLoadingResource* resource,
                                                  kxResourceRequestClientInterface* client);

    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxDynamicLoadingResource();
    // Releases the GPU objects still bound (through the current renderer).
    ~kxDynamicLoadingResource() override;

    // Type of the handler of this kind of resource: the key of the request builders.
    virtual const kxRtti& getResourceHandlerType() const = 0;
    // A new handler describing this resource; the caller owns it.
    virtual kxDynamicLoadingResourceHandler* createHandler() const = 0;
    // One bit per kind of resource.
    virtual uint64_t getResourceType() const = 0;
    // 1: nothing to do for the requests (the resource is not managed); 0 otherwise.
    virtual int getResourceState() const { return mResourceState; }
    void setResourceState(int state) { mResourceState = state; }
    // The file the data is loaded from; empty when there is none.
    const std::string& getResourceFilePath() const { return mFilePath; }
    void setResourceFilePath(const std::string& path) { mFilePath = path; }
    // target takes this resource's stream information (its resource file).
    void copyStreamInfo(kxDynamicLoadingResource& target) const { target.mFilePath = mFilePath; }
    uint64_t getResourceId() const { return GetID(); }
    virtual uint32_t getGPUMemorySize() const { return 0; }
    // Whether the CPU copy of the data is present (always for a resource without one).
    virtual bool isCPUDataLoaded() const { return true; }
    // Drops the CPU copy of the data (the resource keeps its size and layout).
    virtual void freeResidentData() {}
    // The bindable holding the GPU names (the resource itself for buffers).
    virtual kxBindable* getBindable() { return &mBindable; }
    virtual bool hasGPUData() const { return mBindable.getCurrentIdentifier() != nullptr; }
    virtual void setGPUBinding(kxReleaseFunction release, kxResourceIdentifier* identifier) {
        getBindable()->addIdentifier(release, identifier);
    }

    // Requests built by the builders registered for the handler type; null when none is registered
    // or the builder refuses. The caller owns the request.
    static kxRequestInterfaceForDynamicResource* CreateGPULoadRequest(
        kxDynamicLoadingResource* resource, kxResourceRequestClientInterface* client);
    static kxRequestInterfaceForDynamicResource* CreateGPULoadRequest(
        uint64_t id, kxResourceRequestClientInterface* client,
        const kxDynamicLoadingResourceHandler* handler);
    static kxRequestInterfaceForDynamicResource* CreateGPUDeleteRequest(
        kxDynamicLoadingResource* resource, kxResourceRequestClientInterface* client);
    static kxRequestInterfaceForDynamicResource* CreateGPUDeleteRequest(
        uint64_t id, kxResourceRequestClientInterface* client,
        const kxDynamicLoadingResourceHandler* handler);
    // Built-in CPU requests of vertex buffers, index buffers and images. With a resource the
    // request reads it; with a null resource, the handler says what to look up through the client.
    static kxRequestInterfaceForDynamicResource* CreateCPULoadRequest(
        kxDynamicLoadingResource* resource, kxResourceRequestClientInterface* client,
        const kxDynamicLoadingResourceHandler* handler = nullptr);
    static kxRequestInterfaceForDynamicResource* CreateCPUDeleteRequest(
        kxDynamicLoadingResource* resource, kxResourceRequestClientInterface* client,
        const kxDynamicLoadingResourceHandler* handler = nullptr);

    // The dynamic-loading policy of the resource types of a mask (their getResourceType bits): a
    // resource of a type under it keeps no CPU copy once its data is uploaded by an immediate upload
    // (one that would keep it otherwise). Off for every type at first; process-wide, any thread.
    static void SetLoadPolicy(uint64_t resourceTypes, bool dynamic);
    static bool GetLoadPolicy(uint64_t resourceType);

    // Registers (or replaces) the four GPU builders of a handler type.
    static void RegisterGPURequestBuilder(const kxRtti& handlerType, RequestFromId loadFromId,
                                          RequestFromId deleteFromId, RequestFromResource loadFromResource,
                                          RequestFromResource deleteFromResource);

protected:
    void fillHandler(kxDynamicLoadingResourceHandler& handler, int64_t memorySize) const;

private:
    kxBindable mBindable;   // GPU names of the resource
    std::string mFilePath;  // empty: the CPU copy cannot be read again
    int mResourceState = 0;
};

}  // namespace kx
