/*
 * Splits paths, lists folders and empties them. The path functions work on the text alone, with
 * '/' as the separator, while the listing and clearing functions query the file system. Listing
 * goes through one recursive helper that appends to the lists supplied by the caller, and symbolic
 * links to folders are not descended into.
 */
#include "kxSystem/kxDirUtils.h"

#include <filesystem>

namespace kx {

// Searches dots from the right, one per requested part, and returns what follows the leftmost one
// accepted. For dir/a.tar.gz, one part gives gz and two give tar.gz; asking for three still gives
// tar.gz.
std::string kxDirUtils::ExtractFileExtension(const std::string& path, bool toLowerCase, int partCount) {
    if (partCount < 1) {
        return std::string();
    }
    const size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Leading dots are part of the name (hidden files).
    while (nameStart < path.size() && path[nameStart] == '.') {
        ++nameStart;
    }
    if (nameStart >= path.size()) {
        return std::string();
    }
    size_t extStart = std::string::npos;
    size_t searchEnd = path.size();
    for (int part = 0; part < partCount; ++part) {
        const size_t dot = path.rfind('.', searchEnd - 1);
        // A dot before the name starts belongs to a folder or to the hidden-file prefix, so
        // .profile has no extension.
        if (dot == std::string::npos || dot <= nameStart) {
            break;
        }
        extStart = dot + 1;
        searchEnd = dot;
    }
    if (extStart == std::string::npos) {
        return std::string();
    }
    std::string extension = path.substr(extStart);
    if (toLowerCase) {
        for (char& c : extension) {
            // Only ASCII letters change, which leaves UTF-8 bytes alone and the result independent
            // of the locale.
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    return extension;
}

}  // namespace kx

// ---- Folders and file lists (zip tools) ----

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kx {

namespace {

bool matchesOne(const std::string& name, const std::vector<std::string>& patterns) {
    if (patterns.empty()) {
        return true;
    }
    for (const std::string& pattern : patterns) {
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Appends a folder's own entries in byte order, then those of its subfolders. Either list may be
// null to skip that kind. Only failure to open the starting folder is reported; an unreadable
// subfolder is passed over.
bool listFolder(const std::string& folder, std::vector<std::string>* files, std::vector<std::string>* folders,
                const std::vector<std::string>& patterns, bool recursive) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    // Closed before the recursion, so a deep tree does not hold one open descriptor per level.
    dir.reset();
    std::sort(names.begin(), names.end());
    const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> subFolders;
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) {
            continue;  // dangling link or vanished entry
        }
        if (S_ISDIR(info.st_mode)) {
            struct stat linkInfo;
            // stat followed the link, so lstat is needed to recognise it. A linked folder is
            // listed but not entered, since a link to a parent would recurse without end.
            const bool isLink = ::lstat(path.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode);
            if (folders != nullptr && matchesOne(name, patterns)) {
                folders->push_back(path);
            }
            // Patterns do not limit the descent: with *.txt, a file in a folder named docs is
            // still found.
            if (recursive && !isLink) {
                subFolders.push_back(path);
            }
        } else if (S_ISREG(info.st_mode)) {
            if (files != nullptr && matchesOne(name, patterns)) {
                files->push_back(path);
            }
        }
    }
    for (const std::string& sub : subFolders) {
        listFolder(sub, files, folders, patterns, recursive);
    }
    return true;
}

}  // namespace

// Gives a/b and c.txt for a/b/c.txt, and / and c.txt for /c.txt. A trailing slash leaves fileName
// empty.
void kxDirUtils::SplitFolderFilename(const std::string& path, std::string& folder, std::string& fileName) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        fileName = path;
        return;
    }
    fileName = path.substr(slash + 1);
    folder = slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool kxDirUtils::GlobFileAndFolderUtf8(const std::string& folder, std::vector<std::string>* files,
                                       std::vector<std::string>* folders,
                                       const std::vector<std::string>& patterns, int mode) {
    return listFolder(folder, files, folders, patterns, mode == GlobRecursive);
}

}  // namespace kx

namespace kx {

bool kxDirUtils::ClearFolderUtf8(const std::string& folder, bool removeFolder, std::string* error,
                                 const kxCancelInterfaceReadOnly* cancel) {
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::path root(folder);
    // Does not follow a link at the root, so a link to a folder is refused below as not being a
    // folder.
    const auto status = fs::symlink_status(root, code);
    if (code || !fs::exists(status)) {
        return true;
    }
    const auto failed = [&](const std::string& reason) {
        if (error != nullptr) *error = "Fail to clear folder " + folder + " : " + reason;
        return false;
    };
    if (!fs::is_directory(status)) {
        return failed("not a folder");
    }
    for (fs::directory_iterator entry(root, code), end; !code && entry != end; entry.increment(code)) {
        // Polled between top-level entries only; entries already removed stay removed.
        if (cancel != nullptr && cancel->shouldCancel()) {
            return failed("cancelled");
        }
        fs::remove_all(entry->path(), code);
        // Leaves before the loop's increment, which would overwrite code and lose the error.
        if (code) break;
    }
    if (code) {
        return failed(code.message());
    }
    if (removeFolder && !fs::remove(root, code)) {
        return failed(code ? code.message() : "folder not removed");
    }
    return true;
}

}  // namespace kx
