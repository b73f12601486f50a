// Vectorisation of synthetic buffers, checked against OpenCV run directly on the same masks, against
// the known geometry, and the written drawings against xmllint.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <opencv2/imgproc.hpp>
#include <set>
#include <sstream>

#include "jobrenderer/vectorexport/EdgeContourExtractor.h"
#include "jobrenderer/vectorexport/ObjectAreaExtractor.h"
#include "jobrenderer/vectorexport/VectorContourPath.h"
#include "jobrenderer/vectorexport/VectorDebugDrawings.h"
#include "jobrenderer/vectorexport/VectorizeBuffers.h"
#include "kxImgDrivers.h"
#include "kxSvg/kxSvgDriver.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using tq::solvers::EdgePolyline;
using tq::solvers::ObjectArea;
using Contour = std::vector<cv::Point>;

// Any successful stat counts, so a folder passes as well as a file.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A black three-byte image means id 0 at each pixel, which the extraction tests treat as
// background. The allocation is checked with EXPECT because ASSERT only compiles in functions that
// return void.
std::unique_ptr<kx::kxImage> idImage(int w, int h) {
    auto image = std::make_unique<kx::kxImage>(kx::kxImage::IT_RGB888, w, h);
    EXPECT_TRUE(image->AllocateData());
    std::fill(image->GetData(), image->GetData() + image->GetByteSize(), 0);
    return image;
}

// No edge bit is set at the start, but alpha is 255, so the top byte of every pixel word is full.
// The EdgeBufferBits all lie below bit 24; a mask reaching into the top byte would match each
// pixel.
std::unique_ptr<kx::kxImage> edgeImage(int w, int h) {
    auto image = std::make_unique<kx::kxImage>(kx::kxImage::IT_RGBA8888, w, h);
    EXPECT_TRUE(image->AllocateData());
    for (uint64_t i = 0; i < image->GetQuantity(); ++i) {
        unsigned char* p = image->GetData() + i * 4;
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
    }
    return image;
}

// Stores the id lowest byte first: 70000 is 0x011170 and becomes 0x70, 0x11, 0x01. Bits above the
// 24th are dropped, and x and y must lie inside the image as nothing checks them.
void setId(kx::kxImage& image, int x, int y, uint32_t id) {
    unsigned char* p = image.GetRow(static_cast<uint64_t>(y)) + x * 3;
    p[0] = id & 0xFF;
    p[1] = (id >> 8) & 0xFF;
    p[2] = (id >> 16) & 0xFF;
}

// The rectangle is half open: {10, 10, 20, 10} covers x 10 to 29 and y 10 to 19. Later calls
// overwrite earlier ones, so a hole is made by filling with id 0 afterwards.
void fillId(kx::kxImage& image, const cv::Rect& r, uint32_t id) {
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) setId(image, x, y, id);
}

// Bits accumulate where rectangles overlap, so one pixel can belong to several edge types. Crease
// (0x8000) lands as 0x80 in the second byte and silhouette (0x800000) as 0x80 in the third; alpha
// stays as it was.
void orBits(kx::kxImage& image, const cv::Rect& r, uint32_t bits) {
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            unsigned char* p = image.GetRow(static_cast<uint64_t>(y)) + x * 4;
            p[0] |= bits & 0xFF;
            p[1] |= (bits >> 8) & 0xFF;
            p[2] |= (bits >> 16) & 0xFF;
        }
    }
}

