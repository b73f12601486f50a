// Export jobs' figures. Raster half (bench_raster_output.cpp): one 4096 x 4096 PNG output against the
// kernel's screenshot and the PNG driver alone, target 1.1. Vector half: one A4 vector output's
// vectorisation (190 x 190 mm drawing area at 300 dpi: 2244 x 2244 pixels)
// against OpenCV alone on the same masks.
//
// The id buffer holds a grid of rectangles and discs with their own ids (some with holes), the edge
// buffer the id-change bit along their borders and the silhouette bit along the discs. The run
// vectorises it as an output with an area layer and two edge layers; the peer is findContours and
// approxPolyDP on the masks the run works on (the two edge masks over the whole image, each object's
// mask in its box). The peer builds its masks from the same buffers inside its clock (OpenCV's and,
// compare and inRange; the objects' boxes are given), and the figure of the peer on masks built
// before the clock is printed beside it. Rounds alternate; medians are printed.
//
//     benchExportJobs [rounds]
//
// Default 7 rounds (the raster half 3). Exits kExitFailed when a run fails or the two disagree on the
// number of polygons, kExitMissed when the vectorisation takes more than 1.3 times the peer.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench_raster_output.h"
#include "jobrenderer/vectorexport/VectorizeBuffers.h"
#include "kxBenchTargets.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

constexpr int kSize = 2244;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Buffers {
    kx::kxImage ids{kx::kxImage::IT_RGB888, kSize, kSize};
    kx::kxImage edges{kx::kxImage::IT_RGBA8888, kSize, kSize};
    cv::Mat idMat;  // 32-bit ids, for building the peer's masks
};

void makeBuffers(Buffers& b) {
    b.ids.AllocateData();
    b.edges.AllocateData();
    b.idMat = cv::Mat(kSize, kSize, CV_32SC1, cv::Scalar(0));
    int id = 1;
    for (int gy = 0; gy < 20; ++gy) {
        for (int gx = 0; gx < 20; ++gx, ++id) {
            const cv::Point c(60 + gx * 110, 60 + gy * 110);
            if ((gx + gy) % 2 == 0) {
                cv::rectangle(b.idMat, cv::Rect(c.x - 45, c.y - 35, 90, 70), cv::Scalar(id), cv::FILLED);
                if (gx % 3 == 0)
                    cv::rectangle(b.idMat, cv::Rect(c.x - 15, c.y - 10, 30, 20), cv::Scalar(0), cv::FILLED);
            } else {
                cv::circle(b.idMat, c, 48, cv::Scalar(id), cv::FILLED);
            }
        }
    }
    for (int y = 0; y < kSize; ++y) {
        unsigned char* idRow = b.ids.GetRow(static_cast<uint64_t>(y));
        unsigned char* edgeRow = b.edges.GetRow(static_cast<uint64_t>(y));
        for (int x = 0; x < kSize; ++x) {
            const int v = b.idMat.at<int>(y, x);
            idRow[x * 3] = v & 0xFF;
            idRow[x * 3 + 1] = (v >> 8) & 0xFF;
            idRow[x * 3 + 2] = (v >> 16) & 0xFF;
            uint32_t bits = 0;
            const int right = x + 1 < kSize ? b.idMat.at<int>(y, x + 1) : v;
            const int top = y > 0 ? b.idMat.at<int>(y - 1, x) : v;
            if (right != v || top != v) bits |= tq::solvers::EdgeBitId;
            if (bits != 0 && ((v - 1) % 20 + (v - 1) / 20) % 2 == 1) bits |= tq::solvers::EdgeBitSilhouette;
            edgeRow[x * 4] = bits & 0xFF;
            edgeRow[x * 4 + 1] = (bits >> 8) & 0xFF;
            edgeRow[x * 4 + 2] = (bits >> 16) & 0xFF;
            edgeRow[x * 4 + 3] = 255;
        }
    }
}

struct PeerMasks {
    std::vector<cv::Mat> edgeMasks;
    std::vector<std::pair<cv::Mat, cv::Point>> objectMasks;    // mask of the object's box, its corner
    std::vector<std::pair<cv::Rect, cv::Scalar>> objectBoxes;  // each object's box and id colour
};

