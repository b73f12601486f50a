#pragma once
// The geometric data retrievers: given a source-model build id, the bytes the build stores for that
// source model and, optionally, the scene decoded from them. Two implementations: the HTTP retriever
// (GeometricDataRetrieverHttpImplementation.h: directory server's geometry pool behind a memory and
// disk cache) and the local-pool retriever (GeometricDataRetrieverPoolImplementation.h: a geometry
// pool folder next to the build).
//
// A master retriever is bound to one build with onNewDMU; each worker thread then fetches through
// its own slave (instanciateSlave, owned by the caller, destroyed before its master).
//
// Result codes of a fetch:
//   0  success: the buffer holds the bytes and the spatial pointer, when given, the scene
//   1  cancelled (interrupt or cancel interface)
//   2  no data for this id (HTTP: id unknown to the build; local pool: empty file)
//   3  transfer failure (HTTP only)
//   4  failure (bad id, missing or unreadable file, undecodable data, failed normal conversion)

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxSpatial.h"
#include "streaming/cache/zqStreamingCore.h"

namespace zq {
class zqDMUInfo;
}

namespace zqLoader {

struct GeometricDataRetrieverSettings {
    uint64_t maxDiskSize = 1;    // bytes of the disk cache (HTTP retriever)
    uint64_t maxMemorySize = 1;  // bytes of the memory cache (HTTP retriever)

    bool operator==(const GeometricDataRetrieverSettings& other) const {
        return maxDiskSize == other.maxDiskSize && maxMemorySize == other.maxMemorySize;
    }
    bool operator!=(const GeometricDataRetrieverSettings& other) const { return !(*this == other); }
};

// Bytes and number of source models: downloaded, read from the disk cache, found in memory.
struct GeometricDataRetrieverWorkerStats {
    uint64_t networkBytes = 0;
    uint64_t networkCount = 0;
    uint64_t diskBytes = 0;
    uint64_t diskCount = 0;
    uint64_t memoryBytes = 0;
    uint64_t memoryCount = 0;

    GeometricDataRetrieverWorkerStats& operator+=(const GeometricDataRetrieverWorkerStats& other) {
        networkBytes += other.networkBytes;
        networkCount += other.networkCount;
        diskBytes += other.diskBytes;
        diskCount += other.diskCount;
        memoryBytes += other.memoryBytes;
        memoryCount += other.memoryCount;
        return *this;
    }
};

struct GeometricDataRetrieverStats {
    uint64_t currentDiskSize = 0;
    uint64_t currentMemorySize = 0;
    uint64_t memorySourceModelCount = 0;
    uint64_t memorySourceModelBytes = 0;
    uint64_t diskSourceModelCount = 0;
    uint64_t diskSourceModelBytes = 0;
    GeometricDataRetrieverWorkerStats workerStats;  // the retriever's and all its slaves'
};

class GeometricDataRetrieverInterface {
public:
    // A worker thread's scratch record, reused across fetches: data receives the raw bytes.
    struct tBuffers {
        std::vector<uint8_t> data;
    };

    GeometricDataRetrieverInterface() = default;
    virtual ~GeometricDataRetrieverInterface() = default;
    GeometricDataRetrieverInterface(const GeometricDataRetrieverInterface&) = delete;
    GeometricDataRetrieverInterface& operator=(const GeometricDataRetrieverInterface&) = delete;

    virtual void setSettings(const GeometricDataRetrieverSettings& settings) = 0;
    virtual void getCurrentStats(GeometricDataRetrieverStats& stats) = 0;
    // spatial may be null (fetch only); a scene it holds is released first.
    virtual int getGeometricData(int sourceModelId, tBuffers& buffers, kx::kxPointer<kx::kxSpatial>* spatial,
                                 zq::NormalFormat requestedFormat,
                                 const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    // As getGeometricData, adding nothing to any cache.
    virtual int getGeometricDataNoCache(int sourceModelId, tBuffers& buffers,
                                        kx::kxPointer<kx::kxSpatial>* spatial,
                                        zq::NormalFormat requestedFormat,
                                        const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    // A new slave of this (bound) master, owned by the caller.
    virtual GeometricDataRetrieverInterface* instanciateSlave() = 0;
    virtual bool onNewDMUImpl(std::shared_ptr<const zq::SourceModelInfoCache> sourceModels,
                              const zq::zqDMUInfo& dmu, const GeometricDataRetrieverSettings& settings,
                              bool persistIndex) = 0;

    // Binds a master to a build: onNewDMUImpl with a copy of the pointer.
    bool onNewDMU(const std::shared_ptr<const zq::SourceModelInfoCache>& sourceModels,
                  const zq::zqDMUInfo& dmu, const GeometricDataRetrieverSettings& settings,
                  bool persistIndex) {
        return onNewDMUImpl(sourceModels, dmu, settings, persistIndex);
    }

    // Decodes bytes into *spatial (a kx::kxNode) with driver, a compressed form inflating to at most
    // maxPlainBytes, then, unless targetFormat is 4, converts the normals of its meshes from
    // storedFormat to targetFormat. 0 at once for a null spatial; 1 when loading failed on
    // cancellation; 4 when loading or a conversion failed (after a failed conversion *spatial keeps
    // the partly converted scene), with the reason in errorText when it is not null.
    static int ExtractSpatialFromRubBuffer(zq::GeometryDriverHelper& driver,
                                           const std::vector<uint8_t>& bytes,
                                           kx::kxPointer<kx::kxSpatial>* spatial,
                                           zq::NormalFormat storedFormat, zq::NormalFormat targetFormat,
                                           const kx::kxCancelInterfaceReadOnly& cancel,
                                           uint64_t maxPlainBytes = zq::GeometryDriverHelper::kMaxPlainBytes,
                                           std::string* errorText = nullptr);
};

}  // namespace zqLoader