// The peer: OpenCV alone on a mask built here, with the same filters.
std::vector<Contour> peerEdgePolylines(const kx::kxImage& edges, uint32_t mask, double minLength,
                                       double epsilon) {
    cv::Mat binary(edges.GetHeight(), edges.GetWidth(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < edges.GetHeight(); ++y) {
        for (int x = 0; x < edges.GetWidth(); ++x) {
            const unsigned char* p = edges.GetRow(static_cast<uint64_t>(y)) + x * 4;
            // Same byte order as orBits. The last byte is widened to unsigned before the shift,
            // since 255 << 24 does not fit a signed int.
            const uint32_t word = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
            // One common bit is enough, so a mask of two edge types selects the union of their
            // pixels, not the overlap.
            if (word & mask) binary.at<unsigned char>(y, x) = 255;
        }
    }
    std::vector<Contour> contours, out;
    // RETR_LIST returns outer and hole borders alike without a hierarchy, and CHAIN_APPROX_NONE
    // keeps every border pixel, so the length below is measured on the full outline and not on a
    // simplified one.
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    for (Contour& c : contours) {
        // The length is taken along the open point chain, without the step from the last point
        // back to the first. A contour exactly as long as minLength stays. A lone pixel gives one
        // point and falls to the size test.
        if (c.size() < 2 || minLength > cv::arcLength(c, false)) continue;
        Contour approx;
        // Simplified as a closed curve, although the length was measured open; the extractor's
        // results only match with this same pair of flags.
        cv::approxPolyDP(c, approx, epsilon, true);
        out.push_back(approx);
    }
    return out;
}

// Orders contours by the left, then the top edge of their box, so that two lists can be compared
// whatever order they were found in. Contours sharing that corner have no defined order between
// them, so test shapes need distinct corners.
std::vector<Contour> sortedContours(std::vector<Contour> contours) {
    auto key = [](const Contour& c) { return std::make_pair(cv::boundingRect(c).x, cv::boundingRect(c).y); };
    std::sort(contours.begin(), contours.end(),
              [&](const Contour& a, const Contour& b) { return key(a) < key(b); });
    return contours;
}

// Drops the index and keeps the list order, which matters where results are compared unsorted.
std::vector<Contour> polylinePoints(const std::list<EdgePolyline>& polylines) {
    std::vector<Contour> out;
    for (const EdgePolyline& p : polylines) out.push_back(p.points);
    return out;
}

// Writes primitives as text, each ended by a semicolon: a move to (3, 4) gives "M 3 4;" and a
// close gives "Z;".
std::string svgPathData(const kx::svg::Path& path) {
    std::ostringstream out;
    for (const kx::svg::PathPrimitive& p : path.primitives) {
        // The kind is used as a position in the letter string, so the string must follow the order
        // of the enumerators, from M at 0 to Z at 14.
        out << "MmLlCcHhVvSsQqZ"[p.kind];
        for (float v : p.values) out << ' ' << v;
        out << ';';
    }
    return out.str();
}

// The image drivers are set up once for the suite and shared by its tests, several of which write
// PNG files.
class VectorExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kx::initializeKxImgDrivers(); }
    static void TearDownTestSuite() { kx::terminateKxImgDrivers(); }
};

TEST_F(VectorExportTest, ContoursBecomeSubPathsWithoutClosingLine) {
    struct Case {
        Contour contour;
        const char* data;  // path data, "" for no path
    } cases[] = {
        {{}, ""},
        {{{2, 2}}, ""},
        {{{3, 4}, {5, 4}}, "M 3 4;L 5 4;Z;"},
        {{{0, 0}, {4, 0}, {4, 3}}, "M 0 0;L 4 0;L 4 3;Z;"},
    };
    for (const Case& c : cases) {
        kx::svg::PathBuilder builder;
        tq::solvers::appendContourToPath(c.contour, builder);
        // A null path and a path without primitives both read as an empty string, which is what
        // contours of fewer than two points must give.
        auto path = builder.createPathItem(true);
        EXPECT_EQ(path ? svgPathData(*path) : std::string(), c.data) << c.contour.size();
    }
}

TEST_F(VectorExportTest, ColourTagsComeFromTheDigest) {
    // The tag takes the third, second and first byte in that order and ignores the fourth. For
    // "abc" the digest starts 90 01 50, hence #500190.
    const unsigned char digest[4] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(tq::solvers::colorTagFromDigest(digest), "#030201");
    // MD5("abc") = 900150983cd2..., MD5("7") = 8f14e45f... (md5sum).
    EXPECT_EQ(tq::solvers::colorFromText("abc"), "#500190");
    EXPECT_EQ(tq::solvers::colorFromText("7"), "#E4148F");
    EXPECT_EQ(tq::solvers::colorFromText("abc"), tq::solvers::colorFromText(std::string("abc")));
    // Dots per inch over 25.4 millimetres: 300 / 25.4 = 11.811024.
    EXPECT_FLOAT_EQ(tq::solvers::pixelsPerMillimeter(300), 11.811024f);
    EXPECT_FLOAT_EQ(tq::solvers::pixelsPerMillimeter(75), 2.952756f);
}

