// Drives the intake of one fetched input document, as the part retriever's document callback does:
// tq::server::instancegraph::removeForbiddenAsciiCharacters, kx::json::Json2Variant::LoadFromString,
// jsonschema::PurgeJsonConnectorDocument, then PartRetriever::processDocument (schema check and
// the parser of the document's "type": structure, metadata, project, configuration documents) on
// one retrieval thread context, over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "generator/context/BackendParametersParser.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/instancegraph/InstantiationCache.h"
#include "generator/retrieval/PartRetriever.h"
#include "gravik/jsonschema/input_documents.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace tq::server::instancegraph;

struct Retrieval {
    Retrieval() {
        parser.baseWorkingFolder = kxtest::ProgramTempFolder("kx_input_document_fuzzer");
        parser.workerCount = 1;
        parser.buildParameters.tags = {"base"};
        parser.buildParameters.extraTags = {"x", "y"};
        parser.buildParameters.unit = 0;
        parser.buildParameters.xformTolerance.translationEnabled = 1;
        parser.buildParameters.xformTolerance.rotationEnabled = 1;
        parser.buildParameters.xformTolerance.computeThresholds();
        utils = std::make_unique<tq::server::GenerationUtils>(parser);
        instantiation = std::make_unique<InstantiationCache>(utils->cpuRamWatcher, &statistics);
        generation = std::make_unique<GenerationCache>(utils->cpuRamWatcher, statistics);
        retriever = std::make_unique<PartRetriever>(utils.get(), instantiation.get(), generation.get());
        // A configuration phase, so that "conf" documents are read too.
        retriever->confList = &configurations;
        retriever->confListMutex = &configurationsMutex;
    }

    tq::server::BackendParametersParser parser;
    std::unique_ptr<tq::server::GenerationUtils> utils;
    kx::kxVariant::kxVariantMapImpl statistics;
    std::unique_ptr<InstantiationCache> instantiation;
    std::unique_ptr<GenerationCache> generation;
    std::unique_ptr<PartRetriever> retriever;
    std::vector<tConfDef> configurations;
    std::mutex configurationsMutex;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Retrieval* retrieval = new Retrieval();
    const std::string content(reinterpret_cast<const char*>(data), size);
    std::string cleaned;
    bool removed = false;
    const std::string_view text = removeForbiddenAsciiCharacters(content, cleaned, &removed);
    kx::kxVariant value;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromString(std::string(text), value, error) || !value.isMap()) {
        return 0;
    }
    kx::kxVariant::kxVariantMapImpl& document = *value.editMap();
    if (!jsonschema::PurgeJsonConnectorDocument(document, error)) {
        return 0;
    }
    const auto type = document.find("type");
    const std::string typeName = type != document.end() ? type->second.toString() : std::string();
    // Each input gets a fresh context; its records stay in the caches' pools.
    RetrieverThreadContext context(*retrieval->retriever);
    RequestMap requests;
    retrieval->retriever->processDocument(context, "doc" + std::to_string(size), typeName, document,
                                          requests);
    return 0;
}
