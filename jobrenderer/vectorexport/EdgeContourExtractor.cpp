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

std::string elapsedSince(int64_t start) {
    return kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start, 1, false);
}

inline uint32_t edgeWord(const unsigned char* pixel) {
    return static_cast<uint32_t>(pixel[0]) | (static_cast<uint32_t>(pixel[1]) << 8) |
           (static_cast<uint32_t>(pixel[2]) << 16) | (static_cast<uint32_t>(pixel[3]) << 24);
}

}  // namespace

std::string fileNameSafe(const std::string& text) {
    std::string safe;
    for (char c : text.substr(0, 64)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-';
        safe += plain ? c : '_';
    }
    return safe.empty() ? std::string("_") : safe;
}

void EdgeContourExtractor::extract(std::list<EdgePolyline>& out, uint32_t edgeMask,
                                   const std::string& layerName) const {
    out.clear();
    if (edgeMask == 0) return;
    const int width = mEdgeImage.GetWidth();
    const int height = mEdgeImage.GetHeight();
    const unsigned char* data = mEdgeImage.GetData();
    if (width <= 0 || height <= 0 || data == nullptr ||
        mEdgeImage.GetByteSize() < static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4) {
        return;
    }

    // One pass: the box of the selected pixels and the binary mask of the whole image, of which the
    // box is then a view.
    int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    cv::Mat binary(height, width, CV_8UC1);
    int minX = std::numeric_limits<int>::max(), minY = std::numeric_limits<int>::max();
    int maxX = 0, maxY = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = data + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        unsigned char* m = binary.ptr<unsigned char>(y);
        int x = 0;
#if defined(__SSE2__)
        // 16 pixels at a time: and with the mask, compare with zero, pack the 32-bit results to bytes.
        const __m128i bits = _mm_set1_epi32(static_cast<int>(edgeMask));
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= width; x += 16) {
            const unsigned char* p = row + static_cast<size_t>(x) * 4;
            __m128i w[4];
            for (int k = 0; k < 4; ++k) {
                const __m128i v =
                    _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), bits);
                w[k] = _mm_cmpeq_epi32(v, zero);  // all ones where nothing is selected
            }
            const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(w[0], w[1]), _mm_packs_epi32(w[2], w[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x), _mm_andnot_si128(packed, _mm_set1_epi8(-1)));
        }
#endif
        for (; x < width; ++x) {
            const uint32_t word = edgeWord(row + static_cast<size_t>(x) * 4);
            m[x] = static_cast<unsigned char>(-static_cast<int>((word & edgeMask) != 0));
        }
        int first = 0;
        while (first < width && m[first] == 0) ++first;
        if (first == width) continue;
        int lastX = width - 1;
        while (m[lastX] == 0) --lastX;
        minX = std::min(minX, first);
        maxX = std::max(maxX, lastX);
        minY = std::min(minY, y);
        maxY = y;
    }
    const bool found = minX <= maxX;
    const cv::Rect roi = found ? cv::Rect(minX, minY, maxX - minX + 1, maxY - minY + 1) : cv::Rect();
    KX_LOG_TRACE("vecto") << "Pre-Analyze edge buffer in " << elapsedSince(start) << " reduce ROI by "
                          << kx::kxStringUtils::humanizeNumberGeneric(
                                 100.0f *
                                     (1.0f - static_cast<float>(roi.area()) /
                                                 (static_cast<float>(width) * static_cast<float>(height))),
                                 3, 1, false, false, false)
                          << "%";
    if (!found) return;

    start = kx::kxSystemUtils::GetTimeBaseMs();
    const bool debug = mParameters.hasDebugFolder();
    const std::string safeName = fileNameSafe(layerName);
    if (debug) {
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
        if (static_cast<double>(mParameters.minContourLength) > cv::arcLength(contour, false)) continue;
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
        cv::approxPolyDP(polyline.points, approximation,
                         static_cast<double>(mParameters.approximationEpsilon), true);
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
        if (!path) continue;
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
        builder.clearBuilder();
        appendContourToPath(polyline.points, builder);
        auto path = builder.createPathItem(true);
        if (!path) continue;
        const std::string index = std::to_string(polyline.index);
        kx::svg::RenderingProperties& p = path->editRenderingProperties();
        p.fill = "none";
        p.fillOpacity = 1.0f;
        p.stroke = colorFromText(index);
        path->id = index;
        group->addChild(path, true);
    }
    return group;
}

}  // namespace solvers
}  // namespace tq
