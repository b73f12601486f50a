/*
 * Prepares all inputs of a Builder in memory and in a temporary folder, so that a test needs no
 * retrieval. GraphSetup opens a dump over dumpBytes in its constructor; the test then makes parts,
 * joins them with links, calls run and reads the CSV reports, the compact tree or, last, the ended
 * dump. Records are allocated from the pools of the two caches and refer to each other by raw
 * pointers, so they are good only while the setup lives. A part named "R" becomes the root.
 */
#pragma once
// A build set up for the instance graph builder: job parameters, context, both caches with the dump
// (the documents' parent table declared, as the build run does), and a product structure made
// directly of records (parts, links, source models) in the caches' pools, as the retrieval leaves
// them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/context/BackendParametersParser.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/instancegraph/Builder.h"
#include "generator/instancegraph/InstantiationCache.h"
#include "generator/instancegraph/TableJobs.h"
#include "generator/records/InstanceGraphHashers.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace instancegraphtest {

using namespace tq::server::instancegraph;
using XFormD = kx::kxGenericTransformation<double>;

// A file that cannot be opened reads as empty text, so a missing report looks like an empty one.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Data rows of a CSV report (header dropped), each as its raw line.
inline std::vector<std::string> reportLines(const std::string& path) {
    std::istringstream in(readFile(path));
    std::vector<std::string> lines;
    std::string line;
    // Takes off the header; with an empty file this read and the loop's first one fail and the
    // result has no rows.
    std::getline(in, line);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

struct LinkSpec {
    std::string name;
    Part* part;  // may be null: a link without part
    XFormD xform = XFormD();
    bool world = false;
};

struct GraphSetup {
    explicit GraphSetup(int workers = 1) {
        std::filesystem::create_directories(folder / "logs");
        kx::kxLog::createInstance(false);
        parser.baseWorkingFolder = (folder / "work").string();
        parser.logFolder = (folder / "logs").string();
        parser.workerCount = static_cast<int16_t>(workers);
        parser.buildParameters.tags = {"base"};
        parser.buildParameters.rootStructureDocId = "R";
        parser.buildParameters.xformTolerance.translationEnabled = 1;
        parser.buildParameters.xformTolerance.rotationEnabled = 1;
        parser.buildParameters.xformTolerance.translation = 0.001f;
        parser.buildParameters.xformTolerance.rotation = 0.01f;
        parser.buildParameters.xformTolerance.computeThresholds();
        utils = std::make_unique<tq::server::GenerationUtils>(parser);
        instantiation = std::make_unique<InstantiationCache>(utils->cpuRamWatcher, &statistics);
        generation = std::make_unique<GenerationCache>(utils->cpuRamWatcher, statistics);
        EXPECT_TRUE(generation->dump->dumpFromMemoryBegin(0, 0, &dumpDevice));
        EXPECT_TRUE(DeclareJsonDocumentsParent(*generation->dump));
        // Entry 0 only: BuilderFixture enlarges the vector and puts configuration i at index i,
        // from 1 on.
        instantiation->configurations.resize(1);
    }
    // The builder was given raw pointers to the caches and to utils, so it goes first.
    ~GraphSetup() { builder.reset(); }

    // Layout: one length byte, the characters, a closing 0; "l1" takes 4 bytes: 2, 'l', '1', 0.
    // The length has a single byte, so a text may have at most 255 characters.
    const uint8_t* pooledId(kx::PagedMemoryPool<uint8_t>& pool, const std::string& text) {
        uint8_t* id = pool.allocate(text.size() + 2);
        id[0] = static_cast<uint8_t>(text.size());
        std::copy(text.begin(), text.end(), id + 1);
        id[text.size() + 1] = 0;
        return id;
    }

    // A defined part; with geometry, a source model of its own (or the given one).
    Part* part(const std::string& name, bool geometry = false, tSourceModelInfo* sourceModel = nullptr) {
        Part* p = instantiation->partPool.allocate(1);
        PartIdInfo* id = instantiation->partIdPool.allocate(1);
        id->id = pooledId(instantiation->idPool, name);
        // Hashes the characters alone, without the length byte and the closing 0.
        id->idHash = ByteArrayHasher()(id->id + 1, id->id[0]);
        p->id = id;
        p->isDefined = 1;
        p->documentRetrieved = 1;
        if (geometry) {
            // Without a given model the part gets its own, keyed by its name and "="; passing one
            // model to several parts makes them share it.
            p->sourceModel = sourceModel != nullptr ? sourceModel : newSourceModel(name + "=");
        }
        if (name == "R") {
            instantiation->rootPart = p;
        }
        return p;
    }

    tSourceModelInfo* newSourceModel(const std::string& key) {
        tSourceModelInfo* model = generation->sourceModelPool.allocate(1);
        model->id = pooledId(generation->sourceModelIdPool, key);
        generation->sourceModels.push_back(model);
        return model;
    }

    // A part referenced but never retrieved.
    Part* missingPart(const std::string& name) {
        Part* p = part(name);
        p->isDefined = 0;
        return p;
    }

    // One record per name for the whole setup: links of the same name under different parents
    // share it.
    LinkIdInfo* linkId(const std::string& name) {
        auto found = linkIds.find(name);
        if (found != linkIds.end()) return found->second;
        LinkIdInfo* id = instantiation->linkIdPool.allocate(1);
        id->id = pooledId(instantiation->idPool, name);
        id->idHash = ByteArrayHasher()(id->id + 1, id->id[0]);
        linkIds[name] = id;
        return id;
    }

    // The child links of parent, in this order.
    void links(Part* parent, const std::vector<LinkSpec>& specs) {
        // The links lie side by side in one pooled array, so a test can set further fields through
        // parent->childLinks[i] afterwards, as BuilderFixture does.
        ChildLink* array = instantiation->childPool.allocate(specs.size());
        for (size_t i = 0; i < specs.size(); ++i) {
            array[i].targetPart = specs[i].part;
            array[i].linkId = linkId(specs[i].name);
            array[i].isWorldXForm = specs[i].world ? 1 : 0;
            // An identity gets no xform record; declareXForm takes a null xform as the identity.
            if (!specs[i].xform.IsIdentity()) {
                array[i].xform = instantiation->childXFormPool.allocate(1);
                *array[i].xform = specs[i].xform;
            }
        }
        // A second call for the same parent replaces its links instead of adding to them.
        parent->childLinks = array;
        parent->childLinkCount = static_cast<uint32_t>(specs.size());
    }

    bool run() {
        builder = std::make_unique<Builder>(instantiation.get(), generation.get(), utils.get());
        return builder->generateGraph(parser.logFolder, statistics);
    }

    std::vector<std::string> errors() const {
        return reportLines((folder / "logs" / "instancing_errors.csv").string());
    }
    std::vector<std::string> infos() const {
        return reportLines((folder / "logs" / "instancing_infos.csv").string());
    }

    // Ends the dump, so it is called once, after run; the bytes are complete only then.
    std::string dumpText() {
        EXPECT_TRUE(generation->dump->dumpFromMemoryEnd()) << generation->dump->getErrorText();
        return dumpBytes;
    }

    // The compact node of the given part path from the root ("R/A/B" by part ids), or null.
    InstanceTreeNode* compactNode(const std::vector<uint32_t>& childIndexes) const {
        // Starts at the root, which an empty list returns; {0, 1} gives the second child of the
        // first child.
        InstanceTreeNode* node = generation->instanceTreeRoot;
        for (uint32_t index : childIndexes) {
            if (node == nullptr || index >= node->childCount) return nullptr;
            node = node->children + index;
        }
        return node;
    }

    kxtest::TempFolder tmp{"kx_instancegraph"};
    std::filesystem::path folder = tmp.path();
    tq::server::BackendParametersParser parser;
    std::unique_ptr<tq::server::GenerationUtils> utils;
    kx::kxVariant::kxVariantMapImpl statistics;
    std::unique_ptr<InstantiationCache> instantiation;
    // Declared ahead of dumpDevice, which writes into it, and of generation, whose dump writes to
    // the device: members are destroyed in reverse order, so the target outlives its writers.
    std::string dumpBytes;
    kx::kxIoDeviceByteContainer<std::string> dumpDevice{dumpBytes};
    std::unique_ptr<GenerationCache> generation;
    std::unique_ptr<Builder> builder;
    std::map<std::string, LinkIdInfo*> linkIds;
};

inline XFormD translated(double x, double y, double z) {
    XFormD xform;
    xform.SetTranslate(Wm4::Vector3<double>(x, y, z));
    return xform;
}

// A rotation about z, its matrix given row by row: 90 degrees turns the x axis into the y axis, up
// to rounding, as the cosine comes out near 6e-17 and not as 0.
inline XFormD rotatedZ(double degrees) {
    const double a = degrees * M_PI / 180.0;
    XFormD xform;
    xform.SetRotate(
        Wm4::Matrix3<double>(std::cos(a), -std::sin(a), 0.0, std::sin(a), std::cos(a), 0.0, 0.0, 0.0, 1.0));
    return xform;
}

}  // namespace instancegraphtest
