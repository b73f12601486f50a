/*
 * Turns a polygon given as index pairs into triangles with the GLU tessellator. TriangulatePoly
 * checks its input, edgeLoops joins the edges into contours, and the callbacks collect the result
 * in a Tessellation passed along as the polygon's user pointer. Vertices travel through GLU as
 * point indices cast to pointers, so no vertex records need to be kept alive. The tessellator
 * itself is kept per thread and reused, while the collected data belongs to a single call. The
 * caller's output is changed last, after tessellation has succeeded.
 */
#include <GL/glu.h>

#include <map>
#include <memory>
#include <utility>

#include "kxSvg/kxSvgSegmenter.h"

namespace kx {

namespace {

// Collects what the tessellator emits: every vertex as an index into points, fans and strips turned
// into plain triangles (edge-flag callback set, so it emits GL_TRIANGLES only).
struct Tessellation {
    // Starts as a copy of the input points, so input indices stay valid; onCombine adds new points
    // behind them.
    std::vector<svg::Point2f> points;
    std::vector<uint32_t> triangles;
    std::vector<GLdouble> coordinates;  // sized once: the tessellator keeps pointers into it
    bool error = false;
};

void GLAPIENTRY onVertex(void* data, void* user) {
    auto* tessellation = static_cast<Tessellation*>(user);
    // The pointer is the index given to gluTessVertex, or the one onCombine returned. Three calls
    // in a row make one triangle.
    tessellation->triangles.push_back(uint32_t(reinterpret_cast<uintptr_t>(data)));
}

void GLAPIENTRY onEdgeFlag(GLboolean, void*) {}
void GLAPIENTRY onBegin(GLenum, void*) {}
void GLAPIENTRY onEnd(void*) {}

// Called where contours cross or points coincide. The size before the push is the new point's
// index, and it is handed back so that onVertex later receives it like an input index.
void GLAPIENTRY onCombine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* user) {
    auto* tessellation = static_cast<Tessellation*>(user);
    const uintptr_t index = tessellation->points.size();
    tessellation->points.push_back({float(coords[0]), float(coords[1])});
    *out = reinterpret_cast<void*>(index);
}

void GLAPIENTRY onError(GLenum, void* user) { static_cast<Tessellation*>(user)->error = true; }

// Closed loops of the edges, following each edge's end to an unused edge starting there.
std::vector<std::vector<uint32_t>> edgeLoops(const std::vector<uint32_t>& edges) {
    // Edge positions keyed by start point. Positions are even offsets into edges, so halving one
    // gives the edge's slot in used.
    std::multimap<uint32_t, size_t> byStart;
    for (size_t e = 0; e + 1 < edges.size(); e += 2) byStart.emplace(edges[e], e);
    std::vector<bool> used(edges.size() / 2, false);
    std::vector<std::vector<uint32_t>> loops;
    for (size_t e = 0; e + 1 < edges.size(); e += 2) {
        if (used[e / 2]) continue;
        std::vector<uint32_t> loop;
        size_t at = e;
        while (true) {
            used[at / 2] = true;
            loop.push_back(edges[at]);
            const uint32_t next = edges[at + 1];
            // Comparing with the first point closes the loop without repeating it: edges 0-1, 1-2,
            // 2-0 give the loop 0, 1, 2. Each pass marks one more edge as used, so the walk must
            // end.
            if (next == loop.front()) break;
            auto range = byStart.equal_range(next);
            auto found = range.first;
            while (found != range.second && used[found->second / 2]) ++found;
            if (found == range.second) {
                loop.push_back(next);  // an open chain closes on its start
                break;
            }
            at = found->second;
        }
        // Fewer than three points enclose no area; 0-1 followed by 1-0 gives a loop of two and is
        // dropped.
        if (loop.size() >= 3) loops.push_back(std::move(loop));
    }
    return loops;
}

// The calling thread's tessellator, made with its callbacks on first use; a polygon that failed
// drops it, so that the next one starts from a fresh tessellator.
struct ThreadTessellator {
    GLUtesselator* tessellator = nullptr;
    ~ThreadTessellator() { reset(); }
    void reset() {
        if (tessellator != nullptr) gluDeleteTess(tessellator);
        tessellator = nullptr;
    }
    GLUtesselator* get() {
        if (tessellator != nullptr) return tessellator;
        tessellator = gluNewTess();
        if (tessellator == nullptr) return nullptr;
        using Callback = void(GLAPIENTRY*)();
        gluTessCallback(tessellator, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(onBegin));
        gluTessCallback(tessellator, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(onVertex));
        gluTessCallback(tessellator, GLU_TESS_END_DATA, reinterpret_cast<Callback>(onEnd));
        gluTessCallback(tessellator, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(onEdgeFlag));
        gluTessCallback(tessellator, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(onCombine));
        gluTessCallback(tessellator, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(onError));
        // Fixes the normal to the z axis. Otherwise GLU would choose its sign from the contours'
        // total area, and the positive and negative winding rules would lose their fixed
        // orientation.
        gluTessNormal(tessellator, 0, 0, 1);
        return tessellator;
    }
};

}  // namespace

