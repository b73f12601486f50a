#pragma once

// The first stage of a build's instance graph: fetches every input document of the project from the
// search index (configurations first, then the root structure document, three project documents and
// whatever the parsed documents reference), has each parsed into pooled records, keeps them in
// eight shared tables, writes the per-document message reports and the retrieved-document lists
// (TRACE) into the log folder, logs the statistics table, writes "Metadata"."JsonProjectDocuments"
// and hands the source models to the generation cache.
//
// Files of the retrieval (generator/retrieval/):
//   PartRetriever.cpp            initialize, reports, statistics, project documents, release
//   ConfigurationRetrieval.cpp   retrieveConfigurations, the "conf" branch, the numbering
//   DocumentIntake.cpp           onDocument, removeForbiddenAsciiCharacters
//   DocumentDispatch.cpp         processDocument, makeDocumentKey, findDocumentLocked
//   DocumentTypeRegistry.h       requestDocument
//   DocumentReferences.cpp       parseDocumentReferences
//   IdentifierTables.cpp         get-or-create of part ids, link names, source models, parts
//   PartDefinition.cpp, ChildLinks.cpp, ChildTransforms.cpp, InstanceModifiers.cpp   structure parsing
//   RetrieverThreadContext.cpp   the per-thread context
//
// Threads: initialize runs on the build thread; the getter's workers run the document callback,
// each with its own RetrieverThreadContext, and share the tables (bucket locks), the configuration
// list (confListMutex), the reports (reportMutex) and the counters (statisticsMutex; never taken
// together with reportMutex).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/instancegraph/InstantiationCache.h"
#include "generator/retrieval/RetrievalTables.h"
#include "generator/retrieval/RetrieverThreadContext.h"
#include "gravik/kxJsonReaderViews.h"
#include "kxPgDatabase/kxPostgreDump.h"
#include "kxSystem/kxCsvFileWriter.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxVariant.h"
#include "skimwaveCore/ESConnectionParameters.h"
#include "skimwaveCore/MultiThreadedDocumentGetter.h"
#include "wendrel/HttpConnection.h"

namespace tq::server::instancegraph {

// The project documents every build asks for.
extern const char* const kProjectDocumentIds[3];

class PartRetriever {
public:
    // The three must outlive the retriever; the generation cache's dump is the build's.
    PartRetriever(GenerationUtils* generationUtils, InstantiationCache* instantiationCache,
                  GenerationCache* generationCache);
    PartRetriever(const PartRetriever&) = delete;
    PartRetriever& operator=(const PartRetriever&) = delete;
    ~PartRetriever();

    // Runs the whole retrieval; true when the build may go on. A cancellation asked through progress
    // ends the waits early and still returns normally (the caller checks it). Once per retriever.
    bool initialize(const kx::elasticsearch::ESConnectionParameters& search, const std::string& logFolder,
                    kx::kxProgressNotifierInterface& progress);

    // Hands the source models (sorted by id) to the generation cache, empties the retrieval-time
    // tables and releases the build's HTTP connections. Called by initialize on success.
    void releaseMemoryBeforeInstanciation();

    // Getter callbacks (the retriever as user data).
    static void onDocument(kx::elasticsearch::MultiThreadedDocumentGetter& getter,
                           const std::string& documentId, const std::string& content,
                           const std::string& error,
                           kx::elasticsearch::MultiThreadedDocumentGetter::DocumentResult result,
                           void* userData, void* threadData);

    // The dispatch of one parsed document (DocumentDispatch.cpp): true when its requests may be
    // queued. requests is emptied and becomes the context's request map.
    bool processDocument(RetrieverThreadContext& context, const std::string& documentId,
                         const std::string& type, const kx::kxVariant::kxVariantMapImpl& document,
                         RequestMap& requests);

    // The annotation branch of the dispatch: parses the document, streams its groups into its
    // registered record and links the index document to it; false when the groups could not all be
    // streamed or the id is over 255 bytes.
    bool processAnnotationDocument(RetrieverThreadContext& context, const std::string& documentId,
                                   const jsonschema::ObjectReader& reader);

