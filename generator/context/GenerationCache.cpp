#include "generator/context/GenerationCache.h"

#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server::instancegraph {

GenerationCache::GenerationCache(kx::MemoryAndCpuWatcher& watcher,
                                 kx::kxVariant::kxVariantMapImpl& statistics)
    : generatedDocumentsByKind(DocType_Count),
      retrievedDocumentsByKind(DocType_Count),
      dump(std::make_unique<kx::pg::kxPostgreDump>()),
      mWatcher(watcher),
      mStatistics(statistics) {}

void GenerationCache::releaseMemoryAfterPostProcessing() {
    mReleasedAfterPostProcessing = true;
    mWatcher.stampReference("GenerationCache : releasing memory after post processing");
    std::vector<tSourceModelInfo*>().swap(sourceModels);
    geometryInstancePool.release("GeometryInstanceInfo", &mMemoryTable, &mStatistics);
    sourceModelIdPool.release("SourceModelId", &mMemoryTable, &mStatistics);
    sourceModelPool.release("SourceModelInfo", &mMemoryTable, &mStatistics);
    instanceTreePool.release("InstanceTreeNode", &mMemoryTable, &mStatistics);
    instanceTreeRoot = nullptr;
    materialBuildIdPool.release("MaterialBuildId", &mMemoryTable, &mStatistics);
    mWatcher.stampReference("GenerationCache : release memory after post processing done");
}

GenerationCache::~GenerationCache() {
    if (!mReleasedAfterPostProcessing) {
        releaseMemoryAfterPostProcessing();
    }
    mWatcher.stampReference("GenerationCache : releasing memory");
    tagAndRestrictionGroups.reset();
    std::vector<MaterialEntry>().swap(materials);
    std::vector<int32_t>().swap(geometrySourceModels);
    mdDocIdPool.release("MdDocId", &mMemoryTable, &mStatistics);
    docInfoPool.release("DocInfo", &mMemoryTable, &mStatistics);
    generatedDocumentPool.release("GeneratedDocument", &mMemoryTable, &mStatistics);
    annotationIndexPool.release("AnnotationIndexDataDocContent", &mMemoryTable, &mStatistics);
    std::vector<std::vector<tDocumentInfo*>>().swap(retrievedDocumentsByKind);
    std::vector<std::vector<GeneratedDocument*>>().swap(generatedDocumentsByKind);
    dump.reset();
    mWatcher.stampReference("GenerationCache : memory released");
    kx::kxLog* log = kx::kxLog::msInstance;
    if (log == nullptr || log->isEnabled(kx::kxLogDebug)) {
        kx::kxLogObject(kx::kxLogDebug, "memoryinfo", log, nullptr, false) << "\n" << mMemoryTable.toString();
    }
}

}  // namespace tq::server::instancegraph
