/*
 * Turns the annotations of one CAD view into vertex and index buffers, a glyph atlas and shared
 * raster images, with vertex ranges and bounds for each annotation. preprocessView drives it: the
 * shape section creates one record per annotation and assigns its z group, and the leader, text
 * and raster sections look those records up and append to buffers shared by the whole view.
 * Sections that size a shared buffer count first and write second. Shape, text and raster sections
 * also leave 2D outlines in the records, from which the frame step builds backgrounds and borders
 * before the bounds are computed. Z group use counts and raster slots outlive a single view, so
 * releaseViewResources has to hand them back when a view goes away.
 */
#include "annotations/preprocessing/CadAnnotationViewPreprocessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "annotations/preprocessing/VertexWriters.h"
#include "kxSvg/kxSvgVisitor.h"
#include "kxSystem/kxLogObject.h"
#include "wm4/Wm4ConvexHull2.h"

namespace kx {
namespace annotation {

// Orders keys by length first and by the first differing value second, so {5} sorts before {1, 2},
// and {1, 2} before {1, 3}. Strokes with equal keys end up in one batch. The empty key belongs to
// strokes without a dash array.
bool DashKey::operator<(const DashKey& other) const {
    if (values.size() != other.values.size()) {
        return values.size() < other.values.size();
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i]) || std::isnan(other.values[i])) {
            return false;
        }
        if (values[i] < other.values[i]) return true;
        if (other.values[i] < values[i]) return false;
    }
    return false;
}

// Turns the stored byte pointer into a vertex number by dividing its distance from the buffer
// start by the vertex size: 240 bytes in, at 24 bytes per vertex, is vertex 10. The pointers are
// raw, so the range holds good just as long as the buffer keeps its data in place. A range without
// a buffer gives 0.
int VertexRange::firstVertex() const {
    return buffer ? int((first - buffer->GetData()) / buffer->GetAttributes().GetVertexSize()) : 0;
}

// One past the last vertex, because ranges are closed with the writer's position after its last
// write. An empty range therefore has firstVertex() equal to endVertex().
int VertexRange::endVertex() const {
    return buffer ? int((end - buffer->GetData()) / buffer->GetAttributes().GetVertexSize()) : 0;
}

namespace {

// Totals that reach this value are refused, since the writers are given int sizes: 2147483647 is
// the largest count that survives the cast. The sums are kept in int64_t so that they can pass the
// limit and be caught rather than wrap.
constexpr int64_t kMaxBufferCount = int64_t(1) << 31;
// Half width of the depth interval in which annotations may share a z group; see assignZGroups.
constexpr float kZGroupWindow = 0.01f;

// Flips the shape and leader trees of a view in y for the guard's life: F = diag(1, −1, 1) on the
// left of each root's transform. A tree shared by several annotations is flipped once.
class YFlipGuard {
public:
    // Collects the roots first and flips them in one go, so the set of seen roots is needed just
    // here. The trees are changed in place although the view is const, so nothing else may read or
    // process them while the guard lives.
    explicit YFlipGuard(const kxCadAnnotationView* view) {
        if (view == nullptr) return;
        std::set<svg::ItemInterface*> seen;
        for (const kxPointer<kxCadAnnotation>& annotation : view->getAnnotations()) {
            if (!annotation) continue;
            add(annotation->getContent().get(), seen);
            for (const kxCadAnnotation::Leader& leader : annotation->getLeaders())
                add(leader.drawing.get(), seen);
        }
        flip();
    }
    // Flipping again restores the transforms, because F * F is the identity: F * (F * M) = M. This
    // depends on nobody replacing a root's transform in the meantime.
    ~YFlipGuard() { flip(); }
    YFlipGuard(const YFlipGuard&) = delete;
    YFlipGuard& operator=(const YFlipGuard&) = delete;

private:
    void add(svg::ItemInterface* item, std::set<svg::ItemInterface*>& seen) {
        // A root reached twice must be listed once, as a second flip would cancel the first and
        // leave the shared tree unmirrored.
        if (item != nullptr && seen.insert(item).second) mItems.push_back(item);
    }
    void flip() {
        // F goes on the left, so it acts after the item's own transform: a point that M moves to
        // (3, 4) ends at (3, -4). A root without a transform receives F itself.
        const svg::Matrix3f f(1, 0, 0, 0, -1, 0);
        for (svg::ItemInterface* item : mItems) {
            item->setTransform(item->hasTransform() ? f * item->getTransform() : f);
        }
    }
    std::vector<svg::ItemInterface*> mItems;
};

// The ids of a view, or null when missing or of another length than the view's annotations.
const std::vector<uint32_t>* viewIds(const CadAnnotationRendererInterface& renderer,
                                     const PreprocessedViewData& data) {
    const std::vector<uint32_t>* ids = renderer.getAnnotationIdsOfView(data.viewIndex);
    // Callers use one index for both the ids and the annotations, so the lengths have to agree;
    // otherwise an annotation would get another one's id or the read would run past the end.
    if (ids == nullptr || data.view == nullptr || ids->size() != data.view->getAnnotations().size()) {
        return nullptr;
    }
    return ids;
}

void logSegmentationErrors(const char* verb, const kxCadAnnotation& annotation,
                           const kxCadAnnotationView& view) {
    KX_LOG_WARNING(nullptr) << verb << " while processing the annotation \"" << annotation.GetName()
                            << "\" in view \"" << view.GetName()
                            << "\". The annotation may not be rendered correctly.";
}

// Segments a tree (a single item is segmented as the only child of a group).
svg::SegmenterVisitor segment(const svg::ItemInterfacePointer& root) {
    if (root->isNode()) {
        return svg::SegmenterVisitor(static_cast<const svg::Node&>(*root));
    }
    // The constructor used here takes a node, which a lone item is not, so a temporary group
    // supplies one.
    svg::Group holder;
    holder.addChild(root);
    return svg::SegmenterVisitor(holder);
}

DashKey dashKeyOf(const svg::RenderingProperties& properties) {
    // An absent dash array leaves the key empty, which is how undashed strokes find their common
    // batch.
    DashKey key;
    if (properties.dashArray) {
        for (const svg::RenderingProperties::DashEntry& entry : *properties.dashArray)
            key.values.push_back(entry.length);
    }
    return key;
}

void strokeBytes(const svg::RenderingProperties& properties, uint8_t bytes[3]) {
    // Opaque black is the starting value, and it stays in force for whatever the parser does not
    // set.
    float r = 0, g = 0, b = 0, a = 1;
    properties.parseStrokeColor(r, g, b, a);
    PremultipliedColorBytes(r, g, b, a, bytes);
}

void fillBytes(const svg::RenderingProperties& properties, uint8_t bytes[3]) {
    float r = 0, g = 0, b = 0, a = 1;
    properties.parseFillColor(r, g, b, a);
    PremultipliedColorBytes(r, g, b, a, bytes);
}

// Drops geometry that the style does not paint, so it is neither counted nor written. Counting and
// writing both look at the vertex lists alone, so this has to happen before the first count. A
// border outline must be copied out before it, as its stroke may be unpainted.
void stripPrimitive(svg::SegmentedPrimitive& primitive) {
    if (!primitive.renderingProperties.hasStroke()) {
        primitive.strokeVertices.clear();
        primitive.strokeIndices.clear();
    }
    if (!primitive.renderingProperties.hasFill()) {
        primitive.fillVertices.clear();
        primitive.fillIndices.clear();
    }
}

// State of one dash pattern's batch across both passes of preprocessShapes. The counting pass
// fills the two totals, the writer is then created with exactly those sizes, and baseVertex
// advances during the writing pass to shift each primitive's local indices to its place in the
// shared buffer.
struct StrokeBatchBuilder {
    uint32_t baseVertex = 0;
    int64_t vertexCount = 0;
    int64_t indexCount = 0;
    std::unique_ptr<ShapeVertexWriter> writer;
    kxPointer<kxVertexBuffer> vertices;
    kxPointer<kxIndexBuffer> indices;
};

}  // namespace

