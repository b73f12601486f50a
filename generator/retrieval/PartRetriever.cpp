/*
 * Drives the retrieval from the build thread and closes it down. One getter serves two phases, the
 * configurations and then the structure, while its workers fill the shared tables through the
 * document callback. Once the getter is destroyed, the tables and counters are read for the
 * reports, the statistics and the project document table, and last the retrieval-time tables are
 * emptied. This order matters because later steps read what earlier ones completed.
 */
#include "generator/retrieval/PartRetriever.h"

#include <algorithm>

#include "generator/retrieval/IdentifierTables.h"
#include "gravik/jsonschema/input_documents.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::server::instancegraph {

const char* const kProjectDocumentIds[3] = {"com.vorlane:indexmapping", "com.vorlane:defaultsettings",
                                            "com.vorlane:scripts"};

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

std::unique_ptr<kx::kxCsvFileWriter> openReport(const std::string& folder, const char* name,
                                                const std::vector<std::string>& headers) {
    auto report = std::make_unique<kx::kxCsvFileWriter>(folder, name, 100000, ',', '"', "\n", true);
    report->setHeaders(headers);
    return report;
}

std::string bytesText(double bytes) {
    return kx::kxStringUtils::humanizeNumberGeneric<double>(bytes, 3, 1, true, true, false) + "B";
}

std::string durationText(int64_t ms) { return kx::kxStringUtils::humanizeDuration(ms, 1, false); }

// One row per entry of a document table whose ts is at least 1 (every entry for the parts).
template <class Record, class Row>
void writeTableReport(RetrievalTable<Record>& table, const std::string& folder, const char* name,
                      const std::vector<std::string>& headers, const kx::kxCancelInterfaceReadOnly& cancel,
                      Row row) {
    std::unique_ptr<kx::kxCsvFileWriter> report;
    table.iterateOverValues(
        [&](IdKey key, Record*& record, kx::EmptyBucketStorage&) {
            // The row callback runs twice for a reported record: first with a null stream, where
            // its result decides whether the record is listed, then with the stream to write the
            // cells. It must therefore accept null and give the same answer both times.
            if (!row(key, *record, nullptr)) {
                return RetrievalTable<Record>::VisitAnswer::Continue;
            }
            // The report is opened at the first listed record, so a table with nothing to list
            // creates no file.
            if (!report) report = openReport(folder, name, headers);
            row(key, *record, &report->getStream());
            report->endRow();
            return RetrievalTable<Record>::VisitAnswer::Continue;
        },
        &cancel);
}

}  // namespace

// The dump pointer is read from the generation cache once, here, so a dump placed there later
// would not be seen. It may be null, which writeProjectDocuments reports as a failure.
PartRetriever::PartRetriever(GenerationUtils* generationUtils, InstantiationCache* instantiationCache,
                             GenerationCache* generationCache)
    : mInstantiationCache(instantiationCache),
      mGenerationCache(generationCache),
      mGenerationUtils(generationUtils),
      mRootStructureDocId(generationUtils->parser->buildParameters.rootStructureDocId),
      mDump(generationCache->dump.get()) {}

PartRetriever::~PartRetriever() = default;

// Taken under the report mutex because workers write rows under it. Resetting an already empty
// pointer does nothing, so a second call is harmless. Each exit of initialize after the reports
// are opened goes through here.
void PartRetriever::closeReports() {
    std::lock_guard<std::mutex> lock(reportMutex);
    errorsReport.reset();
    infosReport.reset();
}

