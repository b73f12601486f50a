#pragma once
// Where the configuration files of the directory server and the proxy servers lie.

#include <string>

namespace tq {
namespace cli {

// given when it is not empty (as it is: a relative path is taken from the working folder), else
// "/etc/vorlane-perlanth-directory/conf_4_1.json".
std::string GetDirectoryConfFilePath(const std::string& given);
// The same with "/etc/vorlane-perlanth-proxy/conf_4_1.json".
std::string GetProxyConfFilePath(const std::string& given);

}  // namespace cli
}  // namespace tq
