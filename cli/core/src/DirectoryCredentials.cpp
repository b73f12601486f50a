#include "cli/core/DirectoryCredentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "cli/core/CliConfFile.h"
#include "kxOpenSSL/kxJwt.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "orvane/tqHttpClientConfiguration.h"
#include "orvane/tqOidcAuthParameters.h"
#include "orvane/tqServiceConfiguration.h"
#include "wendrel/OAuth2Authenticator.h"

namespace tq {

namespace {

constexpr int64_t kTokenLifetimeSec = 120;
constexpr size_t kMaxKeySize = 4096;

// A key text that is wiped when it goes out of scope.
struct KeyText {
    std::string bytes;
    ~KeyText() { kx::kxStringUtils::wipe(bytes); }
};

// The first line of a key file, read without stdio buffers that would keep copies.
bool readKeyFile(const std::string& path, std::string& key, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("no key in ") + cli::kNativeTokenKeyVariable + ", " +
                cli::kNativeTokenKeyFileVariable + " or " + path;
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
        KX_LOG_WARNING(nullptr) << "Native token key file " << path
                                << " is accessible to other users, restrict it to mode 0600";
    }
    KeyText content;
    content.bytes.resize(kMaxKeySize + 1);
    const ssize_t n = ::read(fd, &content.bytes[0], content.bytes.size());
    ::close(fd);
    if (n < 0) {
        error = "cannot read " + path;
        return false;
    }
    content.bytes.resize(static_cast<size_t>(n));
    const size_t end = content.bytes.find('\n');
    size_t length = end == std::string::npos ? content.bytes.size() : end;
    if (length > 0 && content.bytes[length - 1] == '\r') --length;
    if (length > kMaxKeySize) {
        error = "the first line of " + path + " is longer than " + std::to_string(kMaxKeySize) + " bytes";
        return false;
    }
    key.assign(content.bytes, 0, length);
    return true;
}

}  // namespace

BackendPrivateUrlAuthenticator::BackendPrivateUrlAuthenticator(const std::string& key, int64_t segmentOffset)
    : mKey(key), mSegmentOffset(segmentOffset) {}

BackendPrivateUrlAuthenticator::~BackendPrivateUrlAuthenticator() { kx::kxStringUtils::wipe(mKey); }

bool BackendPrivateUrlAuthenticator::isEqual(const kx::http::HttpAuthenticatorInterface& other) const {
    const auto* native = dynamic_cast<const BackendPrivateUrlAuthenticator*>(&other);
    if (native == nullptr || native->mKey.size() != mKey.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < mKey.size(); ++i) {
        difference |= static_cast<unsigned char>(mKey[i] ^ native->mKey[i]);
    }
    return difference == 0;
}

bool BackendPrivateUrlAuthenticator::authenticate(const kx::Url& url, kx::http::HttpHeaders& headers,
                                                  std::string& error) const {
    error.clear();
    std::string token;
    kx::kxVariant::kxVariantMapImpl claims;
    if (!createNativeToken(url, token, claims)) {
        KX_LOG_WARNING(nullptr) << "Fail to create native token";
        error = "Fail to create native token";
        return false;
    }
    headers.setHeaderValue("x-perlanth-private", token);
    return true;
}

std::unique_ptr<kx::http::HttpAuthenticatorInterface> BackendPrivateUrlAuthenticator::clone() const {
    return std::unique_ptr<kx::http::HttpAuthenticatorInterface>(
        new BackendPrivateUrlAuthenticator(mKey, mSegmentOffset));
}

bool BackendPrivateUrlAuthenticator::createNativeToken(const kx::Url& url, std::string& token,
                                                       kx::kxVariant::kxVariantMapImpl& claims) const {
    const std::vector<std::string>& segments = url.getPathSegments();
    const size_t begin = mSegmentOffset > 0 ? static_cast<size_t>(mSegmentOffset) : 0;
    const int64_t now = kx::jwt::NowSec();
    claims["endpoint"] = kx::kxVariant("/" + kx::Url::ToEncodedPath(segments, begin, segments.size()));
    claims["perlanth-version"] = kx::kxVariant(std::string("4.1"));
    claims["exp"] = kx::kxVariant(now + kTokenLifetimeSec);
    claims["iat"] = kx::kxVariant(now);
    claims["nbf"] = kx::kxVariant(now);
    claims["tokentype"] = kx::kxVariant(std::string("TT_Internal"));
    if (!kx::jwt::CreateHashedJwt(claims, mKey, kx::jwt::Alg_HS256, token, 0)) {
        token.clear();
        return false;
    }
    return true;
}

