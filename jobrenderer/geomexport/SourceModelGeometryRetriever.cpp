/*
 * Fetches the bytes of a source model from the memory cache, then the disk cache, then the
 * geometry pool over HTTP, and turns them into a scene with normals in the wanted format. The
 * three sources meet in one extraction step, so they behave alike once the bytes are in hand.
 * Bytes from a slower source are offered to the cache before extraction, and counters record which
 * source served a request.
 */
#include "jobrenderer/geomexport/SourceModelGeometryRetriever.h"

#include <cstdio>
#include <memory>

#include "base/kxByteArrayLowFootprint.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqNormalFormatConversion.h"
#include "wendrel/HttpHelpers.h"

namespace geomexport {

SourceModelGeometryRetriever::SourceModelGeometryRetriever(kx::http::HttpConnectionPool& connectionPool,
                                                           const kx::http::HttpUrl& baseUrl,
                                                           zqLoader::GeometricDataCache& cache,
                                                           const std::string& geometryPoolId,
                                                           zq::NormalFormat normalFormat)
    : mConnectionPool(connectionPool),
      mBaseUrl(baseUrl),
      mGeometryPoolId(geometryPoolId),
      mCache(cache),
      mNormalFormat(normalFormat) {
    // Done at construction, so that the factories for streamed scene objects are registered before
    // this object loads a buffer.
    zq::RegisterStreamingCoreFactories();
}

SourceModelGeometryRetriever::~SourceModelGeometryRetriever() = default;

// Fetches are counted before extraction, so one whose loading or conversion then fails is included
// in these numbers.
void SourceModelGeometryRetriever::getStatistics(uint64_t& networkCount, uint64_t& networkBytes,
                                                 uint64_t& memoryCount, uint64_t& memoryBytes,
                                                 uint64_t& diskCount, uint64_t& diskBytes) const {
    networkCount = mNetworkFetchCount;
    networkBytes = mNetworkFetchBytes;
    memoryCount = mMemoryCacheFetchCount;
    memoryBytes = mMemoryCacheFetchBytes;
    diskCount = mDiskCacheFetchCount;
    diskBytes = mDiskCacheFetchBytes;
}

// The URL is the base followed by /api/geometrypool/, the pool id, /sourcemodel/ and the key. The
// key is binary, hence the URL-safe alphabet: the bytes FB FF become "-_8" instead of "+/8=", with
// no slash to split the path.
kx::http::HttpUrl SourceModelGeometryRetriever::sourceModelUrl(const uint8_t* key, size_t keySize) const {
    kx::http::HttpUrl url = mBaseUrl;
    url.pushEncodedPath("/api/geometrypool");
    url.pushNonEncodedPath(mGeometryPoolId);
    url.pushEncodedPath("sourcemodel");
    url.pushNonEncodedPath(kx::base64Encode(key, keySize, kx::Base64CharSet::UrlSafeUnpadded));
    return url;
}

// buffer must outlive the call only, but it holds the raw bytes even when false is returned. A
// load failure leaves out null, which is how the two failures are told apart for the log.
bool SourceModelGeometryRetriever::extract(int32_t sourceModelId, const std::vector<uint8_t>& buffer,
                                           kx::kxPointer<kx::kxSpatial>* out, zq::NormalFormat targetFormat,
                                           const kx::kxCancelInterfaceReadOnly* cancel) const {
    kx::kxIoDeviceByteContainerReadOnly device(buffer);
    if (ExtractSpatialFromRubBuffer(device, out, mNormalFormat, targetFormat, cancel)) return true;
    // Only a failed conversion leaves the loaded node.
    if (out != nullptr && *out != nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to convert the normals of source model build id " << sourceModelId
                                 << " from the build's normal format \""
                                 << zq::NormalFormatToString(mNormalFormat) << "\" to \""
                                 << zq::NormalFormatToString(targetFormat) << "\"";
    }
    return false;
}

// out may be null when just the raw bytes are wanted; they are left in buffer. Otherwise it is
// reset first, so no earlier scene survives a failure.
bool SourceModelGeometryRetriever::getSourceModelGeometry(int32_t sourceModelId, std::vector<uint8_t>& buffer,
                                                          kx::kxPointer<kx::kxSpatial>* out,
                                                          zq::NormalFormat targetFormat,
                                                          const kx::kxCancelInterfaceReadOnly* cancel) {
    if (out != nullptr) out->reset();
    mCache.processData();
    bool inMemory = false;
    bool onDisk = false;
    std::string path;
    uint64_t size = 0;
    // An id unknown to the cache ends the call here, since there would be no key to build a
    // download URL from.
    if (!mCache.hasDataUtf8Impl(sourceModelId, buffer, inMemory, onDisk, path, size, true)) {
        KX_LOG_CRITICAL(nullptr) << "Invalid requested source model build id " << sourceModelId;
        return false;
    }
    kx::kxByteArrayLowFootprint key;
    mCache.getSourceModelInfo(sourceModelId, key);

    if (inMemory) {
        ++mMemoryCacheFetchCount;
        mMemoryCacheFetchBytes += buffer.size();
        return extract(sourceModelId, buffer, out, targetFormat, cancel);
    }
    if (onDisk) {
        // The size known to the cache is passed along, so a file cut short or replaced by one of
        // another length is refused. There is no fall back to the network in that case.
        if (!readContentUtf8(path, size, buffer)) {
            // The read lock of the look-up is given back; the entry stays as it is.
            mCache.removeRead(sourceModelId);
            // A short read leaves the buffer resized but only partly filled, so it is emptied for
            // the caller.
            buffer.clear();
            KX_LOG_CRITICAL(nullptr) << "Failed to read from disk cache '" << path
                                     << "' for source model build id " << sourceModelId;
            return false;
        }
        ++mDiskCacheFetchCount;
        mDiskCacheFetchBytes += buffer.size();
        // Hands the bytes just read to the cache before they are extracted.
        mCache.addMemoryAndDiskData(sourceModelId, true, buffer);
        return extract(sourceModelId, buffer, out, targetFormat, cancel);
    }

    buffer.clear();
    const kx::http::HttpUrl url =
        sourceModelUrl(reinterpret_cast<const uint8_t*>(key.constRawData()), key.size());
    bool downloaded = false;
    {
        // The inner scope gives the connection up before the file is written and the scene
        // extracted, so that other requests need not wait for this work.
        kx::http::HttpConnectionLocker connection(mConnectionPool, url);
        kx::kxIoDeviceByteContainer<std::vector<uint8_t>> sink(buffer);
        kx::http::HttpResult result(&sink);
        // An empty body counts as a failed download even when the request itself succeeded.
        downloaded = kx::http::HttpHelpers::HttpGet(connection, url, &result, nullptr, nullptr, cancel) &&
                     !buffer.empty();
    }
    if (!downloaded) {
        buffer.clear();
        if (!path.empty()) kx::kxDirUtils::RemoveFileUtf8(path);
        KX_LOG_CRITICAL(nullptr) << "Failed to download source model '" << url.toDisplayableUrl()
                                 << "' for source model build id " << sourceModelId;
        return false;
    }
    ++mNetworkFetchCount;
    mNetworkFetchBytes += buffer.size();

    bool written = false;
    // An empty path means that there is no place on disk for this model, and the write is skipped.
    if (!path.empty()) {
        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
        written = file.isOpen() && file.writeBytes(reinterpret_cast<const char*>(buffer.data()),
                                                   buffer.size()) == buffer.size();
        // close() stands first so that it runs even after a short write. Its result counts,
        // because buffered data may fail to reach the disk only at that point.
        written = file.close() && written && !file.hasDeviceError();
    }
    // Only a completely written file is entered in the cache; a partial one is removed. A failed
    // write does not fail the request, as the downloaded bytes are still extracted.
    if (written) {
        mCache.addToCacheUtf8(sourceModelId, true, buffer, path);
    } else if (!path.empty()) {
        kx::kxDirUtils::RemoveFileUtf8(path);
    }
    return extract(sourceModelId, buffer, out, targetFormat, cancel);
}

bool SourceModelGeometryRetriever::readContentUtf8(const std::string& path, uint64_t expectedSize,
                                                   std::vector<uint8_t>& out) {
    // A size of zero is refused, as no valid scene could come from an empty file.
    if (expectedSize == 0) {
        KX_LOG_DEBUG("zqgeom") << "readContentUtf8 pItemSize is null";
        return false;
    }
    // The deleter closes the file on each return below and is not called when opening failed.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (file == nullptr) {
        KX_LOG_DEBUG("zqgeom") << "readContentUtf8 fail to open " << path;
        return false;
    }
    // Stays -1 when seeking fails, which the next test rejects. With 1000 bytes expected and 600
    // in the file, the function returns before out is touched.
    long length = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) length = std::ftell(file.get());
    if (length < 0 || uint64_t(length) != expectedSize || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        KX_LOG_DEBUG("zqgeom") << "readContentUtf8 could not read requested bytes count";
        return false;
    }
    out.resize(size_t(length));
    if (std::fread(out.data(), 1, out.size(), file.get()) != out.size()) {
        KX_LOG_DEBUG("zqgeom") << "readContentUtf8 could not read requested bytes count";
        return false;
    }
    return true;
}

