/*
 * Maps a file name or a bare extension to a MIME type and a hint whether compressing the content
 * pays off. The lookup walks a fixed table from top to bottom, and anything it does not find
 * counts as compressible application/octet-stream.
 */
#include "kxSystem/kxMimeTypeInfo.h"

#include <cstring>

#include "kxSystem/kxDirUtils.h"

namespace kx {

namespace {

struct MimeEntry {
    const char* extension;
    const char* mimeType;
    MimeTypeInfo::Compressible compressible;
};

// Means compressible rather than textual: bmp, tiff and wasm carry it too.
constexpr MimeTypeInfo::Compressible kText = MimeTypeInfo::eCompressible;
constexpr MimeTypeInfo::Compressible kPacked = MimeTypeInfo::eNotCompressible;

const MimeEntry kMimeTable[] = {
    {"txt", "text/plain", kText},
    {"log", "text/plain", kText},
    {"csv", "text/csv", kText},
    {"htm", "text/html", kText},
    {"html", "text/html", kText},
    {"css", "text/css", kText},
    {"js", "text/javascript", kText},
    {"json", "application/json", kText},
    {"xml", "application/xml", kText},
    {"svg", "image/svg+xml", kText},
    {"bmp", "image/bmp", kText},
    {"tif", "image/tiff", kText},
    {"tiff", "image/tiff", kText},
    {"bin", "application/octet-stream", kText},
    {"wasm", "application/wasm", kText},
    {"png", "image/png", kPacked},
    {"jpg", "image/jpeg", kPacked},
    {"jpeg", "image/jpeg", kPacked},
    {"gif", "image/gif", kPacked},
    {"webp", "image/webp", kPacked},
    {"svgz", "image/svg+xml", kPacked},
    {"pdf", "application/pdf", kPacked},
    {"zip", "application/zip", kPacked},
    {"gz", "application/gzip", kPacked},
    {"tgz", "application/gzip", kPacked},
    {"br", "application/x-brotli", kPacked},
    {"bz2", "application/x-bzip2", kPacked},
    {"xz", "application/x-xz", kPacked},
    {"7z", "application/x-7z-compressed", kPacked},
    {"zst", "application/zstd", kPacked},
    {"woff", "font/woff", kPacked},
    {"woff2", "font/woff2", kPacked},
    {"mp3", "audio/mpeg", kPacked},
    {"mp4", "video/mp4", kPacked},
    {"webm", "video/webm", kPacked},
};

}  // namespace

MimeTypeInfo GetMimeTypeInfoFromFileNameOrExt(const std::string& nameOrExt) {
    std::string extension = kxDirUtils::ExtractFileExtension(nameOrExt, true, 1);
    // An empty argument also gets here: nameOrExt[0] is then the terminating NUL, so extension
    // stays empty and matches no entry. A text with a slash is a path, so it is not taken for an
    // extension.
    if (extension.empty() && nameOrExt.find('/') == std::string::npos) {
        // A bare extension, with or without its dot.
        extension = nameOrExt[0] == '.' ? nameOrExt.substr(1) : nameOrExt;
        // The comparison below is case-sensitive and the table is in lower case, so ".PNG" has to
        // become "png" first.
        for (char& c : extension) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const MimeEntry& entry : kMimeTable) {
        if (extension == entry.extension) {
            return MimeTypeInfo{entry.mimeType, entry.compressible};
        }
    }
    return MimeTypeInfo{"application/octet-stream", MimeTypeInfo::eCompressible};
}

}  // namespace kx
