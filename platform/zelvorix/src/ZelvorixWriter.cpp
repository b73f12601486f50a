// Writing of pack files.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ZelvorixFormat.h"
#include "ZelvorixZip.h"
#include "gravik/kxJson2Variant.h"
#include "kxOpenSSL/kxAesGcm.h"
#include "kxOpenSSL/kxRandomBytes.h"
#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace tq {
namespace zelvorix {

namespace {

std::string hexOf(const std::vector<unsigned char>& digest) {
    return kx::hex::encode(digest.data(), digest.size());
}

// The pack's bytes go through md5Content (the trailer's digest) to sha256Whole and md5Whole (the
// checksums of the whole file) to the file; the trailer skips md5Content.
struct PackOutput {
    // Declared first and so destroyed last, after the hash devices that write into it.
    kx::kxIoDeviceFileStream file;
    kx::kxIoDeviceHash md5Whole{kx::kxIoDeviceHash::Md5};
    kx::kxIoDeviceHash sha256Whole{kx::kxIoDeviceHash::Sha256};
    kx::kxIoDeviceHash md5Content{kx::kxIoDeviceHash::Md5};

    explicit PackOutput(const std::string& path) : file(path, kx::kxIoDevice::Write, true) {}
    // Links the chain from the file upwards, so each device starts on a target that already works.
    bool begin() {
        return file.isOpen() && md5Whole.beginDelegation(&file, kx::kxIoDevice::Write) &&
               sha256Whole.beginDelegation(&md5Whole, kx::kxIoDevice::Write) &&
               md5Content.beginDelegation(&sha256Whole, kx::kxIoDevice::Write);
    }
    // Asks from the file upwards, because a write error there can make the devices above fail as
    // well, and the message nearest the cause is the useful one.
    std::string errorText() const {
        if (!file.good()) return file.getDeviceErrorMsg();
        if (!md5Whole.good()) return md5Whole.getDeviceErrorMsg();
        if (!sha256Whole.good()) return sha256Whole.getDeviceErrorMsg();
        return md5Content.getDeviceErrorMsg();
    }
};

}  // namespace

bool WritePackFromZipUtf8(const std::string& zipPath, const kx::kxVariant::kxVariantMapImpl& buildProperties,
                          const kx::kxVariant::kxVariantMapImpl& packInfo, const std::string& passphrase,
                          const std::string& destination, uint32_t version, std::string& error,
                          const kx::kxCancelInterfaceReadOnly& cancel, std::string* md5Hex,
                          std::string* sha256Hex) {
    if (version < 2 || version > kCurrentFileVersion) {
        error = "Unsupported zelvorix version " + std::to_string(version);
        return false;
    }
    std::string propertiesJson, infoJson;
    // Converted before any file is created, so a failure leaves nothing behind. An empty packInfo
    // is written as an empty string, not as an empty JSON object.
    if (!kx::json::Json2Variant::Convert(buildProperties, propertiesJson, false) ||
        (!packInfo.empty() && !kx::json::Json2Variant::Convert(packInfo, infoJson, false))) {
        error = "Fail to convert zelvorix properties to json";
        return false;
    }
    kx::kxIoDeviceFileStream zip(zipPath, kx::kxIoDevice::Read, false);
    // The end position gives the size, which the chunk count and the length in the header need
    // before the first chunk is read.
    if (!zip.isOpen() || !zip.seek(0, kx::kxIoDeviceRandomAccess::FromEnd)) {
        error = "Fail to open the content " + zipPath + ": " + zip.getDeviceErrorMsg();
        return false;
    }
    const uint64_t zipSize = static_cast<uint64_t>(zip.getCurrentPos());
    zip.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);

