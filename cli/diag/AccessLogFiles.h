#pragma once
// Discovery of the access-log files: the given folder, then the folders of the tool and the two
// servers (their /etc folder and the log folder of their conf_4_1.json).

#include <list>
#include <string>
#include <vector>

namespace tq {

std::vector<std::string> collectAccessLogFiles(const std::string& logFolder, bool noAuto, bool noRecurse);

void addCliLogFolders(std::list<std::string>& folders, const std::string& programName);
void addDirectoryLogFolders(std::list<std::string>& folders, const std::string& programName);
void addProxyLogFolders(std::list<std::string>& folders, const std::string& programName);

// True for "x.log" and the rotated "x.log_<digits>.back".
bool isAccessLogFileName(const std::string& fileName);

}  // namespace tq
