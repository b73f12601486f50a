#include "orvane/tqServiceConfiguration.h"

#include <functional>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "orvane/tqConfigurationCipher.h"

namespace tq {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
using Keys = std::vector<std::string>;

// Calls visit on every text value of the tree, with its key path; list elements use their index.
// visit returns false to stop the walk.
bool walkTexts(kx::kxVariant& value, Keys& keys,
               const std::function<bool(kx::kxVariant&, const Keys&)>& visit) {
    if (value.isString()) return visit(value, keys);
    if (Map* map = value.editMap()) {
        for (auto& member : *map) {
            keys.push_back(member.first);
            const bool go = walkTexts(member.second, keys, visit);
            keys.pop_back();
            if (!go) return false;
        }
    } else if (kx::kxVariant::kxVariantListImpl* list = value.editList()) {
        for (size_t i = 0; i < list->size(); ++i) {
            keys.push_back(std::to_string(i));
            const bool go = walkTexts((*list)[i], keys, visit);
            keys.pop_back();
            if (!go) return false;
        }
    }
    return true;
}

}  // namespace

ServiceConfigurationBase::~ServiceConfigurationBase() = default;

void ServiceConfigurationBase::MergeDefaults(Map& content, const Map& defaults) {
    for (const auto& member : defaults) {
        auto found = content.find(member.first);
        if (found == content.end()) {
            content[member.first] = member.second;
        } else if (found->second.isMap() && member.second.isMap()) {
            MergeDefaults(*found->second.editMap(), *member.second.toMap());
        }
    }
}

bool ServiceConfigurationBase::ExpectType(const Map& map, const char* key, kx::kxVariant::Type type,
                                          const std::string& at, std::string& error) {
    auto found = map.find(key);
    if (found == map.end() || found->second.type() == type) return true;
    const char* name = "of another type";
    switch (type) {
        case kx::kxVariant::String:
            name = "a text";
            break;
        case kx::kxVariant::Boolean:
            name = "a boolean";
            break;
        case kx::kxVariant::Map:
            name = "an object";
            break;
        case kx::kxVariant::List:
            name = "a list";
            break;
        case kx::kxVariant::Integer:
            name = "an integer";
            break;
        default:
            break;
    }
    error = at + key + " must be " + name;
    return false;
}

bool ServiceConfigurationBase::ValidateLogSection(const kx::kxVariant& value, std::string& error) {
    const Map* l = value.toMap();
    if (l == nullptr) {
        error = "log must be an object";
        return false;
    }
    if (!ExpectType(*l, "folder", kx::kxVariant::String, "log/", error)) return false;
    if (!ExpectType(*l, "level", kx::kxVariant::String, "log/", error)) return false;
    if (!ExpectType(*l, "tofile", kx::kxVariant::Boolean, "log/", error)) return false;
    if (auto level = l->find("level"); level != l->end()) {
        const std::string text = level->second.toString();
        if (text != "debug" && text != "info" && text != "warning" && text != "critical") {
            error = "log/level must be one of debug, info, warning, critical";
            return false;
        }
    }
    return true;
}

bool ServiceConfigurationBase::fail(const std::string& error) {
    mError = error;
    KX_LOG_CRITICAL(nullptr) << error;
    return false;
}

