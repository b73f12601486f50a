/*
 * Serves source models straight from pool files on disk, through one binding that a master and its
 * slaves share by pointer. Binding stores the pool folder, the stored normal format and the key
 * table; a fetch turns an id into a key, the key into a path, reads the whole file and hands the
 * bytes to the decoder. No lock guards the shared data, so binding must not overlap a fetch. A
 * slave keeps only its own driver, so a later binding of the master reaches existing slaves too.
 */
#include "streaming/cache/GeometricDataRetrieverPoolImplementation.h"

#include <fstream>

#include "kxSystem/kxHex.h"
#include "kxSystem/kxLogObject.h"
#include "streaming/cache/GeometricDataCache.h"
#include "streaming/cache/zqDMUInfo.h"

namespace zqLoader {

GeometricDataRetrieverPoolImplementation::GeometricDataRetrieverPoolImplementation()
    : mShared(new PoolSharedData()), mIsSlave(false) {}

GeometricDataRetrieverPoolImplementation::GeometricDataRetrieverPoolImplementation(PoolSharedData* shared)
    : mShared(shared), mIsSlave(true) {}

GeometricDataRetrieverPoolImplementation::~GeometricDataRetrieverPoolImplementation() {
    // Slaves hold a borrowed pointer to the same object, so a delete from more than the master
    // would free it twice.
    if (!mIsSlave) delete mShared;
}

void GeometricDataRetrieverPoolImplementation::setSettings(const GeometricDataRetrieverSettings&) {}
void GeometricDataRetrieverPoolImplementation::getCurrentStats(GeometricDataRetrieverStats&) {}

GeometricDataRetrieverInterface* GeometricDataRetrieverPoolImplementation::instanciateSlave() {
    // Ownership of the new object passes to the caller as a raw pointer. A slave made from a slave
    // shares the same master's data.
    return new GeometricDataRetrieverPoolImplementation(mShared);
}

zq::GeometryDriverHelper& GeometricDataRetrieverPoolImplementation::getDriver() {
    // The creation is unsynchronised, which is why one instance serves one thread at a time.
    if (!mDriver) mDriver.reset(new zq::GeometryDriverHelper());
    return *mDriver;
}

std::string GeometricDataRetrieverPoolImplementation::SourceModelFilePath(
    const std::string& poolDataFolder, const kx::kxByteArrayLowFootprint& key) {
    const std::string hex = kx::hex::encode(key.constRawData(), key.size());
    // Each byte gives two digits, so only an empty key takes the "00" branch; its path ends in
    // "/00/.brreb".
    const std::string sub = hex.size() >= 2 ? hex.substr(hex.size() - 2) : "00";
    return poolDataFolder + "/" + sub + "/" + hex + ".brreb";
}

bool GeometricDataRetrieverPoolImplementation::onNewDMUImpl(
    std::shared_ptr<const zq::SourceModelInfoCache> sourceModels, const zq::zqDMUInfo& dmu,
    const GeometricDataRetrieverSettings& settings, bool) {
    setSettings(settings);
    const zq::zqBuildProperties& properties = dmu.getBuildProperties();
    const std::string projectId = properties.getProjectId();
    mShared->repositoryFolder = dmu.getBuildRepositoryFolderUtf8();
    mShared->normalFormat = static_cast<zq::NormalFormat>(properties.getNormalFormat());
    if (!GeometricDataCache::IsProjectFolderName(projectId)) {
        // The id becomes a folder name: one that leaves the pool's folder binds nothing.
        KX_LOG_CRITICAL("zqgeom") << "Fail to bind the local pool: invalid project id \"" << projectId
                                  << "\"";
        mShared->poolDataFolder.clear();
        mShared->sourceModels.reset();
        return false;
    }
    // With repository "/r/a/b" and project "p1" this gives "/r/a/b/../../sourcemodels/p1/data",
    // which is "/r/sourcemodels/p1/data" when no links are involved.
    mShared->poolDataFolder = mShared->repositoryFolder + "/../../sourcemodels/" + projectId + "/data";
    mShared->sourceModels = std::move(sourceModels);
    return true;
}

int GeometricDataRetrieverPoolImplementation::getGeometricData(int id, tBuffers& buffers,
                                                               kx::kxPointer<kx::kxSpatial>* spatial,
                                                               zq::NormalFormat requestedFormat,
                                                               const kx::kxCancelInterfaceReadOnly& cancel) {
    // Both outputs are reset before the first return, so a failed fetch cannot hand back the scene
    // of an earlier one.
    if (spatial != nullptr) *spatial = nullptr;
    buffers.data.clear();
    // Without a binding the count is 0 and every id is refused below, so no path is built from an
    // empty pool folder. Slot 0 holds no model: a table of 4 entries accepts ids 1 to 3.
    const size_t count = mShared->sourceModels ? mShared->sourceModels->getSourceModelIds().size() : 0;
    if (id < 1 || static_cast<size_t>(id) >= count) {
        KX_LOG_DEBUG("zqgeom") << "source model build id (" << id << ") is out of range [1;" << count << "[";
        return 4;
    }
    const std::string path =
        SourceModelFilePath(mShared->poolDataFolder, mShared->sourceModels->getSourceModelIds()[size_t(id)]);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        KX_LOG_DEBUG("zqgeom") << "Fail to open file " << path;
        return 4;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    // tellg gives -1 on failure; cast to size_t, that would ask resize for an enormous buffer.
    if (size < 0) {
        KX_LOG_DEBUG("zqgeom") << "Fail to read data from file " << path;
        return 4;
    }
    buffers.data.resize(static_cast<size_t>(size));
    file.read(reinterpret_cast<char*>(buffers.data.data()), size);
    if (file.gcount() != size) {
        KX_LOG_DEBUG("zqgeom") << "Fail to read data from file " << path;
        return 4;
    }
    // An empty file has its own result and never reaches the decoder.
    if (size == 0) return 2;
    return ExtractSpatialFromRubBuffer(getDriver(), buffers.data, spatial, mShared->normalFormat,
                                       requestedFormat, cancel);
}

int GeometricDataRetrieverPoolImplementation::getGeometricDataNoCache(
    int id, tBuffers& buffers, kx::kxPointer<kx::kxSpatial>* spatial, zq::NormalFormat requestedFormat,
    const kx::kxCancelInterfaceReadOnly& cancel) {
    return getGeometricData(id, buffers, spatial, requestedFormat, cancel);
}

}  // namespace zqLoader
