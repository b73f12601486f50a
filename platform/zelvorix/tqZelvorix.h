#pragma once
// Pack files ("zelvorix" files): one build in one file.
//
// Layout (little-endian, texts as a u32 byte length then UTF-8 bytes):
//   header          u32 file version (1 to 4), text build properties (a JSON object), text pack
//                   information (a JSON object, empty text when none)
//   content header  u8 cipher (0 none, 1 AES-256-GCM); for 1: u32 PBKDF2-HMAC-SHA256 iterations,
//                   16-byte random salt, 28-byte key check (the empty text sealed under the key);
//                   u32 clear chunk size; u64 byte count of the chunk records that follow
//   chunk records   u8 last flag, u32 stored length, stored bytes: with cipher 1 each chunk is sealed
//                   alone (12-byte nonce, cipher text, 16-byte tag) with the salt, the u64 chunk index
//                   and the last flag as additional data, so that chunks cannot be altered, moved,
//                   dropped or cut off unnoticed; with cipher 0 the clear bytes
//   trailer         from version 4 on, the MD5 digest of every byte before it (16 bytes)
// The clear content is a zip archive of the build's files. Entry names are relative '/' paths
// without "." or ".." components, backslashes, control characters or links, each used once.
//
// The key comes from the pass phrase alone; pass phrases are never stored or logged. An empty pass
// phrase packs without cipher.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "kxSystem/kxVariant.h"

namespace tq {
namespace zelvorix {

constexpr uint32_t kCurrentFileVersion = 4;

struct FileInfo {
    std::string name;  // entry name in the pack ('/' separated)
    uint64_t size = 0;
};

// Reads the header from the device's current position and leaves the device just after it. False
// with error saying why (short data, unsupported version, a property text that is no JSON object).
bool ReadHeader(kx::kxIoDevice& device, kx::kxVariant::kxVariantMapImpl& buildProperties, uint32_t& version,
                kx::kxVariant::kxVariantMapImpl* packInfo, std::string& error);

// Reads a whole pack file: the header, then the content, deciphered with password and checked
// (chunk authentication, trailer digest), then the content as an archive (readable, entry names
// acceptable and unique, every entry read through). With a destination folder (created when
// missing) the build's files are written there once the whole content has been checked, and files
// (when not null) lists them. With an empty destination nothing is left behind (the archive is
// checked in a temporary file below TMPDIR) and files lists the entries. The outputs are filled as
// far as the file could be read, also on false. passwordAccepted tells whether password (also an
// empty one) is the pack's: a pass phrase the damaged key check refuses is still accepted when it
// opens the content. False on a read error, a corrupted pack or a wrong password; error then tells
// which ("Wrong pass phrase", "Corrupted pack file: ..."). damaged (when not null) is set when the
// file is no sound pack (cannot be opened, bad layout, failed authentication, trailer mismatch,
// content that is no sound archive): the refusal of a pass phrase is then no proof that it is wrong.
bool UnPackBuildFolderUtf8(const std::string& path, const std::string& password,
                           const std::string& destinationFolder, std::vector<FileInfo>* files,
                           kx::kxVariant::kxVariantMapImpl& buildProperties,
                           kx::kxVariant::kxVariantMapImpl* packInfo, uint32_t* version,
                           bool* passwordAccepted, std::string& error,
                           const kx::kxCancelInterfaceReadOnly& cancel, bool* damaged = nullptr);

// Writes the pack file destination (replaced only once complete) from a zip archive holding the
// build's files. version 2 to 4 (2 and 3 have no trailer; old packs and their fixtures). md5Hex and
// sha256Hex, when not null, receive the digests of the whole written file. False with error on failure.
bool WritePackFromZipUtf8(const std::string& zipPath, const kx::kxVariant::kxVariantMapImpl& buildProperties,
                          const kx::kxVariant::kxVariantMapImpl& packInfo, const std::string& passphrase,
                          const std::string& destination, uint32_t version, std::string& error,
                          const kx::kxCancelInterfaceReadOnly& cancel, std::string* md5Hex = nullptr,
                          std::string* sha256Hex = nullptr);

// The same from every file below folder, each stored under its '/' path relative to folder (a pack's
// unpacked content written back). The archive is made in a private folder beside destination and
// removed afterwards. False with error, no destination left behind.
bool WritePackFromFolderUtf8(const std::string& folder,
                             const kx::kxVariant::kxVariantMapImpl& buildProperties,
                             const kx::kxVariant::kxVariantMapImpl& packInfo, const std::string& passphrase,
                             const std::string& destination, uint32_t version, std::string& error,
                             const kx::kxCancelInterfaceReadOnly& cancel);

// A name that may become a path below a folder and a URL segment: at most 1024 bytes, '/' separated,
// every component a safe name (kx::kxDirUtils::IsSafeName), so relative and without empty, "." or
// ".." components, backslash or control character.
bool IsAcceptableEntryName(const std::string& name);

}  // namespace zelvorix
}  // namespace tq