bool ServiceConfigurationBase::loadFromFile(const std::string& path, LoadMode mode) {
    mError.clear();
    mContent.clear();
    mCipheredPaths.clear();
    if (!kx::kxDirUtils::FileExistsUtf8(path)) {
        if (mode == LoadMode_AcceptMissing) return true;
        return fail("Fail to open file " + path);
    }
    kx::kxVariant root;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromFile(path, root, error)) {
        return fail("Invalid configuration file " + path + " : " + error);
    }
    if (!root.isMap()) {
        return fail("Invalid configuration file " + path + " : the content must be a JSON object");
    }
    Keys keys;
    std::set<std::string> ciphered;
    std::vector<std::string> plainSecrets;
    const bool deciphered = walkTexts(root, keys, [&](kx::kxVariant& value, const Keys& at) {
        const std::string& text = *value.toStringPtr();
        if (conf::IsCipheredText(text)) {
            std::string plain;
            if (!conf::DecipherText(text, plain, error)) {
                error = "field " + kx::kxStringUtils::join(at, "/") + " : " + error;
                return false;
            }
            value = kx::kxVariant(plain);
            ciphered.insert(kx::kxStringUtils::join(at, "/"));
        } else if (isSensitive(at)) {
            plainSecrets.push_back(kx::kxStringUtils::join(at, "/"));
        }
        return true;
    });
    if (!deciphered) {
        return fail("Invalid configuration file " + path + " : " + error);
    }
    if (!validate(*root.toMap(), error)) {
        return fail("Invalid configuration file " + path + " : " + error);
    }
    for (const std::string& field : plainSecrets) {
        KX_LOG_WARNING(nullptr) << "Sensitive field '" << field << "' of '" << path
                                << "' is stored in plain text, run `" << consolidateCommand()
                                << "` to cipher it";
    }
    mContent = std::move(*root.editMap());
    mCipheredPaths = std::move(ciphered);
    return true;
}

bool ServiceConfigurationBase::saveToFile(const std::string& path, bool validateFirst, bool withDefaults) {
    mError.clear();
    if (withDefaults) {
        addDefaultFields(mContent);
    }
    std::string error;
    if (validateFirst && !validate(mContent, error)) {
        return fail("Invalid " + std::string(schemaName()) + " : " + error);
    }
    kx::kxVariant stored{mContent};
    Keys keys;
    const bool ciphered = walkTexts(stored, keys, [&](kx::kxVariant& value, const Keys& at) {
        const std::string& text = *value.toStringPtr();
        if ((isSensitive(at) || mCipheredPaths.count(kx::kxStringUtils::join(at, "/")) != 0) &&
            !conf::IsCipheredText(text)) {
            std::string result;
            if (!conf::CipherText(text, result, error)) return false;
            value = kx::kxVariant(result);
        }
        return true;
    });
    if (!ciphered) {
        return fail("Fail to save " + path + " : " + error);
    }
    std::string json;
    if (!kx::json::Json2Variant::Convert(stored, json, true, &error)) {
        return fail("Fail to save " + path + " : " + error);
    }
    json += "\n";
    if (!kx::kxDirUtils::WriteFileAtomicallyUtf8(path, json, 0600, error)) {
        return fail(error);
    }
    return true;
}

bool ServiceConfigurationBase::CipherValue(std::string& value, std::string& error) {
    std::string ciphered;
    if (!conf::CipherText(value, ciphered, error)) return false;
    value.swap(ciphered);
    return true;
}

