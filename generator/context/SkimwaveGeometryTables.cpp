#include "generator/context/SkimwaveGeometryTables.h"

#include "kxSystem/kxBase64.h"
#include "kxSystem/kxNumericStatistics.h"

namespace tq::server {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
using instancegraph::GeometryInstanceInfo;
using instancegraph::tSourceModelInfo;

// Stores a statistics summary (10 distribution slices) as the map at path.
template <class Sample>
void writeStatistics(Map& statistics, const char* path, kx::NumericStatistics<Sample>& values) {
    values.toVariant(statistics.editAsTypePath<Map>(path, Map(), '.'), 10);
}

}  // namespace

int writeSkimwaveGeometriesTable(const std::vector<tSourceModelInfo*>& sourceModels,
                                 kx::pg::kxPostgreCopyStreamWriter& writer, Map& statistics,
                                 const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::NumericStatistics<int64_t> instancesPerModel(1);
    kx::NumericStatistics<int64_t> trianglesPerInstance(1);
    uint64_t instanceTotal = 0;
    size_t modelTotal = 0;
    for (const tSourceModelInfo* model : sourceModels) {
        if (model->buildId != 0) {
            instanceTotal += model->geometryInstanceCount;
            ++modelTotal;
        }
    }
    instancesPerModel.reserve(modelTotal);
    trianglesPerInstance.reserve(instanceTotal);

    for (const tSourceModelInfo* model : sourceModels) {
        if (cancel.shouldCancel()) {
            return 0;
        }
        if (model->buildId == 0) continue;
        instancesPerModel.add64(model->geometryInstanceCount);
        for (uint32_t i = 0; i < model->geometryInstanceCount; ++i) {
            const GeometryInstanceInfo& instance = model->geometryInstances[i];
            trianglesPerInstance.add64(model->indexCount / 3);
            writer << kx::pg::pgStreamTupleBegin << instance.geometryInstanceId
                   << static_cast<uint32_t>(model->buildId);
            // translation and matrix are contiguous: the 48 bytes of the transform.
            writer.writeRawData(instance.translation, 48);
            writer.writeRawData(instance.worldAabb, 24);
            writer.writeRawData(instance.worldObb, 60);
            writer << kx::pg::pgStreamTupleEnd;
        }
    }
    writeStatistics(statistics, "geometry.trl / instance", trianglesPerInstance);
    writeStatistics(statistics, "geometry.instance / source model", instancesPerModel);
    statistics.editAsTypePath<int64_t>("geometry.geometric instance count", 0, '.') =
        static_cast<int64_t>(instancesPerModel.getCount());
    return 1;
}

int writeSkimwaveSourceModelsTable(const std::vector<tSourceModelInfo*>& sourceModels,
                                   kx::pg::kxPostgreCopyStreamWriter& writer, Map& statistics,
                                   const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::NumericStatistics<int64_t> trianglesPerModel(1);
    kx::NumericStatistics<int64_t> verticesPerModel(1);
    kx::NumericStatistics<double> indexVertexRatio(1);
    trianglesPerModel.reserve(sourceModels.size());
    verticesPerModel.reserve(sourceModels.size());
    indexVertexRatio.reserve(sourceModels.size());
    int64_t available = 0;
    uint64_t triangleSum = 0;
    uint64_t vertexSum = 0;
    std::vector<unsigned char> key;
    for (const tSourceModelInfo* model : sourceModels) {
        if (cancel.shouldCancel()) {
            return 0;
        }
        if (model->buildId == 0) continue;
        const std::string id = instancegraph::IdText(model->id);
        if (!kx::base64Decode(id, key, kx::Base64CharSet::UrlSafeUnpadded)) key.clear();
        ++available;
        writer << kx::pg::pgStreamTupleBegin << static_cast<uint32_t>(model->buildId);
        writer.writeRawData(key.data(), static_cast<uint32_t>(key.size()));
        writer << model->indexCount << model->vertexCount << kx::pg::pgStreamTupleEnd;
        trianglesPerModel.add64(model->indexCount / 3);
        verticesPerModel.add64(model->vertexCount);
        // A model without vertices has no ratio (it would be infinite and spoil the summary).
        if (model->vertexCount != 0) {
            indexVertexRatio.add(static_cast<double>(model->indexCount) /
                                 static_cast<double>(model->vertexCount));
        }
        triangleSum += model->indexCount / 3;
        vertexSum += model->vertexCount;
    }
    const auto needed = static_cast<int64_t>(sourceModels.size());
    statistics.editAsTypePath<int64_t>("geometry.source model.needed", 0, '.') = needed;
    statistics.editAsTypePath<int64_t>("geometry.source model.available", 0, '.') = available;
    statistics.editAsTypePath<int64_t>("geometry.source model.missing", 0, '.') = needed - available;
    writeStatistics(statistics, "geometry.trl / source model", trianglesPerModel);
    writeStatistics(statistics, "geometry.vertex / source model", verticesPerModel);
    writeStatistics(statistics, "geometry.index vertex ratio / source model", indexVertexRatio);
    statistics.editAsTypePath<double>("geometry.index vertex ratio global", 0.0, '.') =
        vertexSum == 0 ? 0.0 : 3.0 * static_cast<double>(triangleSum) / static_cast<double>(vertexSum);
    return 1;
}

}  // namespace tq::server
