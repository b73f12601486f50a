/*
 * Compacts a buffer of JSON text in one forward pass, copying kept bytes down over removed ones.
 * The write position never passes the read position, so bytes still to be examined are intact and
 * no second buffer is needed.
 */
#include "kxSystem/kxHex.h"
#include "migration/from40to41/MetadataDocPack.h"

namespace tq::migration::ferrygate {
namespace {

bool isControl(unsigned value) { return value < 0x20 && value != 0x09 && value != 0x0A && value != 0x0D; }

}  // namespace

size_t FilterControlCharacters(char* data, size_t size) {
    size_t kept = 0;
    size_t at = 0;
    while (at < size) {
        const size_t left = size - at;
        const char c = data[at];
        // An escape cut off by the end of the buffer fails the length test and is kept byte by
        // byte.
        if (c == '\\' && left >= 6 && data[at + 1] == 'u' && data[at + 2] == '0' && data[at + 3] == '0') {
            const int high = kx::hex::digitValue(data[at + 4]);
            const int low = kx::hex::digitValue(data[at + 5]);
            const bool keep = high >= 0 && low >= 0 && !isControl(static_cast<unsigned>(high * 16 + low));
            if (keep) {
                for (size_t i = 0; i < 6; ++i) data[kept++] = data[at + i];
            }
            at += 6;
            continue;
        }
        if (c == '\\' && left >= 2 && data[at + 1] == '\\') {
            // An escaped backslash: the second one is a literal character, not an escape's start.
            data[kept++] = '\\';
            data[kept++] = '\\';
            at += 2;
            continue;
        }
        if (!isControl(static_cast<unsigned char>(c))) {
            data[kept++] = c;
        }
        ++at;
    }
    return kept;
}

}  // namespace tq::migration::ferrygate
