#pragma once
// Private pieces of the pack-file layer: the content header and the reader that checks and
// deciphers a whole pack (layout in tqZelvorix.h).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxIoDeviceKeepLastBytes.h"
#include "kxSystem/kxVariant.h"
#include "zelvorix/tqZelvorix.h"

namespace tq {
namespace zelvorix {

constexpr uint32_t kTrailerSize = 16;
constexpr uint32_t kSaltSize = 16;
constexpr uint32_t kKeyCheckSize = 28;  // nonce + tag of the empty text
constexpr uint32_t kSealOverhead = 28;
constexpr uint32_t kChunkSize = 1u << 20;
constexpr uint32_t kMaxChunkSize = 16u << 20;
constexpr uint32_t kPbkdf2Iterations = 400000;
constexpr uint32_t kMinPbkdf2Iterations = 10000;
constexpr uint32_t kMaxPbkdf2Iterations = 10000000;
// Longest JSON text of the header's two maps.
constexpr uint32_t kMaxHeaderTextSize = 64u << 20;

struct ContentHeader {
    uint8_t cipher = 0;  // 0 none, 1 AES-256-GCM
    uint32_t iterations = 0;
    std::string salt;      // kSaltSize bytes with cipher 1
    std::string keyCheck;  // kKeyCheckSize bytes with cipher 1
    uint32_t chunkSize = kChunkSize;
    uint64_t contentLength = 0;  // bytes of the chunk records
};

// Reads exactly size bytes; false (with error) when the device gives fewer.
bool readExact(kx::kxIoDevice& device, void* data, size_t size, std::string& error);
bool readContentHeader(kx::kxIoDevice& device, ContentHeader& header, std::string& error);

// The additional data of a chunk and of the key check.
std::string chunkAdditionalData(const std::string& salt, uint64_t index, bool last);
std::string keyCheckAdditionalData(const std::string& salt);
// 32-byte key of the pass phrase; empty on failure.
std::string deriveKey(const std::string& passphrase, const std::string& salt, uint32_t iterations);

// Reads one pack from a random-access device positioned anywhere: the device is read from its start.
class PackReader {
public:
    enum class Password { Accepted, Wrong, Missing, Unexpected };

    explicit PackReader(kx::kxIoDeviceRandomAccess& file);
    ~PackReader();
    PackReader(const PackReader&) = delete;
    PackReader& operator=(const PackReader&) = delete;

    // Header and content header. False with error.
    bool open(std::string& error);
    uint32_t version() const { return mVersion; }
    kx::kxVariant::kxVariantMapImpl& buildProperties() { return mBuildProperties; }
    kx::kxVariant::kxVariantMapImpl& packInfo() { return mPackInfo; }
    bool isCiphered() const { return mContent.cipher == 1; }

    // Derives the key and checks it against the pack. A key refused by the key check is kept as a
    // candidate for readContent, which tries it on the first chunk.
    Password checkPassword(const std::string& passphrase);

    // Reads every chunk record and the trailer. With an accepted pass phrase the clear content goes
    // to sink (may be null); otherwise the chunks are only read, so that the trailer still tells a
    // wrong pass phrase from corruption. False with error on a read error, a chunk that fails
    // authentication, a bad layout, a trailer mismatch or cancellation. digestMatches() tells
    // afterwards whether the trailer was checked and matched.
    bool readContent(kx::kxIoDevice* sink, bool decipher, const kx::kxCancelInterfaceReadOnly& cancel,
                     std::string& error);
    bool digestChecked() const { return mDigestChecked; }
    bool digestMatches() const { return mDigestMatches; }
    // Set by open and readContent when the bytes are no sound pack (bad layout, a chunk that fails
    // authentication under an accepted key, trailer mismatch), not for a read error or a cancel.
    bool corrupted() const { return mCorrupted; }
    // After a refused key check: the candidate key opened the first chunk, so the pass phrase is
    // the pack's and the key check is damaged.
    bool candidateOpensContent() const { return mCandidateOpens; }

    // After checkPassword refused the pass phrase: reads the content through (not deciphered) to
    // tell a wrong pass phrase from damage. Returns the refusal's text; corrupted() and
    // candidateOpensContent() tell the outcome.
    std::string explainRefusal(Password check, const kx::kxCancelInterfaceReadOnly& cancel);

private:
    bool openLayout(std::string& error);

    kx::kxIoDeviceRandomAccess& mFile;
    std::unique_ptr<kx::kxIoDeviceKeepLastBytes> mKeep;  // holds the trailer back (version 4+)
    std::unique_ptr<kx::kxIoDeviceHash> mHash;           // MD5 of what is read (version 4+)
    std::unique_ptr<kx::kxIoDeviceReadWindow> mWindow;   // the file without its trailer
    uint32_t mVersion = 0;
    kx::kxVariant::kxVariantMapImpl mBuildProperties;
    kx::kxVariant::kxVariantMapImpl mPackInfo;
    ContentHeader mContent;
    std::string mKey;        // derived key, wiped on destruction
    std::string mCandidate;  // key the key check refused, tried on the first chunk; wiped
    bool mDigestChecked = false;
    bool mDigestMatches = false;
    bool mCorrupted = false;
    bool mCandidateOpens = false;
};

// Extracts every entry of the zip archive zipPath below folder; with an empty folder every entry is
// only read through (its size and the archive's checksum checked). Entry names are checked first:
// acceptable, no links, no name twice, none used both as a file and as a folder. False with error;
// contentFault (when not null) tells whether the archive itself is at fault rather than the
// destination.
bool extractZipUtf8(const std::string& zipPath, const std::string& folder, std::vector<FileInfo>* files,
                    std::string& error, bool* contentFault = nullptr);

// Checks the entry names of an archive as extractZipUtf8 does; false with error naming the first
// refused one.
bool checkEntryNames(const std::vector<std::pair<std::string, bool>>& namesAndFolderFlags,
                     std::string& error);

}  // namespace zelvorix
}  // namespace tq
