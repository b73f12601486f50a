#pragma once
// Helpers of the retrieval tests: a temporary folder, JSON texts to variants, and a build set up far
// enough for a part retriever (job parameters, context, both caches, the dump with its
// "Metadata"."JsonDocuments" parent table, the retriever itself).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/context/BackendParametersParser.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/instancegraph/InstantiationCache.h"
#include "generator/retrieval/PartRetriever.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace retrievaltest {

using namespace tq::server::instancegraph;

using kxtest::TempFolder;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline kx::kxVariant parseJson(const std::string& text) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error << " in " << text;
    return value;
}

// A build far enough for the retrieval. configure edits the parameters before anything is built.
struct RetrievalSetup {
    explicit RetrievalSetup(const std::function<void(tq::server::BackendParametersParser&)>& configure = {})
        : folder("build") {
        // A log instance keeps DEBUG lines (the caches' memory tables) out of the test output.
        kx::kxLog::createInstance(false);
        parser.baseWorkingFolder = folder.path("work");
        parser.logFolder = folder.path("logs");
        std::filesystem::create_directories(parser.logFolder);
        parser.workerCount = 1;
        parser.buildParameters.tags = {"base"};
        parser.buildParameters.unit = 0;
        parser.buildParameters.xformTolerance.translationEnabled = 1;
        parser.buildParameters.xformTolerance.rotationEnabled = 1;
        parser.buildParameters.xformTolerance.computeThresholds();
        parser.buildParameters.limitPsToConfigurations = false;
        if (configure) configure(parser);
        utils = std::make_unique<tq::server::GenerationUtils>(parser);
        instantiation = std::make_unique<InstantiationCache>(utils->cpuRamWatcher, &statistics);
        generation = std::make_unique<GenerationCache>(utils->cpuRamWatcher, statistics);
        EXPECT_TRUE(generation->dump->dumpFromMemoryBegin(0, 0, &dumpDevice));
        using Column = kx::pg::kxPostgreDump::ColumnDef;
        const std::vector<Column> columns = {
            {"docid", kx::pg::PgInt32},      {"docname", kx::pg::PgText},
            {"ts", kx::pg::PgInt64},         {"doctypeid", kx::pg::PgInt16},
            {"taggroupid", kx::pg::PgInt16}, {"restrictiongroupid", kx::pg::PgInt16}};
        auto* parent =
            generation->dump->dumpFromMemoryTableBegin("Metadata", "JsonDocuments", columns, "", "");
        EXPECT_NE(parent, nullptr);
        EXPECT_TRUE(generation->dump->dumpFromMemoryTableEnd(parent));
        retriever = std::make_unique<PartRetriever>(utils.get(), instantiation.get(), generation.get());
    }

    // The dump's script so far (ended first when end is set).
    std::string dumpText(bool end) {
        if (end) {
            EXPECT_TRUE(generation->dump->dumpFromMemoryEnd()) << generation->dump->getErrorText();
        }
        return dumpBytes;
    }

    TempFolder folder;
    tq::server::BackendParametersParser parser;
    std::unique_ptr<tq::server::GenerationUtils> utils;
    kx::kxVariant::kxVariantMapImpl statistics;
    std::unique_ptr<InstantiationCache> instantiation;
    std::string dumpBytes;
    kx::kxIoDeviceByteContainer<std::string> dumpDevice{dumpBytes};
    std::unique_ptr<GenerationCache> generation;
    std::unique_ptr<PartRetriever> retriever;
};

}  // namespace retrievaltest
