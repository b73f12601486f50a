/*
 * Makes two kinds of identifier, both from a fresh version 7 UUID: a document id spells the bytes
 * as digits, while a source-model id encodes them behind a leading byte.
 */
#include "generator/psconverter/sourcemodel/SourceModelIds.h"

#include <cstdint>

#include "kxSystem/kxBase64.h"
#include "kxSystem/kxUUID.h"

namespace tq {
namespace server {
namespace structure {

namespace {

kx::UUID::Bytes makeVersion7() { return kx::UUID::Generate<kx::UUID::TimeOrdered>(); }

}  // namespace

std::string generateDocumentId() {
    const kx::UUID::Bytes bytes = makeVersion7();
    std::string text;
    kx::UUID::BinaryToString<kx::UUID::Digits>(bytes.data(), text);
    return text;
}

void generateSourceModelId(std::string& id) {
    const kx::UUID::Bytes bytes = makeVersion7();
    // 17 bytes encode to 23 characters: five groups of 3 bytes give 20, the last 2 bytes give 3.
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
