/*
 * Builds the sorted, duplicate-free list of access-log paths that collectAccessLogFiles returns.
 * Search folders go into one list: the caller's folder first, then, unless noAuto is set, those
 * that addProgramFolders derives for each program from its configuration. The list is then drained
 * folder by folder, and isAccessLogFileName decides which of the globbed names stay.
 */
#include "cli/diag/AccessLogFiles.h"

#include <algorithm>
#include <cctype>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"

namespace tq {

namespace {

// Both server names serve twice: as the folder name below /etc and as the file name prefix that
// the search skips.
const char* const kDirectoryProgram = "vorlane-perlanth-directory";
const char* const kProxyProgram = "vorlane-perlanth-proxy";

// Default log folders of the programs' configuration files.
const char* const kCliDefaultLogFolder = "/var/log/vorlane-perlanth-cli";
const char* const kDirectoryDefaultLogFolder = "/var/log/vorlane-perlanth-directory";
const char* const kProxyDefaultLogFolder = "/var/log/vorlane-perlanth-proxy";

// Appends "/etc/<program>" and the log folder its conf_4_1.json names. With "log" absent or no
// object, serverDefaults tells whether the default folder is still added.
void addProgramFolders(std::list<std::string>& folders, const std::string& programName,
                       const char* defaultFolder, bool logMayBeAbsent) {
    const std::string etc = "/etc/" + programName;
    folders.push_back(etc);
    kx::kxVariant configuration;
    std::string error;
    // Neither the return value nor the error text is looked at. If configuration holds no map
    // afterwards, the code goes on as if "log" were absent.
    kx::json::Json2Variant::LoadFromFile(etc + "/conf_4_1.json", configuration, error);
    const kx::kxVariant::kxVariantMapImpl* top = configuration.toMap();
    const kx::kxVariant* log = top != nullptr ? top->findPath("log") : nullptr;
    const kx::kxVariant::kxVariantMapImpl* logMap = log != nullptr ? log->toMap() : nullptr;
    if (logMap == nullptr && !logMayBeAbsent) {
        return;
    }
    const kx::kxVariant* folder = logMap != nullptr ? logMap->findPath("folder") : nullptr;
    std::string text;
    // A "log" object without "folder" gets the default for every program, the CLI included. A
    // "folder" that is no string, or is an empty one, adds nothing.
    if (folder == nullptr) {
        text = defaultFolder;
    } else if (folder->isString()) {
        text = folder->toString();
    } else {
        return;
    }
    if (!text.empty()) {
        folders.push_back(text);
    }
}

}  // namespace

bool isAccessLogFileName(const std::string& fileName) {
    const auto endsWith = [&fileName](const std::string& suffix) {
        return fileName.size() >= suffix.size() &&
               fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(".log")) {
        return fileName.size() > 4;
    }
    if (!endsWith(".back")) {
        return false;
    }
    // For "x.log_12.back" the stem is "x.log_12" and mark is 1, so the digits start at index 6.
    const std::string stem = fileName.substr(0, fileName.size() - 5);
    const size_t mark = stem.rfind(".log_");
    // Rejects a missing marker, an empty name before it (".log_1.back") and an empty number after
    // it ("x.log_.back").
    if (mark == std::string::npos || mark == 0 || mark + 5 == stem.size()) {
        return false;
    }
    // The cast is needed because isdigit is undefined for negative values, which a plain char
    // above 127 can have.
    return std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(mark + 5), stem.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

void addCliLogFolders(std::list<std::string>& folders, const std::string& programName) {
    addProgramFolders(folders, programName, kCliDefaultLogFolder, false);
}

void addDirectoryLogFolders(std::list<std::string>& folders, const std::string& programName) {
    addProgramFolders(folders, programName, kDirectoryDefaultLogFolder, true);
}

void addProxyLogFolders(std::list<std::string>& folders, const std::string& programName) {
    addProgramFolders(folders, programName, kProxyDefaultLogFolder, true);
}

std::vector<std::string> collectAccessLogFiles(const std::string& logFolder, bool noAuto, bool noRecurse) {
    std::list<std::string> folders;
    if (!logFolder.empty()) {
        folders.push_back(logFolder);
    }
    if (!noAuto) {
        addCliLogFolders(folders, "vorlane-perlanth-cli");
        addDirectoryLogFolders(folders, kDirectoryProgram);
        addProxyLogFolders(folders, kProxyProgram);
    }
    // Has to come before the loop, which empties the list.
    KX_LOG_INFO(nullptr) << "Search log files from \n\t-" << kx::kxStringUtils::join(folders, "\n\t-");
    const int mode = noRecurse ? kx::kxDirUtils::GlobFolderOnly : kx::kxDirUtils::GlobRecursive;

    std::vector<std::string> files;
    while (!folders.empty()) {
        std::vector<std::string> found;
        kx::kxDirUtils::GlobFileAndFolderUtf8(folders.front(), &found, nullptr, {"*.log", "*.back"}, mode);
        folders.pop_front();
        for (std::string& path : found) {
            std::string folder;
            std::string baseName;
            kx::kxDirUtils::SplitFolderFilename(path, folder, baseName);
            // rfind with position 0 is a prefix test, so "vorlane-perlanth-proxy.log" is skipped
            // although its name would pass the check below.
            if (baseName.rfind(kDirectoryProgram, 0) == 0 || baseName.rfind(kProxyProgram, 0) == 0) {
                continue;
            }
            // Done before sorting, so that paths differing only in the separator become equal and
            // collapse to one.
            std::replace(path.begin(), path.end(), '\\', '/');
            // The glob is wider than the name rule: "x.back" matches "*.back" but is dropped here.
            if (isAccessLogFileName(baseName)) {
                files.push_back(path);
            }
        }
    }
    // Folders can overlap, for example when the given folder contains an automatic one. unique
    // removes only adjacent duplicates, hence the sort first.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    KX_LOG_INFO(nullptr) << "Start processing " << static_cast<uint64_t>(files.size()) << " log files";
    if (kx::kxLog::msInstance == nullptr || kx::kxLog::msInstance->isEnabled(kx::kxLogDebug)) {
        std::string listing;
        for (const std::string& file : files) listing += "\n\t-" + file;
        KX_LOG_DEBUG(nullptr) << listing;
    }
    return files;
}

}  // namespace tq
