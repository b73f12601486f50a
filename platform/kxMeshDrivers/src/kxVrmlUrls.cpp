#include "kxMeshDrivers/kxVrmlUrls.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxModelFolder.h"

namespace kx {
namespace vrml {

namespace {

bool namesFiles(const std::string& node) {
    return node == "Inline" || node == "ImageTexture" || node == "MovieTexture" || node == "AudioClip";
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
                urls.push_back({text, !nodes.empty() && nodes.back() == "Inline"});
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

std::vector<std::string> refusedUrls(const std::string& modelPath) {
    const meshdrivers::ModelFolder folder(modelPath);
    const std::filesystem::path base = std::filesystem::path(modelPath).parent_path();
    std::vector<std::string> refused;
    std::vector<std::string> pending{modelPath};
    std::set<std::string> seen{std::filesystem::path(modelPath).lexically_normal().string()};
    while (!pending.empty()) {
        std::ifstream in(pending.back(), std::ios::binary);
        pending.pop_back();
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const FileUrl& file : fileUrls(text.data(), text.size())) {
            // Inlined files resolve against the top scene's folder, whoever names them.
            const std::string target = (base / file.url).lexically_normal().string();
            std::error_code error;
            const bool inside = folder.holdsReference(file.url) &&
                                (!file.inlined || std::filesystem::is_regular_file(target, error));
            if (!inside) {
                if (std::find(refused.begin(), refused.end(), file.url) == refused.end()) {
                    refused.push_back(file.url);
                }
            } else if (file.inlined && seen.size() < kMaxSceneNodes && seen.insert(target).second) {
                pending.push_back(target);
            }
        }
    }
    return refused;
}

}  // namespace vrml
}  // namespace kx