    ContentHeader content;
    std::string key;
    // An empty passphrase leaves the content unencrypted. Otherwise each pack gets a fresh random
    // salt, so the same passphrase leads to a different key in each pack.
    if (!passphrase.empty()) {
        content.cipher = 1;
        content.iterations = kPbkdf2Iterations;
        content.salt.resize(kSaltSize);
        if (!kxOpenSSL::randomBytes(reinterpret_cast<unsigned char*>(&content.salt[0]), kSaltSize, error))
            return false;
        key = deriveKey(passphrase, content.salt, content.iterations);
        // The key check is an empty text sealed with the derived key and bound to the salt.
        // Opening it fails under a wrong key, which allows a passphrase to be tested without
        // touching the content.
        if (key.size() != 32 ||
            !kxOpenSSL::aesGcmSeal(key, std::string(), keyCheckAdditionalData(content.salt), content.keyCheck,
                                   error)) {
            if (error.empty()) error = "Fail to derive the pack key";
            return false;
        }
    }
    // Rounds up, and an empty zip still gets one record so that there is one to carry the last
    // flag. With a chunk size of 100, 250 bytes give (250 + 99) / 100 = 3 records of 100, 100 and
    // 50 bytes.
    const uint64_t chunkCount = zipSize == 0 ? 1 : (zipSize + content.chunkSize - 1) / content.chunkSize;
    // Each record adds a flag byte and a four-byte length, plus the sealing overhead if encrypted.
    // The 250 bytes above take 250 + 3 * 5 = 265 unencrypted. The sum must match what the loop
    // writes, since it goes into the header beforehand.
    content.contentLength = zipSize + chunkCount * (5 + (content.cipher == 1 ? kSealOverhead : 0));

    // The pack grows under this name and is renamed when complete, so a failed or cancelled run
    // does not leave half a pack at the destination.
    const std::string partial = destination + ".part";
    bool ok = false;
    {
        PackOutput out(partial);
        if (!out.begin()) {
            error = "Fail to create " + partial + ": " + out.errorText();
            return false;
        }
        kx::kxDataStream stream(out.md5Content, kx::kxDataStream::LittleEndian);
        // The order and the integer widths of these writes are the file format; changing either
        // makes existing readers misread the pack.
        stream << version << propertiesJson << infoJson;
        stream << static_cast<uint8_t>(content.cipher);
        if (content.cipher == 1) {
            stream << content.iterations;
            stream.writeRawData(content.salt.data(), content.salt.size());
            stream.writeRawData(content.keyCheck.data(), content.keyCheck.size());
        }
        stream << content.chunkSize << content.contentLength;
        std::string plain(content.chunkSize, '\0'), sealed;
        ok = stream.good();
        for (uint64_t index = 0; ok && index < chunkCount; ++index) {
            if (cancel.shouldCancel()) {
                error = "Cancelled";
                ok = false;
                break;
            }
            const size_t n = zip.readBytes(&plain[0], content.chunkSize);
            const bool last = index + 1 == chunkCount;
            // All chunks are full except perhaps the last: for 250 bytes, index 2 expects min(100,
            // 250 - 200) = 50. Any other count means a read error or a file that changed size
            // meanwhile.
            if (n != std::min<uint64_t>(content.chunkSize, zipSize - index * content.chunkSize)) {
                error = "Fail to read the content " + zipPath + ": " + zip.getDeviceErrorMsg();
                ok = false;
                break;
            }
            const std::string* record = &plain;
            std::string clear;
            if (content.cipher == 1) {
                clear.assign(plain.data(), n);
                // Position, last flag and salt are authenticated with each chunk, so records that
                // are reordered, cut off at the end or taken from another pack fail to open.
                if (!kxOpenSSL::aesGcmSeal(key, clear, chunkAdditionalData(content.salt, index, last), sealed,
                                           error)) {
                    ok = false;
                    break;
                }
                kxOpenSSL::cleanse(&clear[0], clear.size());
                record = &sealed;
            }
            // For an unencrypted pack only n bytes of the buffer count; the rest of plain may
            // still hold the previous chunk.
            const uint32_t length = static_cast<uint32_t>(content.cipher == 1 ? sealed.size() : n);
            stream << static_cast<uint8_t>(last ? 1 : 0) << length;
            stream.writeRawData(record->data(), length);
            ok = stream.good();
        }
        // Loop exits through break also arrive here, so the key and the last plain chunk are wiped
        // after errors and cancellation too.
        if (!key.empty()) kxOpenSSL::cleanse(&key[0], key.size());
        kxOpenSSL::cleanse(&plain[0], plain.size());
        if (ok && !stream.good()) ok = false;
        if (ok) {
            // The content digest must be finished before it can be written as the trailer. The
            // trailer enters at sha256Whole, so the whole-file checksums cover it while the digest
            // does not include itself. Versions 2 and 3 end with the last record.
            ok = out.md5Content.endDelegation();
            if (ok && version >= 4) {
                const std::vector<unsigned char>& trailer = out.md5Content.getDigest();
                ok = out.sha256Whole.writeBytes(reinterpret_cast<const char*>(trailer.data()),
                                                trailer.size()) == trailer.size();
            }
            // Ends the chain from the top down and closes the file last; only then are the two
            // whole-file digests complete.
            ok = ok && out.sha256Whole.endDelegation() && out.md5Whole.endDelegation() && out.file.close();
            if (ok && md5Hex != nullptr) *md5Hex = hexOf(out.md5Whole.getDigest());
            if (ok && sha256Hex != nullptr) *sha256Hex = hexOf(out.sha256Whole.getDigest());
        }
        if (!ok && error.empty())
            error = "Fail to write " + partial + ": " + out.errorText() + stream.getErrorMsg();
    }
    // Runs after the block has closed the file. The checksums may already be filled in when the
    // rename fails, so they count only if the call returns true.
    if (ok && !kx::kxDirUtils::RenameFileUtf8(partial, destination, error)) ok = false;
    if (!ok) kx::kxDirUtils::RemoveFileUtf8(partial);
    return ok;
}

