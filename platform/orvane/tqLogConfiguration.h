#pragma once
// The log configuration of the server tools: applies the "log" section of a job or configuration
// file to the process-wide log.

#include <memory>
#include <string>

#include "kxSystem/kxVariant.h"

namespace tq {

// An HTTP log shipping handler; none is created by this build.
class LokiHttpLogHandler {
public:
    virtual ~LokiHttpLogHandler() = default;
};

// Applies the log map: "level" (debug, info, warning, critical) sets the lowest level written;
// "tofile" true writes <folder>/<appName>.log as well, "folder" defaulting to defaultFolder and a
// relative folder being taken from confFolder. A log file that cannot be opened is reported with a
// WARNING. handlerSlot is left empty. Returns false when the map holds a value of a wrong type.
bool ApplyLogConfiguration(const kx::kxVariant::kxVariantMapImpl& log, const std::string& defaultFolder,
                           const std::string& appName, std::unique_ptr<LokiHttpLogHandler>* handlerSlot,
                           bool flag, const std::string& confFolder);

}  // namespace tq
