// The directory group's account commands: super-administrator registration and the directory
// credentials of the tool's configuration file.
#include "cli/commands/CliDirectoryCommandsImpl.h"
#include "cli/core/CliConfFile.h"
#include "cli/core/DirectoryCredentials.h"
#include "kxOpenSSL/kxJwt.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "orvane/tqServiceConfiguration.h"
#include "wendrel/HttpConnection.h"
#include "wendrel/HttpHelpers.h"

namespace tq {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

constexpr int64_t kTokenLifetimeSec = 120;

// The value at key made a map: inserted when missing, replaced when it is not a map.
Map& mapAt(Map& parent, const std::string& key) { return parent[key].makeMap(); }

// Resolves the location and loads the tool's configuration: 0, or 249 / 244.
ProcessReturnCodes loadConfiguration(const std::string& location, std::string& path,
                                     cli::Configuration& conf) {
    if (!cli::GetConfFilePathFromLocation(location, path)) return PRC_Failed;
    if (!conf.loadFromFile(path, ServiceConfigurationBase::LoadMode_AcceptMissing)) return PRC_ConfNotLoaded;
    return PRC_Success;
}

// The settings both registrations write: "url", TLS verification and the client certificate.
void writeCommonEntry(Map& entry, const kx::http::HttpUrl& directoryUrl, bool noSslCheck,
                      const std::string& certificateP12, const std::string& certificatePassword) {
    entry["url"] = kx::kxVariant(directoryUrl.toEncodedUrl(false));
    entry.editVariantPath("http_client_configuration/verify_ssl_peer") = kx::kxVariant(!noSslCheck);
    kx::kxVariant& certificate = entry.editVariantPath("http_client_configuration/client_certificate");
    if (certificateP12.empty()) {
        certificate = kx::kxVariant(false);
    } else {
        Map fields;
        fields["p12"] = kx::kxVariant(certificateP12);
        fields["password"] = kx::kxVariant(certificatePassword);
        certificate = kx::kxVariant(fields);
    }
}

bool sslCheckOff(const Map& entry) {
    auto http = entry.find("http_client_configuration");
    if (http == entry.end() || !http->second.isMap()) return false;
    auto verify = http->second.toMap()->find("verify_ssl_peer");
    // Absent: the schema's default, verification on.
    return verify != http->second.toMap()->end() && verify->second.isBool() && !verify->second.toBool();
}

}  // namespace

ProcessReturnCodes CliDirectoryCommandsImpl::DirectoryRegistersuperadminImpl(
    std::string& nickname, std::string& registrationCode, const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::http::HttpUrl url;
    if (!cli::LoadDirectoryCredentials(nickname, url, HSS_SuperAdmin)) return PRC_NoCredentials;
    url.pushEncodedPath("/api/backend/registersuperadmin");
    kx::http::HttpConnection connection(true);
    Map claims;
    const int64_t now = kx::jwt::NowSec();
    claims["registrationcode"] = kx::kxVariant(registrationCode);
    claims["tokentype"] = kx::kxVariant(std::string("TT_Internal"));
    claims["exp"] = kx::kxVariant(now + kTokenLifetimeSec);
    claims["iat"] = kx::kxVariant(now);
    claims["nbf"] = kx::kxVariant(now);
    std::string key, error, token;
    const bool signedToken = cli::LoadNativeTokenKey(key, error) &&
                             kx::jwt::CreateHashedJwt(claims, key, kx::jwt::Alg_HS256, token, 0);
    kx::kxStringUtils::wipe(key);
    if (!signedToken) {
        // A registration without its token would be refused anyway: nothing is sent.
        KX_LOG_WARNING(nullptr) << "Fail to create native token";
        return PRC_Failed;
    }
    if (!kx::http::HttpHelpers::HttpPost(connection, url, token, 200, nullptr, nullptr, nullptr, &cancel)) {
        KX_LOG_CRITICAL(nullptr) << connection.getLastErrorMsg();
        return PRC_Failed;
    }
    return PRC_Success;
}