PeerMasks makePeerMasks(const Buffers& b) {
    PeerMasks masks;
    for (uint32_t bit : {uint32_t(tq::solvers::EdgeBitId), uint32_t(tq::solvers::EdgeBitSilhouette)}) {
        cv::Mat m(kSize, kSize, CV_8UC1);
        for (int y = 0; y < kSize; ++y) {
            const unsigned char* row = b.edges.GetRow(static_cast<uint64_t>(y));
            for (int x = 0; x < kSize; ++x) {
                const uint32_t w = row[x * 4] | (row[x * 4 + 1] << 8) | (uint32_t(row[x * 4 + 2]) << 16);
                m.at<unsigned char>(y, x) = (w & bit) ? 255 : 0;
            }
        }
        masks.edgeMasks.push_back(m);
    }
    double maxId = 0;
    cv::minMaxLoc(b.idMat, nullptr, &maxId);
    for (int id = 1; id <= static_cast<int>(maxId); ++id) {
        cv::Mat m = b.idMat == id;
        const cv::Rect box = cv::boundingRect(m);
        if (box.area() == 0) continue;
        masks.objectMasks.emplace_back(m(box).clone(), box.tl());
        masks.objectBoxes.emplace_back(box, cv::Scalar(id & 0xFF, (id >> 8) & 0xFF, (id >> 16) & 0xFF));
    }
    return masks;
}

// The peer's masks from the buffers, as OpenCV makes them: each edge bit with and and compare over the
// edge words, each object's exact colour with inRange over its box of the id image.
void buildPeerMasks(const Buffers& b, const PeerMasks& given, PeerMasks& masks) {
    const cv::Mat words(kSize, kSize, CV_32SC1, const_cast<unsigned char*>(b.edges.GetData()));
    const cv::Mat ids(kSize, kSize, CV_8UC3, const_cast<unsigned char*>(b.ids.GetData()));
    masks.edgeMasks.resize(2);
    masks.objectMasks.resize(given.objectBoxes.size());
    cv::Mat selected;
    int k = 0;
    for (uint32_t bit : {uint32_t(tq::solvers::EdgeBitId), uint32_t(tq::solvers::EdgeBitSilhouette)}) {
        cv::bitwise_and(words, cv::Scalar(static_cast<double>(bit)), selected);
        cv::compare(selected, 0, masks.edgeMasks[k++], cv::CMP_NE);
    }
    for (size_t i = 0; i < given.objectBoxes.size(); ++i) {
        const auto& [box, colour] = given.objectBoxes[i];
        cv::inRange(ids(box), colour, colour, masks.objectMasks[i].first);
        masks.objectMasks[i].second = box.tl();
    }
}

size_t runPeer(const PeerMasks& masks, double* edgeSeconds = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    size_t polygons = 0;
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Point> approx;
    for (const cv::Mat& m : masks.edgeMasks) {
        cv::findContours(m, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        for (const auto& c : contours) {
            if (c.size() < 2 || 2.0 > cv::arcLength(c, false)) continue;
            cv::approxPolyDP(c, approx, 1.42, true);
            ++polygons;
        }
    }
    if (edgeSeconds != nullptr) *edgeSeconds = secondsSince(start);
    for (const auto& [m, corner] : masks.objectMasks) {
        cv::findContours(m, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, corner);
        for (const auto& c : contours) {
            if (cv::contourArea(c) < 10) continue;
            cv::approxPolyDP(c, approx, 2.0, true);
            ++polygons;
        }
    }
    return polygons;
}

size_t countPolygons(const kx::svg::Node& group) {
    size_t polygons = 0;
    for (const auto& child : group.getChildren()) {
        if (child->isNode()) {
            polygons += countPolygons(static_cast<const kx::svg::Node&>(*child));
        } else if (child->getKind() == kx::svg::KindPath) {
            for (const auto& p : static_cast<const kx::svg::Path&>(*child).primitives)
                polygons += p.kind == kx::svg::MoveToAbs;
        }
    }
    return polygons;
}

}  // namespace