TEST_F(VectorExportTest, EdgePolylinesMatchOpenCvOnTheSameMask) {
    auto edges = edgeImage(120, 90);
    orBits(*edges, {60, 40, 30, 20}, tq::solvers::EdgeBitCrease);                                // far block
    orBits(*edges, {5, 5, 20, 1}, tq::solvers::EdgeBitCrease | tq::solvers::EdgeBitSilhouette);  // 1-px line
    orBits(*edges, {100, 80, 1, 1}, tq::solvers::EdgeBitCrease);                                 // lone pixel
    orBits(*edges, {10, 50, 15, 15}, tq::solvers::EdgeBitSilhouette);
    tq::solvers::EdgeExtractionParameters parameters;
    parameters.minContourLength = 2.0f;
    parameters.approximationEpsilon = 1.42f;
    tq::solvers::EdgeContourExtractor extractor(parameters, *edges);
    for (uint32_t mask : {uint32_t(tq::solvers::EdgeBitCrease), uint32_t(tq::solvers::EdgeBitSilhouette),
                          uint32_t(tq::solvers::EdgeBitCrease | tq::solvers::EdgeBitSilhouette)}) {
        std::list<EdgePolyline> polylines;
        extractor.extract(polylines, mask, "layer");
        // Both sides are sorted because only the set of polylines has to agree with OpenCV here,
        // not the order in which they are found.
        EXPECT_EQ(sortedContours(polylinePoints(polylines)),
                  sortedContours(peerEdgePolylines(*edges, mask, 2.0, 1.42)))
            << mask;
        // Indices count the kept polylines from 1 in list order; the dropped lone pixel must leave
        // no gap.
        int32_t expected = 1;
        for (const EdgePolyline& p : polylines) EXPECT_EQ(p.index, expected++);
    }
    // The far block keeps whole-image coordinates; the lone pixel is dropped; the shared line is in both.
    std::list<EdgePolyline> crease;
    extractor.extract(crease, tq::solvers::EdgeBitCrease, "c");
    ASSERT_EQ(crease.size(), 2u);
    std::vector<cv::Rect> boxes;
    for (const EdgePolyline& p : crease) boxes.push_back(cv::boundingRect(p.points));
    std::sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
    // boundingRect counts both end pixels: points from x 5 to 24 give width 20, and the one-pixel
    // line gives height 1.
    EXPECT_EQ(boxes[0], cv::Rect(5, 5, 20, 1));
    EXPECT_EQ(boxes[1], cv::Rect(60, 40, 30, 20));

    // Several layers from one pass: the same polylines as one layer at a time, none for a zero mask.
    std::vector<std::list<EdgePolyline>> layers;
    // The zero mask sits in the middle to show that it yields an empty list in its own place and
    // does not shift the layer after it.
    const std::vector<uint32_t> masks = {tq::solvers::EdgeBitSilhouette, 0, tq::solvers::EdgeBitCrease};
    extractor.extract(layers, masks, {"s", "zero", "c"});
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_TRUE(layers[1].empty());
    for (size_t i : {size_t(0), size_t(2)}) {
        std::list<EdgePolyline> single;
        extractor.extract(single, masks[i], "one");
        // Compared unsorted: the combined pass has to reproduce the order of the single passes as
        // well as their points.
        EXPECT_EQ(polylinePoints(layers[i]), polylinePoints(single)) << i;
    }

    // The list starts with a stale entry, so it can only end up empty if extract clears its output
    // even for a zero mask.
    std::list<EdgePolyline> none{EdgePolyline()};
    extractor.extract(none, 0, "zero");
    EXPECT_TRUE(none.empty());
    extractor.extract(none, tq::solvers::EdgeBitDepth, "unused");
    EXPECT_TRUE(none.empty());
}

TEST_F(VectorExportTest, EdgeDebugFilesCarrySafeLayerNames) {
    const kxtest::TempFolder dir("vectorexport");
    auto edges = edgeImage(40, 30);
    orBits(*edges, {5, 5, 10, 10}, tq::solvers::EdgeBitCrease);
    tq::solvers::EdgeExtractionParameters parameters;
    parameters.debugFolder = dir.path();
    std::list<EdgePolyline> polylines;
    // Each dot and slash of the layer name becomes an underscore, so "../x/y" turns into "___x_y"
    // and the files stay inside the debug folder.
    tq::solvers::EdgeContourExtractor(parameters, *edges)
        .extract(polylines, tq::solvers::EdgeBitCrease, "../x/y");
    EXPECT_EQ(polylines.size(), 1u);
    EXPECT_TRUE(exists(dir.path("___x_y_A_src.png")));
    EXPECT_TRUE(exists(dir.path("___x_y_B_1-binarized.png")));
    // The full listing also proves that nothing beyond these five files was written to the folder.
    EXPECT_EQ(kxtest::shellOutput("ls '" + dir.path() + "'"),
              "___x_y_A_src.png\n___x_y_B_1-binarized.png\nedges_A_raw.svg\nedges_B_filtered_1.svg\n"
              "edges_C_approx_2.svg\n");
    for (const char* name : {"edges_A_raw.svg", "edges_B_filtered_1.svg", "edges_C_approx_2.svg"}) {
        ASSERT_TRUE(exists(dir.path(name))) << name;
        // xmllint --noout prints nothing for well-formed input. Its error output is merged in, so
        // any complaint breaks the comparison and shows up in the failure message.
        EXPECT_EQ(kxtest::shellOutput("xmllint --noout '" + dir.path(name) + "' 2>&1; echo rc=$?"), "rc=0\n")
            << name;
    }
    // A leading dot is replaced too, an empty name becomes one underscore, and long names are cut
    // to 64 characters.
    EXPECT_EQ(tq::solvers::fileNameSafe(".hidden"), "_hidden");
    EXPECT_EQ(tq::solvers::fileNameSafe(""), "_");
    EXPECT_EQ(tq::solvers::fileNameSafe(std::string(100, 'a')).size(), 64u);
}