// The use counts start with one entry of 1, so group 0 counts as taken from the outset and the
// search for a free group in assignZGroups begins handing out numbers at 1.
CadAnnotationViewPreprocessor::CadAnnotationViewPreprocessor(const CadAnnotationRendererInterface& owner,
                                                             const AnnotationRendererCallbacks& hostCallbacks)
    : renderer(owner), callbacks(hostCallbacks), textLayoutEngine(2, 1.0f), zGroupUseCounts(1, 1u) {}

// Runs the sections in a fixed order and stops at the first failure. On failure the temporaries
// are freed, but records, buffers, z group counts and raster uses gathered so far stay in place,
// so they are still held until releaseViewResources is called for the same data.
bool CadAnnotationViewPreprocessor::preprocessView(PreprocessedViewData& data) {
    // The guard covers the whole run, including the early return, so the trees get their
    // transforms back on either exit.
    YFlipGuard guard(data.view);
    using Section = bool (CadAnnotationViewPreprocessor::*)(PreprocessedViewData&);
    // Shapes must come first: that section creates the records and z groups which the others look
    // up or write into their vertices. Texts and rasters must both precede the frames, which use
    // the corners they collect.
    const std::pair<Section, const char*> sections[] = {
        {&CadAnnotationViewPreprocessor::preprocessShapes, "shape"},
        {&CadAnnotationViewPreprocessor::preprocessStaticLeaders, "leaders"},
        {&CadAnnotationViewPreprocessor::preprocessDynamicLeaders, "dynamic leaders"},
        {&CadAnnotationViewPreprocessor::preprocessAnnotationTexts, "texts"},
        {&CadAnnotationViewPreprocessor::preprocessRasters, "rasters"},
    };
    for (const auto& section : sections) {
        if (!(this->*section.first)(data)) {
            KX_LOG_WARNING(nullptr) << "Failed to preprocess an annotation (in view: \""
                                    << (data.view != nullptr ? data.view->GetName() : std::string()) << "\", "
                                    << section.second << "). The annotation will not display correctly.";
            releaseTemporaries(data);
            return false;
        }
    }
    // The frames consume the outlines and corners, and the bounds read the frame fill vertices, so
    // these two steps and the release cannot change places.
    preprocessFrames(data);
    computeBoundingVolumes(data);
    releaseTemporaries(data);
    return true;
}

// Builds a filled background and a closed border line for each annotation. Outlines named as
// borders in the drawing win; without them, the outlines are the points of each shape primitive
// plus the corners of texts and rasters. Each outline is reduced to its convex hull, the hulls are
// triangulated into one fill, and their edges become the border. A record without usable fill
// points gets no frame, and that is not treated as a failure.
bool CadAnnotationViewPreprocessor::preprocessFrames(PreprocessedViewData& data) {
    for (auto& entry : data.annotations) {
        PreprocessedAnnotationData& record = entry.second;
        const kxCadAnnotation& annotation = *entry.first;
        std::vector<std::vector<Wm4::Vector2<float>>>& outlines = record.borderOutlines;
        // With explicit borders present this block is skipped, so shapes, texts and rasters that
        // stick out beyond the border do not enlarge the frame.
        if (outlines.empty()) {
            outlines.reserve(record.shapePrimitives.size() + 2);
            for (const svg::SegmentedPrimitivePointer& primitive : record.shapePrimitives) {
                // A primitive without vertices would add an outline with nothing to take a hull
                // of.
                if (primitive->fillVertices.empty() && primitive->strokeVertices.empty()) continue;
                std::vector<Wm4::Vector2<float>> outline;
                outline.reserve(primitive->fillVertices.size() + primitive->strokeVertices.size());
                for (const svg::Point2f& p : primitive->fillVertices) outline.emplace_back(p.x, p.y);
                for (const svg::Point2f& p : primitive->strokeVertices) outline.emplace_back(p.x, p.y);
                outlines.push_back(std::move(outline));
            }
            record.shapePrimitives.clear();
            // The corners can be moved out because nothing reads them after this point;
            // releaseTemporaries merely frees what is left.
            if (!record.textCorners.empty()) outlines.push_back(std::move(record.textCorners));
            if (!record.rasterCorners.empty()) outlines.push_back(std::move(record.rasterCorners));
        }
        if (outlines.empty()) continue;

        std::vector<svg::Point2f> fillPoints;
        std::vector<uint32_t> fillIndices;
        // Holds, for each outline, indices into that same outline in drawing order. The two lists
        // run in parallel and are read together again when the border is written.
        std::vector<std::vector<uint32_t>> borders(outlines.size());
        int64_t borderCount = 0;
        for (size_t o = 0; o < outlines.size(); ++o) {
            std::vector<Wm4::Vector2<float>>& outline = outlines[o];
            const int n = int(std::min<size_t>(outline.size(), size_t(std::numeric_limits<int>::max())));
            std::vector<uint32_t>& border = borders[o];
            if (n > 0) {
                // The hull works directly on the outline's memory without owning it, so the
                // outline must stay alive and unmoved while the hull is in use. Points closer to a
                // line than the tolerance allows count as collinear, which lowers the dimension.
                Wm4::ConvexHull2<float> hull(n, outline.data(), 0.001f, false, Wm4::Query::Type(3));
                // Dimension 1 means the points lie on one line and enclose no area, so they
                // contribute border points but no fill. Points 0, 1, 2 give the list 0, 1, 1, 2. A
                // single repeated point has dimension 0 and gives nothing.
                if (hull.GetDimension() == 1) {
                    for (int k = 0; k + 1 < n; ++k) {
                        border.push_back(uint32_t(k));
                        border.push_back(uint32_t(k + 1));
                    }
                } else if (hull.GetDimension() == 2 && hull.GetSimplexQuantity() >= 2 &&
                           hull.GetIndices() != nullptr) {
                    const int k = hull.GetSimplexQuantity();
                    std::vector<uint32_t> edges;
                    // For a polygon the hull indices are its corners in order. The border keeps
                    // them as they are, while the triangulation wants edges as pairs, closed by
                    // the modulo: corners 4, 7, 2 give the edges 4-7, 7-2 and 2-4.
                    for (int i = 0; i < k; ++i) {
                        border.push_back(uint32_t(hull.GetIndices()[i]));
                        edges.push_back(uint32_t(hull.GetIndices()[i]));
                        edges.push_back(uint32_t(hull.GetIndices()[(i + 1) % k]));
                    }
                    std::vector<svg::Point2f> points;
                    points.reserve(outline.size());
                    for (const Wm4::Vector2<float>& p : outline) points.push_back({p[0], p[1]});
                    // A failed triangulation is logged and the loop goes on, so the remaining
                    // outlines can still supply a background.
                    if (!TriangulatePoly(points, edges, fillPoints, fillIndices, 0, true)) {
                        KX_LOG_WARNING(nullptr) << "Error while triangulating background fill. Drawing the "
                                                   "background of the annotation "
                                                << annotation.GetName() << " may fail.";
                    }
                }
            }
            borderCount += int64_t(border.size());
        }
        const size_t limit = size_t(std::numeric_limits<int32_t>::max());
        // The border is tied to the fill: if no outline encloses an area, the annotation gets
        // neither. The border's index count is twice its point count, hence the factor 2 in the
        // range check.
        if (fillPoints.empty() || fillIndices.empty() || fillPoints.size() > limit ||
            fillIndices.size() > limit || 2 * borderCount > int64_t(limit)) {
            continue;
        }
        const Rotation rotation(annotation.getAngle());
        // The id travels in the vertices as a float, which represents whole numbers exactly up to
        // 16777216.
        const float fog = float(record.annotationId);
        ShapeVertexWriter fill(record.frameFillVertices, int(fillPoints.size()), &record.frameFillIndices,
                               int(fillIndices.size()));
        fill.appendIndices(fillIndices, 0);
        fill.writePoints(fillPoints, rotation, annotation.getAnchor(), annotation.getColor(), record.zGroup,
                         annotation.getScale(), fog);
        ShapeVertexWriter border(record.frameBorderVertices, int(borderCount), &record.frameBorderIndices,
                                 int(2 * borderCount));
        // Position of the current outline's first vertex within the border buffer; the line
        // indices below count from 0 for each outline and are shifted by it.
        uint32_t base = 0;
        for (size_t o = 0; o < outlines.size(); ++o) {
            const std::vector<uint32_t>& list = borders[o];
            std::vector<uint32_t> lines;
            for (size_t j = 0; j < list.size(); ++j) {
                const Wm4::Vector2<float>& p = outlines[o][list[j]];
                border.writeVertex(svg::Point2f{p[0], p[1]}, rotation, annotation.getAnchor(),
                                   annotation.getColor(), record.zGroup, annotation.getScale(), fog);
                border.advance();
                lines.push_back(uint32_t(j));
                lines.push_back(uint32_t(j + 1));
            }
            // Replacing the last index closes the loop. Three points first give 0, 1, 1, 2, 2, 3,
            // and the final 3, which names no vertex of this outline, becomes 0.
            if (!lines.empty()) lines.back() = 0;
            border.appendIndices(lines, base);
            base += uint32_t(list.size());
        }
    }
    return true;
}