bool PartRetriever::initialize(const kx::elasticsearch::ESConnectionParameters& search,
                               const std::string& logFolder, kx::kxProgressNotifierInterface& progress) {
    mGenerationUtils->cpuRamWatcher.stampReference("Part retriever : start init");
    kx::kxProgressNotifierGroupCloser closer;
    progress.beginStepGroupWeights({1.0}, 2.0, &closer);

    const BuildParameters& parameters = getBuildParameters();
    const std::string& root = parameters.rootStructureDocId;
    // Refused before a report or a connection is opened, so this exit has nothing to close.
    if (root.empty() || root.size() > kMaxIdLength) {
        KX_LOG_CRITICAL(nullptr) << "Invalid root docid '" << root << "'";
        return false;
    }

    {
        std::lock_guard<std::mutex> lock(reportMutex);
        errorsReport = openReport(logFolder, "get_document_errors", {"severity", "docid", "description"});
        infosReport = openReport(logFolder, "get_document_infos", {"severity", "docid", "description"});
    }
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();

    auto connection = std::make_unique<kx::http::HttpConnection>(true);
    connection->editConnectionParameters() = search.connectionParameters;
    // Limits what is fetched of a document to the top-level keys the input schema allows; a new
    // key has to be added there to reach the parsers.
    Map options;
    options["includes"] = kx::kxVariant(
        kx::kxVariant::kxVariantListImpl(jsonschema::GetAllowedJsonTopLevelKeys(jsonschema::InputDocument)));
    // A worker count of 0 or less still gives one worker.
    const int workers = std::max<int>(1, mGenerationUtils->parser->workerCount);
    auto getter = std::make_unique<kx::elasticsearch::MultiThreadedDocumentGetter>(
        search, &PartRetriever::onDocument, this, &createRetrieverThreadContext,
        &destroyRetrieverThreadContext, workers, 1000, kx::kxVariant(options));

    // Configuration phase.
    std::vector<tConfDef> configurations;
    std::mutex configurationsMutex;
    // These pointers refer to locals of this function. They must stay valid while a worker can
    // append a configuration, and be null again before the function returns.
    confList = &configurations;
    confListMutex = &configurationsMutex;
    if (!retrieveConfigurations(*connection, search, parameters.applicableConfigurations, *getter)) {
        // Jobs may already be queued at this point, so the workers are stopped before the list
        // they write to is detached.
        getter.reset();
        confList = nullptr;
        confListMutex = nullptr;
        closeReports();
        return false;
    }
    getter->waitUntilAllJobsAreDone(&progress, nullptr);
    if (progress.shouldCancel()) {
        // The caller ends the build as cancelled; the workers stop before the list goes.
        getter.reset();
        confList = nullptr;
        confListMutex = nullptr;
        closeReports();
        return true;
    }
    // The wait above has drained the configuration jobs, so the list can be detached while the
    // getter stays alive for the structure phase.
    confList = nullptr;
    confListMutex = nullptr;
    // 9999 configurations are accepted, 10000 are not.
    if (configurations.size() > 9999) {
        KX_LOG_CRITICAL(nullptr) << "Too many configurations";
        getter.reset();
        closeReports();
        return false;
    }
    // Must come before the structure phase: parsing the modifiers there looks up effectivities in
    // the numbered configurations of the instantiation cache.
    numberConfigurations(configurations, logFolder);

    // Structure phase: the parsed documents queue what they reference.
    mRootStructureDocId = root;
    // Four requests start the phase, the root and the three project documents, each mapped to its
    // expected type.
    RequestMap first;
    first[root] = "structure";
    for (const char* id : kProjectDocumentIds) first[id] = "projectdocument";
    getter->addDocuments(first);
    uint64_t fetchedBytes = 0;
    // Documents found while parsing are queued on the same getter, so this wait ends when the
    // whole reachable structure is done, or early on cancellation.
    getter->waitUntilAllJobsAreDone(&progress, &fetchedBytes);
    // Destroying the getter ends the workers and their contexts. The contexts merge their counters
    // into the retriever, so the statistics must not be read before this line.
    getter.reset();
    connection.reset();

    const bool trace = kx::kxLog::IsInstanceEnabled(kx::kxLogTrace);
    // Written before the error test, so the lists are there to look at when the retrieval failed.
    if (trace) {
        writeRetrievedDocumentReports(logFolder, progress);
    }
    // Tested before the cancellation, so a retrieval that both failed and was cancelled returns
    // false.
    if (mRetrievalError) {
        KX_LOG_CRITICAL(nullptr) << "Error during document retrieval";
        closeReports();
        return false;
    }
    if (progress.shouldCancel()) {
        closeReports();
        return true;
    }
    // The wall time covers both phases and, when tracing, the writing of the reports.
    logStatisticsTable(kx::kxSystemUtils::GetTimeBaseMs() - start, fetchedBytes);
    writeStatistics();
    progress.incrementCurrentStepProgress(1.0);
    // Has to precede the release below, after which the HTTP connections and most tables are gone.
    if (!writeProjectDocuments()) {
        closeReports();
        return false;
    }
    progress.incrementCurrentStepProgress(1.0);
    mGenerationUtils->cpuRamWatcher.stampReference("Part retriever : init done");
    releaseMemoryBeforeInstanciation();
    closeReports();
    return true;
}