TEST_F(VectorExportTest, ObjectAreasOfSyntheticIdBuffers) {
    auto ids = idImage(100, 80);
    fillId(*ids, {10, 10, 20, 10}, 70000);  // rectangle, id over three bytes
    fillId(*ids, {50, 20, 30, 30}, 5);      // ring ...
    fillId(*ids, {60, 30, 10, 10}, 0);      // ... with a hole
    fillId(*ids, {0, 70, 40, 1}, 9);        // one-pixel line: area 0
    fillId(*ids, {90, 0, 3, 3}, 3);         // 9 pixels: discarded
    fillId(*ids, {94, 76, 6, 4}, 4);        // touching the border
    // The defaults are in force: ids of fewer than 10 pixels are discarded whole, contours with an
    // area below 10 are dropped, and outlines are simplified with an epsilon of 2.
    tq::solvers::ObjectAreaParameters parameters;
    std::list<ObjectArea> areas;
    ASSERT_TRUE(tq::solvers::ObjectAreaExtractor(parameters, *ids).extract(areas));
    std::vector<ObjectArea> list(areas.begin(), areas.end());
    ASSERT_EQ(list.size(), 4u);  // 4, 5, 9, 70000 in ascending order; 9 has lost its contours
    EXPECT_EQ(list[0].id, 4u);
    EXPECT_EQ(list[1].id, 5u);
    // Id 9 has 40 pixels and so passes the pixel count, but a contour one pixel high encloses no
    // area. Its entry keeps its place with id 0 and no contours, so code walking the list must
    // expect such entries.
    EXPECT_EQ(list[2].id, 0u);
    EXPECT_TRUE(list[2].contours.empty());
    EXPECT_EQ(list[3].id, 70000u);
    // Rectangles become their four corners.
    ASSERT_EQ(list[3].contours.size(), 1u);
    EXPECT_EQ(cv::boundingRect(list[3].contours[0]), cv::Rect(10, 10, 20, 10));
    EXPECT_EQ(list[3].contours[0].size(), 4u);
    // This block fills x 94 to 99 and y 76 to 79, the last columns and rows, so the box shows that
    // no border pixels are lost.
    EXPECT_EQ(cv::boundingRect(list[0].contours[0]), cv::Rect(94, 76, 6, 4));
    // The ring: the outer border and the hole's, both rectangles, against OpenCV on the ring's mask.
    ASSERT_EQ(list[1].contours.size(), 2u);
    // cv::Mat takes rows before columns: 80 high, 100 wide, the same size as the id image.
    cv::Mat ring(80, 100, CV_8UC1, cv::Scalar(0));
    ring(cv::Rect(50, 20, 30, 30)).setTo(255);
    ring(cv::Rect(60, 30, 10, 10)).setTo(0);
    std::vector<Contour> peer;
    // OpenCV traces a hole along the surrounding pixels, so before simplification the inner
    // contour spans 59 to 70 in x although the hole covers 60 to 69.
    cv::findContours(ring, peer, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    for (Contour& c : peer) {
        Contour a;
        cv::approxPolyDP(c, a, 2.0, true);
        c = a;
    }
    EXPECT_EQ(sortedContours(list[1].contours), sortedContours(peer));
}

TEST_F(VectorExportTest, ObjectContoursMatchOpenCvOnEachIdsMask) {
    // Overlapping shapes of ids over one to three bytes; the second buffer adds a block of one-pixel
    // runs (more runs than an eighth of the pixels), whose masks are made by comparing colours.
    for (const bool noise : {false, true}) {
        cv::Mat idMat(150, 200, CV_32SC1, cv::Scalar(0));
        // Fixed seeds, one for each variant, keep a failure repeatable.
        cv::RNG rng(noise ? 7 : 3);
        // Several ids differ in a single byte, such as 0x100 and 0x101 or 0x10000 and 0x10100, so
        // a comparison that skips a byte would merge two objects. 0xFFFFFF is the largest id three
        // bytes can hold.
        const int palette[] = {1, 2, 0x100, 0x101, 0x10000, 0x10100, 0xFFFFFF, 77, 300, 4096};
        // Later shapes paint over earlier ones, which splits ids into pieces and cuts holes into
        // them. Shapes reaching past the image are clipped by OpenCV.
        for (int i = 0; i < 30; ++i) {
            const int id = palette[rng.uniform(0, 10)];
            const cv::Point c(rng.uniform(0, 200), rng.uniform(0, 150));
            if (i % 3 == 0) {
                cv::circle(idMat, c, rng.uniform(2, 30), cv::Scalar(id), cv::FILLED);
            } else if (i % 3 == 1) {
                cv::ellipse(idMat, c, cv::Size(rng.uniform(3, 40), rng.uniform(1, 20)), rng.uniform(0, 180),
                            0, 360, cv::Scalar(id), cv::FILLED);
            } else {
                cv::rectangle(idMat, cv::Rect(c.x, c.y, rng.uniform(1, 50), rng.uniform(1, 30)),
                              cv::Scalar(id), cv::FILLED);
            }
        }
        // The block holds 110 x 120 = 13200 pixels drawn from four ids. About three in four differ
        // from their left neighbour, so roughly 9900 runs arise, well above an eighth of the 30000
        // pixels, which is 3750.
        if (noise) {
            for (int y = 20; y < 130; ++y)
                for (int x = 40; x < 160; ++x) idMat.at<int>(y, x) = palette[rng.uniform(0, 4)];
        }
        auto ids = idImage(idMat.cols, idMat.rows);
        for (int y = 0; y < idMat.rows; ++y)
            for (int x = 0; x < idMat.cols; ++x)
                setId(*ids, x, y, static_cast<uint32_t>(idMat.at<int>(y, x)));

        tq::solvers::ObjectAreaParameters parameters;
        std::list<ObjectArea> areas;
        ASSERT_TRUE(tq::solvers::ObjectAreaExtractor(parameters, *ids).extract(areas));
        // The peer: each id of at least 10 pixels, ascending; small contours emptied, the rest
        // approximated; an id left with none has id 0 and no contour.
        std::vector<ObjectArea> expected;
        // The set supplies the ascending order in which the extractor lists its areas.
        for (int id : std::set<int>(std::begin(palette), std::end(palette))) {
            const cv::Mat mask = idMat == id;
            // Too few pixels means no entry at all, unlike an id that passes here and then loses
            // all its contours.
            if (cv::countNonZero(mask) < 10) continue;
            std::vector<Contour> contours;
            cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
            bool kept = false;
            for (Contour& c : contours) {
                // The area is measured before simplification. A small contour is emptied but stays
                // in the vector, so the positions of the others do not move and the comparison
                // below includes the empty ones.
                if (cv::contourArea(c) < 10.0) {
                    c.clear();
                    continue;
                }
                Contour a;
                cv::approxPolyDP(c, a, 2.0, true);
                c = a;
                kept = true;
            }
            expected.push_back(kept ? ObjectArea{static_cast<uint32_t>(id), contours} : ObjectArea{});
        }
        ASSERT_EQ(areas.size(), expected.size()) << noise;
        size_t i = 0;
        for (const ObjectArea& area : areas) {
            EXPECT_EQ(area.id, expected[i].id) << noise << " " << i;
            // Nothing is sorted here: the extractor must deliver contours in the order
            // findContours gives on a mask of the whole image.
            EXPECT_EQ(area.contours, expected[i].contours) << noise << " " << area.id;
            ++i;
        }
    }
}

TEST_F(VectorExportTest, AnIdAboveTheMaximumFailsTheExtraction) {
    kxtest::LogCapture log;
    auto ids = idImage(20, 20);
    fillId(*ids, {0, 0, 5, 5}, 7);
    fillId(*ids, {10, 10, 5, 5}, 0xFFFFFF);
    tq::solvers::ObjectAreaParameters parameters;
    parameters.maxObjectId = 1000;
    // Starts with an entry to show that a failed extraction empties the list. Id 7 is within the
    // limit, yet no partial result is handed out.
    std::list<ObjectArea> areas{ObjectArea()};
    EXPECT_FALSE(tq::solvers::ObjectAreaExtractor(parameters, *ids).extract(areas));
    EXPECT_TRUE(areas.empty());
    EXPECT_NE(std::find(log.lines().begin(), log.lines().end(),
                        "CRITICAL:Found an id out of expected range in id buffer"),
              log.lines().end());

    // The largest id and a maximum past three bytes: accepted, no table beyond the ids.
    tq::solvers::ObjectAreaParameters wide;
    wide.maxObjectId = 0xFFFFFFFFu;
    ASSERT_TRUE(tq::solvers::ObjectAreaExtractor(wide, *ids).extract(areas));
    // Both blocks have 25 pixels and pass the size limits, so each id has its entry.
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas.back().id, 0xFFFFFFu);

    tq::solvers::VectorizationParameters vp;
    vp.dpi = 300;
    vp.extractAreas = true;
    // The limit of 1000 now goes through vectorizeBuffers, which has to pass the failure on and
    // leave the caller's null pointer as it is.
    vp.areaParameters = parameters;
    auto edges = edgeImage(20, 20);
    std::shared_ptr<kx::svg::Node> group;
    EXPECT_FALSE(tq::solvers::vectorizeBuffers(*ids, *edges, vp, group));
    EXPECT_FALSE(group);
    EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), "CRITICAL:Fail to extract object areas"),
              log.lines().end());
}