// Segments the content of each annotation, then writes strokes into one buffer pair per dash
// pattern and fills into one common pair. It also creates the records for the view, so an
// annotation without content still gets one for its leaders. Segmentation errors are logged and
// whatever was segmented is used; missing ids or an excessive vertex or index count fail the view.
bool CadAnnotationViewPreprocessor::preprocessShapes(PreprocessedViewData& data) {
    const std::vector<uint32_t>* ids = viewIds(renderer, data);
    if (ids == nullptr) {
        return false;
    }
    const auto& annotations = data.view->getAnnotations();
    for (size_t i = 0; i < annotations.size(); ++i) {
        const kxCadAnnotation* annotation = annotations[i].get();
        if (annotation == nullptr) continue;
        // An annotation that is already in the map keeps its existing record, since emplace does
        // not overwrite.
        PreprocessedAnnotationData& record =
            data.annotations.emplace(annotation, PreprocessedAnnotationData((*ids)[i])).first->second;
        if (!annotation->getContent()) continue;
        svg::SegmenterVisitor segmenter = segment(annotation->getContent());
        if (segmenter.hasError()) {
            logSegmentationErrors("Errors occurred", *annotation, *data.view);
        }
        record.borderOutlines.reserve(64);
        auto& primitives = segmenter.getSegmentedPrimitives();
        // Each turn removes the front primitive, either by dropping it or by moving its list node
        // to the record, so the loop ends with the segmenter's list empty and without copying
        // geometry.
        while (!primitives.empty()) {
            svg::SegmentedPrimitive& primitive = *primitives.front();
            // The outline is copied before stripping, so a border drawn without a visible stroke
            // still defines the frame. If its stroke is visible, the primitive is also kept and
            // drawn as an ordinary shape.
            if (primitive.id == "border") {
                std::vector<Wm4::Vector2<float>> outline;
                outline.reserve(primitive.strokeVertices.size());
                for (const svg::Point2f& p : primitive.strokeVertices) outline.emplace_back(p.x, p.y);
                record.borderOutlines.push_back(std::move(outline));
            }
            stripPrimitive(primitive);
            if (primitive.strokeVertices.empty() && primitive.fillVertices.empty()) {
                primitives.pop_front();
            } else {
                record.shapePrimitives.splice(record.shapePrimitives.end(), primitives, primitives.begin());
            }
        }
    }
    // Must run before the writing pass, because the group number is stored in each vertex.
    assignZGroups(data);

    // Counting.
    std::map<DashKey, StrokeBatchBuilder> batches;
    int64_t fillVertices = 0, fillIndices = 0;
    for (const auto& entry : data.annotations) {
        for (const svg::SegmentedPrimitivePointer& primitive : entry.second.shapePrimitives) {
            if (!primitive->strokeVertices.empty()) {
                StrokeBatchBuilder& batch = batches[dashKeyOf(primitive->renderingProperties)];
                batch.vertexCount += int64_t(primitive->strokeVertices.size());
                batch.indexCount += int64_t(primitive->strokeIndices.size());
                if (batch.vertexCount >= kMaxBufferCount || batch.indexCount >= kMaxBufferCount) return false;
            }
            fillVertices += int64_t(primitive->fillVertices.size());
            fillIndices += int64_t(primitive->fillIndices.size());
            if (fillVertices >= kMaxBufferCount || fillIndices >= kMaxBufferCount) return false;
        }
    }
    // Nothing to draw is a success and leaves the shape buffers unset.
    if (fillVertices == 0 && batches.empty()) {
        return true;
    }
    for (auto& batch : batches) {
        batch.second.writer.reset(new ShapeVertexWriter(batch.second.vertices, int(batch.second.vertexCount),
                                                        &batch.second.indices, int(batch.second.indexCount)));
    }
    std::unique_ptr<ShapeVertexWriter> content;
    if (fillVertices > 0) {
        content.reset(new ShapeVertexWriter(data.contentVertices, int(fillVertices), &data.contentIndices,
                                            int(fillIndices)));
    }

    // Writing.
    uint32_t fillBase = 0;
    // Walks the records in the same order and under the same conditions as the counting pass, so
    // that the writers receive exactly the number of vertices and indices they were sized for. A
    // condition changed in one pass must be changed in the other.
    for (auto& entry : data.annotations) {
        PreprocessedAnnotationData& record = entry.second;
        if (record.shapePrimitives.empty()) continue;
        const kxCadAnnotation& annotation = *entry.first;
        std::map<DashKey, const unsigned char*> starts;
        // The positions of all batches are noted before any primitive of this annotation is
        // written. What is added up to the end of the loop is then this annotation's contiguous
        // part of each buffer.
        for (auto& batch : batches) starts[batch.first] = batch.second.writer->currentPosition();
        const unsigned char* contentStart = content ? content->currentPosition() : nullptr;
        const Rotation rotation(annotation.getAngle());
        const float fog = float(record.annotationId);
        uint8_t bytes[3];
        for (const svg::SegmentedPrimitivePointer& primitive : record.shapePrimitives) {
            if (!primitive->strokeVertices.empty()) {
                strokeBytes(primitive->renderingProperties, bytes);
                StrokeBatchBuilder& batch = batches.at(dashKeyOf(primitive->renderingProperties));
                // The indices of a primitive count from 0, so they are shifted by the vertices
                // already in the batch: after primitives of 4 and 6 vertices, index 2 of the next
                // one becomes 12. The base may advance only after it was used here.
                batch.writer->appendIndices(primitive->strokeIndices, batch.baseVertex);
                batch.writer->writePoints(primitive->strokeVertices, rotation, annotation.getAnchor(), bytes,
                                          record.zGroup, annotation.getScale(), fog);
                batch.baseVertex += uint32_t(primitive->strokeVertices.size());
            }
            if (content && !primitive->fillVertices.empty()) {
                fillBytes(primitive->renderingProperties, bytes);
                content->appendIndices(primitive->fillIndices, fillBase);
                content->writePoints(primitive->fillVertices, rotation, annotation.getAnchor(), bytes,
                                     record.zGroup, annotation.getScale(), fog);
                fillBase += uint32_t(primitive->fillVertices.size());
            }
        }
        // An annotation with shapes gets a range for each dash pattern of the view, including
        // patterns it does not use; those ranges are empty.
        for (auto& batch : batches) {
            record.contentStrokeRanges.emplace(batch.first,
                                               VertexRange(batch.second.vertices, starts[batch.first],
                                                           batch.second.writer->currentPosition()));
        }
        if (content) {
            record.contentRange.reset(
                new VertexRange(data.contentVertices, contentStart, content->currentPosition()));
        }
    }
    for (auto& batch : batches) {
        data.contentStrokes[batch.first] = StrokeBatch{batch.second.vertices, batch.second.indices};
    }
    return true;
}

