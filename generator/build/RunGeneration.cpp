// The build's main sequence: the stages in order around one database dump, with the memory releases
// and the cancellation points between them.
#include <memory>

#include "generator/build/DirectoryBuildData.h"
#include "generator/build/tqGenerator.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "generator/instancegraph/Builder.h"
#include "generator/instancegraph/InstantiationCache.h"
#include "generator/postprocess/tqGenerationPostProcessor.h"
#include "generator/retrieval/PartRetriever.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server {

bool finalizeGeneration(GenerationUtils& context, instancegraph::GenerationCache& cache,
                        kx::kxVariant::kxVariantMapImpl& statistics);

namespace {

// Without a notifier the build counts as not cancelled. The log line is written at each call that
// returns true, so a caller should return straight away, as runGeneration does.
bool canceled(GenerationUtils& context) {
    kx::kxProgressNotifierBase* notifier = context.getProgressNotifier();
    if (notifier == nullptr || !notifier->shouldCancel()) return false;
    KX_LOG_INFO(nullptr) << "Build was canceled, aborting.";
    return true;
}

// Writes two table definitions without rows: each table is ended as soon as it is begun. The dump
// must already have been started with dumpFromMemoryBegin. The group ids are 16-bit columns, so
// they cannot exceed 32767.
void declareParentTables(kx::pg::kxPostgreDump& dump) {
    using Column = kx::pg::kxPostgreDump::ColumnDef;
    const std::vector<Column> documents = {
        {"docid", kx::pg::PgInt32},      {"docname", kx::pg::PgText},
        {"ts", kx::pg::PgInt64},         {"doctypeid", kx::pg::PgInt16},
        {"taggroupid", kx::pg::PgInt16}, {"restrictiongroupid", kx::pg::PgInt16}};
    const std::vector<Column> instances = {{"instanceid", kx::pg::PgInt32},
                                           {"partid", kx::pg::PgInt32},
                                           {"parentinstanceid", kx::pg::PgInt32},
                                           {"parentpartid", kx::pg::PgInt32},
                                           {"linkid", kx::pg::PgInt32},
                                           {"xformid", kx::pg::PgInt32},
                                           {"subleafmin", kx::pg::PgInt32},
                                           {"subleafmax", kx::pg::PgInt32},
                                           {"depth", kx::pg::PgInt16},
                                           {"statusbitfield", kx::pg::PgInt16},
                                           {"taggroupid", kx::pg::PgInt16},
                                           {"restrictiongroupid", kx::pg::PgInt16},
                                           {"instanceclassid", kx::pg::PgInt32},
                                           {"geometryinstanceid", kx::pg::PgInt32}};
    dump.dumpFromMemoryTableEnd(
        dump.dumpFromMemoryTableBegin("Metadata", "JsonDocuments", documents, "", ""));
    dump.dumpFromMemoryTableEnd(
        dump.dumpFromMemoryTableBegin("Metadata", "PartInstances", instances, "", ""));
}

}  // namespace

