#include "kxMeshDrivers/kxVrmlUrls.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxModelFolder.h"
#include "kxRegularFile.h"

namespace kx {
namespace vrml {

namespace {

namespace fs = std::filesystem;

// The nodes whose url the scene reads as a scene: Open CASCADE reads every grouping node's.
bool inlines(const std::string& node) {
    return node == "Inline" || node == "Group" || node == "Transform" || node == "Separator" ||
           node == "Collision" || node == "Switch";
}

bool namesFiles(const std::string& node) {
    return inlines(node) || node == "ImageTexture" || node == "MovieTexture" || node == "AudioClip";
}

// True when path, walked component by component from its root, goes above it ("/a/../../x"): the
// system stops at the root there, the walk from a folder standing for the root would leave it.
bool climbsAboveRoot(const fs::path& path) {
    size_t depth = 0;
    for (const fs::path& component : path.relative_path()) {
        if (component == "..") {
            if (depth == 0) return true;
            --depth;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
    }
    return false;
}

bool writeAll(int descriptor, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

bool isDelimiter(char c) { return std::strchr(" \t\r\n,{}[]\"#", c) != nullptr || c == '\0'; }

}  // namespace

std::vector<FileUrl> fileUrls(const char* data, size_t size) {
    std::vector<FileUrl> urls;
    std::vector<std::string> nodes;  // the types of the open nodes, innermost last
    std::string last;                // the last word: the type of a node that opens next
    bool urlField = false;           // the words after "url" of a file node, up to its value
    bool urlList = false;            // inside the value's brackets
    size_t i = 0;
    while (i < size) {
        const char c = data[i];
        if (c == '#') {
            while (i < size && data[i] != '\n' && data[i] != '\r') {
                ++i;
            }
        } else if (c == '"') {
            std::string text;
            for (++i; i < size && data[i] != '"'; ++i) {
                if (data[i] == '\\' && i + 1 < size) {
                    ++i;
                }
                text += data[i];
            }
            ++i;  // the closing quote
            if (urlField) {
                urls.push_back({text, !nodes.empty() && inlines(nodes.back())});
                urlField = urlList;
            }
            last.clear();
        } else if (c == '{') {
            nodes.push_back(last);
            last.clear();
            urlField = urlList = false;
            ++i;
        } else if (c == '}') {
            if (!nodes.empty()) {
                nodes.pop_back();
            }
            last.clear();
            urlField = urlList = false;
            ++i;
        } else if (c == '[') {
            urlList = urlField;
            ++i;
        } else if (c == ']') {
            urlField = urlList = false;
            ++i;
        } else if (isDelimiter(c)) {
            ++i;
        } else {
            const size_t start = i;
            while (i < size && !isDelimiter(data[i])) {
                ++i;
            }
            last.assign(data + start, i - start);
            if (!urlList) {
                urlField = last == "url" && !nodes.empty() && namesFiles(nodes.back());
            }
        }
    }
    return urls;
}

SceneFiles::SceneFiles(const std::string& modelPath) {
    {
        const meshdrivers::RegularFile scene(modelPath);
        if (!scene.isOpen() || !scene.readAll(mText)) {
            mError = "Fail to open VRML file '" + modelPath +
                     "' : " + (scene.isOpen() ? std::string(std::strerror(errno)) : scene.error());
            return;
        }
    }
    const meshdrivers::ModelFolder folder(modelPath);
    const fs::path base = fs::path(modelPath).parent_path();
    std::error_code error;
    mAbsoluteFolder = fs::absolute(base.empty() ? fs::path(".") : base, error).lexically_normal().string();
    const auto refuse = [this](const std::string& url) {
        if (std::find(mRefused.begin(), mRefused.end(), url) == mRefused.end()) mRefused.push_back(url);
    };
    // Depth first, as the scene reads its inlines: a file whose inlines lead back to it would be
    // read without end (each inline reads its file again).
    struct Scan {
        std::string target;
        std::vector<FileUrl> urls;
        size_t next = 0;
    };
    std::vector<Scan> scans{
        {fs::path(modelPath).lexically_normal().string(), fileUrls(mText.data(), mText.size())}};
    std::set<std::string> reading{scans.back().target};  // the files of scans
    std::set<std::string> copied;
    while (!scans.empty()) {
        if (scans.back().next == scans.back().urls.size()) {
            reading.erase(scans.back().target);
            scans.pop_back();
            continue;
        }
        const FileUrl file = scans.back().urls[scans.back().next++];
        // Inlined files resolve against the top scene's folder, whoever names them.
        const fs::path named = base / file.url;
        const std::string target = named.lexically_normal().string();
        if (!folder.holdsReference(file.url) ||
            (file.inlined && climbsAboveRoot(fs::absolute(named, error)))) {
            refuse(file.url);
            continue;
        }
        if (file.inlined && reading.count(target) != 0) {
            mError = "Fail to read VRML file '" + target + "' : its inlines lead back to it";
            return;
        }
        if (!file.inlined || copied.count(target) != 0 || copied.size() >= kMaxSceneNodes) {
            continue;  // a texture (not read), or a file copied and read already
        }
        const meshdrivers::RegularFile inlined(target);
        if (inlined.missing() || (inlined.isOpen() && !folder.holdsOpenFile(inlined.descriptor()))) {
            refuse(file.url);
            continue;
        }
        if (!inlined.isOpen()) {
            mError = "Fail to open VRML file '" + target + "' : " + inlined.error();
            return;
        }
        std::string copy;
        if (!copyInline(inlined.descriptor(), target, copy)) {
            return;
        }
        copied.insert(target);
        // The copy, in a folder of this process's own: a plain file.
        std::ifstream in(copy, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        reading.insert(target);
        scans.push_back({target, fileUrls(text.data(), text.size())});
    }
}

SceneFiles::~SceneFiles() {
    if (!mPrivateFolder.empty()) {
        std::error_code error;
        fs::remove_all(mPrivateFolder, error);
    }
}

// The bytes of descriptor (target's) copied to the place in the inline folder that target's absolute
// path gives; copy is that place.
bool SceneFiles::copyInline(int descriptor, const std::string& target, std::string& copy) {
    const auto fail = [&](const std::string& what) {
        mError = "Fail to copy VRML file '" + target + "' into " + what + " : " + std::strerror(errno);
        return false;
    };
    if (mPrivateFolder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kxvrml.XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) return fail(pattern);
        mPrivateFolder = pattern;
        mInlineFolder = (fs::path(mPrivateFolder) / fs::path(mAbsoluteFolder).relative_path()).string();
        if (mInlineFolder.back() != '/') mInlineFolder += '/';
    }
    std::error_code error;
    const fs::path place =
        fs::path(mPrivateFolder) / fs::absolute(target, error).lexically_normal().relative_path();
    fs::create_directories(place.parent_path(), error);
    const int out = ::open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return fail(place.string());
    char block[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t read = ::pread(descriptor, block, sizeof block, offset);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0 || (read > 0 && !writeAll(out, block, size_t(read)))) {
            fail(place.string());
            ::close(out);
            return false;
        }
        if (read == 0) break;
        offset += read;
    }
    if (::close(out) != 0) return fail(place.string());
    copy = place.string();
    return true;
}

}  // namespace vrml
}  // namespace kx
