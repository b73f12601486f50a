/*
 * Puts a small build of known size on disk and in memory for tests. A test calls makeContext, then
 * addSourceModel once per model, then finish, and endDump when the dump is complete.
 * addSourceModel writes the model's files and fills the cache; finish derives the tree and the
 * tables from the number of models added. The numbering ties them together: model m has build id,
 * geometry instance id and leaf instance id m + 1. Tree, cache and dump hold addresses of fixture
 * members, so these must stay in place while in use.
 */
#pragma once
// A synthetic build ready for post-processing: the build context over a directory double, a
// generation cache of source models (each a two-material grid plate with its ".weights" file and
// its stored data, either in the generator cache as ".brreb" or in the double's geometry pool), a
// compact instance tree of one leaf per source model under the root, materials, the extracted data
// (visibler boxes, dynamic low-definition entries) and the dump "data.pg" (plain SQL) begun with
// "Metadata"."PartInstances" declared.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MeshFixtures.h"
#include "base/kxIoDeviceByteContainer.h"
#include "generator/context/BackendParametersParser.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "generator/gendata/GenerationDataDownload.h"
#include "generator/postprocess/DbContent.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqGeometryPoolManager.h"
#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqSimplificationWeights.h"

namespace postprocesstest {

using namespace tq::server;
using namespace tq::server::instancegraph;

class PostProcessFixture : public ::testing::Test {
protected:
    // The counts follow from gridPlate: two materials of 6 x 6 quads with two triangles each, and
    // 7 x 7 vertices per material, none shared. The weights file and the model record are given
    // the same numbers.
    static constexpr int kGrid = 6;                                       // quads per side and material
    static constexpr uint32_t kTriangles = 2 * 2 * kGrid * kGrid;         // 144
    static constexpr uint32_t kVertices = 2 * (kGrid + 1) * (kGrid + 1);  // 98

    void SetUp() override {
        // A fatal failure here leaves SetUp at once with work still empty, yet TearDown runs all
        // the same, hence its test for an empty path.
        ASSERT_TRUE(directory.isRunning()) << directory.startError();
        work = mTmp.path();
        parser.directoryUrl = kx::http::HttpUrl(directory.baseUrl() + "/directory");
        parser.buildId = "{00000000-0000-4000-8000-000000000017}";
        parser.projectId = "prj";
        parser.geometryPoolId = "gp";
        parser.connectorInfo = "synthetic";
        parser.baseWorkingFolder = kx::kxDirUtils::JoinPath(work, "build");
        parser.generatorCacheFolder = kx::kxDirUtils::JoinPath(work, "cache");
        parser.workerCount = 3;
        BuildParameters& p = parser.buildParameters;
        p.unit = 3;
        p.visiblerCount = 2;
        p.lowDefTriangleCount = 200;
        p.tags = {"base"};
        // The position gives the bit: finish uses the value 2, bit 1, for "beta".
        p.extraTags = {"alpha", "beta"};
        p.rootStructureDocId = "root-doc";
        p.buildComment = "synthetic build";
        p.generationDate = "2026-01-02T03:04:05+00:00";
        for (double v : {0.0, 0.0, 1.0}) p.modelFrameUp.push_back(kx::kxVariant(v));
        for (double v : {0.0, -1.0, 0.0}) p.modelFrameFront.push_back(kx::kxVariant(v));
        uint32_t existing = 0;
        zq::zqGeometryPoolManager::EnsureDataSubFolderExists(parser.generatorCacheFolder, existing, true);
    }
    void TearDown() override {
        // The dump file and the objects are dropped before the folder that holds their files is
        // cleared.
        dumpFile.reset();
        cache.reset();
        utils.reset();
        if (!work.empty()) kx::kxDirUtils::ClearFolderUtf8(work, true, nullptr, nullptr);
    }

    // The build context with workers threads and a cancellable progress updater.
    void makeContext(int workers) {
        // State from an earlier call is reset, so one test can build several contexts in turn.
        // Models have to be added again afterwards, as the cache is new.
        extracted = GenerationBlobDataProcessor::GenerationBlobExtractedData();
        nodes.clear();
        statistics = kx::kxVariant::kxVariantMapImpl();
        parser.workerCount = int16_t(workers);
        utils = std::make_unique<GenerationUtils>(parser);
        utils->projectComment = "a comment";
        utils->backendFullVersion = "backend 1.2";
        auto updater = std::make_unique<kx::kxProgressNotifierCancelSupportOnly>();
        // The raw pointer is taken before the move empties updater; it is valid until utils is
        // replaced or reset.
        progress = updater.get();
        utils->progressUpdater = std::move(updater);
        cache = std::make_unique<GenerationCache>(watcher, statistics);
    }