// Lists what was retrieved, one file per table. Parts are listed without a ts test; the other
// tables leave out records whose ts is below 1, that is, entries which exist without counting as
// retrieved.
void PartRetriever::writeRetrievedDocumentReports(const std::string& folder,
                                                  const kx::kxCancelInterfaceReadOnly& cancel) {
    writeTableReport(parts, folder, "retrieved_structure_documents", {"docid"}, cancel,
                     [](IdKey key, Part&, kx::kxCsvStream* out) {
                         if (out != nullptr) out->writeCell(IdText(*key));
                         return true;
                     });
    writeTableReport(metadataDocuments, folder, "retrieved_metadata_documents", {"docid", "type", "ts"},
                     cancel, [](IdKey key, tDocumentInfo& record, kx::kxCsvStream* out) {
                         if (out != nullptr) {
                             out->writeCell(IdText(*key));
                             out->writeCell(std::string(DocTypeName(record.kind)));
                             *out << static_cast<long>(record.ts);
                         }
                         return record.ts >= 1;
                     });
    // Both tables hold the same record type and share one row callback, so the report name is
    // chosen by comparing addresses.
    for (auto* table : {&projectDocuments, &attachedDocuments}) {
        const char* name =
            table == &projectDocuments ? "retrieved_project_documents" : "retrieved_attached_documents";
        writeTableReport(*table, folder, name, {"docid", "ts"}, cancel,
                         [](IdKey key, tDocumentInfo& record, kx::kxCsvStream* out) {
                             if (out != nullptr) {
                                 out->writeCell(IdText(*key));
                                 *out << static_cast<long>(record.ts);
                             }
                             return record.ts >= 1;
                         });
    }
    writeTableReport(annotationDocuments, folder, "retrieved_annotation_documents", {"docid"}, cancel,
                     [](IdKey key, tAnnotationDoc& record, kx::kxCsvStream* out) {
                         if (out != nullptr) out->writeCell(IdText(*key));
                         return record.ts >= 1;
                     });
}

void PartRetriever::logStatisticsTable(int64_t wallTimeMs, uint64_t fetchedBytes) const {
    kx::AsciiTableBuilder table("Document cache build statistics");
    table << "type"
          << "count"
          << "total doc size"
          << "avg doc size"
          << "process time"
          << "parse time"
          << "empty doc" << kx::AsciiTableBuilder::EndOfRow;
    DocumentTypeCounters total;
    for (const auto& entry : typeCounters) {
        const DocumentTypeCounters& counters = entry.second;
        total.add(counters);
        // Integer division: 10 bytes over 4 documents show as 2. A type without documents shows 0
        // instead of dividing by zero.
        const int64_t average = counters.documents != 0 ? counters.documentBytes / counters.documents : 0;
        // The times marked with a sum sign are added up over the workers, so they can exceed the
        // elapsed time shown in the total row.
        table << entry.first << counters.documents << bytesText(static_cast<double>(counters.documentBytes))
              << bytesText(static_cast<double>(average)) << "Σ// ~" + durationText(counters.processTimeMs)
              << "Σ// ~" + durationText(counters.parseTimeMs) << counters.emptyMetadataDocuments
              << kx::AsciiTableBuilder::EndOfRow;
    }
    // The size here is the getter's own byte count, not the sum of the rows above, so the two need
    // not agree.
    table << "TOTAL" << total.documents << "~" + bytesText(static_cast<double>(fetchedBytes)) << ""
          << durationText(wallTimeMs) + " (Σ// ~" + durationText(total.processTimeMs) + ")"
          << "Σ// ~" + durationText(total.parseTimeMs) << total.emptyMetadataDocuments
          << kx::AsciiTableBuilder::EndOfRow;
    // 200 documents in 4000 ms give 50 docs/s. A wall time of 0 gives a speed of 0.
    const float seconds = static_cast<float>(wallTimeMs) / 1000.0f;
    const float documentsPerSecond = seconds > 0.0f ? static_cast<float>(total.documents) / seconds : 0.0f;
    const float bytesPerSecond = seconds > 0.0f ? static_cast<float>(fetchedBytes) / seconds : 0.0f;
    table << "SPEED" << std::to_string(static_cast<int64_t>(documentsPerSecond)) + " docs/s"
          << kx::kxStringUtils::humanizeNumberGeneric<double>(bytesPerSecond, 3, 1, true, true, false) +
                 "B/sec"
          << kx::AsciiTableBuilder::EndOfRow;
    KX_LOG_INFO(nullptr) << "\n" << table.toString();
}

