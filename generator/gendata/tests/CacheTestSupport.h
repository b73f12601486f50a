#pragma once
// A generation cache filled by hand the way the instance graph leaves it: source models with build
// ids and geometry instances from 16777216, and a root whose children are one leaf per instance.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "generator/context/GenerationCache.h"
#include "kxSystem/kxBase64.h"

namespace gendatatest {

struct CacheBuilder {
    CacheBuilder()
        : cache(std::make_unique<tq::server::instancegraph::GenerationCache>(watcher, statistics)) {}

    // A source model of id text with instanceCount identity instances (translated by x along x).
    tq::server::instancegraph::tSourceModelInfo* addSourceModel(const std::string& id, uint32_t instanceCount,
                                                                float x = 0.0f) {
        auto* model = cache->sourceModelPool.newElement();
        uint8_t* pooled = cache->sourceModelIdPool.allocate(id.size() + 2);
        pooled[0] = static_cast<uint8_t>(id.size());
        std::memcpy(pooled + 1, id.data(), id.size());
        pooled[id.size() + 1] = 0;
        model->id = pooled;
        model->buildId = static_cast<int32_t>(16777216 + cache->sourceModels.size());
        model->geometryInstanceCount = instanceCount;
        model->geometryInstances =
            instanceCount == 0 ? nullptr : cache->geometryInstancePool.allocate(instanceCount);
        for (uint32_t i = 0; i < instanceCount; ++i) {
            auto& instance = model->geometryInstances[i];
            const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            std::memcpy(instance.matrix, identity, sizeof(identity));
            instance.translation[0] = x * static_cast<float>(i);
            instance.translation[1] = instance.translation[2] = 0.0f;
            instance.transformationType = x == 0.0f ? 0 : 1;
            instance.geometryInstanceId = nextGeometryId++;
        }
        cache->sourceModels.push_back(model);
        return model;
    }

    // The tree: a root with one leaf per geometry instance, in source-model order.
    void buildTree() {
        uint32_t count = 0;
        for (auto* model : cache->sourceModels) count += model->geometryInstanceCount;
        auto* root = cache->instanceTreePool.newElement();
        root->children = cache->instanceTreePool.allocate(count);
        root->childCount = count;
        uint32_t k = 0;
        for (auto* model : cache->sourceModels) {
            for (uint32_t i = 0; i < model->geometryInstanceCount; ++i) {
                root->children[k].parent = root;
                root->children[k++].geometryInstanceId = model->geometryInstances[i].geometryInstanceId;
            }
        }
        cache->instanceTreeRoot = root;
    }

    kx::MemoryAndCpuWatcher watcher;
    kx::kxVariant::kxVariantMapImpl statistics;
    std::unique_ptr<tq::server::instancegraph::GenerationCache> cache;
    uint32_t nextGeometryId = 16777216;
};

}  // namespace gendatatest