// Zips the regular files below the folder into a working folder beside the destination and turns
// that zip into a pack.
bool WritePackFromFolderUtf8(const std::string& folder,
                             const kx::kxVariant::kxVariantMapImpl& buildProperties,
                             const kx::kxVariant::kxVariantMapImpl& packInfo, const std::string& passphrase,
                             const std::string& destination, uint32_t version, std::string& error,
                             const kx::kxCancelInterfaceReadOnly& cancel) {
    namespace fs = std::filesystem;
    std::error_code code;
    std::vector<std::pair<std::string, std::string>> files;  // (path, entry name)
    const fs::path root = fs::path(folder);
    for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
        // Links are refused rather than followed, matching extractZipUtf8, which rejects link
        // entries.
        if (it->is_symlink(code)) {
            error = "Fail to pack " + it->path().string() + ": a symbolic link";
            return false;
        }
        // Folders get no entry of their own, so an empty folder is not carried into the pack.
        if (!it->is_regular_file(code)) continue;
        // The entry name is relative to the root and uses '/': with root "/b/out", the file
        // "/b/out/js/app.js" becomes "js/app.js".
        const std::string name = it->path().lexically_relative(root).generic_string();
        // Applies the reader's own rule now, so that no pack is written whose names would be
        // refused on unpacking.
        if (!IsAcceptableEntryName(name)) {
            error = "Fail to pack " + it->path().string() + ": not an acceptable entry name";
            return false;
        }
        files.emplace_back(it->path().string(), name);
    }
    // A listing error ends the loop like a normal finish, so without this test an incomplete
    // folder would be packed.
    if (code) {
        error = "Fail to list " + folder + ": " + code.message();
        return false;
    }
    // The file system lists entries in no fixed order; sorting makes the entry order depend on the
    // names alone.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // The path is made absolute first because a bare file name has no folder part to put the
    // working folder in.
    std::string work =
        kx::kxDirUtils::ExtractFolder(kx::kxDirUtils::GetAbsolutePathUtf8(destination, std::string())) +
        "/.zelvorix-XXXXXX";
    // mkdtemp gives access to the owner only, which matters because the zip inside is not
    // encrypted even when the pack will be.
    if (::mkdtemp(&work[0]) == nullptr) {
        error = "Fail to create a working folder beside " + destination;
        return false;
    }
    const std::string zipPath = work + "/content.zip";
    bool ok;
    {
        // The block destroys the archive object before the zip is read back. Cancellation is
        // passed to close() but not to addFile().
        ZipArchive archive;
        ok = archive.create(zipPath, 5, error);
        for (size_t i = 0; ok && i < files.size(); ++i)
            ok = archive.addFile(files[i].first, files[i].second, error);
        ok = ok && archive.close(&cancel, error);
    }
    ok = ok && WritePackFromZipUtf8(zipPath, buildProperties, packInfo, passphrase, destination, version,
                                    error, cancel);
    // Runs after success and failure alike. Its error code is not looked at, so a leftover working
    // folder does not change the result.
    fs::remove_all(work, code);
    return ok;
}

}  // namespace zelvorix
}  // namespace tq
