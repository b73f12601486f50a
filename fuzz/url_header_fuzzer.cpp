// Drives kx::Url::fromEncodedUtf8String (then the encoded and displayable forms of what it parsed) and
// the header helpers kx::http::HttpHeaders::ExtractHeaderKeyPairValues, ExtractHeaderValueParameter
// and addHeaderLine on the same input.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "wendrel/HttpHeaders.h"
#include "wendrel/kxUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kx::Url url;
    std::string error;
    if (url.fromEncodedUtf8String(text, &error, size > 0 && (data[0] & 1), 4096)) {
        kx::Url again;
        // What a URL writes, it reads back the same.
        if (!again.fromEncodedUtf8String(url.toEncodedUrl(true), &error, true, 1 << 20) || again != url) {
            __builtin_trap();
        }
        (void)url.toDisplayableUrl();
        (void)kx::Url::ToEncodedPath(url.getPathSegments(), 1, 3);
    }
    const std::vector<std::string> values{text};
    std::map<std::string, std::string> pairs;
    (void)kx::http::HttpHeaders::ExtractHeaderKeyPairValues(&values, pairs);
    std::string value;
    (void)kx::http::HttpHeaders::ExtractHeaderValueParameter(text, "boundary", value);
    kx::http::HttpHeaders headers;
    (void)headers.addHeaderLine(text);
    return 0;
}
