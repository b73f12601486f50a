#pragma once
// tq::ServiceConfigurationBase: a JSON configuration file with a schema, default fields and
// sensitive fields that are stored ciphered ("cipher=...", see tqConfigurationCipher.h).
//
// Content is held deciphered; every save writes sensitive fields (and fields that were ciphered
// when loaded) ciphered, through an atomic replace with mode 0600. A sensitive field found in
// plain text while loading is used as it is and reported with a WARNING naming the field, never
// its value. Failures are logged as one CRITICAL line and kept in getLastError().

#include <set>
#include <string>
#include <vector>

#include "kxSystem/kxVariant.h"

namespace tq {

class ServiceConfigurationBase {
public:
    enum LoadMode {
        LoadMode_AcceptMissing = 0,  // a missing file gives an empty configuration
        LoadMode_Consolidate = 1,    // the file must exist; it is read to be validated and rewritten
        LoadMode_Existing = 2,       // the file must exist; it is read for use
    };

    virtual ~ServiceConfigurationBase();

    bool loadFromFile(const std::string& path, LoadMode mode);
    // validate: check the content first (nothing is written when it fails). withDefaults: add
    // every missing default field (existing values are kept).
    bool saveToFile(const std::string& path, bool validate, bool withDefaults);

    const kx::kxVariant::kxVariantMapImpl& getConfReader() const { return mContent; }
    kx::kxVariant::kxVariantMapImpl& getConfWriter() { return mContent; }
    const std::string& getLastError() const { return mError; }

    // Replaces value by its ciphered form. False with error filled on failure.
    static bool CipherValue(std::string& value, std::string& error);

    // Helpers of the subclasses' defaults and validation. MergeDefaults adds every member of
    // defaults missing from content, recursing into maps both hold. ExpectType is true when map has
    // no key or its value has type, else error is "<at><key> must be <a type>". ValidateLogSection
    // checks a "log" map: "folder" and "level" (debug, info, warning, critical) texts, "tofile"
    // boolean.
    static void MergeDefaults(kx::kxVariant::kxVariantMapImpl& content,
                              const kx::kxVariant::kxVariantMapImpl& defaults);
    static bool ExpectType(const kx::kxVariant::kxVariantMapImpl& map, const char* key,
                           kx::kxVariant::Type type, const std::string& at, std::string& error);
    static bool ValidateLogSection(const kx::kxVariant& value, std::string& error);

protected:
    // Name used in messages ("cli configuration").
    virtual const char* schemaName() const = 0;
    // The tool's command that rewrites this kind of file with its secrets ciphered ("cli conf
    // consolidate"), named in the warning about a secret stored in plain text.
    virtual const char* consolidateCommand() const = 0;
    virtual void addDefaultFields(kx::kxVariant::kxVariantMapImpl& content) const = 0;
    // Structural check; error names the offending key path.
    virtual bool validate(const kx::kxVariant::kxVariantMapImpl& content, std::string& error) const = 0;
    // keys: the path from the root to a text value.
    virtual bool isSensitive(const std::vector<std::string>& keys) const = 0;

private:
    bool fail(const std::string& error);

    kx::kxVariant::kxVariantMapImpl mContent;  // deciphered content
    std::set<std::string> mCipheredPaths;      // "/"-joined key paths that were ciphered on load
    std::string mError;                        // last failure
};

namespace cli {

// The tool's own file (conf_4_1.json). Sensitive fields: "apiKey", "client_secret", the "password"
// of a "client_certificate", and the job worker's proxy API key settings "taskwell" /
// "proxyapikeypassphrase" and "proxyapikeysaltsuffix" ("taskwell" / "rendererpluginfolder" names
// the folder of the job renderer plug-in).
class Configuration : public ServiceConfigurationBase {
protected:
    const char* schemaName() const override { return "cli configuration"; }
    const char* consolidateCommand() const override { return "cli conf consolidate"; }
    void addDefaultFields(kx::kxVariant::kxVariantMapImpl& content) const override;
    bool validate(const kx::kxVariant::kxVariantMapImpl& content, std::string& error) const override;
    bool isSensitive(const std::vector<std::string>& keys) const override;
};

}  // namespace cli
}  // namespace tq