    // Source model m (build id m + 1, materials 2m + 1 and 2m + 2, geometry instance m + 1), its data
    // in the generator cache or in the double's pool.
    void addSourceModel(uint32_t m, bool cached) {
        // Only the low byte of m enters the key, so ids are distinct for m up to 255. Two bytes
        // make three base64 characters without padding.
        const unsigned char key[2] = {uint8_t(m), 0x5A};
        const std::string id = kx::base64Encode(key, 2, kx::Base64CharSet::UrlSafeUnpadded);
        // The pooled id is a length byte, the characters and a closing 0, hence size + 2: five
        // bytes for three characters.
        uint8_t* pooled = cache->sourceModelIdPool.allocate(id.size() + 2);
        pooled[0] = uint8_t(id.size());
        std::copy(id.begin(), id.end(), pooled + 1);
        pooled[id.size() + 1] = 0;

        std::string data;
        {
            // The inner scope destroys sink before data is written out and its size taken.
            kx::kxIoDeviceByteContainer<std::string> sink(data);
            ASSERT_TRUE(zq::GeometryDriverHelper::saveData(sink, *gridPlate(kGrid, 2 * m + 1)));
        }
        if (cached) {
            const std::string path = generatorCachePath(parser.generatorCacheFolder, id, ".brreb");
            std::ofstream(path, std::ios::binary) << data;
        } else {
            const std::string folder = directory.stateDir() + "/geometrypool/gp/sourcemodels/" + id;
            kx::kxDirUtils::MkpathUtf8(folder);
            std::ofstream(folder + "/sourcemodeldata.bin", std::ios::binary) << data;
            // The data is stored as it is, so the declared uncompressed size equals the stored
            // size, just as highDefFileSize equals highDefRawSize below.
            std::ofstream(folder + "/meta.json") << "{\"uncompressedsize\":" << data.size() << "}";
        }
        // Six steps of 20 triangles, the cheapest (greatest weight) last.
        std::vector<zq::SimplificationWeight> records;
        // The weights rise from -10 to -5 in file order. Together the steps cover 120 of the
        // plate's 144 triangles.
        for (int s = 0; s < 6; ++s) records.push_back({float(s) - 10.0f, 20});
        const std::string weights = weightsFileBytes(kTriangles, kVertices, records);
        std::ofstream(kx::kxDirUtils::JoinPath(utils->getTempFolder(), sourceModelIdToHex(id) + ".weights"),
                      std::ios::binary)
            << weights;

        tSourceModelInfo* model = cache->sourceModelPool.newElement();
        model->id = pooled;
        model->buildId = int32_t(m + 1);
        // Flag 4 makes classifyContexts mark the model in the dynamic set, and flag 2 lets
        // recordLowDefStatistics count it past the HD column.
        model->flags = 1 | 2 | 4;
        model->weightCount = uint32_t(records.size());
        model->indexCount = 3 * kTriangles;
        model->vertexCount = kVertices;
        model->highDefFileSize = uint32_t(data.size());
        model->highDefRawSize = uint32_t(data.size());
        model->materialCount = 2;
        model->materialBuildIds = cache->materialBuildIdPool.allocate(2);
        model->materialBuildIds[0] = 2 * m + 1;
        model->materialBuildIds[1] = 2 * m + 2;
        model->geometryInstanceCount = 1;
        model->geometryInstances = cache->geometryInstancePool.allocate(1);
        GeometryInstanceInfo& g = model->geometryInstances[0];
        std::fill(std::begin(g.translation), std::end(g.translation), 0.0f);
        std::fill(std::begin(g.matrix), std::end(g.matrix), 0.0f);
        std::fill(std::begin(g.worldObb), std::end(g.worldObb), 0.0f);
        // The box has the plate's 12 x 6 extent and moves by 20 per model, leaving a gap of 8:
        // model 1 spans x from 20 to 32.
        const float box[6] = {float(20 * m), 0, 0, float(20 * m + 12), 6, 1};
        std::copy(box, box + 6, g.worldAabb);
        g.geometryInstanceId = m + 1;
        g.transformationType = 0;
        cache->sourceModels.push_back(model);
        for (uint32_t k = 0; k < 2; ++k)
            cache->materials.push_back({{uint8_t(m), uint8_t(k)}, int32_t(2 * m + 1 + k)});

        InstancedVisiblerSource source;
        source.geometryInstanceId = m + 1;
        source.box = kxBBox(box[0], box[1], box[2], box[3], box[4], box[5]);
        extracted.visiblerSources.push_back(source);
        DynamicLowDefSourceEntry entry;
        entry.sourceModelId = m + 1;
        entry.connexityData.fillRatio = 1.0f;
        entry.connexityData.materialId = uint16_t(2 * m + 1);
        entry.connexityData.box.extents[0] = entry.connexityData.box.extents[1] = 1.0f;
        entry.connexityData.box.extents[2] = 1.0f;
        entry.boxVolume = entry.connexityData.box.computeVolume();
        entry.allowDynamicLowDef = true;
        extracted.dynamicLowDefSources.push_back(entry);
    }

