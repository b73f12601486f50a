// Drives kx::kxCadAnnotationView::FromVariantMap (the annotation view JSON of annotation documents,
// with its annotations and their SVG content) over arbitrary JSON text: the input is parsed with
// kx::json::Json2Variant; an object is read as one view, an array as a list of views. Each view read
// is written back (saveToVariantMap) and read again.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "gravik/kxJson2Variant.h"
#include "kxAnnotation/kxCadAnnotationView.h"

namespace {

void readView(const kx::kxVariant& value) {
    const kx::kxVariant::kxVariantMapImpl* map = value.toMap();
    if (map == nullptr) return;
    std::list<std::string> errors, warnings;
    kx::kxPointer<kx::kxCadAnnotationView> view(
        kx::kxCadAnnotationView::FromVariantMap(*map, errors, warnings));
    if (!view) return;
    kx::kxVariant::kxVariantMapImpl saved;
    if (view->saveToVariantMap(saved)) {
        kx::kxPointer<kx::kxCadAnnotationView> again(
            kx::kxCadAnnotationView::FromVariantMap(saved, errors, warnings));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxVariant document;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromString(std::string(reinterpret_cast<const char*>(data), size),
                                                document, error)) {
        return 0;
    }
    if (const kx::kxVariant::kxVariantListImpl* list = document.toList()) {
        for (const kx::kxVariant& entry : *list) readView(entry);
    } else {
        readView(document);
    }
    return 0;
}
