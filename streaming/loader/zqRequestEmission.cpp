// Request emission: the marks of the request building turned into UNLOAD, MATRIX_UPDATE_BATCH and
// LOAD requests. The loaded flags of the source-model infos and the shown flags of the geometry
// load infos are the only memory of what was requested.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kxSystem/kxConcurrentPool.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqRequestContentMatrixUpdatingBatch.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "wm4/kxGenericTransformation.h"

namespace zqLoader {

namespace {

using Instances = zq::zqGeometryManager::InstancesOfSourceModel;

// Instances from which the batch's sets are gathered on the pool.
constexpr size_t kSpreadInstances = 16384;

// The instance's 4 x 4 matrix in the row-vector layout the geometry manager draws with.
Wm4::Matrix4<float> instanceMatrix(const GeometryLoadInfo& info) {
    const float* m = info.matrix;
    kx::kxGenericTransformation<float> transformation;
    transformation.SetMatrix(Wm4::Matrix3<float>(m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]));
    transformation.SetTranslate(Wm4::Vector3<float>(m[0], m[1], m[2]));
    transformation.recomputeIsIdentity();
    Wm4::Matrix4<float> out;
    transformation.GetHomogeneous(out);
    return out;
}

float linearDeterminant(const GeometryLoadInfo& info) {
    const float* m = info.matrix + 3;
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

struct InstanceCollection {
    std::vector<Wm4::Matrix4<float>> matrices;
    std::vector<int> ids;
    std::vector<Wm4::Sphere3<float>> spheres;

    void clear() {
        matrices.clear();
        ids.clear();
        spheres.clear();
    }
};

}  // namespace

void emitRequests(std::vector<kx::kxRequestInterface*>& out, ResourceRequestClient& client,
                  zq::zqGeometryManager* geometryManager, std::vector<uint8_t>& wantedSourceModels,
                  std::vector<uint8_t>& visibleGeometries, std::vector<SourceModelRanking>& rankings,
                  std::vector<zq::SourceModelInfo>& sourceModelInfos,
                  std::vector<GeometryLoadInfo>& geometryLoadInfos,
                  const std::shared_ptr<GeometricDataRetrieverInterface>& retriever,
                  const zq::zqGeometricDbCache* cache, uint32_t policy, uint32_t normalFormat,
                  uint32_t geometryFormat, uint32_t featureFormat, kx::ConcurrentPool* pool) {
    // The tables come from one initialisation; a mismatch (an emptied build) limits every walk to
    // what all of them hold.
    const size_t sourceModels =
        std::min({sourceModelInfos.size(), wantedSourceModels.size(), rankings.size()});
    const size_t geometries = std::min(geometryLoadInfos.size(), visibleGeometries.size());
    const bool validCache = cache != nullptr && cache->isValid();

    std::vector<kx::kxRequestInterface*> loads;
    for (size_t s = 0; s < sourceModels; ++s) {
        zq::SourceModelInfo& info = sourceModelInfos[s];
        info.resetPriority();
        const bool wanted = wantedSourceModels[s] == 1;
        const bool loaded = info.flag != 0;
        if (!wanted && loaded) {
            info.flag = 0;
            out.push_back(
                new Request(&client, geometryManager, int32_t(s), Request::UNLOAD, nullptr, nullptr));
        } else if (wanted && !loaded) {
            info.flag = 1;
            std::vector<uint32_t> materials;
            if (s != 0 && validCache) {
                materials = cache->getSourceModelMaterialTable(uint32_t(s));
            }
            auto* content = new RequestContentGeometryLoading(info.gpuBytes, materials, normalFormat,
                                                              geometryFormat, featureFormat);
            auto* load =
                new Request(&client, geometryManager, int32_t(s), Request::LOAD, content, retriever.get());
            load->holdRetriever(retriever);
            load->setThreadCPUMemory(info.gpuBytes);
            computeSourceModelPriority(info, rankings[s], policy);
            load->priority = info.priority;
            int32_t key = 0;
            std::memcpy(&key, &info.secondary, sizeof key);
            load->orderingKey = key;
            loads.push_back(load);
        }
    }

    std::fill(wantedSourceModels.begin(), wantedSourceModels.end(), uint8_t(0));
    for (size_t g = 0; g < geometries; ++g) {
        const GeometryLoadInfo& geometry = geometryLoadInfos[g];
        const bool visible = visibleGeometries[g] == 1;
        const bool shown = geometry.flag == 1;
        const int32_t s = geometry.sourceModelIndex;
        // A stale instance (shown before a visibler update) has its source model's sets sent again.
        if ((visible != shown || geometry.flag == 2) && s >= 0 && size_t(s) < sourceModels) {
            wantedSourceModels[size_t(s)] = 1;
        }
    }

    // The instance sets of the source models whose visibility changed, gathered side by side (each
    // reads its own instances), then appended in id order.
    std::vector<uint32_t> changed;
    size_t instanceCount = 0;
    for (size_t s = 0; s < sourceModels; ++s) {
        if (wantedSourceModels[s] != 0) {
            changed.push_back(uint32_t(s));
            instanceCount += sourceModelInfos[s].instances.size();
        }
    }
    struct Sets {
        std::unique_ptr<Instances> direct, mirrored;
    };
    std::vector<Sets> sets(changed.size());
    // A pool run wakes every pool thread: worth it for many instances only.
    kx::ConcurrentPool* const spread =
        instanceCount >= kSpreadInstances ? kx::concurrent::SpreadingPool(pool) : nullptr;
    const auto gather = [&](size_t, size_t begin, size_t end) {
        InstanceCollection direct;
        InstanceCollection mirrored;
        for (size_t k = begin; k < end; ++k) {
            const int32_t s = int32_t(changed[k]);
            const zq::SourceModelInfo& info = sourceModelInfos[size_t(s)];
            direct.clear();
            mirrored.clear();
            for (uint32_t g : info.instances) {
                if (g >= geometries) {
                    continue;
                }
                GeometryLoadInfo& geometry = geometryLoadInfos[g];
                const bool visible = visibleGeometries[g] == 1;
                // The shown mark is written by the source model the geometry belongs to alone: an id
                // listed by another one as well (a faulty build) would be that model's to write, and
                // it then holds the same value (else its own model would have changed).
                if (geometry.sourceModelIndex == s) geometry.flag = visible ? 1 : 0;
                if (!visible) {
                    continue;
                }
                InstanceCollection& target = linearDeterminant(geometry) < 0.0f ? mirrored : direct;
                target.matrices.push_back(instanceMatrix(geometry));
                target.ids.push_back(int(g));
                const Wm4::Vector3<float> centre(geometry.centre[0], geometry.centre[1], geometry.centre[2]);
                target.spheres.push_back(Wm4::Sphere3<float>(centre, info.size * 0.5f));
            }
            sets[k].direct = std::make_unique<Instances>(direct.matrices, direct.ids, direct.spheres);
            sets[k].mirrored = std::make_unique<Instances>(mirrored.matrices, mirrored.ids, mirrored.spheres);
        }
    };
    kx::concurrent::MapRanges(spread, kx::concurrent::SpreadRanges(spread), changed.size(), gather);
    auto batch = std::make_unique<RequestContentMatrixUpdatingBatch>();
    for (size_t k = 0; k < changed.size(); ++k) {
        batch->append(int32_t(changed[k]), std::move(sets[k].direct), std::move(sets[k].mirrored));
    }
    std::fill(wantedSourceModels.begin(), wantedSourceModels.end(), uint8_t(0));
    if (!batch->entries().empty()) {
        out.push_back(
            new Request(&client, geometryManager, 0, Request::MATRIX_UPDATE_BATCH, batch.release(), nullptr));
    }
    out.insert(out.end(), loads.begin(), loads.end());
}

}  // namespace zqLoader