namespace {

int vectorHalf(int rounds) {
    cv::setNumThreads(1);
    Buffers buffers;
    makeBuffers(buffers);
    const PeerMasks masks = makePeerMasks(buffers);

    tq::solvers::VectorizationParameters parameters;
    parameters.dpi = 300;
    parameters.extractAreas = true;
    parameters.areaLayerName = "areas";
    parameters.edgeParameters.approximationEpsilon = 1.42f;
    parameters.edgeParameters.minContourLength = 2.0f;
    tq::solvers::EdgeLayerParameters idEdges, silhouettes;
    idEdges.name = "ids";
    idEdges.edgeMask = tq::solvers::EdgeBitId;
    silhouettes.name = "silhouettes";
    silhouettes.edgeMask = tq::solvers::EdgeBitSilhouette;
    parameters.edgeLayers = {idEdges, silhouettes};

    // The peer's own masks must equal the prepared ones.
    {
        PeerMasks built;
        buildPeerMasks(buffers, masks, built);
        bool same = true;
        for (size_t i = 0; i < 2; ++i)
            same = same && cv::countNonZero(built.edgeMasks[i] != masks.edgeMasks[i]) == 0;
        for (size_t i = 0; i < masks.objectMasks.size(); ++i)
            same = same && cv::countNonZero(built.objectMasks[i].first != masks.objectMasks[i].first) == 0;
        if (!same) {
            std::fprintf(stderr, "the peer's masks differ from the prepared ones\n");
            return kxbench::kExitFailed;
        }
    }

    std::vector<double> runTimes, peerTimes, peerEdgeTimes, barePeerTimes;
    size_t runPolygons = 0, peerPolygons = 0;
    PeerMasks peerMasks;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        std::shared_ptr<kx::svg::Node> group;
        if (!tq::solvers::vectorizeBuffers(buffers.ids, buffers.edges, parameters, group)) {
            std::fprintf(stderr, "vectorisation failed\n");
            return kxbench::kExitFailed;
        }
        runTimes.push_back(secondsSince(start));
        runPolygons = countPolygons(*group);

        start = std::chrono::steady_clock::now();
        peerMasks = PeerMasks();
        buildPeerMasks(buffers, masks, peerMasks);
        peerPolygons = runPeer(peerMasks);
        peerTimes.push_back(secondsSince(start));

        start = std::chrono::steady_clock::now();
        double peerEdges = 0;
        runPeer(masks, &peerEdges);
        barePeerTimes.push_back(secondsSince(start));
        peerEdgeTimes.push_back(peerEdges);
    }
    // Where the time goes: the two extractions alone.
    std::vector<double> areaTimes, edgeTimes;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        std::list<tq::solvers::ObjectArea> areas;
        tq::solvers::ObjectAreaExtractor(parameters.areaParameters, buffers.ids).extract(areas);
        areaTimes.push_back(secondsSince(start));
        start = std::chrono::steady_clock::now();
        std::vector<std::list<tq::solvers::EdgePolyline>> polylines;
        tq::solvers::EdgeContourExtractor(parameters.edgeParameters, buffers.edges)
            .extract(polylines, {idEdges.edgeMask, silhouettes.edgeMask}, {idEdges.name, silhouettes.name});
        edgeTimes.push_back(secondsSince(start));
    }
    const double bare = kxbench::median(barePeerTimes), bareEdges = kxbench::median(peerEdgeTimes);
    std::printf("object areas %.1f ms (OpenCV on prepared masks %.1f ms), edge layers %.1f ms (%.1f ms)\n",
                kxbench::median(areaTimes) * 1e3, (bare - bareEdges) * 1e3, kxbench::median(edgeTimes) * 1e3,
                bareEdges * 1e3);
    const double run = kxbench::median(runTimes), peer = kxbench::median(peerTimes);
    std::printf(
        "A4 output %dx%d px, %zu objects: vectorisation %.1f ms, OpenCV with its masks %.1f ms, ratio %.2f; "
        "OpenCV on prepared masks %.1f ms, ratio %.2f; polygons %zu vs %zu\n",
        kSize, kSize, masks.objectMasks.size(), run * 1e3, peer * 1e3, run / peer, bare * 1e3, run / bare,
        runPolygons, peerPolygons);
    kxbench::Targets targets;
    targets.atMost("vectorisation / OpenCV with its masks", run / peer, 1.3);
    targets.report("vectorisation / OpenCV on prepared masks", run / bare);
    if (runPolygons != peerPolygons) {
        std::fprintf(stderr, "polygons differ: %zu vs %zu\n", runPolygons, peerPolygons);
        return targets.exitCode(kxbench::kExitFailed);
    }
    return targets.exitCode();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    int raster = 1;
    {
        const kxtest::TempFolder resources("benchExportJobs");
        const std::string& folder = resources.path();
        if (std::system(
                (std::string(KX_JOBRENDERER_INSTALL_SCRIPT) + " '" + folder + "' >/dev/null").c_str()) == 0)
            raster = rasterHalf(std::max(1, std::min(rounds, 3)), folder);
    }
    const int vector = vectorHalf(rounds);
    // A failure wins over a missed target.
    if (raster == kxbench::kExitFailed || vector == kxbench::kExitFailed) return kxbench::kExitFailed;
    return raster != 0 ? raster : vector;
}
