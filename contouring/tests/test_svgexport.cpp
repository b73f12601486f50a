/*
 * Checks the SVG writer for line drawings at three levels: the numbers of the page transform, the
 * text of small hand-made documents, and pictures of whole scenes. The text tests set export
 * parameters, open a file, stream segment sets under a style name, close the file and then compare
 * what read() returns. The scene tests send features from the generator through the same order of
 * calls and hand the file to xmllint and rsvg-convert, so both commands must be installed. The
 * fixture gives every test its own TempFolder object, and files are named relative to it.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "GeometricFeaturesGenerator.h"
#include "HiddenLineScenes.h"
#include "SVGExporter.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using ctr::ExportParameters;
using ctr::LineSegmentSet;
using ctr::SVGExporter;
using ctr::SVGLineStyle;
using ctrtest::P3;

// The page size in millimetres and the viewBox carry the same numbers, so one SVG unit is one
// millimetre and coordinates and stroke widths in these tests can be read as millimetres.
const char* const kHeader =
    "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"210mm\" height=\"297mm\" "
    "viewBox=\"0 0 210 297\" >\n";
// The group opened for a "crease" set while that style is left at its default. A change to the
// default colour or width, or to how numbers are formatted, makes ExactDocument fail.
const char* const kGroupStart =
    "<g fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\" stroke=\"rgb(0,0,0)\" "
    "stroke-width=\"0.133333\">\n";

class SvgExport : public ::testing::Test {
protected:
    // Binary mode keeps line ends as written, which the exact comparisons need. A file that cannot
    // be opened gives an empty string.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Parameters whose page is the normalised plane itself: SVG (x, 297 - y) for world (x, y).
    static ExportParameters identityPage() {
        // The constructor has already fitted the page to the space, so matrix and offset must both
        // be replaced.
        ExportParameters parameters{ctr::DiscreteProjectionSpace()};
        parameters.pageMatrix = Wm4::Matrix2<float>(1, 0, 0, 1);
        parameters.pageOffset = Wm4::Vector2<float>(0, 0);
        return parameters;
    }

    // Each pair of indices is one segment, and segments join where they use the same index: {0, 1,
    // 1, 2} is one polyline, {0, 1, 2, 3} two separate lines. Occluded intervals are left unset,
    // and the tests expect such a set to be drawn in full.
    static kx::kxPointer<LineSegmentSet> makeSet(const std::vector<P3>& positions,
                                                 const std::vector<uint32_t>& indices) {
        kx::kxPointer<LineSegmentSet> set(new LineSegmentSet());
        set->VBuffer = ctrtest::makeVertices(positions);
        set->IBuffer = ctrtest::makeIndices(indices);
        return set;
    }

    kxtest::TempFolder tmp{"contouring_svg"};
    // Initialised from tmp, so it must stay declared after it. The closing slash lets tests append
    // a bare file name.
    std::string folder = tmp.path() + "/";
};

TEST_F(SvgExport, BestFitAndWorldUnits) {
    const ExportParameters a4{ctr::DiscreteProjectionSpace()};
    // Half of the 210 mm page width: a plane running from -1 to 1 then fills the width. The offset
    // below is the page centre, (210 / 2, 297 / 2).
    EXPECT_EQ(a4.pageMatrix[0][0], 105.0f);
    EXPECT_EQ(a4.pageMatrix[1][1], 105.0f);
    EXPECT_EQ(a4.pageMatrix[0][1], 0.0f);
    EXPECT_EQ(a4.pageOffset, Wm4::Vector2<float>(105.0f, 148.5f));
    EXPECT_FLOAT_EQ(a4.getWorldUnitsPerMM(), 2.0f / 210.0f);

    ctr::DiscreteProjectionSpace wideSpace;
    // This view is twice as wide as high. Four world units span the 210 mm width, and y gets half
    // the scale of x so that lengths keep their proportions on paper.
    const Wm4::Matrix4<float> wide = ctrtest::orthographic(2.0f, 1.0f, 0.0f, 1.0f);
    wideSpace.setViewProjection(wide, wide.Inverse());
    ExportParameters parameters(wideSpace);
    EXPECT_FLOAT_EQ(parameters.pageMatrix[0][0], 105.0f);
    EXPECT_FLOAT_EQ(parameters.pageMatrix[1][1], 52.5f);
    EXPECT_FLOAT_EQ(parameters.getWorldUnitsPerMM(), 4.0f / 210.0f);

    // A landscape page is limited by its height.
    parameters.setPageSizeInMM(Wm4::Vector2<float>(297.0f, 100.0f));
    EXPECT_FLOAT_EQ(parameters.pageMatrix[1][1], 52.5f);  // not recomputed yet
    parameters.computeBestFitTransform();
    // The height of 100 mm allows a y scale of 50, and the 2:1 view makes x 100, a drawing 200 mm
    // wide. Filling the width instead would need 148.5 and 74.25, which is 148.5 mm high and
    // overflows the page.
    EXPECT_FLOAT_EQ(parameters.pageMatrix[0][0], 100.0f);
    EXPECT_FLOAT_EQ(parameters.pageMatrix[1][1], 50.0f);
    EXPECT_EQ(parameters.pageOffset, Wm4::Vector2<float>(148.5f, 50.0f));

    // A zero matrix has no scale to divide by; the result must be 0, not infinity or NaN.
    parameters.pageMatrix = Wm4::Matrix2<float>(0, 0, 0, 0);
    EXPECT_EQ(parameters.getWorldUnitsPerMM(), 0.0f);
}

TEST_F(SvgExport, ExactDocument) {
    SVGExporter exporter;
    exporter.setExportParameters(identityPage());
    const std::string path = folder + "one.svg";
    ASSERT_TRUE(exporter.openFile(path));
    // The refused second open must also leave the first document intact, which the exact
    // comparison below confirms.
    EXPECT_FALSE(exporter.openFile(path));  // already open
    // A polyline of two segments: M12.5,40.25 L13,40.25 L14,41 in SVG coordinates.
    ASSERT_TRUE(exporter.streamLineSegments(
        *makeSet({{12.5f, 256.75f, 0}, {13, 256.75f, 0}, {14, 256, 0}}, {0, 1, 1, 2}), "crease"));
    ASSERT_TRUE(exporter.closeFile());
    EXPECT_FALSE(exporter.closeFile());
    const std::string written = read(path);
    const std::string forward = std::string(kHeader) + "<title>Illustration</title>\n" + kGroupStart +
                                "  <path d=\"M12.5,40.25 L13,40.25 L14,41 \"/>\n</g>\n</svg>\n";
    const std::string backward = std::string(kHeader) + "<title>Illustration</title>\n" + kGroupStart +
                                 "  <path d=\"M14,41 L13,40.25 L12.5,40.25 \"/>\n</g>\n</svg>\n";
    // The chain may be walked from either end, so both directions are accepted. The y values are
    // flipped: 297 - 256.75 = 40.25 and 297 - 256 = 41.
    EXPECT_TRUE(written == forward || written == backward) << written;
}

TEST_F(SvgExport, PathsStylesAndTexts) {
    SVGExporter exporter;
    exporter.setExportParameters(identityPage());
    // XML 1.0 does not allow the control character at the end even when escaped, so the title
    // expected below lacks it, while the markup characters become entities.
    exporter.setTitle("Pump <A> & \"B\"\x01");
    exporter.setDescription("rev 'C'");
    exporter.setLineStyle("half", SVGLineStyle{Wm4::ColorRGB(0.5f, 1.0f, 0.0f), 2.5f});
    // An unknown name yields a fallback style but is not registered by the lookup: the count of
    // three below already includes "half".
    EXPECT_EQ(exporter.getLineStyle("missing").width, 1.0f);
    EXPECT_EQ(exporter.getLineStyles().size(), 3u);
    const std::string path = folder + "paths.svg";
    ASSERT_TRUE(exporter.openFile(path));
    // Two separate segments: two paths in one group.
    ASSERT_TRUE(exporter.streamLineSegments(
        *makeSet({{0, 0, 0}, {1, 0, 0}, {5, 5, 0}, {6, 5, 0}}, {0, 1, 2, 3}), "half"));
    // An unknown style fails and writes nothing; a wholly hidden set writes nothing and succeeds.
    EXPECT_FALSE(exporter.streamLineSegments(*makeSet({{0, 0, 0}, {1, 0, 0}}, {0, 1}), "intersection"));
    kx::kxPointer<LineSegmentSet> hidden = makeSet({{0, 0, 0}, {1, 0, 0}}, {0, 1});
    // The interval covers the whole segment. Streaming this set must not even open a group, which
    // the check for a single group at the end relies on.
    hidden->occludedIntervals = {{{0, 1, 1, 1}}};
    EXPECT_TRUE(exporter.streamLineSegments(*hidden, "crease"));
    ASSERT_TRUE(exporter.closeFile());
    const std::string written = read(path);
    EXPECT_NE(
        written.find("<title>Pump &lt;A&gt; &amp; &quot;B&quot;</title>\n<desc>rev &apos;C&apos;</desc>\n"),
        std::string::npos)
        << written;
    // A channel of 0.5 becomes 127 because 127.5 is truncated, not rounded.
    EXPECT_NE(written.find("stroke=\"rgb(127,255,0)\" stroke-width=\"2.5\">\n  <path d=\"M"),
              std::string::npos);
    size_t paths = 0;
    for (size_t at = written.find("<path"); at != std::string::npos; at = written.find("<path", at + 1))
        ++paths;
    // Both paths come from "half"; a path from the unknown style or the hidden set would raise the
    // count.
    EXPECT_EQ(paths, 2u);
    EXPECT_EQ(written.find("<g", written.find("</g>")), std::string::npos);  // one group only
}

TEST_F(SvgExport, ChainIsOnePath) {
    SVGExporter exporter;
    exporter.setExportParameters(identityPage());
    // An empty title must leave out the element altogether, not write an empty one.
    exporter.setTitle("");
    const std::string path = folder + "chain.svg";
    ASSERT_TRUE(exporter.openFile(path));
    ASSERT_TRUE(exporter.streamLineSegments(
        *makeSet({{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {3, 2, 0}}, {0, 1, 1, 2, 2, 3}), "silhouette"));
    ASSERT_TRUE(exporter.closeFile());
    const std::string written = read(path);
    EXPECT_EQ(written.find("<title>"), std::string::npos);
    const size_t d = written.find("d=\"M");
    ASSERT_NE(d, std::string::npos);
    // Searching from d + 3 skips the opening quote, so the match is the quote that closes the path
    // data.
    const std::string data = written.substr(d, written.find('"', d + 3) - d);
    EXPECT_EQ(std::count(data.begin(), data.end(), 'M'), 1);
    // Three joined segments need one move and three lines; a chain broken into pieces would show a
    // further M or fewer L in this path.
    EXPECT_EQ(std::count(data.begin(), data.end(), 'L'), 3);
}

TEST_F(SvgExport, FailuresAndUnclosedDocuments) {
    {
        SVGExporter exporter;
        EXPECT_FALSE(exporter.openFile(folder + "no/such/folder.svg"));
        EXPECT_FALSE(exporter.openFile(folder + "noparameters.svg"));  // stays open without a header
        EXPECT_FALSE(exporter.streamLineSegments(*makeSet({{0, 0, 0}, {1, 0, 0}}, {0, 1}), "crease"));
        // Closing succeeds because the file was opened, although the missing parameters made
        // openFile return false. Only the end tag is written.
        EXPECT_TRUE(exporter.closeFile());
        EXPECT_EQ(read(folder + "noparameters.svg"), "</svg>\n");
    }
    {
        SVGExporter exporter;
        exporter.setExportParameters(identityPage());
        EXPECT_FALSE(
            exporter.streamLineSegments(*makeSet({{0, 0, 0}, {1, 0, 0}}, {0, 1}), "crease"));  // not open
        ASSERT_TRUE(exporter.openFile(folder + "unclosed.svg"));
    }
    // The exporter went out of scope without closeFile: its header has reached the disk, but no
    // end tag is added for it.
    const std::string unclosed = read(folder + "unclosed.svg");
    EXPECT_EQ(unclosed.find("</svg>"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(unclosed.rfind(kHeader, 0), 0u);
}

// Runs a command; true for exit status 0.
bool run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

// Reads a PNG with libpng's simplified API. The version must be set before the read begins, and
// the format before PNG_IMAGE_SIZE, which computes the buffer size from it.
struct Raster {
    png_image image{};
    std::vector<unsigned char> pixels;
    bool load(const std::string& path) {
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
        image.format = PNG_FORMAT_RGBA;
        pixels.resize(PNG_IMAGE_SIZE(image));
        return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    }
    // Coverage of the pixel at SVG millimetres (x, y), rendered at 10 pixels per millimetre.
    int alphaAt(double x, double y) const {
        // Truncation picks the pixel that contains the point: (52.5, 148.5) is column 525, row
        // 1485. The fourth byte of an RGBA pixel is its alpha. The caller must keep the point on
        // the page.
        const size_t column = size_t(x * 10.0), row = size_t(y * 10.0);
        return pixels[(row * image.width + column) * 4 + 3];
    }
};

// The drawing of the cube before the plane is valid XML, renders, and shows its strokes where the
// view puts them: world (x, y) lands at SVG (105 + 21 x, 148.5 - 21 y).
TEST_F(SvgExport, DrawingOfAScene) {
    ctrtest::CubeBeforePlane scene;
    ctr::GeometricFeaturesGenerator generator;
    generator.setProjectionSpace(scene.space);
    ASSERT_TRUE(generator.setSingleExportCluster({scene.cube.get(), scene.plane.get()}, nullptr));
    ctr::GeometricFeatures features;
    generator.computeGeometricFeatures(features, 0, true);

    SVGExporter exporter;
    exporter.setExportParameters(ExportParameters(scene.space));
    exporter.setTitle("Cube <before> plane");
    // One millimetre is 10 pixels in the raster, so a probe on a line's centre falls well inside
    // the stroke. The default 0.133333 mm would cover little more than one pixel.
    exporter.setLineStyle("crease", SVGLineStyle{Wm4::ColorRGB(0, 0, 0), 1.0f});
    exporter.setLineStyle("silhouette", SVGLineStyle{Wm4::ColorRGB(0, 0, 0), 1.0f});
    const std::string svg = folder + "scene.svg", png = folder + "scene.png";
    ASSERT_TRUE(exporter.openFile(svg));
    ASSERT_TRUE(exporter.streamGeometricFeatures(features));
    ASSERT_TRUE(exporter.closeFile());

    ASSERT_TRUE(run("xmllint --noout '" + svg + "'")) << read(svg);
    // 2100 pixels for 210 mm gives the 10 pixels per millimetre that alphaAt assumes; the height
    // follows from the aspect ratio.
    ASSERT_TRUE(run("rsvg-convert -w 2100 -o '" + png + "' '" + svg + "'"));
    Raster raster;
    ASSERT_TRUE(raster.load(png));
    ASSERT_EQ(raster.image.width, 2100u);
    ASSERT_EQ(raster.image.height, 2970u);
    const struct {
        double worldX, worldY;
        bool stroke;
    } probes[] = {
        {-2.5, 0, true},                    // the plane's line, left of the cube
        {2.5, 0, true},                     // and right of it
        {0, 0, false},                      // behind the cube: hidden
        {-0.5, 0, false}, {-1, 0.5, true},  // the cube's front square
        {0.5, 1, true},   {-4, 2, true},    // the plane's border
        {2, -4, true},    {0, 0.5, false},  // inside the square, no line there
        {-3, 3, false},                     // on the plane, away from every line
    };
    for (const auto& probe : probes) {
        SCOPED_TRACE(std::to_string(probe.worldX) + ", " + std::to_string(probe.worldY));
        // The probe (-4, 2) lands at SVG (21, 106.5).
        const int alpha = raster.alphaAt(105.0 + 21.0 * probe.worldX, 148.5 - 21.0 * probe.worldY);
        if (probe.stroke) {
            EXPECT_GT(alpha, 200);
        } else {
            // The document paints no background, so a pixel away from every stroke stays fully
            // transparent.
            EXPECT_EQ(alpha, 0);
        }
    }
}

TEST_F(SvgExport, DrawingOfCrossingBoxesRenders) {
    ctrtest::CrossingBoxes scene;
    ctr::GeometricFeaturesGenerator generator;
    generator.setProjectionSpace(scene.space);
    ASSERT_TRUE(generator.setSingleExportCluster({scene.cube.get(), scene.bar.get()}, nullptr));
    ctr::GeometricFeatures features;
    generator.computeGeometricFeatures(features, 0, true);
    // Without intersection edges the count of three groups below could not hold.
    ASSERT_TRUE(features.intersectionEdges);
    SVGExporter exporter;
    exporter.setExportParameters(ExportParameters(scene.space));
    const std::string svg = folder + "boxes.svg";
    ASSERT_TRUE(exporter.openFile(svg));
    ASSERT_TRUE(exporter.streamGeometricFeatures(features));
    ASSERT_TRUE(exporter.closeFile());
    EXPECT_TRUE(run("xmllint --noout '" + svg + "'"));
    EXPECT_TRUE(run("rsvg-convert -o '" + folder + "boxes.png' '" + svg + "'"));
    const std::string written = read(svg);
    size_t groups = 0;
    for (size_t at = written.find("<g "); at != std::string::npos; at = written.find("<g ", at + 1)) ++groups;
    EXPECT_EQ(groups, 3u);  // creases, silhouettes, intersections
}

}  // namespace