// Gives annotations at nearly the same anchor depth a common z group. A group is registered under
// the depth of the annotation that opened it, and joining does not move it: with a window of 0.01,
// depths 1.000 and 1.008 share a group, while 1.016 opens its own. Use counts span the views
// handled by this object, but the depths searched belong to the given view alone.
void CadAnnotationViewPreprocessor::assignZGroups(PreprocessedViewData& data) {
    for (auto& entry : data.annotations) {
        const float depth = entry.first->getAnchor()[2];
        // An annotation with this flag neither joins a group nor lets others join its own; its
        // depth entry is marked so that the search passes over it.
        const bool isolated = (entry.first->getFlags() & 0x80) != 0;
        PreprocessedAnnotationData& record = entry.second;
        if (!isolated) {
            auto low = data.zGroupDepths.lower_bound(depth - kZGroupWindow);
            auto high = data.zGroupDepths.upper_bound(depth + kZGroupWindow);
            bool joined = false;
            // Looks for the lowest entry in the window that is open to sharing and decides on that
            // one, which is why the loop breaks whether or not it joined.
            for (auto at = low; at != high; ++at) {
                if (at->second.isolated) continue;
                if (at->second.zGroup != 0) {
                    record.zGroup = at->second.zGroup;
                    ++zGroupUseCounts[record.zGroup];
                    joined = true;
                }
                break;
            }
            if (joined) continue;
        }
        // Takes the lowest number without users, so groups freed by released views are used again:
        // counts 1, 2, 0, 1 give group 2. If none is free, the list grows by one.
        uint32_t group = 0;
        while (group < zGroupUseCounts.size() && zGroupUseCounts[group] != 0) ++group;
        if (group == zGroupUseCounts.size()) zGroupUseCounts.push_back(0);
        data.zGroupDepths.emplace(depth, ZGroupDepth{group, isolated});
        record.zGroup = group;
        ++zGroupUseCounts[group];
    }
}

// Collects the leaders of the whole view in a first pass and writes them in a second, since the
// buffers are shared and need their size beforehand. Lines and fills go to separate buffers, and
// either stays unset when it would have no vertices. Must follow preprocessShapes, whose records
// supply the z group and id.
bool CadAnnotationViewPreprocessor::preprocessStaticLeaders(PreprocessedViewData& data) {
    const std::vector<uint32_t>* ids = viewIds(renderer, data);
    if (ids == nullptr) {
        return false;
    }
    const auto& annotations = data.view->getAnnotations();
    if (annotations.empty()) {
        return true;
    }
    struct LeaderPrimitives {
        Wm4::Vector3<float> origin;
        std::list<svg::SegmentedPrimitivePointer> primitives;
    };
    struct AnnotationLeaderGeometry {
        const kxCadAnnotation* annotation = nullptr;
        std::vector<LeaderPrimitives> leaders;
        std::vector<Wm4::Vector3<float>> points;
        std::vector<uint32_t> indices;
    };
    std::vector<AnnotationLeaderGeometry> geometries(annotations.size());
    int64_t lineVertices = 0, lineIndices = 0, fillVertices = 0, fillIndices = 0;
    for (size_t i = 0; i < annotations.size(); ++i) {
        AnnotationLeaderGeometry& geometry = geometries[i];
        geometry.annotation = annotations[i].get();
        if (geometry.annotation == nullptr) continue;
        const kxCadAnnotation& annotation = *geometry.annotation;
        for (const kxCadAnnotation::Leader& leader : annotation.getLeaders()) {
            if (!leader.drawing) continue;  // nothing drawn at this origin
            svg::SegmenterVisitor segmenter = segment(leader.drawing);
            if (segmenter.hasError()) {
                logSegmentationErrors("Errors occured", annotation, *data.view);
            }
            if (segmenter.getSegmentedPrimitives().empty()) continue;
            // The drawing's 2D points are offsets from this 3D origin, so the origin is kept with
            // the primitives until they are written.
            geometry.leaders.push_back(LeaderPrimitives{leader.origin, {}});
            geometry.leaders.back().primitives.swap(segmenter.getSegmentedPrimitives());
            for (const svg::SegmentedPrimitivePointer& primitive : geometry.leaders.back().primitives) {
                stripPrimitive(*primitive);
                lineVertices += int64_t(primitive->strokeVertices.size());
                lineIndices += int64_t(primitive->strokeIndices.size());
                fillVertices += int64_t(primitive->fillVertices.size());
                fillIndices += int64_t(primitive->fillIndices.size());
            }
        }
        for (const kxCadAnnotation::LineSegment& segmentLine : annotation.getLineSegments()) {
            geometry.points.push_back(segmentLine.start);
            geometry.points.push_back(segmentLine.end);
            // The two points just added are the last ones, so a second segment, with 4 points
            // stored, uses indices 2 and 3.
            const uint32_t n = uint32_t(geometry.points.size());
            geometry.indices.push_back(n - 2);
            geometry.indices.push_back(n - 1);
        }
        for (const kxCadAnnotation::Arc& arc : annotation.getArcs()) {
            if (geometry.points.size() > size_t(std::numeric_limits<uint32_t>::max())) {
                KX_LOG_CRITICAL(nullptr) << "Total annotation leader count for " << data.view->GetName()
                                         << " exceeds numeric limits";
                return false;
            }
            // An arc that passes the zero angle has an end smaller than its start, and one full
            // turn makes the sweep positive: from 6.0 to 1.0 gives -5.0, which becomes about
            // 1.283.
            float sweep = arc.endAngle - arc.startAngle;
            if (sweep < 0) sweep += 6.2831855f;
            std::vector<svg::Point2f> arcPoints;
            std::vector<uint32_t> arcIndices;
            svg::SegmentationUtils::SegmentEllipticalArc(svg::Point2f{0, 0}, arc.radius, arc.radius, 0,
                                                         arc.startAngle, sweep, arcPoints, arcIndices, true,
                                                         16, 1.0f);
            // The arc was built around the origin with indices from 0. Its points are moved to the
            // centre, all at the centre's z, and its indices are shifted behind the points this
            // annotation already has.
            const uint32_t base = uint32_t(geometry.points.size());
            for (const svg::Point2f& p : arcPoints) {
                geometry.points.emplace_back(arc.center[0] + p.x, arc.center[1] + p.y, arc.center[2]);
            }
            for (uint32_t index : arcIndices) geometry.indices.push_back(index + base);
        }
        lineVertices += int64_t(geometry.points.size());
        lineIndices += int64_t(geometry.indices.size());
    }
    if (lineVertices == 0 && fillVertices == 0) {
        return true;
    }
    const int64_t limit = std::numeric_limits<int32_t>::max();
    if (lineVertices > limit || lineIndices > limit || fillVertices > limit || fillIndices > limit) {
        return false;
    }
    std::unique_ptr<StaticLeaderWriter> lines, fills;
    if (lineVertices > 0) {
        lines.reset(new StaticLeaderWriter(data.staticLeaderVertices, int(lineVertices),
                                           data.staticLeaderIndices, int(lineIndices)));
    }
    if (fillVertices > 0) {
        fills.reset(new StaticLeaderWriter(data.staticLeaderFillVertices, int(fillVertices),
                                           data.staticLeaderFillIndices, int(fillIndices)));
    }
    uint32_t lineBase = 0, fillBase = 0;
    // Each annotation's drawn leaders come first and its plain segments and arcs after them, so
    // together they form one contiguous range in the line buffer.
    for (const AnnotationLeaderGeometry& geometry : geometries) {
        if (geometry.annotation == nullptr) continue;
        auto found = data.annotations.find(geometry.annotation);
        if (found == data.annotations.end()) continue;
        PreprocessedAnnotationData& record = found->second;
        const unsigned char* lineStart = lines ? lines->currentPosition() : nullptr;
        const unsigned char* fillStart = fills ? fills->currentPosition() : nullptr;
        const float fog = float(record.annotationId);
        uint8_t bytes[3];
        for (const LeaderPrimitives& leader : geometry.leaders) {
            for (const svg::SegmentedPrimitivePointer& primitive : leader.primitives) {
                if (lines && !primitive->strokeVertices.empty()) {
                    strokeBytes(primitive->renderingProperties, bytes);
                    lines->appendIndices(primitive->strokeIndices, lineBase);
                    lines->writeOffsetPoints(primitive->strokeVertices, leader.origin, bytes, record.zGroup,
                                             fog);
                    lineBase += uint32_t(primitive->strokeVertices.size());
                }
                if (fills && !primitive->fillVertices.empty()) {
                    fillBytes(primitive->renderingProperties, bytes);
                    fills->appendIndices(primitive->fillIndices, fillBase);
                    fills->writeOffsetPoints(primitive->fillVertices, leader.origin, bytes, record.zGroup,
                                             fog);
                    fillBase += uint32_t(primitive->fillVertices.size());
                }
            }
        }
        if (lines) {
            // The collected indices count from the annotation's first own point, and lineBase has
            // by now moved past the drawn leaders, so it is the right shift. These points are
            // written as they are, with the annotation's colour and without its anchor, angle or
            // scale.
            lines->appendIndices(geometry.indices, lineBase);
            lines->writePoints(geometry.points, geometry.annotation->getColor(), record.zGroup, fog);
            record.staticLeaderRange.reset(
                new VertexRange(data.staticLeaderVertices, lineStart, lines->currentPosition()));
            lineBase += uint32_t(geometry.points.size());
        }
        if (fills) {
            record.staticLeaderFillRange.reset(
                new VertexRange(data.staticLeaderFillVertices, fillStart, fills->currentPosition()));
        }
    }
    return true;
}

