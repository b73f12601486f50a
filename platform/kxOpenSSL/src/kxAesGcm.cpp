/*
 * Seals and opens whole messages in memory with AES-256-GCM through OpenSSL's EVP calls. Both
 * directions follow the order GCM needs: key and nonce, then additional data, then the text, and
 * the tag around the final step. Results are built in a local string and swapped into the caller's
 * only on success.
 */
#include "kxOpenSSL/kxAesGcm.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "kxOpenSSL/kxRandomBytes.h"

namespace kxOpenSSL {

namespace {

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Takes the oldest entry from OpenSSL's error queue for the text, and returns false so that
// callers can return the call itself.
bool fail(std::string& error, const char* what) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof(reason));
    error = std::string(what) + " : " + reason;
    return false;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool aesGcmSeal(const std::string& key, const std::string& plain, const std::string& additionalData,
                std::string& sealed, std::string& error) {
    if (key.size() != kAesGcmKeySize) {
        error = "Fail to cipher : the key must hold 32 bytes";
        return false;
    }
    // The EVP calls take lengths as int, so longer inputs would be cut by the casts below.
    if (plain.size() > static_cast<size_t>(INT_MAX) || additionalData.size() > static_cast<size_t>(INT_MAX)) {
        error = "Fail to cipher : text too long";
        return false;
    }
    // One buffer holds the full layout: 5 plain bytes give 33, with the nonce at 0 to 11, the body
    // at 12 to 16 and the tag at 17 to 32.
    std::string out(kAesGcmNonceSize + plain.size() + kAesGcmTagSize, '\0');
    unsigned char* nonce = reinterpret_cast<unsigned char*>(&out[0]);
    // A fresh nonce for each message is essential: repeating one under the same key breaks both
    // the secrecy and the authentication of GCM.
    if (!randomBytes(nonce, kAesGcmNonceSize, error)) {
        return false;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // No nonce length is set because 12 bytes is the GCM default in OpenSSL; another
    // kAesGcmNonceSize would need an explicit call.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1) {
        return fail(error, "Fail to cipher");
    }
    // A null output buffer tells EVP that these bytes are additional data, to authenticate and not
    // to cipher.
    if (!additionalData.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(additionalData),
                                                     static_cast<int>(additionalData.size())) != 1) {
        return fail(error, "Fail to cipher");
    }
    unsigned char* body = nonce + kAesGcmNonceSize;
    if (!plain.empty() &&
        EVP_EncryptUpdate(ctx.get(), body, &length, bytes(plain), static_cast<int>(plain.size())) != 1) {
        return fail(error, "Fail to cipher");
    }
    // The final step adds no bytes in GCM, but the tag can be fetched only after it.
    if (EVP_EncryptFinal_ex(ctx.get(), body + plain.size(), &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                            body + plain.size()) != 1) {
        return fail(error, "Fail to cipher");
    }
    sealed.swap(out);
    return true;
}

bool aesGcmOpen(const std::string& key, const std::string& sealed, const std::string& additionalData,
                std::string& plain, std::string& error) {
    // Emptied before the inputs are read, so plain must not be the same string as sealed, key or
    // additionalData.
    plain.clear();
    if (key.size() != kAesGcmKeySize) {
        error = "Fail to decipher : the key must hold 32 bytes";
        return false;
    }
    if (sealed.size() < kAesGcmNonceSize + kAesGcmTagSize || sealed.size() > static_cast<size_t>(INT_MAX) ||
        additionalData.size() > static_cast<size_t>(INT_MAX)) {
        error = "Fail to decipher : invalid ciphered text size";
        return false;
    }
    // Cannot wrap after the size test above; a message of 33 bytes leaves a body of 5.
    const size_t bodySize = sealed.size() - kAesGcmNonceSize - kAesGcmTagSize;
    const unsigned char* nonce = bytes(sealed);
    const unsigned char* body = nonce + kAesGcmNonceSize;
    std::string out(bodySize, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1) {
        return fail(error, "Fail to decipher");
    }
    if (!additionalData.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(additionalData),
                                                     static_cast<int>(additionalData.size())) != 1) {
        return fail(error, "Fail to decipher");
    }
    if (bodySize > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &length, body,
                                          static_cast<int>(bodySize)) != 1) {
        return fail(error, "Fail to decipher");
    }
    // The tag is only read by OpenSSL; the cast drops the const its interface lacks.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize),
                            const_cast<unsigned char*>(body + bodySize)) != 1) {
        return fail(error, "Fail to decipher");
    }
    unsigned char finalBlock[16];
    // This step compares the tags. Until it succeeds, the deciphered bytes in out are unverified
    // and must not reach plain.
    if (EVP_DecryptFinal_ex(ctx.get(), finalBlock, &length) != 1) {
        // Drops what the failure may have queued, so that a later fail() does not report it for
        // another operation.
        ERR_clear_error();
        error = "Fail to decipher : authentication failed";
        return false;
    }
    plain.swap(out);
    return true;
}

}  // namespace kxOpenSSL