// Returns true for a finished build and also when one of the cancellation points below ends it
// early, so true alone does not mean that the output is complete. In a cancelled build data.pg may
// be left unfinished.
bool runGeneration(GenerationUtils& context) {
    const BackendParametersParser& parser = *context.parser;
    context.cpuRamWatcher.stampReference("Start generation");
    if (canceled(context)) return true;
    context.setProgressStep(ParsingStructure);
    const std::string dumpPath = kx::kxDirUtils::JoinPath(context.getGenFilesFolder(), "data.pg");
    // Declared before the cache, so it is destroyed after it: the cache's dump is given a pointer
    // to this file and writes through it.
    kx::kxIoDeviceFileStream dumpFile(dumpPath, kx::kxIoDevice::Write, true);
    if (!dumpFile.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open dump file " << dumpPath;
        return false;
    }
    kx::kxVariant::kxVariantMapImpl statistics;
    statistics["start ts (ms)"] = context.startTimeMs;
    instancegraph::GenerationCache cache(context.cpuRamWatcher, statistics);
    // Opens the compressed stream, at brotli quality 5, that all later tables go into. It has to
    // precede declareParentTables and the stages that are handed the cache.
    if (!cache.dump->dumpFromMemoryBegin(kx::kxIoDeviceDelegable::Brotli, 5, &dumpFile)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to initialize pg dump creation";
        return false;
    }
    declareParentTables(*cache.dump);
    {
        // Filled by the retriever and read by the builder. It is held by pointer so that it can be
        // freed before the generation data is downloaded, instead of at the end of the function.
        auto instantiation =
            std::make_unique<instancegraph::InstantiationCache>(context.cpuRamWatcher, &statistics);
        {
            // The inner block destroys the retriever and its search parameters before the memory
            // stamp that follows; the results stay in instantiation and cache.
            instancegraph::PartRetriever retriever(&context, instantiation.get(), &cache);
            kx::elasticsearch::ESConnectionParameters search(parser.connectorIndexUrl);
            if (!retriever.initialize(search, parser.logFolder, *context.getProgressUpdater())) {
                KX_LOG_CRITICAL(nullptr) << "Fail to initialize part retriever";
                return false;
            }
        }
        context.cpuRamWatcher.stampReference("Part retriever : init memory released");
        if (canceled(context)) return true;
        {
            // The builder keeps to its own block because it is given a raw pointer to
            // instantiation, which is reset just after.
            instancegraph::Builder builder(instantiation.get(), &cache, &context);
            if (!builder.generateGraph(parser.logFolder, statistics)) return false;
            if (canceled(context)) return true;
        }
        // Explicit, although the block ends soon, so that the next stamp measures memory with this
        // data already gone.
        instantiation.reset();
        context.cpuRamWatcher.stampReference("Pre downloading generation data memory released");
        if (canceled(context)) return true;
    }
    context.setProgressStep(DownloadingGenerationData);
    // Lives outside the processor's block because the post-processor needs the data after the
    // downloader is gone.
    GenerationBlobDataProcessor::GenerationBlobExtractedData extracted;
    {
        GenerationBlobDataProcessor processor(context);
        if (!processor.downloadGenerationDataSynchronous(extracted, cache, statistics)) {
            KX_LOG_CRITICAL(nullptr) << "Failed to download or process filer generation data";
            return false;
        }
        // The downloads are over, so their connections are not kept open during post-processing.
        context.getHttpConnectionPool().releaseAllConnections();
    }
    context.cpuRamWatcher.stampReference("Generation data downloaded");
    if (canceled(context)) return true;
    {
        // Takes the downloaded data together with the cache, so it can run only after both the
        // graph and the download are complete.
        tq::tqGenerationPostProcessor postProcessor(&context);
        if (!postProcessor.doPostProcessing(extracted, cache, statistics)) {
            KX_LOG_CRITICAL(nullptr) << "Post processing failed";
            return false;
        }
    }
    // The variable stays in scope until the function returns, so assigning an empty value drops
    // its contents now, before the stamp and the remaining stages.
    extracted = GenerationBlobDataProcessor::GenerationBlobExtractedData();
    context.cpuRamWatcher.stampReference("Generation data processed");
    if (canceled(context)) return true;
    // Written while the cache still holds the restriction groups, source models and document lists
    // it is made from; the call to releaseMemoryAfterPostProcessing must stay after it.
    const std::string buildData =
        kx::kxDirUtils::JoinPath(context.getGenFilesFolder(), "directorybuilddata.bin.br");
    if (!writeDirectoryBuildData(buildData, parser.buildParameters.extraTags, cache,
                                 *context.getProgressUpdater())) {
        KX_LOG_CRITICAL(nullptr) << "Failed to write directorybuilddata.bin.br files to disk";
        return false;
    }
    if (canceled(context)) return true;
    context.setProgressStep(Finalizing);
    // The order matters: ending the dump writes what remains of the compressed stream, and only
    // then may the file be closed. Closing first would cut data.pg short.
    if (!cache.dump->dumpFromMemoryEnd()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to finalize pg dump creation";
        return false;
    }
    dumpFile.close();
    // The dump no longer needs the graph data, so it is released before finalization, which still
    // receives the cache object and the statistics.
    cache.releaseMemoryAfterPostProcessing();
    context.cpuRamWatcher.stampReference("Instance graph data released");
    // Its result becomes the result of the build.
    return finalizeGeneration(context, cache, statistics);
}

}  // namespace tq::server