// Writes the dynamic points of all annotations into one buffer without indices, each with its
// point, the annotation's anchor and a 2D offset already turned and scaled. A view without such
// points succeeds and leaves the buffer unset.
bool CadAnnotationViewPreprocessor::preprocessDynamicLeaders(PreprocessedViewData& data) {
    const std::vector<uint32_t>* ids = viewIds(renderer, data);
    if (ids == nullptr) {
        return false;
    }
    const auto& annotations = data.view->getAnnotations();
    if (annotations.empty()) {
        return true;
    }
    int64_t total = 0;
    for (const kxPointer<kxCadAnnotation>& annotation : annotations) {
        if (annotation) total += int64_t(annotation->getDynamicPoints().size());
    }
    if (total > std::numeric_limits<int32_t>::max()) {
        KX_LOG_CRITICAL(nullptr) << "Total annotation leader count for " << data.view->GetName()
                                 << " exceeds numeric limits";
        return false;
    }
    if (total == 0) {
        return true;
    }
    DynamicLeaderWriter writer(data.dynamicLeaderVertices, int(total));
    for (const kxPointer<kxCadAnnotation>& annotation : annotations) {
        if (!annotation) continue;
        auto found = data.annotations.find(annotation.get());
        if (found == data.annotations.end()) continue;
        PreprocessedAnnotationData& record = found->second;
        const Rotation rotation(annotation->getAngle());
        const float scale = annotation->getScale();
        const unsigned char* start = writer.currentPosition();
        for (const kxCadAnnotation::DynamicPoint& point : annotation->getDynamicPoints()) {
            const float ox = point.offset[0], oy = point.offset[1];
            // These offsets are not part of the trees that the guard flips, so the mirroring in y
            // is built into the formula: with c = 1, s = 0 and scale 2, the offset (3, 4) becomes
            // (6, -8).
            const Wm4::Vector2<float> offset(scale * (rotation.c * ox + rotation.s * oy),
                                             scale * (rotation.s * ox - rotation.c * oy));
            writer.writeVertex(point.point, offset, annotation->getAnchor(), annotation->getColor(),
                               record.zGroup, float(record.annotationId));
            writer.advance();
        }
        record.dynamicLeaderRange.reset(
            new VertexRange(data.dynamicLeaderVertices, start, writer.currentPosition()));
    }
    return true;
}

namespace {

// Result of laying out one text item; computed once per item and then read while the quads are
// written.
struct TextLayout {
    text::LineInfo lineInfo;
    std::vector<text::GlyphData> glyphs;
};

// The four corners of a glyph box: (0, l1), (w, l1), (w, l1 + h), (0, l1 + h) moved by the glyph
// position, mirrored in y, moved by the item position and mapped by the accumulated transform.
void quadCorners(float w, float h, float px, float py, const svg::Point2f& q, float l1,
                 const svg::Matrix3f& m, svg::Point2f corners[4]) {
    // The corner order matters to the callers: 0 and 3 are the left edge, 1 and 2 the right one.
    // For w = 10, h = 4, l1 = 1 and no offsets, corner 2 is (10, 5) and is mirrored to (10, -5)
    // before the transform.
    const float box[4][2] = {{0, l1}, {w, l1}, {w, l1 + h}, {0, l1 + h}};
    for (int k = 0; k < 4; ++k) {
        const float x = box[k][0] + px + q.x;
        const float y = -(box[k][1] + py) + q.y;
        m.apply(x, y, corners[k].x, corners[k].y);
    }
}

}  // namespace

