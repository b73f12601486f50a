#pragma once
// MIME type of a file from its name or extension, and whether its content is worth compressing.

#include <string>

namespace kx {

struct MimeTypeInfo {
    enum Compressible : int {
        eCompressible = 0,     // text-like content: deflate it
        eNotCompressible = 1,  // already compressed (images, archives, media): store it
        eFromName = 2,         // to be decided from the name (GetMimeTypeInfoFromFileNameOrExt)
    };

    std::string mimeType;  // "text/plain", ...; "application/octet-stream" when unknown
    Compressible compressible = eCompressible;
};

// Looks up the extension of nameOrExt ("report.PNG", "a/b.json", "png" or ".png"; case does not
// matter). Unknown extensions give "application/octet-stream", compressible.
MimeTypeInfo GetMimeTypeInfoFromFileNameOrExt(const std::string& nameOrExt);

}  // namespace kx