TEST_F(VectorExportTest, VectorisationGroupLayout) {
    auto ids = idImage(60, 40);
    fillId(*ids, {5, 5, 20, 10}, 12);
    auto edges = edgeImage(60, 40);
    orBits(*edges, {30, 20, 10, 10}, tq::solvers::EdgeBitCrease);
    tq::solvers::VectorizationParameters vp;
    vp.dpi = 300;
    vp.extractAreas = true;
    vp.areaLayerName = "areas0";
    tq::solvers::EdgeLayerParameters a, b, empty;
    a.name = "A";
    a.edgeMask = tq::solvers::EdgeBitCrease;
    a.width = 0.5f;
    b.name = "B";
    // B has no edge mask, so its path consists of the object contours alone.
    b.withObjectAreas = true;
    b.opacity = 128.0f / 255.0f;
    empty.name = "E";
    empty.edgeMask = tq::solvers::EdgeBitDepth;
    // Layers are added in reverse: A, E, B come out as B, A, with the areas group last and
    // therefore painted on top in SVG. E matches no pixel and gets no child.
    vp.edgeLayers = {a, empty, b};
    std::shared_ptr<kx::svg::Node> group;
    ASSERT_TRUE(tq::solvers::vectorizeBuffers(*ids, *edges, vp, group));
    ASSERT_TRUE(group);
    // The group's scale turns pixels into millimetres: 25.4 / 300 is about 0.0847 millimetres for
    // a pixel.
    EXPECT_NEAR(group->getTransform()(0, 0), 25.4f / 300.0f, 1e-6f);
    const auto& children = group->getChildren();
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0]->id, "B");
    EXPECT_EQ(children[1]->id, "A");
    EXPECT_EQ(children[2]->id, "areas0");
    EXPECT_EQ(children[2]->classList, "areas");
    const auto& pa = children[1]->getRenderingProperties();
    // Stroke widths are given in millimetres but stored in pixels, because the group's transform
    // scales them back: 0.5 x 300 / 25.4 = 5.906.
    EXPECT_NEAR(*pa.strokeWidth, 5.906f, 1e-3f);
    // Full opacity is left unset, while the 128 / 255 of B is stored.
    EXPECT_FALSE(pa.opacity);
    EXPECT_EQ(*pa.lineCap, kx::svg::RenderingProperties::CapRound);
    EXPECT_NEAR(*children[0]->getRenderingProperties().opacity, 128.0f / 255.0f, 1e-6f);
    const auto& areas = static_cast<const kx::svg::Node&>(*children[2]).getChildren();
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0]->id, "12");

    // No layer, dpi 25.4: no transform, no child; the result writes as valid SVG.
    tq::solvers::VectorizationParameters bare;
    // At 25.4 dpi one pixel is exactly one millimetre, so the scale is 1 and no transform is set.
    // Having nothing to draw is still a success with an empty group.
    bare.dpi = 25.4f;
    std::shared_ptr<kx::svg::Node> plain;
    ASSERT_TRUE(tq::solvers::vectorizeBuffers(*ids, *edges, bare, plain));
    EXPECT_FALSE(plain->hasTransform());
    EXPECT_TRUE(plain->getChildren().empty());

    const kxtest::TempFolder dir("vectorexport");
    kx::svg::Document document;
    document.editStyle() = tq::solvers::finalDebugStyle(true);
    document.addChild(group, true);
    std::vector<std::string> messages;
    kx::svg::kxSvgDriver driver;
    // The shared manager holds a pointer to a local driver, so it must be removed before the test
    // ends. The save is checked with EXPECT because an ASSERT would return early and leave the
    // pointer dangling.
    kx::svg::kxSvgIOManager::edit().drivers.push_back(&driver);
    EXPECT_TRUE(
        kx::svg::kxSvgIOManager::edit().saveSvg(document, dir.path("out.svg"), nullptr, {}, messages));
    kx::svg::kxSvgIOManager::edit().drivers.pop_back();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(kxtest::shellOutput("xmllint --noout '" + dir.path("out.svg") + "' 2>&1; echo rc=$?"),
              "rc=0\n");
}

