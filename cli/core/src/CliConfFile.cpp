#include "cli/core/CliConfFile.h"

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace cli {

namespace {

// Written once during start-up, before any command runs; read afterwards.
std::string& loadedPath() {
    static std::string sPath;
    return sPath;
}

}  // namespace

bool GetConfFilePathFromLocation(const std::string& location, std::string& path) {
    using kx::kxDirUtils;
    if (location == "auto") {
        if (kxDirUtils::FileExistsUtf8(GetLoadedConfFilePath())) {
            path = GetLoadedConfFilePath();
            return true;
        }
        KX_LOG_DEBUG(nullptr) << "No configuration file found in search path, default to userscope";
        return GetConfFilePathFromLocation("userscope", path);
    }
    if (location == ".") {
        const std::string folder =
            kxDirUtils::GetAbsolutePathUtf8(kxDirUtils::GetCurrentWorkingDirUtf8(), std::string());
        path = kxDirUtils::JoinPath(folder, kConfFileName);
        return true;
    }
    if (location == "userscope") {
        path = kxDirUtils::GetAbsolutePathUtf8(
            kxDirUtils::JoinPath(kxDirUtils::GetAppDataFolderUtf8(kAppFolderName), kConfFileName),
            std::string());
        return true;
    }
    if (location == "systemscope") {
        path = kxDirUtils::JoinPath("/etc", kAppFolderName, kConfFileName);
        return true;
    }
    return false;
}

const std::string& GetLoadedConfFilePath() { return loadedPath(); }

void SetLoadedConfFilePath(const std::string& path) { loadedPath() = path; }

std::string GetDefaultLogFolder() { return kx::kxDirUtils::JoinPath("/var/log", kAppFolderName); }

}  // namespace cli
}  // namespace tq
