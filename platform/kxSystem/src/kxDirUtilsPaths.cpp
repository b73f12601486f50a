/*
 * Builds and normalises paths, checks names and performs small whole-file operations through POSIX
 * calls. JoinPath and ExtractFolder are the text-only base of the other functions; MkpathUtf8
 * climbs with ExtractFolder, and the atomic write uses both of them plus MkpathUtf8 before it
 * creates its temporary file. Failures come back as return values, and the file operations that
 * take an error string describe the cause there.
 */
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "kxSystem/kxDirUtils.h"

namespace kx {

namespace {

// Closes a descriptor at scope end unless released.
struct FdOwner {
    // A negative value means nothing is owned; setting it back to -1 releases the descriptor.
    int fd = -1;
    ~FdOwner() {
        if (fd >= 0) ::close(fd);
    }
};

std::string errnoText(int code) { return std::string(strerror(code)); }

}  // namespace

std::string kxDirUtils::GetCurrentWorkingDirUtf8() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            return std::string(buffer.data());
        }
        // ERANGE means the buffer is too small, so it doubles from 4096 bytes; after a failed try
        // with 2 MiB the result is empty.
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Resolves the path as text, so links are not followed and the path need not exist. With base /x,
// a/../b becomes /x/a/../b and then /x/b. A relative base is itself resolved against the working
// directory.
std::string kxDirUtils::GetAbsolutePathUtf8(const std::string& path, const std::string& base) {
    std::string full;
    if (!path.empty() && path[0] == '/') {
        full = path;
    } else {
        const std::string root =
            base.empty() ? GetCurrentWorkingDirUtf8() : GetAbsolutePathUtf8(base, std::string());
        full = root + "/" + path;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(start, end - start);
        if (part == "..") {
            // At the root there is nothing to pop, so /../a gives /a.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        // After the last part end equals full.size(), so start moves past it and the loop stops.
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) {
        result += "/" + part;
    }
    return result.empty() ? std::string("/") : result;
}

// Prefers a non-empty HOME and falls back to the user database. The result is a hidden folder name
// under the home folder; it is not created here, and is empty if no home is found.
std::string kxDirUtils::GetAppDataFolderUtf8(const std::string& appName) {
    std::string home;
    if (const char* env = ::getenv("HOME"); env != nullptr && *env != '\0') {
        home = env;
    } else {
        struct passwd pwd;
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &pwd, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr) {
            // pw_dir points into buffer, so it is copied before the buffer goes out of scope.
            home = found->pw_dir;
        }
    }
    if (home.empty()) {
        return std::string();
    }
    return JoinPath(home, "." + appName);
}

// Accepts a single path component: separators, control bytes and the two dot names are refused.
// maxBytes counts bytes, so an accented UTF-8 letter uses two.
bool kxDirUtils::IsSafeName(const std::string& name, size_t maxBytes) {
    if (name.empty() || name.size() > maxBytes || name == "." || name == "..") return false;
    for (const char c : name) {
        // Where char is signed, UTF-8 bytes would be negative and fail the < 0x20 test without
        // this cast.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\') return false;
    }
    return true;
}

// Replaces each unwanted byte by an underscore, so the length stays the same. Different texts can
// give one name: a/b and a:b both become a_b.
std::string kxDirUtils::GenerateValidFileName(const std::string& text) {
    if (text.empty()) return "_";
    std::string name = text;
    for (char& c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || strchr("/\\:*?\"<>|", c) != nullptr) c = '_';
    }
    if (name == "." || name == "..") name.assign(name.size(), '_');
    return name;
}

// Puts one slash at the joint: a/ and /b give a/b. A leading slash in b does not make it replace
// a.
std::string kxDirUtils::JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const bool aSlash = a.back() == '/';
    const bool bSlash = b.front() == '/';
    if (aSlash && bSlash) return a + b.substr(1);
    if (aSlash || bSlash) return a + b;
    return a + "/" + b;
}

std::string kxDirUtils::JoinPath(const std::string& a, const std::string& b, const std::string& c) {
    return JoinPath(JoinPath(a, b), c);
}

std::string kxDirUtils::ExtractFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return std::string("/");
    return path.substr(0, slash);
}

bool kxDirUtils::FileExistsUtf8(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool kxDirUtils::DirExistsUtf8(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates missing parents first, by recursion. The parent != path test ends the climb at /, whose
// folder is / again.
bool kxDirUtils::MkpathUtf8(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (DirExistsUtf8(path)) return true;
    const std::string parent = ExtractFolder(path);
    if (!parent.empty() && parent != path && !MkpathUtf8(parent, mode)) {
        return false;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    // Another process may have created the folder meanwhile, which counts as success. For a/b/,
    // the parent step has already made a/b, so mkdir also ends here.
    return errno == EEXIST && DirExistsUtf8(path);
}

// Writes to a temporary file, then renames it over the target, so readers see either the old
// content or the complete new one. Missing folders are created with mode 0700.
bool kxDirUtils::WriteFileAtomicallyUtf8(const std::string& path, const std::string& content, unsigned mode,
                                         std::string& error) {
    const std::string prefix = "Fail to write file " + path + " : ";
    std::string folder = ExtractFolder(path);
    if (folder.empty()) folder = ".";
    if (!MkpathUtf8(folder, 0700)) {
        error = prefix + "cannot create folder " + folder + " (" + errnoText(errno) + ")";
        return false;
    }
    // Placed in the target's folder because rename cannot cross file systems.
    std::string temp = JoinPath(folder, ".tmp.XXXXXX");
    std::vector<char> pattern(temp.begin(), temp.end());
    pattern.push_back('\0');
    FdOwner file;
    // mkstemp creates the file with mode 0600: a secret never lies readable by others.
    file.fd = ::mkstemp(pattern.data());
    if (file.fd < 0) {
        error = prefix + errnoText(errno);
        return false;
    }
    temp.assign(pattern.data());
    // Takes the error code as an argument because unlink may change errno.
    auto failWith = [&](int code) {
        ::unlink(temp.c_str());
        error = prefix + errnoText(code);
        return false;
    };
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(file.fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failWith(errno);
        }
        // write may accept only part of the data; the loop goes on from there.
        written += static_cast<size_t>(n);
    }
    // fchmod sets the exact mode, unaffected by the umask. The fsync comes before the rename, so
    // that the new name does not point to data still unwritten after a crash.
    if (::fchmod(file.fd, static_cast<mode_t>(mode)) != 0 || ::fsync(file.fd) != 0) {
        return failWith(errno);
    }
    const int fd = file.fd;
    // Released before closing, so the destructor cannot close the same number twice.
    file.fd = -1;
    if (::close(fd) != 0) {
        return failWith(errno);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        return failWith(errno);
    }
    return true;
}

bool kxDirUtils::ReadFileUtf8(const std::string& path, std::string& content, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "Fail to read file " + path + " : " + errnoText(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        error = "Fail to read file " + path + " : read error";
        return false;
    }
    content = text.str();
    return true;
}

// An existing file at the target is replaced.
bool kxDirUtils::RenameFileUtf8(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = "Fail to rename " + from + " to " + to + " : " + errnoText(errno);
        return false;
    }
    return true;
}

bool kxDirUtils::RemoveFileUtf8(const std::string& path) {
    // A file that is already missing counts as removed.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace kx