TEST_F(VectorExportTest, DebugDrawingsAndGrids) {
    // The exact lengths pin the style texts; any edit to a style sheet has to update these
    // numbers.
    EXPECT_EQ(tq::solvers::stageDebugStyle().size(), 468u);
    EXPECT_EQ(tq::solvers::finalDebugStyle(true).size(), 423u);
    EXPECT_EQ(tq::solvers::finalDebugStyle(false), "");

    const kxtest::TempFolder dir("vectorexport");
    auto empty = std::make_shared<kx::svg::Group>();
    // A null item, an empty group and an empty folder name must each leave the folder empty, and
    // none of them may crash.
    tq::solvers::saveDebugSvg(nullptr, "a", 10, 10, dir.path());
    tq::solvers::saveDebugSvg(empty, "b", 10, 10, dir.path());
    auto full = tq::solvers::createCentimeterGrid(300);
    tq::solvers::saveDebugSvg(full, "c", 10, 10, "");
    EXPECT_EQ(kxtest::shellOutput("ls -A '" + dir.path() + "'"), "");
    // One centimetre at 300 dpi is 118.11 pixels, rounded up to 119 for the drawing size.
    tq::solvers::saveDebugSvg(full, "grid", 119, 119, dir.path());
    EXPECT_EQ(kxtest::shellOutput("xmllint --noout '" + dir.path("grid.svg") + "' 2>&1; echo rc=$?"),
              "rc=0\n");

    struct Case {
        float dpi;
        // The dpi is written with three significant digits, which turns 1200 into 1.2e+03.
        const char* id;
        size_t gridChildren;  // bar, label and the millimetre paths present
        // One centimetre is 118.11 pixels at 300 dpi, 29.53 at 75 and 472.44 at 1200, giving 119,
        // 30 and 473 lines.
        size_t pixelLines;    // each way
    } cases[] = {{300, "grid 300dpi", 5, 119}, {75, "grid 75dpi", 4, 30}, {1200, "grid 1.2e+03dpi", 5, 473}};
    for (const Case& c : cases) {
        auto grid = tq::solvers::createCentimeterGrid(c.dpi);
        const auto& parts = grid->getChildren();
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0]->id, c.id);
        EXPECT_EQ(static_cast<const kx::svg::Node&>(*parts[0]).getChildren().size(), c.gridChildren) << c.dpi;
        const auto& px = static_cast<const kx::svg::Node&>(*parts[1]).getChildren();
        ASSERT_EQ(px.size(), 1u);
        // Both directions share one path in which each line starts with an absolute move, so
        // counting the moves counts the lines.
        size_t moves = 0;
        for (const auto& p : static_cast<const kx::svg::Path&>(*px[0]).primitives)
            moves += p.kind == kx::svg::MoveToAbs;
        EXPECT_EQ(moves, 2 * c.pixelLines) << c.dpi;
    }
}

