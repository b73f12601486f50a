/*
 * Turns selected bits of a 4-byte-per-pixel edge buffer into simplified, numbered polylines. The
 * multi-layer extract makes one pass over the buffer, writing a black-and-white image and a
 * bounding box for each non-zero mask, and then hands each layer that has pixels to trace. There
 * OpenCV finds the contours inside the box, short ones are dropped, and the rest are numbered and
 * reduced to fewer points. The single-layer extract is a call of the same code with one mask. With
 * a debug folder set, trace also saves images and drawings of the stages in between.
 */
#include "EdgeContourExtractor.h"

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <opencv2/imgproc.hpp>

#include "VectorContourPath.h"
#include "VectorDebugDrawings.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq {
namespace solvers {

namespace {

// start must be an earlier reading of the same millisecond clock.
std::string elapsedSince(int64_t start) {
    return kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start, 1, false);
}

// Built byte by byte, so the result does not depend on the machine's byte order: the bytes 01 02
// 00 00 give 0x0201. The SSE2 path of binarizeRow loads whole words and gets the same value
// because x86 is little-endian.
inline uint32_t edgeWord(const unsigned char* pixel) {
    return static_cast<uint32_t>(pixel[0]) | (static_cast<uint32_t>(pixel[1]) << 8) |
           (static_cast<uint32_t>(pixel[2]) << 16) | (static_cast<uint32_t>(pixel[3]) << 24);
}

// out[x] = 255 where the row's word x shares a bit with mask, else 0; first and last (width and -1 on
// entry) become the first and last such x.
inline void binarizeRow(const unsigned char* row, int width, uint32_t mask, unsigned char* out, int& first,
                        int& last) {
    int x = 0;
#if defined(__SSE2__)
    // 16 pixels at a time: and with the mask, compare with zero, pack the 32-bit results to bytes.
    const __m128i bits = _mm_set1_epi32(static_cast<int>(mask));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(-1);
    // A block needs 16 whole pixels, so the loads stay inside the row. With a width of 20 one
    // block runs and the plain loop below does the last 4.
    for (; x + 16 <= width; x += 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(row + static_cast<size_t>(x) * 4);
        // Each 32-bit lane becomes all ones where no mask bit is set and 0 otherwise. The signed
        // packs further down keep -1 and 0 unchanged and keep the pixel order, so 16 lanes end up
        // as 16 bytes.
        const __m128i w0 = _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(p), bits), zero);
        const __m128i w1 = _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(p + 1), bits), zero);
        const __m128i w2 = _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(p + 2), bits), zero);
        const __m128i w3 = _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(p + 3), bits), zero);
        // All ones where nothing is selected, inverted.
        const __m128i selected =
            _mm_andnot_si128(_mm_packs_epi16(_mm_packs_epi32(w0, w1), _mm_packs_epi32(w2, w3)), ones);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), selected);
        const unsigned set = static_cast<unsigned>(_mm_movemask_epi8(selected));
        // Bit i of set stands for pixel x + i. With x = 16 and set = 0x18, first becomes 16 + 3 =
        // 19 and last 16 + 31 - 27 = 20. The zero test is needed because the count builtins are
        // undefined for 0.
        if (set != 0) {
            if (last < 0) first = x + __builtin_ctz(set);
            last = x + 31 - __builtin_clz(set);
        }
    }
#endif
    for (; x < width; ++x) {
        const bool selected = (edgeWord(row + static_cast<size_t>(x) * 4) & mask) != 0;
        // Negating true gives -1, which is 255 as a byte; false stays 0.
        out[x] = static_cast<unsigned char>(-static_cast<int>(selected));
        if (selected) {
            // The minimum keeps a smaller first found by the blocks; last can be overwritten
            // because x only grows.
            first = std::min(first, x);
            last = x;
        }
    }
}

}  // namespace

std::string fileNameSafe(const std::string& text) {
    std::string safe;
    // The cut comes before the replacement and counts bytes, so a two-byte UTF-8 letter becomes
    // two underscores. "a/b.c" gives "a_b_c".
    for (char c : text.substr(0, 64)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-';
        safe += plain ? c : '_';
    }
    return safe.empty() ? std::string("_") : safe;
}

void EdgeContourExtractor::extract(std::list<EdgePolyline>& out, uint32_t edgeMask,
                                   const std::string& layerName) const {
    std::vector<std::list<EdgePolyline>> layers;
    extract(layers, {edgeMask}, {layerName});
    // front() exists because one mask was passed, and the call below sizes its result before any
    // early return.
    out.swap(layers.front());
}

