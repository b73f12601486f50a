#include <memory>

#include "jobrenderer/geomexport/ExportContext.h"
#include "jobrenderer/geomexport/GeometrySteps.h"
#include "skimwaveCore/zqBuildProperties.h"

namespace tq {
namespace solvers {

namespace {

// Steps 4 to 7 over the geometry streamer and the mesh drivers, with the context's job-wide state.
class StreamerSteps : public ExportGeometrySteps {
public:
    explicit StreamerSteps(ExportContext& context)
        : mHost(*context.getSettings().solver), mStreamer(mEnvironment) {
        const ExportContext::Settings& settings = context.getSettings();
        mEnvironment.host = &mHost;
        mEnvironment.stats = settings.stats;
        mEnvironment.connectionPool = settings.connectionPool;
        mEnvironment.sessionUrl = settings.sessionUrl;
        mEnvironment.geometricDataCache = settings.geometricDataCache;
        mEnvironment.geometricDb = settings.geometricDb;
        if (settings.buildProperties != nullptr) {
            mEnvironment.geometryPoolId = settings.buildProperties->getGeometryPoolId();
            mEnvironment.normalFormat = zq::NormalFormat(settings.buildProperties->getNormalFormat());
        }
        mEnvironment.tempStreamPath = context.getTempStreamPath();
        mEnvironment.simplificationStreamPath = context.getSimplificationStreamPath();
    }

    bool retrieve3dData(geomexport::SourceModelTable& sourceModels,
                        const geomexport::ExportOutputRecord& output) override {
        return mStreamer.retrieve3dData(sourceModels, output);
    }
    bool simplifyGeometry(geomexport::SourceModelTable& sourceModels,
                          const geomexport::ExportOutputRecord& output) override {
        return geomexport::simplifyGeometry(mEnvironment, sourceModels, output);
    }
    bool attachGeomToPs(geomexport::SourceModelTable& sourceModels,
                        const geomexport::ExportOutputRecord& output, const std::string& outputPath,
                        const std::string& resultName) override {
        return mStreamer.attachGeomToPs(sourceModels, output, outputPath, resultName);
    }
    bool saveGeometryFile(kx::kxNode* root, const std::string& fileName, const std::string& outputPath,
                          const std::string& format, const kx::SaveMeshOptions& options,
                          bool useResultDevice) override {
        return geomexport::saveGeometryFile(mEnvironment, kx::kxPointer<kx::kxObject>(root), fileName,
                                            outputPath, format, options, useResultDevice);
    }
    bool getFetchStatistics(uint64_t counters[6]) const override {
        if (!mEnvironment.geometryRetriever) return false;
        mEnvironment.geometryRetriever->getStatistics(counters[0], counters[1], counters[2], counters[3],
                                                      counters[4], counters[5]);
        return true;
    }

private:
    geomexport::GeometryStepSolverHost mHost;
    geomexport::GeometryStepEnvironment mEnvironment;
    geomexport::ExportGeometryStreamer mStreamer;
};

}  // namespace

std::unique_ptr<ExportGeometrySteps> makeExportGeometrySteps(ExportContext& context) {
    if (context.getSettings().solver == nullptr) return nullptr;
    return std::make_unique<StreamerSteps>(context);
}

}  // namespace solvers
}  // namespace tq