void PartRetriever::writeStatistics() {
    Map* statistics = mInstantiationCache->getStatistics();
    if (statistics == nullptr) {
        return;
    }
    // Indexed by the text statistic enumeration, so the strings must stay in its order. The dot
    // splits a key into a path: "annotation.text size / annotation (B)" is stored as "text size /
    // annotation (B)" inside the "annotation" map.
    static const char* const kTextKeys[AnnotationTextStatisticCount] = {
        "annotation.text size / annotation (B)",   "annotation.text segment / annotation",
        "annotation.text size / text segment (B)", "annotation.text size / annotation name (B)",
        "annotation.text size / view name (B)",    "annotation.text size / capture name (B)",
        "annotation.text size / group name (B)",   "annotation.text size / group type (B)"};
    for (int i = 0; i < AnnotationTextStatisticCount; ++i) {
        textStatistics[i].toVariant(statistics->editAsTypePath<Map>(kTextKeys[i], Map(), '.'), 10);
    }
    statistics->editValuePath("product structure.duplicated children",
                              kx::kxVariant(static_cast<int64_t>(duplicatedChildCount)), '.');
    // 5 duplicates among 20 child links give 0.25; without child links the value is 0.
    const double duplicated =
        childLinkCount == 0 ? 0.0
                            : static_cast<double>(duplicatedChildCount) / static_cast<double>(childLinkCount);
    statistics->editValuePath("product structure.duplicated children %", kx::kxVariant(duplicated), '.');
    // Uses the number of samples of the two statistics, not their sums: 30 segment samples against
    // 40 name samples give 0.75.
    const uint64_t named = textStatistics[TextSizePerAnnotationName].getCount();
    const double withText = named == 0
                                ? 0.0
                                : static_cast<double>(textStatistics[TextSegmentsPerAnnotation].getCount()) /
                                      static_cast<double>(named);
    statistics->editValuePath("annotation.annotations with text (%)", kx::kxVariant(withText), '.');
}

// Copies the retrieved project documents into the dump table and passes the same records on to the
// generation cache, grouped by kind. A missing dump yields a null writer and fails like a refused
// table, which is why mDump can be used without a test further down.
bool PartRetriever::writeProjectDocuments() {
    kx::pg::kxPostgreCopyStreamWriter* writer =
        mDump != nullptr ? mDump->dumpFromMemoryTableBegin("Metadata", "JsonProjectDocuments", {}, "Metadata",
                                                           "JsonDocuments")
                         : nullptr;
    if (writer == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to declare project documents table";
        return false;
    }
    int32_t docid = 0;
    projectDocuments.iterateOverValues([&](IdKey key, tDocumentInfo*& record, kx::EmptyBucketStorage&) {
        // Records with ts below 1 are skipped before the counter moves, so the written ids run 1,
        // 2, 3 without gaps, in the order the table is visited.
        if (record->ts >= 1) {
            *writer << kx::pg::pgStreamTupleBegin << ++docid << IdText(*key) << record->ts
                    << static_cast<int16_t>(record->kind) << static_cast<int16_t>(1)
                    << static_cast<int16_t>(1) << kx::pg::pgStreamTupleEnd;
            mGenerationCache->retrievedDocumentsByKind[record->kind].push_back(record);
        }
        return DocumentInfoTable::VisitAnswer::Continue;
    });
    if (!mDump->dumpFromMemoryTableEnd(writer)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to finalize project documents declaration";
        return false;
    }
    return true;
}

// Empties seven of the eight tables. projectDocuments is left alone; its retrieved records were
// handed to the generation cache by pointer just before.
void PartRetriever::releaseMemoryBeforeInstanciation() {
    linkIds.clear();
    partIds.clear();
    metadataDocuments.clear();
    attachedDocuments.clear();
    annotationDocuments.clear();
    parts.clear();
    std::vector<tSourceModelInfo*>& models = mGenerationCache->sourceModels;
    // The pointers are copied out before the table is cleared and are kept by the cache, so the
    // records must live outside the table.
    sourceModels.iterateOverValues([&](IdKey, tSourceModelInfo*& model, kx::EmptyBucketStorage&) {
        models.push_back(model);
        return SourceModelTable::VisitAnswer::Continue;
    });
    // Sorting by id makes the order independent of how the table was filled by the workers.
    std::sort(models.begin(), models.end(), [](const tSourceModelInfo* a, const tSourceModelInfo* b) {
        return compareIds(a->id, b->id) < 0;
    });
    sourceModels.clear();
    mGenerationUtils->getHttpConnectionPool().releaseAllConnections();
}

}  // namespace tq::server::instancegraph