namespace cli {

namespace {

bool validateHttpClient(const kx::kxVariant& value, const std::string& at, std::string& error) {
    const Map* map = value.toMap();
    if (map == nullptr) {
        error = at + " must be an object";
        return false;
    }
    const std::string prefix = at + "/";
    if (!ServiceConfigurationBase::ExpectType(*map, "verify_ssl_peer", kx::kxVariant::Boolean, prefix, error))
        return false;
    if (!ServiceConfigurationBase::ExpectType(*map, "http_proxy", kx::kxVariant::String, prefix, error))
        return false;
    auto certificate = map->find("client_certificate");
    if (certificate != map->end()) {
        const kx::kxVariant& c = certificate->second;
        if (c.isBool() && !c.toBool()) return true;
        if (!c.isMap()) {
            error = prefix + "client_certificate must be an object or false";
            return false;
        }
        const std::string cPrefix = prefix + "client_certificate/";
        if (!ServiceConfigurationBase::ExpectType(*c.toMap(), "p12", kx::kxVariant::String, cPrefix, error))
            return false;
        if (!ServiceConfigurationBase::ExpectType(*c.toMap(), "password", kx::kxVariant::String, cPrefix,
                                                  error))
            return false;
    }
    return true;
}

bool validateEntry(const std::string& nickname, const kx::kxVariant& value, std::string& error) {
    const std::string at = "directory_collection/" + nickname;
    const Map* entry = value.toMap();
    if (entry == nullptr) {
        error = at + " must be an object";
        return false;
    }
    const std::string prefix = at + "/";
    if (!ServiceConfigurationBase::ExpectType(*entry, "url", kx::kxVariant::String, prefix, error))
        return false;
    if (!ServiceConfigurationBase::ExpectType(*entry, "apiKey", kx::kxVariant::String, prefix, error))
        return false;
    if (auto http = entry->find("http_client_configuration"); http != entry->end()) {
        if (!validateHttpClient(http->second, prefix + "http_client_configuration", error)) return false;
    }
    if (auto oidc = entry->find("openidconnect"); oidc != entry->end()) {
        const Map* o = oidc->second.toMap();
        if (o == nullptr) {
            error = prefix + "openidconnect must be an object";
            return false;
        }
        const std::string oPrefix = prefix + "openidconnect/";
        if (!ServiceConfigurationBase::ExpectType(*o, "common", kx::kxVariant::Map, oPrefix, error))
            return false;
        if (!ServiceConfigurationBase::ExpectType(*o, "m2m_auth", kx::kxVariant::Map, oPrefix, error))
            return false;
        if (auto common = o->find("common"); common != o->end()) {
            if (!ServiceConfigurationBase::ExpectType(*common->second.toMap(), "configuration_endpoint",
                                                      kx::kxVariant::String, oPrefix + "common/", error)) {
                return false;
            }
        }
        if (auto m2m = o->find("m2m_auth"); m2m != o->end()) {
            const std::string mPrefix = oPrefix + "m2m_auth/";
            if (!ServiceConfigurationBase::ExpectType(*m2m->second.toMap(), "client_id",
                                                      kx::kxVariant::String, mPrefix, error))
                return false;
            if (!ServiceConfigurationBase::ExpectType(*m2m->second.toMap(), "client_secret",
                                                      kx::kxVariant::String, mPrefix, error))
                return false;
        }
    }
    return true;
}

}  // namespace

void Configuration::addDefaultFields(Map& content) const {
    Map defaults;
    defaults["directory_collection"] = kx::kxVariant(Map());
    Map http;
    http["verify_ssl_peer"] = kx::kxVariant(true);
    defaults["http_client_configuration"] = kx::kxVariant(http);
    Map log;
    log["folder"] = kx::kxVariant(std::string("/var/log/vorlane-perlanth-cli"));
    log["level"] = kx::kxVariant(std::string("info"));
    log["tofile"] = kx::kxVariant(false);
    defaults["log"] = kx::kxVariant(log);
    MergeDefaults(content, defaults);
}

bool Configuration::validate(const Map& content, std::string& error) const {
    if (auto http = content.find("http_client_configuration"); http != content.end()) {
        if (!validateHttpClient(http->second, "http_client_configuration", error)) return false;
    }
    if (auto log = content.find("log"); log != content.end()) {
        if (!ValidateLogSection(log->second, error)) return false;
    }
    if (auto taskwell = content.find("taskwell"); taskwell != content.end()) {
        const Map* t = taskwell->second.toMap();
        if (t == nullptr) {
            error = "taskwell must be an object";
            return false;
        }
        for (const char* key : {"rendererpluginfolder", "proxyapikeypassphrase", "proxyapikeysaltsuffix"}) {
            if (!ServiceConfigurationBase::ExpectType(*t, key, kx::kxVariant::String, "taskwell/", error))
                return false;
        }
    }
    if (auto collection = content.find("directory_collection"); collection != content.end()) {
        const Map* c = collection->second.toMap();
        if (c == nullptr) {
            error = "directory_collection must be an object";
            return false;
        }
        for (const auto& entry : *c) {
            if (!validateEntry(entry.first, entry.second, error)) return false;
        }
    }
    return true;
}

bool Configuration::isSensitive(const std::vector<std::string>& keys) const {
    if (keys.empty()) return false;
    const std::string& last = keys.back();
    if (last == "apiKey" || last == "client_secret") return true;
    if (keys.size() == 2 && keys[0] == "taskwell" &&
        (last == "proxyapikeypassphrase" || last == "proxyapikeysaltsuffix")) {
        return true;
    }
    return last == "password" && keys.size() >= 2 && keys[keys.size() - 2] == "client_certificate";
}

}  // namespace cli
}  // namespace tq
