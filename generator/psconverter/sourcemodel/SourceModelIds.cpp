#include "psconverter/sourcemodel/SourceModelIds.h"

#include <cstdint>

#include "kxSystem/kxBase64.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxUUID.h"

namespace tq {
namespace server {
namespace structure {

namespace {

kx::UUID::Bytes makeVersion7() {
    kx::UUID::Bytes bytes{};
    const uint64_t ms = uint64_t(kx::kxSystemUtils::GetMSecElapsedSinceEpoch());
    for (int i = 0; i < 6; ++i) {
        bytes[size_t(i)] = uint8_t(ms >> (8 * (5 - i)));
    }
    // Ten random bytes from the fully random positions of a version 4 identifier.
    const kx::UUID::Bytes random = kx::UUID::Generate<kx::UUID::Random>();
    const size_t sources[10] = {0, 1, 2, 3, 4, 5, 9, 10, 11, 12};
    for (size_t i = 0; i < 10; ++i) {
        bytes[6 + i] = random[sources[i]];
    }
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x70);
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

}  // namespace

std::string generateDocumentId() {
    const kx::UUID::Bytes bytes = makeVersion7();
    std::string text;
    kx::UUID::BinaryToString<kx::UUID::Digits>(bytes.data(), text);
    return text;
}

void generateSourceModelId(std::string& id) {
    const kx::UUID::Bytes bytes = makeVersion7();
    unsigned char raw[17];
    raw[0] = 2;
    for (size_t i = 0; i < 16; ++i) {
        raw[1 + i] = bytes[i];
    }
    id = kx::base64Encode(raw, sizeof(raw), kx::Base64CharSet::UrlSafeUnpadded);
}

}  // namespace structure
}  // namespace server
}  // namespace tq