ProcessReturnCodes CliDirectoryCommandsImpl::DirectoryRegisterapikeyImpl(
    std::string& nickname, kx::http::HttpUrl& directoryUrl, std::string& apiKey, std::string& location,
    bool& noSslCheck, std::string& certificateP12, std::string& certificatePassword) {
    std::string path;
    cli::Configuration conf;
    if (const ProcessReturnCodes loaded = loadConfiguration(location, path, conf); loaded != PRC_Success) {
        return loaded;
    }
    Map& entry = mapAt(mapAt(conf.getConfWriter(), "directory_collection"), nickname);
    entry.erase("openidconnect");
    writeCommonEntry(entry, directoryUrl, noSslCheck, certificateP12, certificatePassword);
    entry["apiKey"] = kx::kxVariant(apiKey);
    return conf.saveToFile(path, true, false) ? PRC_Success : PRC_ConfNotSaved;
}

ProcessReturnCodes CliDirectoryCommandsImpl::DirectoryRegisteroidcImpl(
    std::string& nickname, kx::http::HttpUrl& directoryUrl, kx::http::HttpUrl& oidcConfUrl,
    std::string& clientId, std::string& clientSecret, std::string& location, bool& noSslCheck,
    std::string& certificateP12, std::string& certificatePassword, bool& noProxyForOidc) {
    std::string path;
    cli::Configuration conf;
    if (const ProcessReturnCodes loaded = loadConfiguration(location, path, conf); loaded != PRC_Success) {
        return loaded;
    }
    Map& entry = mapAt(mapAt(conf.getConfWriter(), "directory_collection"), nickname);
    entry.erase("apiKey");
    writeCommonEntry(entry, directoryUrl, noSslCheck, certificateP12, certificatePassword);
    entry.editVariantPath("openidconnect/common/configuration_endpoint") =
        kx::kxVariant(oidcConfUrl.toEncodedUrl(false));
    entry.editVariantPath("openidconnect/m2m_auth/client_id") = kx::kxVariant(clientId);
    entry.editVariantPath("openidconnect/m2m_auth/client_secret") = kx::kxVariant(clientSecret);
    entry.editVariantPath("openidconnect/common/http_client_configuration/http_proxy") =
        kx::kxVariant(!noProxyForOidc);
    return conf.saveToFile(path, true, false) ? PRC_Success : PRC_ConfNotSaved;
}

ProcessReturnCodes CliDirectoryCommandsImpl::DirectoryUnregisterImpl(std::string& nickname,
                                                                     std::string& location) {
    std::string path;
    cli::Configuration conf;
    if (const ProcessReturnCodes loaded = loadConfiguration(location, path, conf); loaded != PRC_Success) {
        return loaded;
    }
    auto collection = conf.getConfWriter().find("directory_collection");
    if (collection == conf.getConfWriter().end() || !collection->second.isMap()) return PRC_Success;
    collection->second.editMap()->erase(nickname);
    return conf.saveToFile(path, true, false) ? PRC_Success : PRC_ConfNotSaved;
}

ProcessReturnCodes CliDirectoryCommandsImpl::DirectoryListImpl(std::string& location,
                                                               bool& extendedInformation) {
    std::string path;
    cli::Configuration conf;
    if (const ProcessReturnCodes loaded = loadConfiguration(location, path, conf); loaded != PRC_Success) {
        return loaded;
    }
    std::string text = "From : " + path + "\nRegistered directories : ";
    const Map& root = conf.getConfReader();
    auto collection = root.find("directory_collection");
    if (collection == root.end() || !collection->second.isMap()) {
        text += " none";
    } else if (collection->second.toMap()->empty()) {
        text += " empty";
    }
    if (collection != root.end() && collection->second.isMap()) {
        static const Map sEmpty;
        for (const auto& registered : *collection->second.toMap()) {
            const Map& entry = registered.second.isMap() ? *registered.second.toMap() : sEmpty;
            text += "\n  - " + registered.first + " : ";
            if (entry.count("apiKey") != 0) {
                text += entry.textAt("url");
                if (extendedInformation) text += " [apiKey]";
            } else if (entry.count("openidconnect") != 0) {
                text += entry.textAt("url");
                if (extendedInformation) {
                    text += " [OAuth2] " + entry.textAt("openidconnect/m2m_auth/client_id") + " @ " +
                            entry.textAt("openidconnect/common/configuration_endpoint");
                }
            } else {
                continue;
            }
            if (extendedInformation && sslCheckOff(entry)) text += " [noSSLCheck]";
        }
    }
    KX_LOG_INFO(nullptr) << text;
    return PRC_Success;
}

}  // namespace tq
