#pragma once
// The local-pool retriever: the bytes of a source model read from a geometry pool folder next to the
// build, "<build repository>/../../sourcemodels/<project id>/data/<sub>/<hex key>.brreb", where hex is
// the key in lower-case hexadecimal and sub its last two digits (key 0x0A 0xFF: "ff/0aff.brreb"),
// the layout of zq::zqGeometryPoolManager. No cache: settings and statistics are not used.
//
// A master is bound by onNewDMU before any fetch; its slaves (instanciateSlave, one per worker
// thread, each with its own decoder) read the master's pool data, which only onNewDMU writes.
// Slaves are destroyed before their master.

#include <memory>
#include <string>

#include "streaming/cache/GeometricDataRetrieverInterface.h"

namespace zqLoader {

class GeometricDataRetrieverPoolImplementation : public GeometricDataRetrieverInterface {
public:
    struct PoolSharedData {
        zq::NormalFormat normalFormat = zq::NormalFormatInvalid;
        std::string repositoryFolder;
        std::string poolDataFolder;
        std::shared_ptr<const zq::SourceModelInfoCache> sourceModels;
    };

    GeometricDataRetrieverPoolImplementation();
    ~GeometricDataRetrieverPoolImplementation() override;

    void setSettings(const GeometricDataRetrieverSettings& settings) override;
    void getCurrentStats(GeometricDataRetrieverStats& stats) override;
    // 2 for an empty file; 4 for an id outside 1 .. count - 1, a missing or short file, undecodable
    // bytes or a failed normal conversion.
    int getGeometricData(int sourceModelId, tBuffers& buffers, kx::kxPointer<kx::kxSpatial>* spatial,
                         zq::NormalFormat requestedFormat,
                         const kx::kxCancelInterfaceReadOnly& cancel) override;
    int getGeometricDataNoCache(int sourceModelId, tBuffers& buffers, kx::kxPointer<kx::kxSpatial>* spatial,
                                zq::NormalFormat requestedFormat,
                                const kx::kxCancelInterfaceReadOnly& cancel) override;
    GeometricDataRetrieverInterface* instanciateSlave() override;
    // False, leaving the retriever without source models, for a project id that is no single folder
    // name (empty, or holding "/", "\\", ".." or NUL).
    bool onNewDMUImpl(std::shared_ptr<const zq::SourceModelInfoCache> sourceModels, const zq::zqDMUInfo& dmu,
                      const GeometricDataRetrieverSettings& settings, bool persistIndex) override;

    zq::GeometryDriverHelper& getDriver();
    // The file of an id's key (Data model of the header comment).
    static std::string SourceModelFilePath(const std::string& poolDataFolder,
                                           const kx::kxByteArrayLowFootprint& key);

private:
    explicit GeometricDataRetrieverPoolImplementation(PoolSharedData* shared);

    PoolSharedData* mShared;                            // owned by the master
    std::unique_ptr<zq::GeometryDriverHelper> mDriver;  // created on first use
    bool mIsSlave;
};

}  // namespace zqLoader