// Works in three steps: lay out the distinct text items, pack the distinct glyphs into one atlas
// image, then walk the trees again to write a quad per glyph with the transform and colour valid
// at that item. Text corners are recorded for the frames. Single glyphs that cannot be packed are
// logged and tolerated, whereas a missing or empty atlas image fails the view.
bool CadAnnotationViewPreprocessor::preprocessAnnotationTexts(PreprocessedViewData& data) {
    const std::vector<uint32_t>* ids = viewIds(renderer, data);
    if (ids == nullptr) {
        return false;
    }
    const std::string viewName = data.view->GetName();
    std::map<const svg::Text*, TextLayout> layouts;
    // Layout: the texts of each tree in visiting order (no transform or properties needed here).
    std::vector<const svg::Text*> texts;
    // Held in a std::function because the lambda calls itself for the children, which it does
    // through the captured reference.
    std::function<void(const svg::ItemInterface&)> collect = [&](const svg::ItemInterface& item) {
        if (item.getKind() == svg::KindText) texts.push_back(static_cast<const svg::Text*>(&item));
        if (item.isNode()) {
            for (const svg::ItemInterfacePointer& child : static_cast<const svg::Node&>(item).getChildren())
                collect(*child);
        }
    };
    std::vector<text::LineInfo> lines;
    for (auto& entry : data.annotations) {
        const svg::ItemInterfacePointer& root = entry.first->getContent();
        if (!root) continue;
        texts.clear();
        collect(*root);
        for (const svg::Text* textItem : texts) {
            // A given font size is multiplied by 0.75, so 16 becomes 12; an item without one gets
            // 7.5, the same as a size of 10 would give.
            const text::TextProperties properties(
                textItem->fontFamily ? *textItem->fontFamily : std::string("Arial"),
                textItem->fontSize ? 0.75f * *textItem->fontSize : 7.5f);
            text::TextArea area;
            area.lines.push_back({text::TextSegment(textItem->spacePreserve && *textItem->spacePreserve
                                                        ? svg::ApplySvgXMLSpacePreserve(textItem->text)
                                                        : svg::ApplySvgXMLSpaceDefault(textItem->text),
                                                    0, properties)});
            TextLayout& layout = layouts[textItem];
            layout.glyphs.clear();  // a tree met twice lays its texts out once
            layout.glyphs.reserve(area.lines.front().front().text.size());
            Wm4::Vector2<float> size;
            textLayoutEngine.convertTextArea(area, layout.glyphs, nullptr, lines, size);
            // An item that yields no line loses its entry, and the writing walk then skips it
            // because it finds no layout. The reference to the entry is dead after the erase and
            // must not be used.
            if (lines.empty()) {
                layouts.erase(textItem);
            } else {
                layout.lineInfo = lines.front();
            }
        }
        entry.second.textCorners.reserve(4 * texts.size());
    }
    svg::ConstVisitor walker;
    // One visitor serves all annotations, so these bottom entries of its stacks, the identity and
    // default properties, are the common starting point of the walks.
    walker.transformStack.push_back(svg::Matrix3f::IDENTITY);
    walker.renderingPropertiesStack.emplace_back();

    std::map<const text::Font::Glyph*, Wm4::Vector2<unsigned short>> atlas;
    int64_t glyphTotal = 0, lineTotal = 0;
    for (const auto& layout : layouts) {
        // Emplace keeps one entry per distinct glyph, however often it occurs, while the totals
        // below count each occurrence because each needs its own quad.
        for (const text::GlyphData& glyph : layout.second.glyphs)
            atlas.emplace(glyph.glyph, Wm4::Vector2<unsigned short>(0, 0));
        glyphTotal += int64_t(layout.second.glyphs.size());
        lineTotal += layout.first->decoration != 0 ? 1 : 0;
    }
    if (glyphTotal == 0) {
        return true;
    }
    // Each glyph takes four vertices, so the limit applies to four times the count.
    if (4 * glyphTotal > std::numeric_limits<int32_t>::max()) {
        KX_LOG_CRITICAL(nullptr) << "Glyph count of " << viewName << " exceeds numeric limits";
        return false;
    }
    unsigned failed = 0;
    text::PackGlyphs(atlas, 1024, 2048, data.glyphImage, 1, 1, failed);
    if (failed != 0) {
        KX_LOG_CRITICAL(nullptr)
            << failed << " glyphs of '" << viewName
            << "' were not added to the pack due to error, annotation will not be correctly "
               "displayed";
    }
    // Besides the missing texture, this stops a zero width or height from reaching the divisions
    // below.
    if (!data.glyphImage || data.glyphImage->GetWidth() == 0 || data.glyphImage->GetHeight() == 0) {
        KX_LOG_CRITICAL(nullptr) << "Empty glyphs texture for view \"" << viewName << "\"";
        return false;
    }
    TexturedVertexWriter glyphWriter(data.glyphVertices, int(4 * glyphTotal));
    std::unique_ptr<ShapeVertexWriter> lineWriter;
    if (lineTotal != 0) {
        lineWriter.reset(new ShapeVertexWriter(data.textLineVertices, int(2 * lineTotal)));
    }
    const float atlasWidth = float(data.glyphImage->GetWidth());
    const float atlasHeight = float(data.glyphImage->GetHeight());
    // Each glyph's texture origin and extent in the atlas.
    struct AtlasPlace {
        Wm4::Vector2<float> origin, extent;
    };
    std::unordered_map<const text::Font::Glyph*, AtlasPlace> places;
    places.reserve(atlas.size());
    // Converts pixel positions and sizes to fractions of the atlas: a glyph 32 pixels wide at x =
    // 256 in an atlas 1024 wide has origin 0.25 and extent 0.03125.
    for (const auto& [glyph, place] : atlas) {
        places.emplace(
            glyph,
            AtlasPlace{
                Wm4::Vector2<float>(float(place[0]) / atlasWidth, float(place[1]) / atlasHeight),
                Wm4::Vector2<float>(float(glyph->width) / atlasWidth, float(glyph->height) / atlasHeight)});
    }

    const auto& annotations = data.view->getAnnotations();
    for (size_t i = 0; i < annotations.size(); ++i) {
        const kxCadAnnotation* annotation = annotations[i].get();
        auto found = annotation != nullptr ? data.annotations.find(annotation) : data.annotations.end();
        if (found == data.annotations.end()) continue;
        PreprocessedAnnotationData& record = found->second;
        const unsigned char* start = glyphWriter.currentPosition();
        const Rotation rotation(annotation->getAngle());
        const float scale = annotation->getScale();
        const Wm4::Vector3<float>& anchor = annotation->getAnchor();
        const float fog = float((*ids)[i]);
        walker.callback = [&](const svg::ItemInterface& item, const svg::Matrix3f& matrix,
                              const svg::RenderingProperties& properties) {
            if (item.getKind() != svg::KindText) return true;
            const auto& textItem = static_cast<const svg::Text&>(item);
            auto layoutAt = layouts.find(&textItem);
            if (layoutAt == layouts.end()) return true;
            const TextLayout& layout = layoutAt->second;
            float r = 0, g = 0, b = 0, a = 1;
            properties.parseFillColor(r, g, b, a);
            uint8_t bytes[3];
            PremultipliedColorBytes(r, g, b, a, bytes);
            const float l0 = layout.lineInfo.xOffset, l1 = layout.lineInfo.verticalOffset,
                        l2 = layout.lineInfo.lineEnd;
            float fit = 1;
            // With fewer than two glyphs there is no spacing to stretch, so the requested length
            // is ignored.
            if (textItem.textLength && layout.glyphs.size() >= 2) {
                const float last = layout.glyphs.back().layoutX;
                fit = (*textItem.textLength - last) / (l2 - last - l0);
                // Written as a negated comparison so that NaN is caught along with infinity, both
                // of which a zero divisor can produce. The text then keeps its natural spacing.
                if (!(std::fabs(fit) <= std::numeric_limits<float>::max())) fit = 1;
            }
            const svg::Point2f q{textItem.x, textItem.y};
            float firstX = 0;
            svg::Point2f firstCorners[4], lastCorners[4];
            for (size_t k = 0; k < layout.glyphs.size(); ++k) {
                const text::GlyphData& glyph = layout.glyphs[k];
                auto place = places.find(glyph.glyph);
                if (place == places.end()) {
                    KX_LOG_CRITICAL(nullptr) << "Failed to find glyph in map for " << viewName;
                    return true;
                }
                float x = glyph.position[0] + l0;
                // The first glyph stays put and the others have their distance to it scaled, while
                // glyph sizes are unchanged: with the first at 10, a glyph at 30 and fit 1.5, the
                // glyph moves to 40.
                if (k == 0) {
                    firstX = x;
                } else {
                    x = firstX + (x - firstX) * fit;
                }
                svg::Point2f corners[4];
                quadCorners(glyph.boxSize[0], glyph.boxSize[1], x, glyph.position[1], q, l1, matrix, corners);
                glyphWriter.writeQuad(corners, place->second.origin, place->second.extent, rotation, anchor,
                                      bytes, record.zGroup, scale, fog);
                if (k == 0) std::copy(corners, corners + 4, firstCorners);
                std::copy(corners, corners + 4, lastCorners);
            }
            if (lineWriter && textItem.decoration != 0) {
                // The line starts at the text's own offset and its length is scaled by the same
                // factor as the glyph spacing, so it follows a stretched text. Both ends go
                // through the item's transform as the quads do.
                const svg::Point2f ends[2] = {{q.x + l0, q.y - l1}, {q.x + l0 + (l2 - l0) * fit, q.y - l1}};
                for (const svg::Point2f& end : ends) {
                    svg::Point2f mapped;
                    matrix.apply(end.x, end.y, mapped.x, mapped.y);
                    lineWriter->writeVertex(mapped, rotation, anchor, bytes, record.zGroup, scale, fog);
                    lineWriter->advance();
                }
            }
            // The left edge of the first glyph and the right edge of the last stand for the whole
            // text. They have the item transform applied but not the annotation's angle, anchor or
            // scale, which the frame writer adds later, just as for shape points.
            if (!layout.glyphs.empty()) {
                for (const svg::Point2f& corner :
                     {firstCorners[0], firstCorners[3], lastCorners[1], lastCorners[2]}) {
                    record.textCorners.emplace_back(corner.x, corner.y);
                }
            }
            return true;
        };
        if (annotation->getContent()) {
            svg::visitItem<const svg::ItemInterface>(*annotation->getContent(), walker, nullptr);
        }
        record.glyphRange.reset(new VertexRange(data.glyphVertices, start, glyphWriter.currentPosition()));
    }
    if (glyphWriter.writtenVertices() != 4 * glyphTotal) {
        KX_LOG_DEBUG(nullptr) << "Texts of " << viewName << ": " << glyphWriter.writtenVertices() << " of "
                              << 4 * glyphTotal << " glyph vertices written, the rest stay zero";
    }
    return true;
}

// Gives each annotation a volume made of its frame fill and its leader ranges, and unites these
// for the view. Shapes, texts and rasters count here only through the frame fill, so
// preprocessFrames has to run first. The view's volume is finally grown by the complete leader
// buffers.
void CadAnnotationViewPreprocessor::computeBoundingVolumes(PreprocessedViewData& data) {
    data.boundingVolume = kxBoundingVolume();
    const std::pair<std::unique_ptr<VertexRange> PreprocessedAnnotationData::*, kxPointer<kxVertexBuffer>*>
        ranges[] = {
            {&PreprocessedAnnotationData::staticLeaderRange, &data.staticLeaderVertices},
            {&PreprocessedAnnotationData::staticLeaderFillRange, &data.staticLeaderFillVertices},
            {&PreprocessedAnnotationData::dynamicLeaderRange, &data.dynamicLeaderVertices},
        };
    for (auto& entry : data.annotations) {
        PreprocessedAnnotationData& record = entry.second;
        kxBoundingVolume volume;
        if (record.frameFillVertices) volume.computeFromData(*record.frameFillVertices);
        for (const auto& range : ranges) {
            const std::unique_ptr<VertexRange>& own = record.*range.first;
            if (!own || !*range.second) continue;
            kxBoundingVolume part;
            // The leader buffers are shared by the view, so the box is limited to the vertices in
            // this annotation's own range.
            part.computeFromDataBox(**range.second, own->firstVertex(), own->endVertex());
            volume.growToContainBox(part);
        }
        record.boundingVolume = volume;
        data.boundingVolume.growToContainBox(volume);
    }
    for (const kxPointer<kxVertexBuffer>* buffer :
         {&data.dynamicLeaderVertices, &data.staticLeaderFillVertices, &data.staticLeaderVertices}) {
        if (!*buffer) continue;
        kxBoundingVolume whole;
        whole.computeFromData(**buffer);
        data.boundingVolume.growToContainBox(whole);
    }
}