// Returns false with both outputs untouched on a bad fill rule, an odd edge list, an index out of
// range or a tessellator failure. The inputs are last read before the outputs change, so the same
// vectors may serve as both.
bool TriangulatePoly(const std::vector<svg::Point2f>& points, const std::vector<uint32_t>& edges,
                     std::vector<svg::Point2f>& outPoints, std::vector<uint32_t>& outIndices, int fillRule,
                     bool append) {
    // Indexed by fillRule, so the order is part of the interface.
    static const GLenum kRules[] = {GLU_TESS_WINDING_ODD, GLU_TESS_WINDING_NONZERO, GLU_TESS_WINDING_POSITIVE,
                                    GLU_TESS_WINDING_NEGATIVE, GLU_TESS_WINDING_ABS_GEQ_TWO};
    if (fillRule < 0 || fillRule > 4 || edges.size() % 2 != 0) {
        return false;
    }
    for (uint32_t index : edges) {
        if (index >= points.size()) return false;
    }
    Tessellation tessellation;
    tessellation.points = points;
    static thread_local ThreadTessellator threadTessellator;
    GLUtesselator* tessellator = threadTessellator.get();
    if (tessellator == nullptr) {
        return false;
    }
    // Set on each call because the reused tessellator keeps the rule of the previous polygon.
    gluTessProperty(tessellator, GLU_TESS_WINDING_RULE, kRules[fillRule]);
    const std::vector<std::vector<uint32_t>> loops = edgeLoops(edges);
    size_t vertices = 0;
    for (const std::vector<uint32_t>& loop : loops) vertices += loop.size();
    // Must be at its full size before the first vertex: a later reallocation would leave GLU with
    // dangling coordinate pointers.
    tessellation.coordinates.resize(3 * vertices);
    // A simple polygon of n points gives n - 2 triangles, so 5 points reserve 9 indices. Crossings
    // can add more, and the vector then grows.
    tessellation.triangles.reserve(vertices > 2 ? 3 * (vertices - 2) : 0);
    GLdouble* xyz = tessellation.coordinates.data();
    gluTessBeginPolygon(tessellator, &tessellation);
    for (const std::vector<uint32_t>& loop : loops) {
        gluTessBeginContour(tessellator);
        for (uint32_t index : loop) {
            xyz[0] = points[index].x;
            xyz[1] = points[index].y;
            xyz[2] = 0;
            gluTessVertex(tessellator, xyz, reinterpret_cast<void*>(uintptr_t(index)));
            xyz += 3;
        }
        gluTessEndContour(tessellator);
    }
    gluTessEndPolygon(tessellator);
    if (tessellation.error) threadTessellator.reset();
    if (tessellation.error || tessellation.triangles.size() % 3 != 0) {
        return false;
    }

    // Only the points the triangles use, in first-use order.
    constexpr uint32_t kUnused = ~uint32_t(0);
    std::vector<svg::Point2f> usedPoints;
    std::vector<uint32_t> triangles;
    triangles.reserve(tessellation.triangles.size());
    // Sized after tessellation, so that the points added by onCombine have a slot too.
    std::vector<uint32_t> renumbered(tessellation.points.size(), kUnused);
    // When appending to 10 existing points, a first triangle 4, 2, 7 is renumbered 0, 1, 2 and
    // stored as 10, 11, 12.
    const uint32_t offset = append ? uint32_t(outPoints.size()) : 0;
    for (uint32_t index : tessellation.triangles) {
        uint32_t& number = renumbered[index];
        if (number == kUnused) {
            number = uint32_t(usedPoints.size());
            usedPoints.push_back(tessellation.points[index]);
        }
        triangles.push_back(offset + number);
    }
    if (!append) {
        outPoints.clear();
        outIndices.clear();
    }
    outPoints.insert(outPoints.end(), usedPoints.begin(), usedPoints.end());
    outIndices.insert(outIndices.end(), triangles.begin(), triangles.end());
    return true;
}

}  // namespace kx