    // Queues the configuration documents that apply (ConfigurationRetrieval.cpp); false when the
    // build must stop.
    bool retrieveConfigurations(kx::http::HttpConnection& connection,
                                const kx::elasticsearch::ESConnectionParameters& search,
                                const kx::kxVariant& applicableConfigurations,
                                kx::elasticsearch::MultiThreadedDocumentGetter& getter);

    // The build's parameters.
    const BuildParameters& getBuildParameters() const { return mGenerationUtils->parser->buildParameters; }
    GenerationUtils* getGenerationUtils() const { return mGenerationUtils; }
    InstantiationCache* getInstantiationCache() const { return mInstantiationCache; }
    GenerationCache* getGenerationCache() const { return mGenerationCache; }
    const std::string& getRootStructureDocId() const { return mRootStructureDocId; }
    bool hasRetrievalError() const { return mRetrievalError; }

    // The eight tables.
    AnnotationDocumentTable annotationDocuments;
    DocumentInfoTable metadataDocuments;
    DocumentInfoTable attachedDocuments;
    DocumentInfoTable projectDocuments;
    PartIdTable partIds;
    LinkIdTable linkIds;
    SourceModelTable sourceModels;
    PartTable parts;

    // The configuration list of the configuration phase (null outside it) and its guard.
    std::vector<tConfDef>* confList = nullptr;
    std::mutex* confListMutex = nullptr;

    // Guards the two message reports (null outside initialize: rows are then dropped).
    std::mutex reportMutex;
    std::unique_ptr<kx::kxCsvFileWriter> errorsReport;
    std::unique_ptr<kx::kxCsvFileWriter> infosReport;

    // Guards what the thread contexts merge into, and the caches' pools while they splice.
    std::mutex statisticsMutex;
    std::map<std::string, DocumentTypeCounters> typeCounters;
    kx::NumericStatistics<int64_t> textStatistics[AnnotationTextStatisticCount];
    uint64_t childLinkCount = 0;
    uint64_t duplicatedChildCount = 0;

    // Set by a document that invalidates the whole retrieval; read once the workers are gone.
    void setRetrievalError() { mRetrievalError = true; }

    // For tests: the root id the parts are compared with (initialize sets it from the job file).
    void setRootStructureDocId(const std::string& id) { mRootStructureDocId = id; }

private:
    // The "conf" branch of the dispatch (ConfigurationRetrieval.cpp): true when accepted.
    bool processConfigurationDocument(RetrieverThreadContext& context, const std::string& documentId,
                                      const kx::kxVariant::kxVariantMapImpl& document);
    // Numbers the configuration list into the instantiation cache (ConfigurationRetrieval.cpp).
    void numberConfigurations(std::vector<tConfDef>& list, const std::string& logFolder);
    void writeRetrievedDocumentReports(const std::string& logFolder,
                                       const kx::kxCancelInterfaceReadOnly& cancel);
    void logStatisticsTable(int64_t wallTimeMs, uint64_t fetchedBytes) const;
    void writeStatistics();
    bool writeProjectDocuments();
    void closeReports();

    InstantiationCache* mInstantiationCache;  // borrowed
    GenerationCache* mGenerationCache;        // borrowed
    GenerationUtils* mGenerationUtils;        // borrowed
    std::string mRootStructureDocId;          // "rootstructuredocid" of the job file
    kx::pg::kxPostgreDump* mDump;             // the build's dump, from the generation cache
    std::atomic<bool> mRetrievalError{false};
};

// Removes the control characters a JSON reader refuses: raw bytes below 32 other than tab, line
// feed and carriage return, and "\u00XX" escapes of such values (or with a non-hexadecimal digit)
// whose backslash is not itself escaped. Returns text itself when nothing was removed, else out
// holding the cleaned copy; removed (may be null) tells which.
std::string_view removeForbiddenAsciiCharacters(std::string_view text, std::string& out, bool* removed);

}  // namespace tq::server::instancegraph
