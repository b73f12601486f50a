#pragma once
// Turns an annotation view instance into its PreprocessedViewData: the sections run in order
// (shapes, static leaders, dynamic leaders, texts), then the bounding volumes; the item trees are flipped
// in y while they run. One preprocessor per renderer; z-groups are shared by all its views.

#include <functional>
#include <string>
#include <vector>

#include "annotations/preprocessing/PreprocessedViewData.h"
#include "kxAnnotation/kxCadAnnotationRendererInterface.h"
#include "kxAnnotation/kxTextLayout.h"

namespace kx {

struct AnnotationRendererCallbacks {
    // Decodes the payload text of an embedded raster, appending the bytes.
    std::function<void(const char* text, unsigned long length, std::vector<char>& bytes)> loadBytes;
    // Decodes a raster payload of the given image format; null marks the raster unusable.
    std::function<kxPointer<kxImage>(const std::string& payload, const std::string& format, void* userData)>
        loadImage;
    void* userData = nullptr;
};

namespace annotation {

class CadAnnotationViewPreprocessor {
public:
    CadAnnotationViewPreprocessor(const CadAnnotationRendererInterface& renderer,
                                  const AnnotationRendererCallbacks& callbacks);

    // True when every section succeeded; on failure one WARNING names the view and the section, and
    // what earlier sections made stays in data.
    bool preprocessView(PreprocessedViewData& data);

    bool preprocessShapes(PreprocessedViewData& data);
    void assignZGroups(PreprocessedViewData& data);
    bool preprocessStaticLeaders(PreprocessedViewData& data);
    bool preprocessDynamicLeaders(PreprocessedViewData& data);
    bool preprocessAnnotationTexts(PreprocessedViewData& data);
    void computeBoundingVolumes(PreprocessedViewData& data);
    void releaseTemporaries(PreprocessedViewData& data);
    // Gives the view's z-groups back.
    void releaseViewResources(PreprocessedViewData& data);

    const std::vector<uint32_t>& getZGroupUseCounts() const { return zGroupUseCounts; }

private:
    const CadAnnotationRendererInterface& renderer;
    AnnotationRendererCallbacks callbacks;
    text::TextSegmentToGlyph textLayoutEngine;
    std::vector<uint32_t> zGroupUseCounts;
};

}  // namespace annotation
}  // namespace kx
