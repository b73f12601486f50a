#include "generator/context/BackendParametersParser.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqUnit.h"

namespace tq::server {

kx::kxVariant::kxVariantMapImpl BackendParametersParser::getParameterReport() const {
    using Map = kx::kxVariant::kxVariantMapImpl;
    using List = kx::kxVariant::kxVariantListImpl;
    const BuildParameters& p = buildParameters;
    const auto toReference = [&p](float value) {
        return kx::kxVariant(zq::zqUnit::Convert(static_cast<double>(value), p.unit, zq::zqUnit::Millimeter));
    };

    Map network;
    network["directoryurl"] = kx::kxVariant(directoryUrl.toDisplayableUrl());
    network["connectorindexurl"] = kx::kxVariant(connectorIndexUrl.toDisplayableUrl());

    Map system;
    system["workingfolder"] = kx::kxVariant(baseWorkingFolder);
    system["log"] = kx::kxVariant(logFolder);
    system["logloki"] = kx::kxVariant(lokiLogHandler != nullptr);
    system["workercount"] = kx::kxVariant(static_cast<int64_t>(workerCount));

    Map build;
    build["buildid"] = kx::kxVariant(buildId);
    build["projectid"] = kx::kxVariant(projectId);
    build["geometrypoolid"] = kx::kxVariant(geometryPoolId);
    build["rootstructuredocid"] = kx::kxVariant(p.rootStructureDocId);
    build["buildcomment"] = kx::kxVariant(p.buildComment);
    build["unit"] = kx::kxVariant(zq::zqUnit::UnitToString(p.unit));
    build["visiblercount"] = kx::kxVariant(p.visiblerCount);
    build["limitpstoconfigurations"] = kx::kxVariant(p.limitPsToConfigurations);
    build["tags"] = kx::kxVariant(List(p.tags));
    build["extratags"] = kx::kxVariant(List(p.extraTags));
    build["lowdeftrlcount"] = kx::kxVariant(static_cast<int64_t>(p.lowDefTriangleCount));
    build["applicableconfigurations"] = p.applicableConfigurations;
    Map limit;
    static const char* const kLimitKeys[6] = {"xmin", "ymin", "zmin", "xmax", "ymax", "zmax"};
    for (size_t i = 0; i < 6; ++i) limit[kLimitKeys[i]] = toReference(p.modelAabbLimit[i]);
    build["modelaabblimit"] = kx::kxVariant(limit);
    build["strictmodelaabblimit"] = kx::kxVariant(p.strictModelAabbLimit);
    Map frame;
    frame["up"] = kx::kxVariant(p.modelFrameUp);
    frame["front"] = kx::kxVariant(p.modelFrameFront);
    build["modelframe"] = kx::kxVariant(frame);
    Map tolerance;
    const instancegraph::XFormTolerance& t = p.xformTolerance;
    tolerance["translation"] = t.translationEnabled ? toReference(t.translation) : kx::kxVariant(false);
    tolerance["rotation"] =
        t.rotationEnabled ? kx::kxVariant(static_cast<double>(t.rotation)) : kx::kxVariant(false);
    build["xformtolerance"] = kx::kxVariant(tolerance);

    Map report;
    report["1-Network parameters"] = kx::kxVariant(network);
    report["2-System parameters"] = kx::kxVariant(system);
    report["3-Build parameters"] = kx::kxVariant(build);
    return report;
}

void BackendParametersParser::printToLog() const {
    std::string text;
    kx::json::Json2Variant::Convert(getParameterReport(), text, false, nullptr);
    kx::kxLog* log = kx::kxLog::msInstance;
    if (log == nullptr || log->isEnabled(kx::kxLogDebug)) {
        kx::kxLogObject(kx::kxLogDebug, "backendparam", log, nullptr, false) << text;
    }
}

}  // namespace tq::server