void EdgeContourExtractor::extract(std::vector<std::list<EdgePolyline>>& out,
                                   const std::vector<uint32_t>& edgeMasks,
                                   const std::vector<std::string>& layerNames) const {
    const size_t count = edgeMasks.size();
    // Done before the checks, so out has one list per mask even when the image is unusable; a mask
    // of 0 keeps its empty list.
    out.assign(count, {});
    const int width = mEdgeImage.GetWidth();
    const int height = mEdgeImage.GetHeight();
    const unsigned char* data = mEdgeImage.GetData();
    // The sizes are tested for being positive first, so the casts to unsigned hold. The product is
    // taken in 64 bits to avoid overflow, and it assumes rows without padding, as the row pointers
    // below do.
    if (width <= 0 || height <= 0 || data == nullptr ||
        mEdgeImage.GetByteSize() < static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4) {
        return;
    }
    // The layers with a mask, each with its binary image and the box of its selected pixels.
    struct Layer {
        // Position in out, edgeMasks and layerNames. It is stored because masks of 0 are left out
        // of layers, which shifts the positions there.
        size_t index;
        uint32_t mask;
        cv::Mat binary;
        // Starting the minimum at the largest int and the maximum at 0 makes minX > maxX hold
        // until a pixel is found, which is how an empty layer is recognised later.
        int minX = std::numeric_limits<int>::max(), minY = std::numeric_limits<int>::max();
        int maxX = 0, maxY = 0;
    };
    std::vector<Layer> layers;
    for (size_t i = 0; i < count; ++i) {
        // The image's memory is not cleared here; the pass below writes every pixel of it, 255 or
        // 0.
        if (edgeMasks[i] != 0) layers.push_back({i, edgeMasks[i], cv::Mat(height, width, CV_8UC1)});
    }
    if (layers.empty()) return;

    // One pass over the buffer: every layer's mask of the whole image, of which its box is then a view
    // (the layers after the first read the row from the cache).
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = data + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        for (Layer& layer : layers) {
            // These are the start values binarizeRow expects; a last still at -1 means the row has
            // no selected pixel and must not touch the box.
            int first = width, last = -1;
            binarizeRow(row, width, layer.mask, layer.binary.ptr<unsigned char>(y), first, last);
            if (last < 0) continue;
            layer.minX = std::min(layer.minX, first);
            layer.maxX = std::max(layer.maxX, last);
            layer.minY = std::min(layer.minY, y);
            // Rows come in rising order, so no maximum is needed.
            layer.maxY = y;
        }
    }
    for (Layer& layer : layers) {
        const bool found = layer.minX <= layer.maxX;
        // Both ends are inclusive, hence the + 1: columns 3 to 7 make a width of 5.
        const cv::Rect roi =
            found ? cv::Rect(layer.minX, layer.minY, layer.maxX - layer.minX + 1, layer.maxY - layer.minY + 1)
                  : cv::Rect();
        KX_LOG_TRACE("vecto") << "Pre-Analyze edge buffer in " << elapsedSince(start) << " reduce ROI by "
                              << kx::kxStringUtils::humanizeNumberGeneric(
                                     100.0f * (1.0f -
                                               static_cast<float>(roi.area()) /
                                                   (static_cast<float>(width) * static_cast<float>(height))),
                                     3, 1, false, false, false)
                              << "%";
        if (found) trace(out[layer.index], layer.binary, roi, layerNames[layer.index]);
    }
}

