/*
 * Applies the log settings of a configuration to the process-wide logger: first the minimum level,
 * then, if "tofile" is true, a log file named after the application. Only a level that is not a
 * text returns false; a log file that cannot be opened gives a warning and still returns true.
 */
#include "orvane/tqLogConfiguration.h"

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq {

bool ApplyLogConfiguration(const kx::kxVariant::kxVariantMapImpl& log, const std::string& defaultFolder,
                           const std::string& appName, std::unique_ptr<LokiHttpLogHandler>* handlerSlot, bool,
                           const std::string& confFolder) {
    // Done before any check, so the slot is empty afterwards whatever the return value.
    if (handlerSlot != nullptr) handlerSlot->reset();
    kx::kxLog* processLog = kx::kxLog::msInstance;
    if (auto level = log.find("level"); level != log.end()) {
        if (!level->second.isString()) return false;
        const std::string text = level->second.toString();
        // Also the result for an unknown name: "verbose" gives info, not an error.
        kx::kxLogType minimum = kx::kxLogInfo;
        if (text == "debug")
            minimum = kx::kxLogDebug;
        else if (text == "warning")
            minimum = kx::kxLogWarning;
        else if (text == "critical")
            minimum = kx::kxLogCritical;
        if (processLog != nullptr) processLog->setMinimumLevel(minimum);
    }
    auto toFile = log.find("tofile");
    if (toFile == log.end() || !toFile->second.toBool()) return true;
    std::string folder = defaultFolder;
    if (auto configured = log.find("folder"); configured != log.end() && configured->second.isString()) {
        folder = configured->second.toString();
    }
    // A relative folder, configured or default, is taken from the configuration's folder: "logs"
    // with "/etc/app" gives "/etc/app/logs".
    if (!folder.empty() && folder[0] != '/' && !confFolder.empty()) {
        folder = kx::kxDirUtils::JoinPath(confFolder, folder);
    }
    if (processLog == nullptr) return true;
    std::string error;
    if (!kx::kxDirUtils::MkpathUtf8(folder, 0750) ||
        !processLog->installFileHandlerUtf8(kx::kxDirUtils::JoinPath(folder, appName + ".log"), &error)) {
        KX_LOG_WARNING(nullptr) << "Fail to open log file in " << folder << (error.empty() ? "" : " : ")
                                << error;
    }
    return true;
}

}  // namespace tq
