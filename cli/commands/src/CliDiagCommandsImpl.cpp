#include "cli/commands/CliDiagCommandsImpl.h"

#include <cstdio>
#include <memory>

#include "cli/diag/AccessLogAnalyzer.h"
#include "cli/diag/AccessLogFiles.h"
#include "cli/diag/AccessLogReport.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifierConsoleView.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq {

ProcessReturnCodes CliDiagCommandsImpl::DiagHttpapiAccesslogImpl(
    std::string& outputfolder, std::string& filebasename, std::string& datemin, bool& noauto,
    std::string& logfolder, bool& norecurse, int64_t& workers, const kx::kxCancelInterfaceReadOnly& cancel) {
    if (!kx::kxDirUtils::DirExistsUtf8(outputfolder) && !kx::kxDirUtils::MkpathUtf8(outputfolder)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to create output folder " << outputfolder;
        return PRC_Failed;
    }
    const std::string base = outputfolder + "/" + filebasename;
    kx::kxIoDeviceFileStream htmlDevice;
    if (!htmlDevice.open(base + ".html", kx::kxIoDevice::Write, true)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open " << htmlDevice.getFilePath();
        return PRC_Failed;
    }
    kx::kxIoDeviceFileStream jsonDevice;
    if (!jsonDevice.open(base + ".json", kx::kxIoDevice::Write, true)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open " << jsonDevice.getFilePath();
        return PRC_Failed;
    }
    const std::vector<std::string> files = collectAccessLogFiles(logfolder, noauto, norecurse);

    const int ideal = kx::kxSystemUtils::GetIdealThreadCount();
    if (workers < 1 || workers > ideal) {
        workers = ideal;
    }
    kx::ConcurrentPool pool(static_cast<int>(workers));

    ApiReferenceNode routes;
    AccessLogAnalyzer::Result prefilled;
    kx::kxVariant::kxVariantListImpl records;
    if (!loadApiReferences(routes, records)) {
        return PRC_Failed;
    }
    for (const kx::kxVariant& element : records) {
        const kx::kxVariant::kxVariantMapImpl* record = element.toMap();
        if (record == nullptr) continue;
        const kx::kxVariant* path = record->findPath("path");
        const kx::kxVariant* methods = record->findPath("methods");
        const kx::kxVariant::kxVariantMapImpl* methodMap = methods != nullptr ? methods->toMap() : nullptr;
        if (methodMap == nullptr) continue;
        for (const auto& method : *methodMap) {
            const std::string key =
                (path != nullptr ? path->toString() : std::string()) + " [" + method.first + "]";
            AccessLogAnalyzer::EndpointStatistics& stats = prefilled.endpoints[key];
            if (const kx::kxVariant::kxVariantListImpl* scopes = method.second.toList()) {
                for (const kx::kxVariant& scope : *scopes) stats.allowedflowtypes.insert(scope.toString());
            }
        }
    }

    kx::kxMutex errorsMutex;
    kx::kxIoDeviceFileStream errorsDevice;
    std::unique_ptr<kx::kxCsvStream> errorsCsv =
        std::make_unique<kx::kxCsvStream>(errorsDevice, ';', '"', "\r\n");
    const std::string errorsPath = base + "_analyze_errors.csv";
    if (!errorsDevice.open(errorsPath, kx::kxIoDevice::Write, true)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open analyze errors file";
        return PRC_Failed;
    }

    const std::vector<std::unique_ptr<kx::kxRegExp>> expressions = AccessLogAnalyzer::CompileExpressions();
    int32_t requestTableCounter = 0;
    AccessLogAnalyzer analyzer;
    analyzer.mLineRegExp = expressions[0].get();
    analyzer.mApiReferences = &routes;
    analyzer.mDateMin = datemin;
    analyzer.mStatusRegExp = expressions[1].get();
    analyzer.mTimesRegExp = expressions[2].get();
    analyzer.mBytesSplitRegExp = expressions[3].get();
    analyzer.mBytesRegExp = expressions[4].get();
    analyzer.mCompressionRegExp = expressions[5].get();
    analyzer.mOutputFolder = outputfolder;
    analyzer.mFileBaseName = filebasename;
    analyzer.mRequestTableCounter = &requestTableCounter;
    analyzer.mErrorsMutex = &errorsMutex;
    analyzer.mErrorsCsv = errorsCsv.get();

    kx::kxProgressNotifierConsoleView progress(nullptr, 20, cancel);
    AccessLogAnalyzer::Result result;
    if (!analyzer.analyzeFiles(files, result, pool, &progress)) {
        errorsCsv->flush();
        return cancel.shouldCancel() ? PRC_Cancelled : PRC_Failed;
    }
    result.merge(prefilled);
    computeAccessLogSummaries(result, pool);

    kx::kxVariant::kxVariantMapImpl document;
    bool anyError = false;
    buildAccessLogReport(result, document, anyError, pool);
    errorsCsv.reset();
    if (!anyError) {
        errorsDevice.close();
        std::remove(errorsPath.c_str());
    }

    std::string text;
    if (!deployment::ServersSwissKnife::LoadAndFillHtmlReportTpl(
            "accesslogstats.html.tpl", document, htmlDevice, deployment::ServersSwissKnife::Cli, text)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to save html stats file";
        return PRC_Failed;
    }
    if (jsonDevice.writeBytes(text.data(), text.size()) != text.size()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write " << jsonDevice.getFilePath();
        return PRC_Failed;
    }
    jsonDevice.close();
    return PRC_Success;
}

}  // namespace tq
