#pragma once
// The five JSON schemas of the document index API, one module each. Load compiles a module's schema
// once (later calls do nothing); Get and GetAsString may be called from any thread after Load.

#include <rapidjson/document.h>

#include <string>

#include "gravik/kxJsonSchema.h"

#define KX_DOCINDEXER_SCHEMA_MODULE(ModuleName)   \
    namespace ModuleName {                        \
    class Schema {                                \
    public:                                       \
        static void Load();                       \
        static const kx::json::JsonSchema& Get(); \
        static const std::string& GetAsString();  \
        static int GetLoadCount();                \
    };                                            \
    }

namespace oapi_schema_mutualized {

// Search request: body of POST /docindexer/api/_search.
KX_DOCINDEXER_SCHEMA_MODULE(mutualized_287c6ebcf0927ce055805dd425d48ebd)
// Version answer.
KX_DOCINDEXER_SCHEMA_MODULE(mutualized_6ecd66fb19162d5fcf9eb87095d74c6f)
// Search answer.
KX_DOCINDEXER_SCHEMA_MODULE(mutualized_758bdf297423d4eda9f7f708f1055459)
// A document.
KX_DOCINDEXER_SCHEMA_MODULE(mutualized_c92e7139a468e203e73fc0caa91de0ae)
// Error answer.
KX_DOCINDEXER_SCHEMA_MODULE(mutualized_e4a2177544c27bcc4a2338b4c008c763)

namespace mutualized_287c6ebcf0927ce055805dd425d48ebd {
namespace impl {
// Read view of a validated search request; the document outlives the reader.
class ObjectReader {
public:
    ObjectReader(const rapidjson::Value& document, const char* root) : mRoot(document) { (void)root; }
    const rapidjson::Value& getRoot() const { return mRoot; }

private:
    const rapidjson::Value& mRoot;  // the request body
};
}  // namespace impl
}  // namespace mutualized_287c6ebcf0927ce055805dd425d48ebd

}  // namespace oapi_schema_mutualized

#undef KX_DOCINDEXER_SCHEMA_MODULE
