#include "generator/retrieval/RetrieverThreadContext.h"

#include "generator/instancegraph/TagBitFields.h"
#include "generator/retrieval/PartRetriever.h"

namespace tq::server::instancegraph {

RetrieverThreadContext::RetrieverThreadContext(PartRetriever& owner) : retriever(&owner) {
    decodeBuffer.reserve(131072);
    childLinkScratch.reserve(128);
}

void RetrieverThreadContext::flushMessages(bool force) {
    if (messageQueue.size() < kFlushBlock && !force) {
        return;
    }
    if (!messageQueue.empty()) {
        std::lock_guard<std::mutex> lock(retriever->reportMutex);
        for (const RetrievalMessage& message : messageQueue) {
            kx::kxCsvFileWriter* report = isErrorSeverity(message.severity) ? retriever->errorsReport.get()
                                                                            : retriever->infosReport.get();
            if (report == nullptr) {
                continue;
            }
            kx::kxCsvStream& row = report->getStream();
            row.writeCell(severityName(message.severity),
                          std::char_traits<char>::length(severityName(message.severity)));
            row.writeCell(message.docid);
            row.writeCell(message.description);
            report->endRow();
        }
    }
    MessageQueue().swap(messageQueue);
}

RetrieverThreadContext::~RetrieverThreadContext() {
    flushMessages(true);
    std::lock_guard<std::mutex> lock(retriever->statisticsMutex);
    for (const auto& counters : typeCounters) {
        retriever->typeCounters[counters.first].add(counters.second);
    }
    for (int i = 0; i < AnnotationTextStatisticCount; ++i) {
        retriever->textStatistics[i].merge(textStatistics[i]);
    }
    retriever->childLinkCount += childLinkCount;
    retriever->duplicatedChildCount += duplicatedChildCount;

    InstantiationCache& instantiation = *retriever->getInstantiationCache();
    GenerationCache& generation = *retriever->getGenerationCache();
    instantiation.confIdPool.absorb(confIdPool);
    generation.docInfoPool.absorb(docInfoPool);
    instantiation.docRefPool.absorb(docRefPool);
    generation.generatedDocumentPool.absorb(generatedDocumentPool);
    generation.mdDocIdPool.absorb(mdDocIdPool);
    instantiation.annotationDocPool.absorb(annotationDocPool);
    instantiation.annotationGroupPool.absorb(annotationGroupPool);
    instantiation.annotationDataPool.absorb(annotationDataPool);
    instantiation.partPool.absorb(partPool);
    instantiation.childPool.absorb(childPool);
    instantiation.childXFormPool.absorb(childXFormPool);
    instantiation.instanceModifierPool.absorb(instanceModifierPool);
    instantiation.pathSelectorPool.absorb(pathSelectorPool);
    instantiation.locationSelectorPool.absorb(locationSelectorPool);
    instantiation.modifierPointerPool.absorb(modifierPointerPool);
    instantiation.modifierHashPool.absorb(modifierHashPool);
    instantiation.tolerancePool.absorb(tolerancePool);
    instantiation.idPool.absorb(idPool);
    instantiation.partIdPool.absorb(partIdPool);
    instantiation.linkIdPool.absorb(linkIdPool);
    generation.sourceModelIdPool.absorb(sourceModelIdPool);
    generation.sourceModelPool.absorb(sourceModelPool);
    generation.annotationIndexPool.absorb(annotationIndexPool);
}

void RetrieverThreadContext::documentTagsToBitField(const std::vector<std::string>& tags, uint32_t* bits,
                                                    std::set<std::string>* missing) const {
    const std::set<std::string> sorted(tags.begin(), tags.end());
    const BuildParameters& parameters = retriever->getBuildParameters();
    uint32_t value = 0;
    tagSetToBitField(sorted, parameters.tags, parameters.extraTags, value, missing);
    if (bits != nullptr) {
        *bits = value;
    }
}

bool RetrieverThreadContext::checkMetadataNotEmpty(const std::string& type,
                                                   const kx::kxVariant::kxVariantMapImpl& document) {
    const auto metadata = document.find("metadata");
    const auto* map = metadata != document.end() ? metadata->second.toMap() : nullptr;
    if (map != nullptr && !map->empty()) {
        return false;
    }
    warnings.emplace_back(
        "metadata field is empty. Consider removing declaration and use of this document to improve overall "
        "performances.");
    ++typeCounters[type].emptyMetadataDocuments;
    return true;
}

void createRetrieverThreadContext(kx::elasticsearch::MultiThreadedDocumentGetter& /*getter*/, void* userData,
                                  void*& threadData) {
    threadData = new RetrieverThreadContext(*static_cast<PartRetriever*>(userData));
}

void destroyRetrieverThreadContext(kx::elasticsearch::MultiThreadedDocumentGetter& /*getter*/,
                                   void* /*userData*/, void* threadData) {
    delete static_cast<RetrieverThreadContext*>(threadData);
}

}  // namespace tq::server::instancegraph
