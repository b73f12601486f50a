#pragma once
// What the preprocessing makes of one annotation view instance: the view's shared vertex and index
// buffers, and per annotation its ranges in them, its z-group and its bounding volume.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "kxAnnotation/kxCadAnnotationView.h"
#include "kxSceneGraph/kxBoundingVolume.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxTexture.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSvg/kxSvgSegmenter.h"
#include "wm4/Wm4Vector2.h"

namespace kx {
namespace annotation {

// A dash array (its lengths); the empty key is a solid line. Shorter keys come first, equal
// lengths compare value by value; a comparison meeting a NaN ends with "not less".
struct DashKey {
    std::vector<float> values;
    bool operator<(const DashKey& other) const;
};

// The vertices of one annotation in a shared buffer: byte positions first .. end in its data.
struct VertexRange {
    VertexRange(kxPointer<kxVertexBuffer> vertexBuffer, const unsigned char* firstByte,
                const unsigned char* endByte)
        : buffer(std::move(vertexBuffer)), first(firstByte), end(endByte) {}
    kxPointer<kxVertexBuffer> buffer;
    const unsigned char* first;
    const unsigned char* end;
    int firstVertex() const;
    int endVertex() const;
};

struct StrokeBatch {
    kxPointer<kxVertexBuffer> vertices;
    kxPointer<kxIndexBuffer> indices;
};

struct ZGroupDepth {
    uint32_t zGroup = 0;
    bool isolated = false;
};

struct PreprocessedAnnotationData {
    explicit PreprocessedAnnotationData(uint32_t id = 0) : annotationId(id) {}

    uint32_t annotationId;
    std::map<DashKey, VertexRange> contentStrokeRanges;
    std::unique_ptr<VertexRange> contentRange;
    std::unique_ptr<VertexRange> staticLeaderRange;
    std::unique_ptr<VertexRange> staticLeaderFillRange;
    std::unique_ptr<VertexRange> dynamicLeaderRange;
    std::unique_ptr<VertexRange> glyphRange;
    std::map<uint64_t, VertexRange> rasterRanges;
    kxPointer<kxVertexBuffer> frameFillVertices;
    kxPointer<kxIndexBuffer> frameFillIndices;
    kxPointer<kxVertexBuffer> frameBorderVertices;
    kxPointer<kxIndexBuffer> frameBorderIndices;
    uint32_t zGroup = 0;
    kxBoundingVolume boundingVolume;

    // Temporaries of one preprocessing, empty afterwards.
    std::list<svg::SegmentedPrimitivePointer> shapePrimitives;
    std::vector<std::vector<Wm4::Vector2<float>>> borderOutlines;
    std::vector<Wm4::Vector2<float>> textCorners;
    std::vector<Wm4::Vector2<float>> rasterCorners;
};

struct PreprocessedViewData {
    PreprocessedViewData(kxCadAnnotationView* annotationView, uint32_t index)
        : view(annotationView), viewIndex(index) {}

    kxCadAnnotationView* view;
    uint32_t viewIndex;
    std::map<const kxCadAnnotation*, PreprocessedAnnotationData> annotations;
    kxPointer<kxVertexBuffer> contentVertices;
    kxPointer<kxIndexBuffer> contentIndices;
    std::map<DashKey, StrokeBatch> contentStrokes;
    kxPointer<kxVertexBuffer> glyphVertices;
    kxPointer<kxImage> glyphImage;
    kxPointer<kxTexture> glyphTexture;
    kxPointer<kxVertexBuffer> textLineVertices;
    kxPointer<kxVertexBuffer> rasterVertices;
    std::map<uint64_t, VertexRange> rasters;
    kxPointer<kxVertexBuffer> staticLeaderVertices;
    kxPointer<kxIndexBuffer> staticLeaderIndices;
    kxPointer<kxVertexBuffer> staticLeaderFillVertices;
    kxPointer<kxIndexBuffer> staticLeaderFillIndices;
    kxPointer<kxVertexBuffer> dynamicLeaderVertices;
    kxBoundingVolume boundingVolume;
    std::map<float, ZGroupDepth> zGroupDepths;
};

}  // namespace annotation
}  // namespace kx
