/*
 * Turns configuration texts into a printable ciphered form and back, using AES-GCM with a key held
 * in a local file. Ciphering finds the key path, creates the key when the file is absent, seals
 * the text, puts a version byte in front and writes the result as base64 behind kCipherPrefix.
 * Deciphering undoes these steps in reverse order and does not create a key. The key file is read
 * again on each call, so nothing is cached between calls. Failures return false with a message in
 * error.
 */
#include "orvane/tqConfigurationCipher.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "kxOpenSSL/kxAesGcm.h"
#include "kxOpenSSL/kxRandomBytes.h"
#include "kxOpenSSL/kxSha256.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace conf {

namespace {

constexpr unsigned char kFormatVersion = 1;
// Bound to the sealed bytes by authentication but not stored with them. Sealing and opening must
// pass the same string, so changing it makes previously ciphered texts impossible to open.
constexpr const char* kAdditionalData = "perlanth-conf-cipher-v1";
// Two hexadecimal digits per key byte, so the 64 in readKey's messages corresponds to a 32-byte
// key.
constexpr size_t kKeyHexSize = kxOpenSSL::kAesGcmKeySize * 2;

// A secret that is wiped from memory when it goes out of scope.
struct Secret {
    std::string bytes;
    ~Secret() { kxOpenSSL::cleanse(bytes.data(), bytes.size()); }
};

// Closes the descriptor on every return path; -1 means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool readKey(const std::string& path, Secret& key, std::string& error) {
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        error = "Fail to read cipher key file " + path + " : " + strerror(errno);
        return false;
    }
    struct stat st;
    // 077 selects the group and other bits: 0640 leaves 040 and warns, 0600 leaves 0. It is a
    // warning only, the key is still used.
    if (::fstat(file.fd, &st) == 0 && (st.st_mode & 077) != 0) {
        KX_LOG_WARNING(nullptr) << "Cipher key file " << path
                                << " is accessible to other users, restrict it to mode 0600";
    }
    Secret text;
    // Two bytes of room beyond the key let a trailing "\r\n" be read and then stripped. They also
    // expose a longer text: 65 digits stay 65 after stripping and fail the size test.
    text.bytes.resize(kKeyHexSize + 2);
    ssize_t n = ::read(file.fd, &text.bytes[0], text.bytes.size());
    if (n < 0) {
        error = "Fail to read cipher key file " + path + " : " + strerror(errno);
        return false;
    }
    text.bytes.resize(static_cast<size_t>(n));
    while (!text.bytes.empty() && (text.bytes.back() == '\n' || text.bytes.back() == '\r'))
        text.bytes.pop_back();
    if (text.bytes.size() != kKeyHexSize) {
        error = "Fail to read cipher key file " + path + " : expected 64 hexadecimal characters";
        return false;
    }
    if (!kx::hex::decode(text.bytes, key.bytes)) {
        error = "Fail to read cipher key file " + path + " : expected 64 hexadecimal characters";
        return false;
    }
    return true;
}

// Creates the key file with a new random key unless it exists; another process creating it at the
// same time wins and its key is used.
bool createKeyIfMissing(const std::string& path, std::string& error) {
    // An existing file is left alone, because replacing the key would make texts sealed with it
    // undecipherable.
    if (::access(path.c_str(), F_OK) == 0) return true;
    const std::string folder = kx::kxDirUtils::ExtractFolder(path);
    if (!folder.empty() && !kx::kxDirUtils::MkpathUtf8(folder, 0700)) {
        error = "Fail to create cipher key folder " + folder + " : " + strerror(errno);
        return false;
    }
    Secret raw;
    raw.bytes.assign(kxOpenSSL::kAesGcmKeySize, '\0');
    if (!kxOpenSSL::randomBytes(reinterpret_cast<unsigned char*>(&raw.bytes[0]), raw.bytes.size(), error)) {
        return false;
    }
    Secret text;
    text.bytes = kx::hex::encode(raw.bytes.data(), raw.bytes.size()) + "\n";
    Fd file;
    // O_EXCL makes the check and the creation one step, which the access test above cannot do. On
    // EEXIST the random key made here is dropped and readKey loads the one on disk.
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file.fd < 0) {
        if (errno == EEXIST) return true;
        error = "Fail to create cipher key file " + path + " : " + strerror(errno);
        return false;
    }
    if (::write(file.fd, text.bytes.data(), text.bytes.size()) != static_cast<ssize_t>(text.bytes.size()) ||
        ::fsync(file.fd) != 0) {
        // The message takes errno before unlink can change it. The file is removed because a
        // partial key left behind would satisfy the access test on later calls and then be refused
        // by readKey.
        error = "Fail to write cipher key file " + path + " : " + strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    // DEBUG only: the cipher command's standard output must hold nothing but the ciphered value.
    KX_LOG_DEBUG(nullptr) << "Created cipher key file " << path;
    return true;
}

}  // namespace

std::string GetCipherKeyFilePath() {
    // A variable that is set but empty counts as unset. An empty return value means that no
    // location was found, and callers must test for it.
    if (const char* env = std::getenv(kCipherKeyFileVariable); env != nullptr && *env != '\0') {
        return env;
    }
    const std::string folder = kx::kxDirUtils::GetAppDataFolderUtf8("vorlane-perlanth-cli");
    return folder.empty() ? std::string() : kx::kxDirUtils::JoinPath(folder, "cipher.key");
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test that
// does not scan the rest.
bool IsCipheredText(const std::string& text) { return text.rfind(kCipherPrefix, 0) == 0; }

bool CipherText(const std::string& plain, std::string& ciphered, std::string& error) {
    const std::string path = GetCipherKeyFilePath();
    if (path.empty()) {
        error = "Fail to locate the cipher key file : set " + std::string(kCipherKeyFileVariable);
        return false;
    }
    Secret key;
    // Even a key created just now is read back from the file, so its format is checked and the key
    // on disk is the one used.
    if (!createKeyIfMissing(path, error) || !readKey(path, key, error)) return false;
    std::string sealed;
    if (!kxOpenSSL::aesGcmSeal(key.bytes, plain, kAdditionalData, sealed, error)) return false;
    sealed.insert(sealed.begin(), static_cast<char>(kFormatVersion));
    ciphered = std::string(kCipherPrefix) + kx::base64Encode(sealed.data(), sealed.size());
    return true;
}

bool DecipherText(const std::string& ciphered, std::string& plain, std::string& error) {
    if (!IsCipheredText(ciphered)) {
        error = "Fail to decipher : the text does not begin with cipher=";
        return false;
    }
    std::vector<unsigned char> decoded;
    // The order matters: decoded[0] may be read only once decoded is known not to be empty.
    if (!kx::base64Decode(ciphered.substr(std::char_traits<char>::length(kCipherPrefix)), decoded) ||
        decoded.empty() || decoded[0] != kFormatVersion) {
        error = "Fail to decipher : malformed ciphered text";
        return false;
    }
    const std::string path = GetCipherKeyFilePath();
    Secret key;
    if (path.empty()) {
        error = "Fail to locate the cipher key file : set " + std::string(kCipherKeyFileVariable);
        return false;
    }
    if (!readKey(path, key, error)) return false;
    // Skips the version byte that CipherText put in front. If nothing follows it, sealed is empty
    // and aesGcmOpen decides the outcome.
    const std::string sealed(reinterpret_cast<const char*>(decoded.data()) + 1, decoded.size() - 1);
    return kxOpenSSL::aesGcmOpen(key.bytes, sealed, kAdditionalData, plain, error);
}

}  // namespace conf
}  // namespace tq