// Expects a non-empty roi inside the image. out is replaced at the end, so when no contour is
// found it stays as the caller passed it.
void EdgeContourExtractor::trace(std::list<EdgePolyline>& out, const cv::Mat& binary, const cv::Rect& roi,
                                 const std::string& layerName) const {
    const int width = mEdgeImage.GetWidth();
    const int height = mEdgeImage.GetHeight();
    const unsigned char* data = mEdgeImage.GetData();
    int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    const bool debug = mParameters.hasDebugFolder();
    const std::string safeName = fileNameSafe(layerName);
    if (debug) {
        // A view on the image's own bytes without a copy. The cast is there because the
        // constructor takes a non-const pointer; the pixels are only read.
        const cv::Mat image(height, width, CV_8UC4, const_cast<unsigned char*>(data));
        saveMatAsImage(kx::kxDirUtils::JoinPath(mParameters.debugFolder, safeName + "_A_src.png"),
                       image(roi));
    }
    const cv::Mat mask = binary(roi);
    if (debug) {
        saveMatAsImage(kx::kxDirUtils::JoinPath(mParameters.debugFolder, safeName + "_B_1-binarized.png"),
                       mask);
    }
    KX_LOG_TRACE("vecto") << "Binarize edges in " << elapsedSince(start);

    start = kx::kxSystemUtils::GetTimeBaseMs();
    std::vector<std::vector<cv::Point>> contours;
    // The offset moves the points from box to whole-image coordinates. RETR_LIST returns outlines
    // and hole borders alike, and CHAIN_APPROX_NONE keeps every border pixel, so the length test
    // below measures the full path.
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, cv::Point(roi.x, roi.y));
    if (contours.empty()) return;
    KX_LOG_TRACE("vecto") << "Find contour in " << elapsedSince(start);
    if (debug)
        saveDebugSvg(buildContourDrawing(contours, "edges"), "edges_A_raw", width, height,
                     mParameters.debugFolder);

    std::list<EdgePolyline> polylines;
    int32_t next = 1;
    for (std::vector<cv::Point>& contour : contours) {
        if (contour.size() < 2) continue;
        // The length leaves out the closing step. A line one pixel thick is followed out and back:
        // 3 pixels in a row give 4 points and length 3, dropped at the default of 4, while 4
        // pixels give 6 points and length 5 and stay.
        if (static_cast<double>(mParameters.minContourLength) > cv::arcLength(contour, false)) continue;
        // The number advances for kept contours only, so there are no gaps. The points are moved
        // out, so contours must not be used after this loop; its drawing is made before.
        polylines.push_back({next++, std::move(contour)});
    }
    if (debug) {
        saveDebugSvg(buildIndexedContourDrawing(polylines, "edges"), "edges_B_filtered_1", width, height,
                     mParameters.debugFolder);
    }

    start = kx::kxSystemUtils::GetTimeBaseMs();
    std::vector<cv::Point> approximation;
    for (EdgePolyline& polyline : polylines) {
        approximation.clear();
        // The contour is treated as closed, and the result is a subset of its points. This runs
        // after the length filter, so short shapes are judged by their full border and not by the
        // few points left.
        cv::approxPolyDP(polyline.points, approximation,
                         static_cast<double>(mParameters.approximationEpsilon), true);
        // After the swap approximation holds the old points, and clearing it reuses that memory
        // for the next contour.
        if (!approximation.empty()) polyline.points.swap(approximation);
    }
    KX_LOG_TRACE("vecto") << "Simplify contour in " << elapsedSince(start);
    if (debug) {
        saveDebugSvg(buildIndexedContourDrawing(polylines, "edges"), "edges_C_approx_2", width, height,
                     mParameters.debugFolder);
    }
    out.swap(polylines);
}

std::shared_ptr<kx::svg::Node> buildContourDrawing(const std::vector<std::vector<cv::Point>>& contours,
                                                   const std::string& name) {
    auto group = std::make_shared<kx::svg::Group>();
    const std::string color = colorFromText(name);
    for (const std::vector<cv::Point>& contour : contours) {
        kx::svg::PathBuilder builder;
        appendContourToPath(contour, builder);
        auto path = builder.createPathItem(true);
        // A contour that yields no path is left out of the drawing.
        if (!path) continue;
        // The contours are closed paths, so a fill would hide those lying inside others.
        path->editRenderingProperties().fill = "none";
        path->editRenderingProperties().stroke = color;
        path->id = name;
        group->addChild(path, true);
    }
    return group;
}

std::shared_ptr<kx::svg::Node> buildIndexedContourDrawing(const std::list<EdgePolyline>& polylines,
                                                          const std::string& name) {
    auto group = std::make_shared<kx::svg::Group>();
    group->id = name;
    kx::svg::PathBuilder builder;
    for (const EdgePolyline& polyline : polylines) {
        // One builder serves all polylines; without clearing it each path would also contain the
        // ones before it.
        builder.clearBuilder();
        appendContourToPath(polyline.points, builder);
        auto path = builder.createPathItem(true);
        if (!path) continue;
        const std::string index = std::to_string(polyline.index);
        kx::svg::RenderingProperties& p = path->editRenderingProperties();
        p.fill = "none";
        p.fillOpacity = 1.0f;
        // Simplifying does not renumber, so a polyline has the same id and colour in the filtered
        // and the simplified drawing and can be compared between them.
        p.stroke = colorFromText(index);
        path->id = index;
        group->addChild(path, true);
    }
    return group;
}

}  // namespace solvers
}  // namespace tq
