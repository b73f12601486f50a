/*
 * Picks the configuration file path of the directory and of the proxy: a non-empty given path is
 * returned unchanged, an empty one becomes kConfFileName in that server's own folder under /etc.
 */
#include "cli/core/ServerConfFile.h"

#include "cli/core/CliConfFile.h"
#include "kxSystem/kxDirUtils.h"

namespace tq {
namespace cli {

namespace {

std::string orDefault(const std::string& given, const char* folder) {
    if (!given.empty()) return given;
    return kx::kxDirUtils::JoinPath("/etc", folder) + "/" + kConfFileName;
}

}  // namespace

std::string GetDirectoryConfFilePath(const std::string& given) {
    return orDefault(given, "vorlane-perlanth-directory");
}

std::string GetProxyConfFilePath(const std::string& given) {
    return orDefault(given, "vorlane-perlanth-proxy");
}

}  // namespace cli
}  // namespace tq
