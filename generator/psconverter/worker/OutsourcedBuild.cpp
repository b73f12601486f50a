// Source models of a converted file through the source-model builder, then the documents of its parts.
#include <ctime>

#include "generator/psconverter/worker/StructureDocuments.h"
#include "generator/psconverter/worker/StructureFileConverterWorker.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace server {
namespace structure {

// Works in two halves: geometry builds, run when geometryLevel is not 0, and documents, written at
// either kind of level. A failed build adds to mErrors but does not stop the documents; the caller
// looks at the errors afterwards. At level 0 results and resultBytesUsed stay as they came in.
void StructureFileConverterWorker::generateConversionResult(
    const ipc::Job& job, kx::kxVariant::kxVariantListImpl& documents, const PsPartMap& parts,
    const SourceModelMap& sourceModels, const zq::GeometrySettings& settings, const double* tessellation,
    std::list<SourceModelResult>& results, uint64_t& resultBytesUsed) {
    KX_LOG_DEBUG("psconverter") << "generate conversion result";
    documents.clear();
    if (job.geometryLevel != 0) {
        std::vector<zq::PsConverterOutsourcedBuilder::Job> entries(sourceModels.size());
        // Each entry keeps an iterator into results. A std::list keeps the other iterators valid
        // when empty results are erased below; a vector would not.
        results.resize(sourceModels.size());
        auto result = results.begin();
        auto entry = entries.begin();
        for (const auto& model : sourceModels) {
            entry->id = model.second.name;
            const auto& objects = model.second.objects;
            // A lone node is built as it is. Several objects, or a lone object that is no node, go
            // under a new group, where objects that are not spatial are left out.
            kx::kxNode* single =
                objects.size() == 1 ? dynamic_cast<kx::kxNode*>(objects.front().get()) : nullptr;
            if (single != nullptr) {
                entry->node = kx::kxPointer<kx::kxSpatial>(single);
            } else {
                kx::kxPointer<kx::kxNode> group(new kx::kxNode());
                for (const auto& object : objects) {
                    if (auto* spatial = dynamic_cast<kx::kxSpatial*>(object.get())) {
                        group->AttachChild(spatial);
                    }
                }
                entry->node = kx::kxPointer<kx::kxSpatial>(group.get());
            }
            // Shared by pointer, so settings must outlive the build.
            entry->settings = &settings;
            entry->result = result;
            ++entry;
            ++result;
        }
        // One byte counter for the builds of the job. What they used is added to resultBytesUsed,
        // from which writeConversionResult sees whether the conversion information still fits into
        // the same buffer.
        MutexCounter budget(job.jobResultBufferSize);
        const bool poolLayout = !job.cacheFolder.empty();
        zq::PsConverterOutsourcedBuilder builder(poolLayout ? job.cacheFolder : job.tempFolder, poolLayout,
                                                 settings.normalformat, static_cast<int32_t>(job.outputUnit),
                                                 tessellation, job.extractfeatures, &budget,
                                                 settings.maxobjsize);
        KX_LOG_DEBUG("psconverter") << "Starting outsourced build of " << entries.size() << " source models";
        zq::buildSourceModels(entries, builder, mPool.get(), nullptr);
        for (zq::PsConverterOutsourcedBuilder::Job& built : entries) {
            if (!built.done) {
                KX_LOG_CRITICAL(nullptr) << "Outsourced build error : " << built.result->error;
                mErrors.push_back(built.result->error);
            }
            if (!built.result->message.empty()) mWarnings.push_back(built.result->message);
            // Comes last because the erase destroys the result from which error and message were
            // just read; end() replaces the iterator that would otherwise dangle.
            if (built.result->empty) {
                results.erase(built.result);
                built.result = results.end();
            }
        }
        resultBytesUsed += budget.used();
    }
    // One time for the metadata documents of the job, so that they agree.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const auto& entry : parts) {
        const PsPartDefinition& part = entry.second;
        // An external part gets no document of its own: links to it carry its path, written by
        // generateStructureDocument.
        if (part.hasNodeType(PsNodeXRef)) continue;
        generateStructureDocument(mWarnings, part, job.geometryLevel, parts, job.extracthiddenobjects,
                                  documents);
        // Same condition as for the reference in generateStructureDocument; if the two differed, a
        // structure document could name a metadata document that was not written.
        if (!part.metadata.empty()) generatePartMetadataDocument(part, now, documents);
        for (const PsChildLink& link : part.childLinks) {
            if (!link.metadata.empty()) generateLinkMetadataDocument(link, now, documents);
        }
        generateAnnotationDocument(part, documents, job.experimentalextractannotcapture);
    }
}

}  // namespace structure
}  // namespace server
}  // namespace tq
