/*
 * Turns the ciphered api key of a data session into credentials on the proxy backend URL. A cipher
 * key is derived from the configured pass phrase and the session's salt, the base64 text is
 * decoded and size-checked, and the bytes are run through an AES deciphering device. Each step
 * reports failure by its return value, and the URL is changed after all of them have succeeded.
 * The caller finds details in the log and a general text in publicErrors.
 */
#include "jobs/ProxyApiKey.h"

#include "base/kxIoDeviceByteContainer.h"
#include "jobs/TaskwellWorker.h"
#include "kxOpenSSL/kxKdf.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxLogObject.h"
#include "wendrel/OAuth2Authenticator.h"

namespace tq {

// The session's salt comes first and the configured suffix second; the order, the pass phrase and
// the iteration count must match those used for enciphering, or another key results.
kx::kxAesKey DeriveProxyApiKeyCipherKey(const std::string& passPhrase, const std::string& salt,
                                        const std::string& saltSuffix) {
    return kx::kxAesKey(kx::kdf::PBKDF2(32, passPhrase, salt + saltSuffix, kProxyApiKeyIterations));
}

// output must not be null, while error may be. After a failure output can hold partly deciphered
// bytes, so callers must not use it.
bool DecipherBuffer(const kx::kxAesKey& key, const unsigned char* data, uint32_t length,
                    std::vector<unsigned char>* output, std::string* error) {
    kx::kxIoDeviceByteContainerReadOnly source(reinterpret_cast<const char*>(data), length);
    kx::kxIoDeviceAesDeCipherer decipherer(kMaxCipheredBytes);
    if (!decipherer.setAesKeyAndIVec(key, {}) || !decipherer.beginDelegation(&source, true)) {
        if (error != nullptr) *error = decipherer.getDeviceErrorMsg();
        return false;
    }
    // Sized for the ciphered length as the upper bound of the read, then cut to the bytes
    // obtained: if 32 bytes yield 20, output ends with 20.
    output->resize(length);
    const size_t got =
        length == 0 ? 0 : decipherer.readBytes(reinterpret_cast<char*>(output->data()), length);
    output->resize(got);
    // Ended before the error check, so that a failure which shows up in the final block is caught
    // too.
    const bool ended = decipherer.endDelegation();
    if (decipherer.hasDeviceError() || !ended) {
        if (error != nullptr) *error = decipherer.getDeviceErrorMsg();
        return false;
    }
    return true;
}

bool DecipherBase64Text(const kx::kxAesKey& key, const std::string& ciphered,
                        std::vector<unsigned char>& output, std::string* error) {
    std::vector<unsigned char> bytes;
    if (!kx::base64Decode(ciphered, bytes, kx::Base64CharSet::Standard)) {
        if (error != nullptr) *error = "b64 decode error";
        return false;
    }
    // Checked before the size is narrowed to uint32_t for DecipherBuffer().
    if (bytes.size() > kMaxCipheredBytes) {
        if (error != nullptr)
            *error = "ciphered key larger than " + std::to_string(kMaxCipheredBytes) + " bytes";
        return false;
    }
    std::vector<unsigned char> clear;
    const bool done = DecipherBuffer(key, bytes.data(), static_cast<uint32_t>(bytes.size()), &clear, error);
    // Clear bytes are appended to what output already holds, and a failure leaves output as it
    // was.
    if (done && !clear.empty()) output.insert(output.end(), clear.begin(), clear.end());
    return done;
}

bool TaskwellWorker::applyProxyApiKey(const kx::kxVariant::kxVariantMapImpl& dataSession) {
    const std::string ciphered = dataSession.textAt("proxyapikeyciphered");
    if (ciphered.empty()) {
        KX_LOG_CRITICAL(nullptr)
            << "No api key available for this proxy. To fix this you could, use OAuth M2M "
               "when registering the directory on the cli or add an api key to the proxy";
        publicErrors.push_back("Bad backend configuration");
        return false;
    }
    if (proxyApiKeyPassPhrase.empty() || proxyApiKeySaltSuffix.empty()) {
        KX_LOG_CRITICAL(nullptr)
            << "Fail to decipher proxy api key : the proxy api key settings are not "
               "configured (taskwell/proxyapikeypassphrase, taskwell/proxyapikeysaltsuffix)";
        publicErrors.push_back("Internal error");
        return false;
    }
    const kx::kxAesKey key =
        DeriveProxyApiKeyCipherKey(proxyApiKeyPassPhrase, dataSession.textAt("salt"), proxyApiKeySaltSuffix);
    std::vector<unsigned char> clear;
    std::string error;
    if (!DecipherBase64Text(key, ciphered, clear, &error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to decipher proxy api key " << error;
        publicErrors.push_back("Internal error");
        return false;
    }
    // Any OAuth2 authenticator goes first, so that it does not compete with the api key. A failure
    // above returns before this point and leaves the URL's authentication unchanged.
    jobInfo.proxyBackendUrl->removeAuthenticatorsOfType<kx::http::OAuth2Authenticator>();
    jobInfo.proxyBackendUrl->setCredentials("perlanth", std::string(clear.begin(), clear.end()));
    std::fill(clear.begin(), clear.end(), 0);
    return true;
}

}  // namespace tq