TEST_F(VectorExportTest, MatricesAreSavedInRgbOrder) {
    const kxtest::TempFolder dir("vectorexport");
    cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
    // The view skips the first column, so its rows are not contiguous: 6 bytes of pixels in a step
    // of 9. A writer that ignored the step would shift the second row.
    ASSERT_TRUE(tq::solvers::saveMatAsImage(dir.path("m.png"), bgr(cv::Rect(1, 0, 2, 2))));
    // python3's zlib reads the PNG back as the independent peer.
    const std::string script =
        "import zlib,struct,sys\n"
        "d=open(sys.argv[1],'rb').read();i=8;z=b''\n"
        "while i<len(d):\n"
        " n,t=struct.unpack('>I4s',d[i:i+8]);c=d[i+8:i+8+n];i+=12+n\n"
        " if t==b'IHDR':w,h=struct.unpack('>II',c[:8])\n"
        " if t==b'IDAT':z+=c\n"
        "r=zlib.decompress(z);print(w,h,list(r[1:4]))\n";
    // The temporary stream closes at the end of this statement, so the script is completely on
    // disk before python3 reads it.
    std::ofstream(dir.path("read.py")) << script;
    // Byte 0 of a PNG row is its filter type. The first pixel of the first row has no neighbours
    // to predict from, so its three bytes are plain under any filter and must read 30, 20, 10 for
    // the BGR value 10, 20, 30.
    EXPECT_EQ(kxtest::shellOutput("python3 '" + dir.path("read.py") + "' '" + dir.path("m.png") + "'"),
              "2 2 [30, 20, 10]\n");
    // A float matrix is refused, and no file may be left behind.
    EXPECT_FALSE(tq::solvers::saveMatAsImage(dir.path("f.png"), cv::Mat(2, 2, CV_32FC1)));
    EXPECT_FALSE(exists(dir.path("f.png")));
}

}  // namespace

