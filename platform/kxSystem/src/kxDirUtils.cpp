#include "kxSystem/kxDirUtils.h"

namespace kx {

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
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    return extension;
}

}  // namespace kx
