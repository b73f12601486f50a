#pragma once
// Where the tool's configuration file lies, and which one start-up loaded.

#include <string>

namespace tq {
namespace cli {

constexpr const char* kConfFileName = "conf_4_1.json";
constexpr const char* kAppFolderName = "vorlane-perlanth-cli";

// ".", "userscope", "systemscope" or "auto" to an absolute file path; false (path untouched) for
// any other text. "auto" is the file loaded at start-up when it still exists, else "userscope".
bool GetConfFilePathFromLocation(const std::string& location, std::string& path);
// Absolute path of the file loaded at start-up; empty when none was loaded.
const std::string& GetLoadedConfFilePath();
// Set once by start-up loading.
void SetLoadedConfFilePath(const std::string& path);
// "/var/log/vorlane-perlanth-cli".
std::string GetDefaultLogFolder();

}  // namespace cli
}  // namespace tq
