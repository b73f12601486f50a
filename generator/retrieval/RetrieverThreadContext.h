#pragma once

// What one document-getter thread of the retrieval keeps for itself: the hashers, a decode buffer,
// the messages of the document in hand and the request map it fills, the paged pools of every record
// the parsers make, per-type counters, annotation text statistics, child-link counters, the queue of
// messages bound for the reports and the child-link scratch.
//
// One context per getter thread, used by that thread only (no lock for its own fields). Its
// destruction folds it into the part retriever and the two caches: the queued messages go to the
// reports under the retriever's report mutex, then, under its statistics mutex, the counters and
// statistics are added and the 23 pools are spliced into the caches' pools (no record moves).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "generator/records/InstanceGraphHashers.h"
#include "generator/records/InstanceGraphRecords.h"
#include "generator/retrieval/RetrievalMessages.h"
#include "kxSystem/kxHashHelper.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxPagedMemoryPool.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/MultiThreadedDocumentGetter.h"
#include "wm4/kxGenericTransformation.h"

namespace tq::server::instancegraph {

class PartRetriever;

// Counters of one document type.
struct DocumentTypeCounters {
    int64_t documents = 0;
    int64_t processTimeMs = 0;
    int64_t parseTimeMs = 0;
    int64_t documentBytes = 0;
    int64_t emptyMetadataDocuments = 0;

    void add(const DocumentTypeCounters& other) {
        documents += other.documents;
        processTimeMs += other.processTimeMs;
        parseTimeMs += other.parseTimeMs;
        documentBytes += other.documentBytes;
        emptyMetadataDocuments += other.emptyMetadataDocuments;
    }
};

// Request map: document id to the type name it is fetched as.
using RequestMap = std::map<std::string, std::string>;

// The eight annotation text statistics, in this order.
enum AnnotationTextStatistic : int {
    TextSizePerAnnotation = 0,
    TextSegmentsPerAnnotation,
    TextSizePerTextSegment,
    TextSizePerAnnotationName,
    TextSizePerViewName,
    TextSizePerCaptureName,
    TextSizePerGroupName,
    TextSizePerGroupType,
    AnnotationTextStatisticCount
};

class RetrieverThreadContext {
public:
    // Messages flushed to the reports in blocks of at least this many.
    static constexpr size_t kFlushBlock = 1000;

    explicit RetrieverThreadContext(PartRetriever& retriever);
    RetrieverThreadContext(const RetrieverThreadContext&) = delete;
    RetrieverThreadContext& operator=(const RetrieverThreadContext&) = delete;
    // Flushes (forced), merges and splices; see the top of this file.
    ~RetrieverThreadContext();

    // Writes the queued messages into the retriever's reports when force is set or at least
    // kFlushBlock are queued, then empties the queue.
    void flushMessages(bool force);

    // bits = the extra-tag bit field of tags over the build's tags and extra tags; missing (may be
    // null) receives the tags that are neither.
    void documentTagsToBitField(const std::vector<std::string>& tags, uint32_t* bits,
                                std::set<std::string>* missing) const;

    // True when document's "metadata" is missing, not an object, or empty: then the warning goes to
    // the warning list and the empty-metadata count of type grows by one.
    bool checkMetadataNotEmpty(const std::string& type, const kx::kxVariant::kxVariantMapImpl& document);

    // Queues the current document's three lists as at most three messages for documentId.
    void reportDocumentMessages(const std::string& documentId) {
        instancegraph::reportDocumentMessages(messageQueue, documentId, errors, warnings, infos);
    }

    PartRetriever& getRetriever() const { return *retriever; }

    ByteArrayHasher hasher;                   // bucket hashes
    std::vector<uint8_t> decodeBuffer;        // base64 payloads of transforms, annotation group streams
    zq::GeometryDriverHelper geometryDriver;  // saves the annotation groups
    MessageList errors;                       // of the document in hand
    MessageList warnings;
    MessageList infos;
    RequestMap* requests = nullptr;  // the document in hand's request map (owned by the intake)

