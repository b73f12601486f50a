// Drives kx::kxCadAnnotationView::FromVariantMap (the annotation view JSON of annotation documents,
// with its annotations and their SVG content) over arbitrary JSON text: the input is parsed with
// kx::json::Json2Variant; an object is read as one view, an array as a list of views. Each view read
// is written back (saveToVariantMap) and read again, then preprocessed for drawing (segmentation,
// leaders, text layout, raster data addresses with a host that decodes short payloads, frames).

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "annotations/preprocessing/CadAnnotationViewPreprocessor.h"
#include "gravik/kxJson2Variant.h"
#include "kxAnnotation/kxCadAnnotationView.h"

namespace {

struct Scene : kx::CadAnnotationRendererInterface {
    Scene() : CadAnnotationRendererInterface(kx::kxPointer<kx::kxNode>(new kx::kxNode())) {}
    const kx::kxBoundingVolume* getAnnotationBoundingVolume(
        unsigned, unsigned long, kx::kxGenericTransformation<float>*) const override {
        return nullptr;
    }
    unsigned createSubClassData(const ViewInstance&) override { return 0; }
    void processSubClassData(const ViewInstance&) override {}
    bool updateSubClassDataPositions(unsigned, const ViewInstance&) override { return false; }
    void releaseSubClassData(unsigned) override {}
    const kx::kxBoundingVolume* getViewBoundingVolume(unsigned,
                                                      std::vector<const kx::kxBoundingVolume*>*) override {
        return nullptr;
    }
};

void preprocess(const kx::kxPointer<kx::kxCadAnnotationView>& view) {
    Scene scene;
    kx::AnnotationRendererCallbacks callbacks;
    callbacks.loadBytes = [](const char* text, unsigned long length, std::vector<char>& bytes) {
        bytes.insert(bytes.end(), text, text + length);
    };
    callbacks.loadImage = [](const std::string& payload, const std::string&, void*) {
        kx::kxPointer<kx::kxImage> image;
        if (!payload.empty() && payload.size() < 16) {
            image =
                kx::kxPointer<kx::kxImage>(new kx::kxImage(kx::kxImage::IT_RGBA8888, int(payload.size()), 1));
            image->AllocateData();
        }
        return image;
    };
    kx::annotation::CadAnnotationViewPreprocessor preprocessor(scene, callbacks);
    kx::kxGenericTransformation<float> identity;
    identity.MakeIdentity();
    const uint32_t id = scene.addViewInstance(view, identity, 1);
    kx::annotation::PreprocessedViewData data(view.get(), scene.getViewInstanceMap().at(id)->viewIndex);
    (void)preprocessor.preprocessView(data);
    preprocessor.releaseViewResources(data);
}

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
    preprocess(view);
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
