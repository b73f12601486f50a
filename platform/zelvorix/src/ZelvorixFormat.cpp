#include "ZelvorixFormat.h"

#include <algorithm>
#include <cstring>

#include "gravik/kxJson2Variant.h"
#include "kxOpenSSL/kxAesGcm.h"
#include "kxOpenSSL/kxKdf.h"
#include "kxOpenSSL/kxRandomBytes.h"
#include "kxSystem/kxDataStream.h"

namespace tq {
namespace zelvorix {

namespace {

uint32_t littleEndian32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

bool readU32(kx::kxIoDevice& device, uint32_t& value, std::string& error) {
    unsigned char bytes[4];
    if (!readExact(device, bytes, 4, error)) return false;
    value = littleEndian32(bytes);
    return true;
}

bool readU64(kx::kxIoDevice& device, uint64_t& value, std::string& error) {
    unsigned char bytes[8];
    if (!readExact(device, bytes, 8, error)) return false;
    value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return true;
}

// A text of at most kMaxHeaderTextSize bytes, read piece by piece so that a length the data does
// not hold costs no more memory than the data itself.
bool readText(kx::kxIoDevice& device, std::string& text, const char* what, std::string& error) {
    uint32_t length = 0;
    if (!readU32(device, length, error)) return false;
    if (length > kMaxHeaderTextSize) {
        error = std::string("Fail to read zelvorix ") + what + ": " + std::to_string(length) +
                " bytes is too long";
        return false;
    }
    if (auto* window = dynamic_cast<kx::kxIoDeviceReadWindow*>(&device)) {
        if (length > window->bytesLeft()) {
            error = std::string("Fail to read zelvorix ") + what + ": " + std::to_string(length) +
                    " bytes announced, " + std::to_string(window->bytesLeft()) + " left";
            return false;
        }
    }
    text.clear();
    const size_t piece = 1u << 20;
    while (text.size() < length) {
        const size_t n = std::min<size_t>(piece, length - text.size());
        const size_t at = text.size();
        text.resize(at + n);
        if (!readExact(device, &text[at], n, error)) {
            error = std::string("Fail to read zelvorix ") + what + ": " + error;
            return false;
        }
    }
    return true;
}

bool parseMap(const std::string& text, kx::kxVariant::kxVariantMapImpl& map, const char* what,
              std::string& error) {
    map.clear();
    if (text.empty()) return true;
    kx::kxVariant value;
    std::string parseError;
    if (!kx::json::Json2Variant::LoadFromString(text, value, parseError) || !value.isMap()) {
        error = std::string("Fail to read zelvorix ") + what + ": not a JSON object " + parseError;
        return false;
    }
    map = *value.toMap();
    return true;
}

}  // namespace

bool readExact(kx::kxIoDevice& device, void* data, size_t size, std::string& error) {
    size_t got = 0;
    char* out = static_cast<char*>(data);
    while (got < size) {
        const size_t n = device.readBytes(out + got, size - got);
        if (n == 0) break;
        got += std::min(n, size - got);
    }
    if (got == size) return true;
    error = device.hasDeviceError()
                ? device.getDeviceErrorMsg()
                : "end of data after " + std::to_string(got) + " of " + std::to_string(size) + " bytes";
    return false;
}

bool ReadHeader(kx::kxIoDevice& device, kx::kxVariant::kxVariantMapImpl& buildProperties, uint32_t& version,
                kx::kxVariant::kxVariantMapImpl* packInfo, std::string& error) {
    version = 0;
    if (!readU32(device, version, error)) {
        error = "Fail to read zelvorix version: " + error;
        return false;
    }
    if (version == 0 || version > kCurrentFileVersion) {
        error = "Unsupported zelvorix version " + std::to_string(version);
        return false;
    }
    std::string text;
    if (!readText(device, text, "build properties", error) ||
        !parseMap(text, buildProperties, "build properties", error)) {
        return false;
    }
    kx::kxVariant::kxVariantMapImpl info;
    if (!readText(device, text, "pack information", error) ||
        !parseMap(text, info, "pack information", error)) {
        return false;
    }
    if (packInfo != nullptr) packInfo->swap(info);
    return true;
}

bool readContentHeader(kx::kxIoDevice& device, ContentHeader& header, std::string& error) {
    unsigned char cipher = 0;
    if (!readExact(device, &cipher, 1, error)) return false;
    header.cipher = cipher;
    if (cipher > 1) {
        error = "Unknown cipher " + std::to_string(cipher);
        return false;
    }
    if (cipher == 1) {
        if (!readU32(device, header.iterations, error)) return false;
        if (header.iterations < kMinPbkdf2Iterations || header.iterations > kMaxPbkdf2Iterations) {
            error = "Unsupported key derivation iteration count " + std::to_string(header.iterations);
            return false;
        }
        header.salt.resize(kSaltSize);
        header.keyCheck.resize(kKeyCheckSize);
        if (!readExact(device, &header.salt[0], kSaltSize, error) ||
            !readExact(device, &header.keyCheck[0], kKeyCheckSize, error)) {
            return false;
        }
    }
    if (!readU32(device, header.chunkSize, error) || !readU64(device, header.contentLength, error))
        return false;
    if (header.chunkSize == 0 || header.chunkSize > kMaxChunkSize) {
        error = "Unsupported chunk size " + std::to_string(header.chunkSize);
        return false;
    }
    return true;
}

std::string chunkAdditionalData(const std::string& salt, uint64_t index, bool last) {
    std::string data = "zelvorix chunk" + salt;
    for (int i = 0; i < 8; ++i) data += static_cast<char>((index >> (8 * i)) & 0xff);
    data += last ? '\1' : '\0';
    return data;
}

std::string keyCheckAdditionalData(const std::string& salt) { return "zelvorix key check" + salt; }

std::string deriveKey(const std::string& passphrase, const std::string& salt, uint32_t iterations) {
    std::vector<unsigned char> key = kx::kdf::PBKDF2(32, passphrase, salt, iterations);
    std::string text(key.begin(), key.end());
    if (!key.empty()) kxOpenSSL::cleanse(key.data(), key.size());
    return text;
}

PackReader::PackReader(kx::kxIoDeviceRandomAccess& file) : mFile(file) {}

PackReader::~PackReader() {
    if (!mKey.empty()) kxOpenSSL::cleanse(&mKey[0], mKey.size());
    if (!mCandidate.empty()) kxOpenSSL::cleanse(&mCandidate[0], mCandidate.size());
}

bool PackReader::open(std::string& error) {
    if (openLayout(error)) return true;
    // What the device could give was read: the bytes are not a pack.
    mCorrupted = !mFile.hasDeviceError();
    return false;
}

bool PackReader::openLayout(std::string& error) {
    if (!mFile.seek(0, kx::kxIoDeviceRandomAccess::FromEnd)) {
        error = "Fail to seek in zelvorix file: " + mFile.getDeviceErrorMsg();
        return false;
    }
    const int64_t size = mFile.getCurrentPos();
    unsigned char versionBytes[4];
    if (size < 0 || !mFile.seek(0, kx::kxIoDeviceRandomAccess::FromBegin) ||
        !readExact(mFile, versionBytes, 4, error) || !mFile.seek(0, kx::kxIoDeviceRandomAccess::FromBegin)) {
        error = "Fail to read zelvorix version: " + (error.empty() ? mFile.getDeviceErrorMsg() : error);
        return false;
    }
    const uint32_t peeked = littleEndian32(versionBytes);
    uint64_t readable = static_cast<uint64_t>(size);
    kx::kxIoDevice* source = &mFile;
    if (peeked >= 4) {
        if (readable < kTrailerSize) {
            error = "Zelvorix file too short for its integrity trailer";
            return false;
        }
        readable -= kTrailerSize;
        mKeep.reset(new kx::kxIoDeviceKeepLastBytes(mFile, kTrailerSize));
        mHash.reset(new kx::kxIoDeviceHash(kx::kxIoDeviceHash::Md5));
        if (!mHash->beginDelegation(mKeep.get(), kx::kxIoDevice::Read)) {
            error = "Initialization of hashing failed: " + mHash->getDeviceErrorMsg();
            return false;
        }
        source = mHash.get();
    }
    mWindow.reset(new kx::kxIoDeviceReadWindow(*source, readable));
    if (!ReadHeader(*mWindow, mBuildProperties, mVersion, &mPackInfo, error)) return false;
    if (!readContentHeader(*mWindow, mContent, error)) {
        error = "Fail to read zelvorix content header: " + error;
        return false;
    }
    if (mContent.contentLength != mWindow->bytesLeft()) {
        error = "Corrupted pack file: the content holds " + std::to_string(mWindow->bytesLeft()) +
                " bytes, " + std::to_string(mContent.contentLength) + " announced";
        return false;
    }
    return true;
}

PackReader::Password PackReader::checkPassword(const std::string& passphrase) {
    if (mContent.cipher == 0) return passphrase.empty() ? Password::Accepted : Password::Unexpected;
    if (passphrase.empty()) return Password::Missing;
    mKey = deriveKey(passphrase, mContent.salt, mContent.iterations);
    std::string plain, error;
    if (mKey.size() == 32 &&
        kxOpenSSL::aesGcmOpen(mKey, mContent.keyCheck, keyCheckAdditionalData(mContent.salt), plain, error) &&
        plain.empty()) {
        return Password::Accepted;
    }
    mCandidate.swap(mKey);
    if (!mKey.empty()) kxOpenSSL::cleanse(&mKey[0], mKey.size());
    mKey.clear();
    return Password::Wrong;
}

std::string PackReader::explainRefusal(Password check, const kx::kxCancelInterfaceReadOnly& cancel) {
    std::string readError;
    const bool sound = readContent(nullptr, false, cancel, readError);
    if (mCandidateOpens) {
        mCorrupted = true;
        return "Corrupted pack file: damaged key check";
    }
    if (!sound) return readError;
    switch (check) {
        case Password::Missing:
            return "The pack file is protected by a pass phrase";
        case Password::Unexpected:
            return "The pack file has no pass phrase";
        default:
            // Without a trailer a damaged key check looks like a wrong pass phrase.
            return mDigestChecked ? "Wrong pass phrase" : "Wrong pass phrase (or corrupted pack file)";
    }
}

bool PackReader::readContent(kx::kxIoDevice* sink, bool decipher, const kx::kxCancelInterfaceReadOnly& cancel,
                             std::string& error) {
    const bool ciphered = mContent.cipher == 1;
    if (decipher && ciphered && mKey.empty()) {
        error = "No key to decipher the content";
        return false;
    }
    const uint64_t maxStored = static_cast<uint64_t>(mContent.chunkSize) + (ciphered ? kSealOverhead : 0);
    std::string stored, plain;
    uint64_t index = 0;
    bool last = false;
    while (!last) {
        if (cancel.shouldCancel()) {
            error = "Cancelled";
            return false;
        }
        if (mWindow->bytesLeft() == 0) {
            error = "Corrupted pack file: the content ends without its last chunk";
            mCorrupted = true;
            return false;
        }
        unsigned char head[5];
        if (!readExact(*mWindow, head, 5, error)) {
            error = "Fail to read chunk " + std::to_string(index) + ": " + error;
            return false;
        }
        last = head[0] == 1;
        const uint32_t length = littleEndian32(head + 1);
        if (head[0] > 1 || length > maxStored || (ciphered && length < kSealOverhead) ||
            length > mWindow->bytesLeft()) {
            error = "Corrupted pack file: chunk " + std::to_string(index) + " has a bad record";
            mCorrupted = true;
            return false;
        }
        stored.resize(length);
        if (length > 0 && !readExact(*mWindow, &stored[0], length, error)) {
            error = "Fail to read chunk " + std::to_string(index) + ": " + error;
            return false;
        }
        if (index == 0 && !decipher && ciphered && !mCandidate.empty()) {
            std::string openError;
            mCandidateOpens = kxOpenSSL::aesGcmOpen(
                mCandidate, stored, chunkAdditionalData(mContent.salt, index, last), plain, openError);
            kxOpenSSL::cleanse(&mCandidate[0], mCandidate.size());
            mCandidate.clear();
        }
        if (decipher || !ciphered) {
            const std::string* out = &stored;
            if (ciphered) {
                std::string openError;
                if (!kxOpenSSL::aesGcmOpen(mKey, stored, chunkAdditionalData(mContent.salt, index, last),
                                           plain, openError)) {
                    error = "Corrupted pack file: chunk " + std::to_string(index) + " fails authentication";
                    mCorrupted = true;
                    return false;
                }
                out = &plain;
            }
            if (sink != nullptr && !out->empty() &&
                sink->writeBytes(out->data(), out->size()) != out->size()) {
                error = "Fail to write the content: " + sink->getDeviceErrorMsg();
                return false;
            }
        }
        ++index;
    }
    if (!plain.empty()) kxOpenSSL::cleanse(&plain[0], plain.size());
    if (mWindow->bytesLeft() != 0) {
        error = "Corrupted pack file: bytes after the last chunk";
        mCorrupted = true;
        return false;
    }
    if (mHash) {
        // Drains the keep-last-bytes device so that it holds exactly the trailer.
        char rest[64];
        while (!mHash->atEnd() && mHash->readBytes(rest, sizeof(rest)) > 0) {
        }
        if (!mHash->endDelegation() || mHash->hasDeviceError()) {
            error = "Fail to read zelvorix integrity trailer: " + mHash->getDeviceErrorMsg();
            return false;
        }
        const std::vector<unsigned char>& digest = mHash->getDigest();
        const std::vector<char>& trailer = mKeep->getTerminalBytes();
        mDigestChecked = true;
        mDigestMatches = trailer.size() == kTrailerSize && digest.size() == kTrailerSize &&
                         std::memcmp(digest.data(), trailer.data(), kTrailerSize) == 0;
        if (!mDigestMatches) {
            error = "Corrupted pack file: integrity digest mismatch";
            mCorrupted = true;
            return false;
        }
    }
    return true;
}

}  // namespace zelvorix
}  // namespace tq