    // The 23 pools; the comment names the receiving pool: cache (I instantiation, G generation) and label.
    kx::PagedMemoryPool<uint32_t> confIdPool{262144, 26214};                        // I "ConfId[]"
    kx::PagedMemoryPool<tDocumentInfo> docInfoPool{2097152, 209715};                // G "DocInfo"
    kx::PagedMemoryPool<uint64_t> docRefPool{1048576, 104857};                      // I "DocInfo[]"
    kx::PagedMemoryPool<GeneratedDocument> generatedDocumentPool{65536, 6553};      // G "GeneratedDocument"
    kx::PagedMemoryPool<uint8_t> mdDocIdPool{1048576, 104857};                      // G "MdDocId"
    kx::PagedMemoryPool<tAnnotationDoc> annotationDocPool{1048576, 104857};         // I "AnnotationDocInfo"
    kx::PagedMemoryPool<AnnotationGroupInfo> annotationGroupPool{1048576, 104857};  // I "AnnotationGroupInfo"
    kx::PagedMemoryPool<uint32_t> annotationDataPool{4194304, 419430};              // I "AnnotationData"
    kx::PagedMemoryPool<Part> partPool{4194304, 419430};                            // I "Part"
    kx::PagedMemoryPool<ChildLink> childPool{8388608, 838860};                      // I "Child"
    kx::PagedMemoryPool<kx::kxGenericTransformation<double>> childXFormPool{2097152,
                                                                            209715};  // I "Child XForm"
    kx::PagedMemoryPool<InstanceModifier> instanceModifierPool{524288, 52428};        // I "InstanceModifiers"
    kx::PagedMemoryPool<PathSelector> pathSelectorPool{1048576, 104857};              // I "PathSelector"
    kx::PagedMemoryPool<LocationSelector> locationSelectorPool{1048576, 104857};      // I "LocationSelector"
    kx::PagedMemoryPool<uint64_t> modifierPointerPool{524288, 52428};      // I "InstanceModifiersPtr[]"
    kx::PagedMemoryPool<uint32_t> modifierHashPool{262144, 26214};         // I "InstanceModifiersCrc[]"
    kx::PagedMemoryPool<XFormTolerance> tolerancePool{262144, 26214};      // I "ToleranceParameters"
    kx::PagedMemoryPool<uint8_t> idPool{1048576, 104857};                  // I "Ids"
    kx::PagedMemoryPool<PartIdInfo> partIdPool{1048576, 104857};           // I "PartIdInfo"
    kx::PagedMemoryPool<LinkIdInfo> linkIdPool{1048576, 104857};           // I "LinkIdInfo"
    kx::PagedMemoryPool<uint8_t> sourceModelIdPool{1048576, 104857};       // G "SourceModelId"
    kx::PagedMemoryPool<tSourceModelInfo> sourceModelPool{524288, 52428};  // G "SourceModelInfo"
    kx::PagedMemoryPool<uint32_t> annotationIndexPool{1048576, 52428};  // G "AnnotationIndexDataDocContent"

    std::map<std::string, DocumentTypeCounters> typeCounters;  // by type name
    kx::NumericStatistics<int64_t> textStatistics[AnnotationTextStatisticCount];
    uint64_t childLinkCount = 0;        // child links parsed
    uint64_t duplicatedChildCount = 0;  // of which repeat an earlier link of their object
    MessageQueue messageQueue;          // bound for the reports
    PartRetriever* retriever;           // not owned
    uint32_t checksum = 0;              // last output of checksumHasher
    kx::HashHelper checksumHasher{kx::HashHelper::kHash32};  // path-selector name hashes
    std::vector<ChildLink> childLinkScratch;                 // links of the object in hand
};

// The document getter's thread callbacks, with the retriever as user data. The end callback
// destroys the context (nothing for null).
void createRetrieverThreadContext(kx::elasticsearch::MultiThreadedDocumentGetter& getter, void* userData,
                                  void*& threadData);
void destroyRetrieverThreadContext(kx::elasticsearch::MultiThreadedDocumentGetter& getter, void* userData,
                                   void* threadData);

}  // namespace tq::server::instancegraph
