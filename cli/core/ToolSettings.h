#pragma once
// Stand-ins for the server product's settings services the tool's start-up calls: the base HTTP
// client policies and the log configuration. They check and keep the settings; the HTTP client
// reads the policies once it exists.

#include <memory>
#include <string>

#include "base/kxVariant.h"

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

namespace http {

// The tool-wide HTTP client policies (the keys the tool's file documents).
struct BaseHttpPolicies {
    bool verifySslPeer = true;
    std::string httpProxy;
    std::string clientCertificateP12;  // empty: no client certificate
};

// Checks and keeps the map as the tool's base policies; error names the offending key.
bool LoadAndApplyBaseHttpPolicies(const kx::kxVariant::kxVariantMapImpl& map, std::string& error);
const BaseHttpPolicies& GetBaseHttpPolicies();

}  // namespace http
}  // namespace tq
