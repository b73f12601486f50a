// The HTTP retriever's shared state (cache, lock, build ids) and its two content-file helpers.

#include <fstream>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "streaming/cache/GeometricDataRetrieverHttpImplementation.h"

namespace zqLoader {

GeometricDataRetrieverHttpImplementation::SharedState::SharedState(const std::string& cacheFolder,
                                                                   const kx::http::HttpUrl& url,
                                                                   const zq::zqBuildProperties& properties,
                                                                   zq::NormalFormat format, bool persistIndex)
    : backendUrl(url),
      buildId(properties.getBuildId()),
      projectId(properties.getProjectId()),
      geometryPoolId(properties.getGeometryPoolId()),
      normalFormat(format) {
    // Returning here or on a refused lock leaves cache null, while the build ids and the URL stay
    // usable.
    if (cacheFolder.empty()) return;
    kx::kxDirUtils::MkpathUtf8(cacheFolder);
    bool alreadyExisted = false;
    // The lock comes before the cache object, so a folder held by another owner is neither read
    // nor changed from here.
    if (!takeLockUtf8(cacheFolder + "/cache.lock", alreadyExisted, 0, nullptr)) return;
    // The lock is free, so its former holder ended without releasing it.
    if (alreadyExisted)
        KX_LOG_WARNING(nullptr) << "Lock file already exists, geometric cache could be corrupted";
    cache.reset(
        new GeometricDataCache(cacheFolder, kDefaultMaxDiskSize, kDefaultMaxMemorySize, persistIndex));
}

GeometricDataRetrieverHttpImplementation::SharedState::~SharedState() {
    {
        // The cache is destroyed under the mutex and before the folder lock is released, so
        // anything it still does to its files ends before another owner can enter the folder. The
        // inner block ends the mutex hold before releaseLock runs.
        kx::kxMutexLocker locker(mutex);
        cache.reset();
    }
    releaseLock(true, nullptr);
}

// Succeeds only when the file is exactly as long as the caller recorded: with expectedSize 100, a
// file of 50 or 150 bytes is refused. The buffer keeps its former content until that check passes.
bool GeometricDataRetrieverHttpImplementation::readContentUtf8(const std::string& path, uint64_t expectedSize,
                                                               std::vector<uint8_t>& buffer) {
    if (expectedSize == 0) {
        KX_LOG_DEBUG("zqgeom") << "readContentUtf8 pItemSize is null";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        KX_LOG_DEBUG("zqgeom") << "readContentUtf8 fail to open " << path;
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    file.seekg(0, std::ios::beg);
    // The sign is tested first because a failed tellg gives -1, which would become a huge unsigned
    // number in the comparison.
    if (length < 0 || static_cast<uint64_t>(length) != expectedSize) {
        KX_LOG_DEBUG("zqgeom") << "readContentUtf8 could not read requested bytes count";
        return false;
    }
    buffer.resize(static_cast<size_t>(length));
    file.read(reinterpret_cast<char*>(buffer.data()), length);
    // The length was measured before the read, so a file that shrank in between shows up only
    // here.
    if (file.gcount() != length) {
        KX_LOG_DEBUG("zqgeom") << "readContentUtf8 could not read requested bytes count";
        return false;
    }
    return true;
}

// Replaces the whole content of path. Empty buffers are refused, which matches readContentUtf8: it
// accepts no expected size of 0.
bool GeometricDataRetrieverHttpImplementation::updateAndWriteContentUtf8(const std::string& path,
                                                                         const std::vector<uint8_t>& buffer) {
    if (buffer.empty()) {
        KX_LOG_DEBUG("zqgeom") << "updateAndWriteContentUtf8 empty buffer";
        return false;
    }
    if (path.empty()) {
        KX_LOG_DEBUG("zqgeom") << "updateAndWriteContentUtf8 empty file name";
        return false;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        KX_LOG_DEBUG("zqgeom") << "Fail to open file " << path;
        return false;
    }
    file.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    // Writes are buffered, so an error such as a full disk may appear only at the flush. Without
    // it the check below could pass and the failure would be lost when the destructor closes the
    // file.
    file.flush();
    if (!file) {
        KX_LOG_DEBUG("zqgeom") << "Fail to save to file " << path;
        return false;
    }
    return true;
}

}  // namespace zqLoader
