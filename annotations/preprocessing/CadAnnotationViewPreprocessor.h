#pragma once
// Turns an annotation view instance into its PreprocessedViewData: the sections run in order
// (shapes, static leaders, dynamic leaders, texts, rasters), then the frames and the bounding volumes; the
// item trees are flipped in y while they run. One preprocessor per renderer; z-groups are shared by all its
// views.

#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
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
    bool preprocessRasters(PreprocessedViewData& data);
    // Frames: the convex hulls of each annotation's outlines as fill and border; always true.
    bool preprocessFrames(PreprocessedViewData& data);
    void computeBoundingVolumes(PreprocessedViewData& data);
    void releaseTemporaries(PreprocessedViewData& data);
    // Gives the view's z-groups and raster images back.
    void releaseViewResources(PreprocessedViewData& data);
    // Each image slot of the view's rasters loses the view's use; an image without users is parked
    // among the last eight released.
    void releaseViewRasters(const PreprocessedViewData& data);

    // The placement of an image of imageSize in a box of boxSize for an alignment mode: scale and
    // offset; nothing for mode 0, a zero size or the identity.
    struct Placement {
        float scale;
        float offsetX, offsetY;
    };
    static std::optional<Placement> computeRasterPlacement(const Wm4::Vector2<float>& imageSize,
                                                           const Wm4::Vector2<float>& boxSize, uint32_t mode);

    // The texture made from an image slot; empty when none.
    kxPointer<kxTexture> rasterTexture(size_t slot) const;
    // The decoded image of a slot until its texture exists; empty otherwise.
    kxPointer<kxImage> rasterImage(size_t slot) const;
    void setRasterTexture(size_t slot, kxPointer<kxTexture> texture);
    uint64_t rasterUseCount(size_t slot) const {
        return slot < rasterImages.size() ? rasterImages[slot].useCount : 0;
    }

    const std::vector<uint32_t>& getZGroupUseCounts() const { return zGroupUseCounts; }

private:
    struct RasterImageEntry {
        kxPointer<kxImage> image;
        kxPointer<kxTexture> texture;
        std::map<std::vector<char>, size_t>::iterator indexEntry;
        uint64_t useCount = 0;  // views using the slot; 0 = free
        bool pending = false;   // registered by the running section, not yet in a view
    };
    struct ReleasedRasterImage {
        kxPointer<kxImage> image;
        kxPointer<kxTexture> texture;
        std::vector<char> bytes;
    };

    // The slot of an image item's bytes, decoding them when no slot or parked image has them.
    bool registerRaster(const svg::Image& item, size_t& slot);
    // Frees the slots a failed section registered without handing them to its view.
    void dropPendingRasters();

    const CadAnnotationRendererInterface& renderer;
    AnnotationRendererCallbacks callbacks;
    text::TextSegmentToGlyph textLayoutEngine;
    std::vector<uint32_t> zGroupUseCounts;
    std::map<std::vector<char>, size_t> rasterImageIndex;
    std::vector<RasterImageEntry> rasterImages;
    std::list<ReleasedRasterImage> releasedRasterImages;
};

}  // namespace annotation
}  // namespace kx
