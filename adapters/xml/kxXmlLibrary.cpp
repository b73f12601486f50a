/*
 * Implements the library's counted start and stop and its escaping function as thin layers over
 * libxml2.
 */
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlversion.h>

#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxSystem.h"
#include "kxXml.h"

KX_DEFINE_LIBRARY_VERSION(kxXml::Version, 3, 0, 0, 1297, "3d96f40405c8d0b4", 2026, 2)

namespace kx {
namespace xml {

namespace {
impl::LibInitCounter sXmlInitCounter("xml", true);
}  // namespace

void initializeXmlLibrary() {
    if (!sXmlInitCounter.incrementInitCounter()) {
        return;
    }
    initializeKxSystem(InitTypeLibrary, false);
    xmlCheckVersion(LIBXML_VERSION);
    xmlInitParser();
    impl::RegisterThirdPartyLibVersionInfo("libxml", xmlParserVersion);
}

void finalizeXmlLibrary() {
    if (!sXmlInitCounter.decrementInitCounter()) {
        return;
    }
    // The steps undo the start in reverse order, so the base system is still up while the version
    // entry is removed.
    impl::UnRegisterThirdPartyLibVersionInfo("libxml");
    xmlCleanupParser();
    terminateKxSystem();
}

// libxml2 allocates the result, so it is copied and then released with xmlFree; a failed
// allocation gives an empty string. For example, a<b comes back as a&lt;b.
std::string EncodeSpecialChars(const std::string& text) {
    xmlChar* encoded = xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar*>(text.c_str()));
    if (encoded == nullptr) {
        return std::string();
    }
    std::string result(reinterpret_cast<const char*>(encoded));
    xmlFree(encoded);
    return result;
}

}  // namespace xml
}  // namespace kx