    // The tree (root, one leaf per source model; the last leaf under the extra tag "beta"), the
    // groups, the extracted data and the dump.
    void finish() {
        const uint32_t models = uint32_t(cache->sourceModels.size());
        // Sized once: root.children, the parent pointers and instanceTreeRoot hold addresses
        // inside this vector, and growing it later would leave them dangling. The leaves lie side
        // by side, as walkChildrenFirst reaches them by index from children.
        nodes.assign(models + 1, InstanceTreeNode());
        InstanceTreeNode& root = nodes[0];
        root.children = &nodes[1];
        root.childCount = models;
        root.instanceId = models + 1;
        root.partId = 100;
        root.tagGroup = 1;
        root.restrictionGroup = 1;
        for (uint32_t m = 0; m < models; ++m) {
            InstanceTreeNode& leaf = nodes[m + 1];
            leaf.parent = &root;
            leaf.instanceId = m + 1;
            leaf.partId = 101 + m;
            leaf.linkId = 200 + m;
            leaf.linkTransformationId = 1;
            leaf.partClassId = 300 + m;
            leaf.geometryInstanceId = m + 1;
            leaf.tagGroup = 1;
            leaf.restrictionGroup = 1;
        }
        cache->instanceTreeRoot = &root;
        // One slot more than models, because geometry instance ids index the table and start at 1:
        // three models give 0, 1, 2, 3. markLowDefinitionInstances sizes its sets by this table,
        // so a shorter one would lose the last leaf.
        cache->geometrySourceModels.assign(models + 1, 0);
        for (uint32_t m = 0; m < models; ++m) cache->geometrySourceModels[m + 1] = int32_t(m + 1);
        cache->sourceModelCount = models;
        cache->geometryCount = models;
        cache->tagAndRestrictionGroups = std::make_unique<TagGroupAndRestrictionGroupCtx>();
        if (models > 0) {
            // A non-zero value makes propagateStatusFlags put 0x0040 on this leaf and 0x0080 on
            // the root.
            nodes[models].tags = 2;  // "beta"
            nodes[models].tagGroup = cache->tagAndRestrictionGroups->getTagGroupId(2);
            cache->tagAndRestrictionGroups->pRestrictionGroupInfoMap[{2}].id = 2;
            nodes[models].restrictionGroup = 2;
        }
        extracted.geometryCount = models;
        extracted.normalFormat = 0;
        // Covers a 20-wide slot per model: three models give x from 0 to 60, past the end of the
        // last box at 52.
        const float buildBox[6] = {0, 0, 0, float(20 * models), 6, 1};
        std::copy(buildBox, buildBox + 6, extracted.buildBox);

        dumpPath = kx::kxDirUtils::JoinPath(work, "data.pg");
        // The dump is given a raw pointer to this stream, so the stream has to stay open until
        // endDump. The table is declared only after the dump has begun.
        dumpFile = std::make_unique<kx::kxIoDeviceFileStream>(dumpPath, kx::kxIoDevice::Write, true);
        ASSERT_TRUE(dumpFile->isOpen());
        ASSERT_TRUE(cache->dump->dumpFromMemoryBegin(0, 0, dumpFile.get()));
        ASSERT_TRUE(declarePartInstancesTable(*cache->dump));
    }

    // Ends the dump and closes its file; the dump's result.
    bool endDump() {
        // The dump is ended while its file is still open, so that anything it still has to write
        // finds the stream.
        const bool ended = cache->dump->dumpFromMemoryEnd();
        dumpFile->close();
        return ended;
    }

    std::string genFile(const char* name) const {
        return kx::kxDirUtils::JoinPath(utils->getGenFilesFolder(), name);
    }
    bool logged(const std::string& line) const {
        for (const std::string& l : log.lines()) {
            if (l == line) return true;
        }
        return false;
    }
    bool loggedContaining(const std::string& part) const {
        for (const std::string& l : log.lines()) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // Holds pointers to the current context objects, so it must be fetched again after
    // makeContext.
    PostProcessJobContext jobContext() {
        PostProcessJobContext context;
        context.dump = cache->dump.get();
        context.generationCache = cache.get();
        context.generationUtils = utils.get();
        context.extractedData = &extracted;
        return context;
    }

    // Members are built in this order and destroyed in reverse, so the capture is in place before
    // the directory double starts and outlives the other members.
    kxtest::LogCapture log;
    kxtest::TestPeer directory{"directory/directory_double.py"};
    kxtest::TempFolder mTmp{"kxpostproc"};
    std::string work;
    BackendParametersParser parser;
    std::unique_ptr<GenerationUtils> utils;
    kx::kxProgressNotifierCancelSupportOnly* progress = nullptr;  // owned by utils
    kx::MemoryAndCpuWatcher watcher;
    kx::kxVariant::kxVariantMapImpl statistics;
    std::unique_ptr<GenerationCache> cache;
    GenerationBlobDataProcessor::GenerationBlobExtractedData extracted;
    std::vector<InstanceTreeNode> nodes;
    std::string dumpPath;
    std::unique_ptr<kx::kxIoDeviceFileStream> dumpFile;
};

}  // namespace postprocesstest