// Frees the working data that just the preprocessing needs. Swapping with an empty vector also
// gives back the capacity, which clear() would keep, and borderOutlines alone reserves room for 64
// entries per annotation.
void CadAnnotationViewPreprocessor::releaseTemporaries(PreprocessedViewData& data) {
    for (auto& entry : data.annotations) {
        entry.second.shapePrimitives.clear();
        std::vector<std::vector<Wm4::Vector2<float>>>().swap(entry.second.borderOutlines);
        std::vector<Wm4::Vector2<float>>().swap(entry.second.textCorners);
        std::vector<Wm4::Vector2<float>>().swap(entry.second.rasterCorners);
    }
}

// Hands back what the view holds in the shared tables. The records keep their group numbers and
// the raster list is not emptied, so a second call for the same data would take the counts down
// twice; call it once per preprocessed view.
void CadAnnotationViewPreprocessor::releaseViewResources(PreprocessedViewData& data) {
    for (auto& entry : data.annotations) {
        const uint32_t group = entry.second.zGroup;
        if (group < zGroupUseCounts.size() && zGroupUseCounts[group] != 0) --zGroupUseCounts[group];
    }
    releaseViewRasters(data);
}

// Fits an image into a box without distorting it and aligns it there. Modes 1 to 9 number a 3 by 3
// grid row by row; larger modes keep the fitted scale with zero offsets. A 100 by 50 image in a
// 200 by 200 box with mode 5 gets scale 2, no free width and 100 of free height, so its offset is
// (0, 50).
std::optional<CadAnnotationViewPreprocessor::Placement> CadAnnotationViewPreprocessor::computeRasterPlacement(
    const Wm4::Vector2<float>& imageSize, const Wm4::Vector2<float>& boxSize, uint32_t mode) {
    const float iw = imageSize[0], ih = imageSize[1], w = boxSize[0], h = boxSize[1];
    // No placement means that the caller maps the full image onto the full box. The zero tests
    // also keep the divisions below defined.
    if (mode == 0 || iw == 0 || ih == 0 || w == 0 || h == 0) {
        return std::nullopt;
    }
    Placement placement{std::min(w / iw, h / ih), 0, 0};
    const float freeX = w - iw * placement.scale, freeY = h - ih * placement.scale;
    if (mode <= 9) {
        // Counting from 0 splits the mode into column and row: mode 6 gives column 2 and row 1, so
        // the image sits at the far x side and is centred in y.
        const uint32_t column = (mode - 1) % 3, row = (mode - 1) / 3;
        placement.offsetX = column == 2 ? freeX : column == 1 ? freeX / 2 : 0;
        placement.offsetY = row == 2 ? freeY : row == 1 ? freeY / 2 : 0;
    }
    if (placement.scale == 1 && placement.offsetX == 0 && placement.offsetY == 0) {
        return std::nullopt;
    }
    return placement;
}

// An unknown slot gives an empty pointer, so callers have to test the result. It is also empty for
// a slot whose texture has not been set yet.
kxPointer<kxTexture> CadAnnotationViewPreprocessor::rasterTexture(size_t slot) const {
    return slot < rasterImages.size() ? rasterImages[slot].texture : kxPointer<kxTexture>();
}

kxPointer<kxImage> CadAnnotationViewPreprocessor::rasterImage(size_t slot) const {
    return slot < rasterImages.size() ? rasterImages[slot].image : kxPointer<kxImage>();
}

// Once a texture is set, the slot gives up its separate image reference. preprocessRasters allows
// for this by fetching the image from the texture when a later view uses the same slot.
void CadAnnotationViewPreprocessor::setRasterTexture(size_t slot, kxPointer<kxTexture> texture) {
    if (slot >= rasterImages.size()) return;
    rasterImages[slot].texture = std::move(texture);
    rasterImages[slot].image.reset();
}

// Finds or creates the slot for an embedded image and returns false if the address is malformed or
// the image cannot be loaded. Images are recognised by their bytes, so items with equal bytes
// share a slot. A new slot is merely pending: preprocessRasters turns it into a counted use, and
// dropPendingRasters takes it back otherwise.
bool CadAnnotationViewPreprocessor::registerRaster(const svg::Image& item, size_t& slot) {
    slot = 0;
    const std::string& address = item.href;
    const size_t comma = address.find(',');
    // The address must consist of a header and a payload around exactly one comma.
    if (comma == std::string::npos || address.find(',', comma + 1) != std::string::npos) {
        return false;
    }
    const std::string header = address.substr(0, comma);
    const std::string payload = address.substr(comma + 1);
    // Cuts off parameters after the first semicolon; without one, find returns npos and the whole
    // header remains. The header "data:image/png;base64" gives "data:image/png" and thus the
    // format "png". An unrecognised prefix leaves the format empty and is not an error here.
    const std::string first = header.substr(0, header.find(';'));
    std::string format;
    if (first.compare(0, 11, "data:image/") == 0) {
        format = first.substr(11);
    } else if (first.compare(0, 9, "data:img/") == 0) {
        format = first.substr(9);
    }
    std::vector<char> bytes;
    if (callbacks.loadBytes) {
        callbacks.loadBytes(payload.data(), static_cast<unsigned long>(payload.size()), bytes);
    }
    auto known = rasterImageIndex.find(bytes);
    if (known != rasterImageIndex.end()) {
        slot = known->second;
        return true;
    }
    // A slot can be taken again when no view uses it and it is not pending. The pending test
    // protects images registered earlier in the same run, whose use count is still 0.
    size_t chosen = 0;
    while (chosen < rasterImages.size() &&
           (rasterImages[chosen].useCount != 0 || rasterImages[chosen].pending)) {
        ++chosen;
    }
    if (chosen == rasterImages.size()) {
        rasterImages.emplace_back();
        rasterImages.back().indexEntry = rasterImageIndex.end();
    }
    // The reference is taken after the list may have grown, since growing could move the entries.
    RasterImageEntry& entry = rasterImages[chosen];
    // Recently released images are looked up by their bytes before loading. A hit brings back the
    // texture too, so neither has to be made again, and the entry leaves the parked list because
    // the slot now holds it.
    auto parked = std::find_if(releasedRasterImages.begin(), releasedRasterImages.end(),
                               [&](const ReleasedRasterImage& released) { return released.bytes == bytes; });
    if (parked != releasedRasterImages.end()) {
        entry.image = parked->image;
        entry.texture = parked->texture;
        releasedRasterImages.erase(parked);
    } else {
        kxPointer<kxImage> image = callbacks.loadImage
                                       ? callbacks.loadImage(payload, format, callbacks.userData)
                                       : kxPointer<kxImage>();
        if (!image) {
            return false;
        }
        entry.image = image;
        entry.texture.reset();
    }
    // Comes last because it moves the bytes away, which the search above still needs, and because
    // a failed load must not leave an index entry behind.
    entry.indexEntry = rasterImageIndex.emplace(std::move(bytes), chosen).first;
    entry.pending = true;
    slot = chosen;
    return true;
}

