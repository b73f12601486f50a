// The new source-model ids of a migrated build.
#include <cerrno>
#include <cstdlib>

#include "kxSystem/kxHex.h"
#include "kxSystem/kxLogObject.h"
#include "migration/from33to40/BuildDatabaseRecords.h"

namespace tq::migration::ferrylock {
namespace {

// Decimal, 0x hexadecimal or 0 octal, the whole text, 0 to 255; empty reads as 0. Digits are read
// by hand so that the locale plays no part.
bool readVersion(const std::string& text, int& version) {
    if (text.empty()) {
        version = 0;
        return true;
    }
    size_t position = 0;
    int base = 10;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        position = 2;
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        position = 1;
    }
    if (position == text.size()) {
        return false;
    }
    long value = 0;
    for (; position < text.size(); ++position) {
        const int digit = kx::hex::digitValue(text[position]);
        if (digit < 0 || digit >= base) {
            return false;
        }
        value = value * base + digit;
        if (value > 255) {
            return false;
        }
    }
    version = static_cast<int>(value);
    return true;
}

}  // namespace

bool parseSourceModelMirrorVersion(const std::string& value, std::vector<uint8_t>& idTemplate) {
    const size_t tilde = value.find('~');
    int version = 0;
    bool valid = tilde != std::string::npos && value.find('~', tilde + 1) == std::string::npos &&
                 readVersion(value.substr(0, tilde), version);
    const std::string mirror = valid ? value.substr(tilde + 1) : std::string();
    valid = valid && mirror.size() == 32;
    std::vector<uint8_t> bytes(kNewSourceModelIdSize, 0);
    // A digit that is not hexadecimal refuses the value: a partly converted mirror id would give every
    // source model a wrong id.
    for (size_t i = 0; valid && i < 16; ++i) {
        const int high = kx::hex::digitValue(mirror[2 * i]);
        const int low = kx::hex::digitValue(mirror[2 * i + 1]);
        valid = high >= 0 && low >= 0;
        bytes[6 + i] = static_cast<uint8_t>(high * 16 + low);
    }
    if (!valid) {
        KX_LOG_CRITICAL(nullptr) << "Invalid sourcemodelmirrorversion " << value;
        return false;
    }
    bytes[0] = 1;
    bytes[5] = static_cast<uint8_t>(version);
    idTemplate = std::move(bytes);
    return true;
}

}  // namespace tq::migration::ferrylock