namespace {

TEST_F(VectorExportTest, DebugLinesCarryTheStatisticsTable) {
    kxtest::LogCapture log;
    // The statistics are logged at debug level. The logger is shared between tests, so the level
    // is switched off again right after the extraction.
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    auto ids = idImage(50, 40);
    fillId(*ids, {5, 5, 10, 10}, 2);   // one contour of 4 corners
    fillId(*ids, {25, 5, 20, 20}, 3);  // a ring: 2 contours
    fillId(*ids, {30, 10, 10, 10}, 0);
    fillId(*ids, {0, 35, 3, 3}, 4);  // 9 pixels: discarded
    std::list<ObjectArea> areas;
    ASSERT_TRUE(tq::solvers::ObjectAreaExtractor(tq::solvers::ObjectAreaParameters(), *ids).extract(areas));
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
    std::string table;
    bool pre = false, closing = false;
    for (const std::string& line : log.lines()) {
        // The whole table arrives as a single log entry, so one string is enough to search its
        // rows.
        if (line.find("Contour per Object") != std::string::npos) table = line;
        // The line must begin with this text; the elapsed time that follows varies and is not
        // compared.
        pre = pre || (line.rfind("DEBUG:Pre-Analyze id buffer in ", 0) == 0 &&
                      line.find(" kept 2 ids, discarded 1 ids") != std::string::npos);
        closing = closing || (line.rfind("DEBUG:Extract contour in ", 0) == 0 &&
                              line.find(" for 2 ids") != std::string::npos);
    }
    EXPECT_TRUE(pre);
    EXPECT_TRUE(closing);
    // Optimised contours per object: 1 and 2 (sum 3, count 2); rectangles of 4 points (sum 12, count 3).
    EXPECT_NE(table.find("| Optimized contour         | 1   | 1.5  | 2   | 3   | 2     |"), std::string::npos)
        << table;
    EXPECT_NE(table.find("| Optimized point / contour | 4   | 4    | 4   | 12  | 3     |"), std::string::npos)
        << table;
}

}  // namespace

namespace {

TEST_F(VectorExportTest, RandomRunsGiveTheBruteForceIdsAndBoxes) {
    // Runs of random length and id (some ids differing in one byte only) over rows of odd widths.
    for (int width : {1, 5, 17, 83, 257}) {
        auto ids = idImage(width, 23);
        std::map<uint32_t, cv::Rect> boxes;
        std::map<uint32_t, int> counts;
        cv::RNG rng(static_cast<uint64_t>(width));
        const uint32_t palette[] = {0, 1, 2, 0x100, 0x10000, 0x10001, 0xFFFFFF, 77};
        for (int y = 0; y < 23; ++y) {
            // The loop head does not advance x, the inner loop does. A run is at least one pixel
            // long, so the row always ends.
            for (int x = 0; x < width;) {
                // The upper bound of uniform is exclusive, so runs are 1 to 12 pixels long and are
                // cut at the end of the row.
                const int run = 1 + rng.uniform(0, 12);
                const uint32_t id = palette[rng.uniform(0, 8)];
                for (int k = 0; k < run && x < width; ++k, ++x) {
                    setId(*ids, x, y, id);
                    if (id == 0) continue;
                    ++counts[id];
                    // Since C++17 the right side of an assignment is evaluated first, so count
                    // still sees whether the id is new before the left side creates its entry. The
                    // first pixel starts the box; later ones enlarge it.
                    boxes[id] = boxes.count(id) ? (boxes[id] | cv::Rect(x, y, 1, 1)) : cv::Rect(x, y, 1, 1);
                }
            }
        }
        tq::solvers::ObjectAreaParameters parameters;
        // Lets contours without area through, such as pieces one pixel wide, which are the only
        // ones an image of width 1 can have.
        parameters.minContourArea = 0;
        parameters.approximationEpsilon = 0.0f;  // keeps every corner, the extreme pixels with them
        std::list<ObjectArea> areas;
        ASSERT_TRUE(tq::solvers::ObjectAreaExtractor(parameters, *ids).extract(areas));
        std::vector<uint32_t> expected, found;
        // The minimum of 10 pixels for an id still applies with the contour area limit at 0. The
        // map iterates in ascending order, as the areas are listed.
        for (const auto& [id, count] : counts)
            if (count >= 10) expected.push_back(id);
        for (const ObjectArea& area : areas) {
            found.push_back(area.id);
            std::vector<cv::Point> all;
            // A random id is scattered over many pieces, so only the points of all its contours
            // together span the box.
            for (const auto& c : area.contours) all.insert(all.end(), c.begin(), c.end());
            ASSERT_FALSE(all.empty()) << width << " " << area.id;
            // The outlines of an id's pixels span its box (boundary pixels are its extreme pixels).
            EXPECT_EQ(cv::boundingRect(all), boxes[area.id]) << width << " " << area.id;
        }
        EXPECT_EQ(found, expected) << width;
    }
}

}  // namespace