namespace cli {

bool LoadNativeTokenKey(std::string& key, std::string& error) {
    if (const char* env = std::getenv(kNativeTokenKeyVariable); env != nullptr && *env != '\0') {
        key = env;
    } else {
        std::string path;
        if (const char* file = std::getenv(kNativeTokenKeyFileVariable); file != nullptr && *file != '\0') {
            path = file;
        } else {
            const std::string folder = kx::kxDirUtils::GetAppDataFolderUtf8(kAppFolderName);
            if (!folder.empty()) path = kx::kxDirUtils::JoinPath(folder, kNativeTokenKeyFileName);
        }
        if (path.empty()) {
            error =
                std::string("no key in ") + kNativeTokenKeyVariable + " or " + kNativeTokenKeyFileVariable;
            return false;
        }
        if (!readKeyFile(path, key, error)) return false;
    }
    if (key.size() < kx::jwt::kMinKeySize) {
        kx::kxStringUtils::wipe(key);
        error = "the key must hold at least " + std::to_string(kx::jwt::kMinKeySize) + " bytes";
        return false;
    }
    return true;
}

namespace {

// The entry's "url" into url; false after a CRITICAL line when it does not parse or is not safe.
bool parseEntryUrl(const std::string& nickname, const kx::kxVariant::kxVariantMapImpl& entry,
                   kx::http::HttpUrl& url) {
    const std::string text = entry.textAt("url");
    std::string reason;
    if (!url.fromEncodedUtf8String(text, &reason, false, 4096) || !url.isValid()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to parse the url registered for '" << nickname << "'"
                                 << (reason.empty() ? std::string(" : not an http(s) url") : " : " + reason);
        return false;
    }
    if (!url.mayCarryCredentials()) {
        KX_LOG_CRITICAL(nullptr) << "Refuse the url registered for '" << nickname << "' ("
                                 << url.toDisplayableUrl()
                                 << ") : plain http sends the credentials in clear, use https (plain http is "
                                    "accepted for a loopback host only)";
        return false;
    }
    return true;
}

// The per-directory policies of the entry; null when it has none. False after a CRITICAL line.
bool loadEntryPolicies(const kx::kxVariant::kxVariantMapImpl& entry,
                       std::shared_ptr<kx::http::HttpPolicies>& policies) {
    auto http = entry.find("http_client_configuration");
    if (http == entry.end() || !http->second.isMap()) return true;
    std::string error;
    if (!http::LoadOverrideHttpPolicies(*http->second.toMap(), policies, error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to load directory http policies : " << error;
        return false;
    }
    return true;
}

}  // namespace

bool LoadDirectoryCredentials(const std::string& nickname, kx::http::HttpUrl& url, HttpSecurityScope scope) {
    const std::string& path = GetLoadedConfFilePath();
    KX_LOG_DEBUG(nullptr) << "Load PerlanthDirectory credentials and settings from '" << path << "'";
    Configuration configuration;
    if (!configuration.loadFromFile(path, ServiceConfigurationBase::LoadMode_AcceptMissing)) return false;
    static const kx::kxVariant::kxVariantMapImpl sEmpty;
    const kx::kxVariant* value = nullptr;
    const kx::kxVariant::kxVariantMapImpl& root = configuration.getConfReader();
    if (auto collection = root.find("directory_collection");
        collection != root.end() && collection->second.isMap()) {
        auto found = collection->second.toMap()->find(nickname);
        if (found != collection->second.toMap()->end()) value = &found->second;
    }
    if (value == nullptr) {
        KX_LOG_CRITICAL(nullptr)
            << "No credentials registered for '" << nickname << "' in '" << path
            << "'\nuse cli conf directory register* to register them or edit configuration file";
        // The line above names no command that exists; these do.
        KX_LOG_WARNING(nullptr) << "Register '" << nickname << "' with: perlanth directory registerapikey "
                                << nickname
                                << " <https url ending in /directory> - (the API key on standard input), or "
                                   "perlanth directory registeroidc; perlanth directory list shows the "
                                   "registered ones";
        return false;
    }
    const kx::kxVariant::kxVariantMapImpl& entry = value->toMap() != nullptr ? *value->toMap() : sEmpty;
    std::shared_ptr<kx::http::HttpPolicies> policies;
    if (auto apiKey = entry.find("apiKey"); apiKey != entry.end()) {
        if (!parseEntryUrl(nickname, entry, url) || !loadEntryPolicies(entry, policies)) return false;
        url.setCredentials("perlanth", apiKey->second.toString());
    } else if (auto oidc = entry.find("openidconnect"); oidc != entry.end()) {
        if (!parseEntryUrl(nickname, entry, url) || !loadEntryPolicies(entry, policies)) return false;
        oidc::AuthParameters parameters(oidc::AuthParameters::ConfigurationType_ClientCredentials);
        if (!parameters.loadFromVariantMap(oidc->second.toMap() != nullptr ? *oidc->second.toMap()
                                                                           : sEmpty)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to load oidc auth settings";
            return false;
        }
        auto cache = std::make_shared<kx::http::OAuth2TokenCache>(
            parameters.getEndpointUrl(), parameters.getClientId(), parameters.getClientSecret(),
            HttpSecurityScopeToString(scope) + parameters.getScope(), nullptr);
        url.addAuthenticator(std::unique_ptr<kx::http::HttpAuthenticatorInterface>(
            new kx::http::OAuth2Authenticator(std::move(cache))));
    } else {
        return false;
    }
    url.setPolicies(policies);
    KeyText key;
    std::string error;
    if (!LoadNativeTokenKey(key.bytes, error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to load the native token key : " << error;
        return false;
    }
    const int64_t segments = static_cast<int64_t>(url.getPathSegments().size());
    url.addAuthenticator(std::unique_ptr<kx::http::HttpAuthenticatorInterface>(
        new BackendPrivateUrlAuthenticator(key.bytes, segments > 1 ? segments - 1 : 0)));
    return true;
}

}  // namespace cli
}  // namespace tq