bool SourceModelGeometryRetriever::ExtractSpatialFromRubBuffer(kx::kxIoDevice& device,
                                                               kx::kxPointer<kx::kxSpatial>* out,
                                                               zq::NormalFormat storedFormat,
                                                               zq::NormalFormat targetFormat,
                                                               const kx::kxCancelInterfaceReadOnly* cancel) {
    // Success without parsing: a caller that passes no out gets no check of the bytes either.
    if (out == nullptr) return true;
    out->reset();
    kx::kxPointer<kx::kxNode> node;
    std::string error;
    if (!zq::GeometryDriverHelper::loadData(device, node, cancel, true, &error) || node == nullptr) {
        KX_LOG_DEBUG("zqgeom") << "ExtractSpatialFromRubBuffer fail to load mesh " << error;
        return false;
    }
    *out = node.get();
    // The loaded scene is already in out at this point. An invalid target format means that the
    // normals stay as stored.
    if (targetFormat == zq::NormalFormatInvalid) return true;
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, node.get(), true);
    for (kx::kxTriMesh* mesh : meshes) {
        // A mesh without a vertex buffer has nothing to convert and is no error.
        if (mesh->getVBuffer() == nullptr) continue;
        kx::kxPointer<kx::kxVertexBuffer> converted;
        // The result goes into a new buffer that replaces the mesh's own only on success. After a
        // failure the meshes before this one are already converted and the rest are not, so the
        // scene left in out mixes formats.
        if (!zq::normalformat::ConvertPositionAndNormal(mesh->getVBuffer(), storedFormat, targetFormat,
                                                        converted)) {
            KX_LOG_DEBUG("zqgeom") << "ExtractSpatialFromRubBuffer fail to convert normal format";
            return false;
        }
        mesh->VBuffer = converted;
    }
    return true;
}

}  // namespace geomexport