// Ends the pending state of the slots registered in this run. Those that gained a use are kept;
// the others leave the index and are parked for later reuse. Each exit of preprocessRasters has to
// pass through here, or a pending slot would remain blocked for new images.
void CadAnnotationViewPreprocessor::dropPendingRasters() {
    for (RasterImageEntry& entry : rasterImages) {
        if (!entry.pending) continue;
        entry.pending = false;
        if (entry.useCount != 0) continue;
        // The key is copied before the erase, which invalidates the iterator it is read through.
        // Trimming to 7 before the append caps the parked list at 8, with the oldest dropped
        // first.
        ReleasedRasterImage parked{entry.image, entry.texture, entry.indexEntry->first};
        rasterImageIndex.erase(entry.indexEntry);
        entry.indexEntry = rasterImageIndex.end();
        entry.image.reset();
        entry.texture.reset();
        while (releasedRasterImages.size() > 7) releasedRasterImages.pop_front();
        releasedRasterImages.push_back(std::move(parked));
    }
}

// Counts down one use for each slot listed in the view, matching the one use per view and slot
// that preprocessRasters added. At zero the image and texture move to the parked list, and the
// slot and its index entry become free.
void CadAnnotationViewPreprocessor::releaseViewRasters(const PreprocessedViewData& data) {
    for (const auto& raster : data.rasters) {
        if (raster.first >= rasterImages.size()) continue;
        RasterImageEntry& entry = rasterImages[size_t(raster.first)];
        if (entry.useCount == 0 || --entry.useCount != 0) continue;
        ReleasedRasterImage parked{entry.image, entry.texture, entry.indexEntry->first};
        rasterImageIndex.erase(entry.indexEntry);
        entry.indexEntry = rasterImageIndex.end();
        entry.image.reset();
        entry.texture.reset();
        while (releasedRasterImages.size() > 7) releasedRasterImages.pop_front();
        releasedRasterImages.push_back(std::move(parked));
    }
}

// Registers the raster images of all annotations, then writes one textured quad per item, grouped
// by slot so that each image has one contiguous range in the view's buffer. An image that cannot
// be registered is skipped with a debug message; a slot left without an image, or too many
// vertices, fails the view.
bool CadAnnotationViewPreprocessor::preprocessRasters(PreprocessedViewData& data) {
    struct RasterItem {
        PreprocessedAnnotationData* record;
        const kxCadAnnotation* annotation;
        const svg::Image* item;
        svg::Matrix3f transform;
    };
    std::map<uint64_t, std::vector<RasterItem>> bySlot;
    int64_t total = 0;
    svg::ConstVisitor walker;
    walker.transformStack.push_back(svg::Matrix3f::IDENTITY);
    walker.renderingPropertiesStack.emplace_back();
    for (auto& entry : data.annotations) {
        const svg::ItemInterfacePointer& root = entry.first->getContent();
        if (!root) continue;
        size_t count = 0;
        walker.callback = [&](const svg::ItemInterface& item, const svg::Matrix3f& matrix,
                              const svg::RenderingProperties&) {
            if (item.getKind() != svg::KindImage) return true;
            const auto& image = static_cast<const svg::Image&>(item);
            // Items without area would show nothing, and leaving them out keeps them from claiming
            // a slot.
            if (image.width == 0 || image.height == 0) return true;
            size_t slot = 0;
            if (!registerRaster(image, slot)) {
                KX_LOG_DEBUG(nullptr) << "Invalid raster " << image.href;
                return true;
            }
            // The transform is copied, since the walk goes on and the quad is written later; the
            // slot number serves as key because entries may still be added while walking.
            bySlot[slot].push_back(RasterItem{&entry.second, entry.first, &image, matrix});
            ++count;
            return true;
        };
        svg::visitItem<const svg::ItemInterface>(*root, walker, nullptr);
        total += int64_t(count);
        entry.second.rasterCorners.reserve(4 * count);
    }
    if (total == 0) {
        dropPendingRasters();
        return true;
    }
    if (4 * total > std::numeric_limits<int32_t>::max()) {
        KX_LOG_CRITICAL(nullptr) << "Raster count of " << data.view->GetName() << " exceeds numeric limits";
        dropPendingRasters();
        return false;
    }
    TexturedVertexWriter writer(data.rasterVertices, int(4 * total));
    for (const auto& group : bySlot) {
        RasterImageEntry& entry = rasterImages[size_t(group.first)];
        kxPointer<kxImage> image = entry.image;
        // A slot reused from an earlier view may have given up its image in setRasterTexture; its
        // size is then read from the texture's image.
        if (!image && entry.texture)
            image = kxPointer<kxImage>(DynamicCast<kxImage>(entry.texture->GetImage()));
        if (!image) {
            dropPendingRasters();
            return false;
        }
        const Wm4::Vector2<float> imageSize(float(image->GetWidth()), float(image->GetHeight()));
        const unsigned char* groupStart = writer.currentPosition();
        for (const RasterItem& raster : group.second) {
            const svg::Image& item = *raster.item;
            const unsigned char* itemStart = writer.currentPosition();
            const float x = item.x, y = item.y, w = item.width, h = item.height;
            svg::Point2f corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
            // Texture v runs against the item's y: the edge at y has v = 1 and the edge at y + h
            // has v = 0. The placement below keeps the same corner order.
            Wm4::Vector2<float> texture[4] = {Wm4::Vector2<float>(0, 1), Wm4::Vector2<float>(1, 1),
                                              Wm4::Vector2<float>(1, 0), Wm4::Vector2<float>(0, 0)};
            const std::optional<Placement> placement = computeRasterPlacement(
                imageSize, Wm4::Vector2<float>(w, h), item.alignment ? *item.alignment : 0);
            if (placement) {
                // Edges inside the box keep the full texture range, and an edge beyond it is
                // pulled back with its coordinate cut in proportion. For the 100 by 50 image in a
                // 200 by 200 box with mode 5, y0 = 50 and y1 = 150, so the quad runs from y + 50
                // at v = 1 to y + 150 at v = 0.
                const float x0 = placement->offsetX, y0 = placement->offsetY;
                const float x1 = placement->scale * imageSize[0] + x0,
                            y1 = placement->scale * imageSize[1] + y0;
                const float left = x0 < 0 ? x : x + x0, uL = x0 < 0 ? -x0 / (x1 - x0) : 0;
                const float right = x1 > w ? x + w : x + x1, uR = x1 > w ? 1 + (w - x1) / (x1 - x0) : 1;
                const float yA = y0 < 0 ? y : y + y0, vA = y0 < 0 ? 1 + y0 / (y1 - y0) : 1;
                const float yB = y1 > h ? y + h : y + y1, vB = y1 > h ? (y1 - h) / (y1 - y0) : 0;
                corners[0] = {left, yA};
                corners[1] = {right, yA};
                corners[2] = {right, yB};
                corners[3] = {left, yB};
                texture[0] = Wm4::Vector2<float>(uL, vA);
                texture[1] = Wm4::Vector2<float>(uR, vA);
                texture[2] = Wm4::Vector2<float>(uR, vB);
                texture[3] = Wm4::Vector2<float>(uL, vB);
            }
            const Rotation rotation(raster.annotation->getAngle());
            for (int k = 0; k < 4; ++k) {
                svg::Point2f mapped;
                raster.transform.apply(corners[k].x, corners[k].y, mapped.x, mapped.y);
                // Recorded with the item transform alone, like the text corners, because
                // preprocessFrames applies angle, anchor and scale itself. It also means that the
                // frame encloses the placed image and not the item's full box.
                raster.record->rasterCorners.emplace_back(mapped.x, mapped.y);
                writer.writeTexturedVertex(mapped, rotation, raster.annotation->getAnchor(),
                                           raster.annotation->getColor(), texture[k], raster.record->zGroup,
                                           raster.annotation->getScale(), float(raster.record->annotationId));
                writer.advance();
            }
            raster.record->rasterRanges.emplace(
                group.first, VertexRange(data.rasterVertices, itemStart, writer.currentPosition()));
        }
        // The use is counted only if the slot is new to this view, so that releaseViewRasters,
        // which goes through the same list, takes back exactly as many uses as were added.
        if (data.rasters
                .emplace(group.first, VertexRange(data.rasterVertices, groupStart, writer.currentPosition()))
                .second) {
            ++entry.useCount;  // one use per view and slot
        }
    }
    dropPendingRasters();
    return true;
}

}  // namespace annotation
}  // namespace kx
