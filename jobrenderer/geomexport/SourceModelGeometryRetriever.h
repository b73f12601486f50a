#pragma once
// A source model's geometry for the geometric export: from the build's geometric data cache (memory
// copy, or its disk file read whole), else downloaded once from the build's geometry pool through
// the job's data-session endpoint,
//   GET <base>/api/geometrypool/<pool id>/sourcemodel/<key in URL-safe unpadded Base64>
// (every segment percent-encoded), written into the disk cache and registered there. The bytes are
// a scene object file (plain or compressed); they become a node whose vertex normals are converted
// to the asked encoding. Counts and byte totals per origin only grow. One thread; the cache and the
// pool are borrowed.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxSpatial.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "streaming/cache/GeometricDataCache.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace geomexport {

class SourceModelGeometryRetriever {
public:
    SourceModelGeometryRetriever(kx::http::HttpConnectionPool& connectionPool,
                                 const kx::http::HttpUrl& baseUrl, zqLoader::GeometricDataCache& cache,
                                 const std::string& geometryPoolId, zq::NormalFormat normalFormat);
    ~SourceModelGeometryRetriever();
    SourceModelGeometryRetriever(const SourceModelGeometryRetriever&) = delete;
    SourceModelGeometryRetriever& operator=(const SourceModelGeometryRetriever&) = delete;

    // buffer receives the source model's bytes (reused between calls). out (may be null) receives the
    // node; it is empty after a failure, except after a failed normal conversion. cancel may be null.
    bool getSourceModelGeometry(int32_t sourceModelId, std::vector<uint8_t>& buffer,
                                kx::kxPointer<kx::kxSpatial>* out, zq::NormalFormat targetFormat,
                                const kx::kxCancelInterfaceReadOnly* cancel);

    void getStatistics(uint64_t& networkCount, uint64_t& networkBytes, uint64_t& memoryCount,
                       uint64_t& memoryBytes, uint64_t& diskCount, uint64_t& diskBytes) const;

    // The URL of one source model's geometry.
    kx::http::HttpUrl sourceModelUrl(const uint8_t* key, size_t keySize) const;

    // The whole file at path, which must hold exactly expectedSize (> 0) bytes.
    static bool readContentUtf8(const std::string& path, uint64_t expectedSize, std::vector<uint8_t>& out);
    // Scene object file bytes into a node (nothing read when out is null). Bytes after the object fail
    // the load. A target of NormalFormatInvalid (4) keeps the stored encoding.
    static bool ExtractSpatialFromRubBuffer(kx::kxIoDevice& device, kx::kxPointer<kx::kxSpatial>* out,
                                            zq::NormalFormat storedFormat, zq::NormalFormat targetFormat,
                                            const kx::kxCancelInterfaceReadOnly* cancel);

private:
    // ExtractSpatialFromRubBuffer on buffer; a failed normal conversion is logged CRITICAL with the
    // source model and both formats.
    bool extract(int32_t sourceModelId, const std::vector<uint8_t>& buffer, kx::kxPointer<kx::kxSpatial>* out,
                 zq::NormalFormat targetFormat, const kx::kxCancelInterfaceReadOnly* cancel) const;

    kx::http::HttpConnectionPool& mConnectionPool;
    kx::http::HttpUrl mBaseUrl;
    std::string mGeometryPoolId;
    zqLoader::GeometricDataCache& mCache;
    zq::NormalFormat mNormalFormat;
    uint64_t mNetworkFetchCount = 0;
    uint64_t mNetworkFetchBytes = 0;
    uint64_t mMemoryCacheFetchCount = 0;
    uint64_t mMemoryCacheFetchBytes = 0;
    uint64_t mDiskCacheFetchCount = 0;
    uint64_t mDiskCacheFetchBytes = 0;
};

}  // namespace geomexport
