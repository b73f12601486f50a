// One output's drawing from synthetic buffers, as the job draws it after rendering: the plan's
// settings, the page document saved as svg, svgz and pdf and checked by xmllint, gzip, qpdf and
// pdfinfo, the placement and the area ids read back by the Python peer (vector_peer.py) against the
// ids it counts in the dumped id image, and the debug documents.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "jobrenderer/solvers/VectorOutputDrawing.h"
#include "kxImgDrivers.h"
#include "kxSvgExt.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxSoftwareVersion.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace tq::solvers;

// True for files and folders alike, as the tests use it for both. Any failure of stat counts as
// absent.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The script's path is quoted here, but callers must quote the paths in their arguments. Error
// output is merged in, so a Python traceback lands in the compared text and shows in the failure
// message.
std::string peer(const std::string& arguments) {
    return kxtest::shellOutput("python3 '" KX_VECTOR_PEER "' " + arguments + " 2>&1");
}

// One value goes to every byte of the buffer, so it suits uniform images: 255 for white, 0 for no
// object or no edge.
std::unique_ptr<kx::kxImage> image(kx::kxImage::FormatMode format, int w, int h, unsigned char fill) {
    auto result = std::make_unique<kx::kxImage>(format, w, h);
    EXPECT_TRUE(result->AllocateData());
    std::fill(result->GetData(), result->GetData() + result->GetByteSize(), fill);
    return result;
}

// The identifier is stored low byte first: 70000 = 1 x 65536 + 17 x 256 + 112 gives the bytes 112,
// 17, 1. A later call overwrites an earlier one, which is how the hole is cut below. Nothing is
// clipped, so the rectangle must lie inside an image of three bytes per pixel.
void fillId(kx::kxImage& id, int x0, int y0, int w, int h, uint32_t value) {
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            unsigned char* p = id.GetRow(uint64_t(y)) + x * 3;
            p[0] = value & 0xFF;
            p[1] = (value >> 8) & 0xFF;
            p[2] = (value >> 16) & 0xFF;
        }
    }
}

// Bits are added to those already there, so crossing edges keep both kinds. The mask takes the
// three colour bytes, low byte first, and alpha becomes 255 where an edge was marked. The image
// needs four bytes per pixel, and again there is no clipping.
void orEdge(kx::kxImage& edge, int x0, int y0, int w, int h, uint32_t bits) {
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            unsigned char* p = edge.GetRow(uint64_t(y)) + x * 4;
            p[0] |= bits & 0xFF;
            p[1] |= (bits >> 8) & 0xFF;
            p[2] |= (bits >> 16) & 0xFF;
            p[3] = 255;
        }
    }
}

// A4 portrait, 10 mm margins, square view, draft: 561 x 561 buffers; two edge layers and an area layer.
VectorialExportOutput a4Output() {
    VectorialExportOutput o;
    o.name = "plan";
    o.format = "svg";
    o.pageWidth = 210;
    o.pageHeight = 297;
    o.marginTop = o.marginBottom = o.marginLeft = o.marginRight = 10;
    // Draft means 75 dots per inch: 190 mm x 75 / 25.4 = 561.02, hence 561 pixels. Without it the
    // resolution is 300 and the side 2244.
    o.draft = true;
    // Equal spans of 2 in both directions make the view square, so the 190 mm between the side
    // margins decides its size, not the 277 mm of height.
    o.camera.uMin = o.camera.rMin = -1;
    o.camera.uMax = o.camera.rMax = 1;
    EdgeLayerDefinition silhouette;
    silhouette.name = "silhouette";
    silhouette.color = "#000000";
    silhouette.width = 0.5f;
    silhouette.edgeTypes = {EdgeType::FeatureSilhouette, EdgeType::EdgeDetectDepth};
    EdgeLayerDefinition creases;
    creases.name = "creases";
    creases.color = "#FF8801";
    creases.width = 0.25f;
    creases.edgeTypes = {EdgeType::FeatureCrease};
    // The order counts: the layers are written last to first, so silhouette, listed first, ends up
    // painted over creases.
    o.edgeLayers = {silhouette, creases};
    AreaLayerDefinition areas;
    areas.name = "objects";
    o.areaLayers = {areas};
    return o;
}

class VectorDrawingTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, not before each one. The drivers are therefore
    // shared, and a test must not shut them down.
    static void SetUpTestSuite() {
        kx::RegisterSoftwareVersionInfoForStream(
            kx::SoftwareVersionInfoForStream::Create<kxSvgExt::Version>("perlanth-tests"));
        kx::svg::initializeKxSvgExt();
        kx::initializeKxImgDrivers();
    }
    static void TearDownTestSuite() {
        // Shut down in the reverse order of the set-up.
        kx::terminateKxImgDrivers();
        kx::svg::terminateKxSvgExt();
    }
};

TEST_F(VectorDrawingTest, LayerColoursAndThePlansSettings) {
    // Colours come back in upper case, and shortened when every pair repeats its digit: FF8800
    // becomes F80, but FF8801 stays because of 01. rgb(17, 34, 51) is 11, 22, 33 in hexadecimal,
    // hence #123. The word transparent is reported as black with opacity 0.
    const struct {
        const char* text;
        bool ok;
        const char* color;
        float opacity;
    } colours[] = {
        {"#ff0000", true, "#F00", 1.0f},     {"#FF8801", true, "#FF8801", 1.0f},
        {"#123456", true, "#123456", 1.0f},  {"#FF8800", true, "#F80", 1.0f},
        {"blue", true, "#00F", 1.0f},        {"rgb(17, 34, 51)", true, "#123", 1.0f},
        {"transparent", true, "#000", 0.0f}, {"nocolour", false, "", 0.0f},
        {"#12345", false, "", 0.0f},
    };
    for (const auto& c : colours) {
        std::string color;
        // Starts at a value no row expects, so a conversion that forgets to set the opacity is
        // noticed.
        float opacity = -1;
        EXPECT_EQ(convertLayerColor(c.text, color, opacity), c.ok) << c.text;
        // For refused texts just the return value is checked; the colour and opacity in those rows
        // are fillers.
        if (!c.ok) continue;
        EXPECT_EQ(color, c.color) << c.text;
        EXPECT_EQ(opacity, c.opacity) << c.text;
    }

    VectorialExportOutput output = a4Output();
    output.draft = false;
    output.edgeLayers[1].color.clear();
    EdgeLayerDefinition ids;
    ids.name = "outlines";
    // ObjectId has no edge bit: it sets withObjectAreas, while the other three types make up the
    // mask.
    ids.edgeTypes = {EdgeType::ObjectId, EdgeType::EdgeDetectNormal, EdgeType::FeaturePatchBorder,
                     EdgeType::EdgeDetectId};
    output.edgeLayers.push_back(ids);
    AreaLayerDefinition second;
    second.name = "second";
    output.areaLayers.push_back(second);
    VectorOutputPlan plan;
    ASSERT_TRUE(planVectorOutput(output, std::string(), "[job j] ", plan));
    EXPECT_EQ(plan.layout.pixelWidth, 2244);
    EXPECT_EQ(plan.layout.pixelHeight, 2244);
    const VectorizationParameters& p = plan.parameters;
    // The pixel size here keeps its fraction, 190 x 11.811024 = 2244.09, whereas the layout holds
    // the whole 2244 for the buffers.
    EXPECT_FLOAT_EQ(p.pixelSize[0], 190 * 11.811024f);
    EXPECT_EQ(p.drawingSize[0], 190.0f);
    EXPECT_EQ(p.dpi, 300.0f);
    EXPECT_TRUE(p.extractAreas);
    // With two area layers, the name of the last one is used.
    EXPECT_EQ(p.areaLayerName.value_or(""), "second");
    // 16777216 is 2 to the power 24, one more than the largest identifier that the three bytes
    // written by fillId can hold.
    EXPECT_EQ(p.areaParameters.maxObjectId, 16777216u);
    EXPECT_EQ(p.areaParameters.minPixelCount, 10u);
    EXPECT_EQ(p.areaParameters.minContourArea, 10u);
    EXPECT_EQ(p.edgeParameters.approximationEpsilon, 1.42f);
    EXPECT_EQ(p.edgeParameters.minContourLength, 2.0f);
    EXPECT_TRUE(plan.dumpFolder.empty());
    EXPECT_TRUE(p.areaParameters.debugFolder.empty());
    ASSERT_EQ(p.edgeLayers.size(), 3u);
    // The layers keep the output's order, so the iterator meets silhouette, creases and outlines
    // in turn.
    auto layer = p.edgeLayers.begin();
    EXPECT_EQ(layer->edgeMask, uint32_t(EdgeBitSilhouette | EdgeBitDepth));
    EXPECT_EQ(layer->color, "#000");
    EXPECT_EQ(layer->width, 0.5f);
    EXPECT_FALSE(layer->withObjectAreas);
    ++layer;
    EXPECT_EQ(layer->edgeMask, uint32_t(EdgeBitCrease));
    EXPECT_EQ(layer->color, "red");  // an empty colour text keeps the default
    ++layer;
    EXPECT_EQ(layer->edgeMask, uint32_t(EdgeBitNormal | EdgeBitPatchBorder | EdgeBitId));
    EXPECT_TRUE(layer->withObjectAreas);

    // Object ids alone in an edge layer extract the areas without an areas group.
    VectorialExportOutput alone = a4Output();
    alone.areaLayers.clear();
    alone.edgeLayers = {ids};
    // The plan still holds the results of the first call, including the name "second", so this
    // also checks that planning clears what no longer applies.
    ASSERT_TRUE(planVectorOutput(alone, std::string(), "", plan));
    EXPECT_TRUE(plan.parameters.extractAreas);
    EXPECT_FALSE(plan.parameters.areaLayerName.has_value());

    kxtest::LogCapture log;
    // Margins of 50 + 50 on a 100 mm page leave nothing, and equality is already refused. With 49
    // + 49, 2 mm remain, so planning gets as far as the colour, whose message carries no job
    // prefix. In the last row the spans are 0.001 and 2, so the drawing's short side is about 0.14
    // mm, or 0.4 pixel.
    const struct {
        float width, left, right;
        const char* colour;
        const char* line;
    } refusals[] = {
        {100, 50, 50, "red", "CRITICAL:[job j] Margin are bigger than the page !"},
        {100, 49, 49, "#zz", "CRITICAL:Fail to parse layer color"},
        {210, 10, 10, "red", "CRITICAL:[job j] Fail to compute final draw surface !"},
    };
    for (const auto& r : refusals) {
        VectorialExportOutput o = a4Output();
        o.pageWidth = r.width;
        o.marginLeft = r.left;
        o.marginRight = r.right;
        o.edgeLayers[0].color = r.colour;
        if (std::string(r.line).find("surface") != std::string::npos) o.camera.rMax = o.camera.rMin + 0.001f;
        // Cleared each time because the check below expects exactly one line per refusal.
        log.clear();
        EXPECT_FALSE(planVectorOutput(o, std::string(), "[job j] ", plan)) << r.line;
        ASSERT_EQ(log.lines().size(), 1u) << r.line;
        EXPECT_EQ(log.lines()[0], r.line);
    }
}

TEST_F(VectorDrawingTest, PageDocumentsOfSyntheticBuffers) {
    const kxtest::TempFolder dir("vectordrawing");
    const VectorialExportOutput output = a4Output();
    VectorOutputPlan plan;
    ASSERT_TRUE(planVectorOutput(output, dir.path(), "", plan));
    EXPECT_EQ(plan.layout.drawX, 10.0f);
    // The 190 mm square is centred in the 277 mm between the margins: 10 + (277 - 190) / 2 = 53.5.
    EXPECT_EQ(plan.layout.drawY, 53.5f);
    EXPECT_EQ(plan.layout.drawWidth, 190.0f);
    // The rectangles below are given in pixels of a 561 x 561 buffer, so another size must stop
    // the test before they are drawn.
    ASSERT_EQ(plan.layout.pixelWidth, 561);
    ASSERT_EQ(plan.layout.pixelHeight, 561);
    EXPECT_EQ(plan.dumpFolder, dir.path("vecto"));
    // The plan creates the dump folders itself, before anything has been composed.
    EXPECT_TRUE(exists(dir.path("vecto/objarea")));
    EXPECT_TRUE(exists(dir.path("vecto/edges")));

    const int side = plan.layout.pixelWidth;
    auto color = image(kx::kxImage::IT_RGB888, side, side, 255);
    auto id = image(kx::kxImage::IT_RGB888, side, side, 0);
    auto edge = image(kx::kxImage::IT_RGBA8888, side, side, 0);
    fillId(*id, 40, 40, 200, 120, 17);
    fillId(*id, 300, 300, 150, 150, 70000);
    fillId(*id, 350, 350, 50, 50, 0);  // a hole in 70000
    fillId(*id, 100, 400, 1, 30, 4242);
    fillId(*id, 500, 40, 3, 3, 9);  // 9 pixels: below the area threshold
    // Exactly 10 pixels, so it passes the pixel count but not the area: an outline through the
    // pixel centres encloses 4 x 1 = 4.
    fillId(*id, 500, 100, 5, 2, 10);
    orEdge(*edge, 40, 40, 200, 1, EdgeBitSilhouette);
    // Row 159 is the last one of object 17, which covers rows 40 to 159. Depth and silhouette bits
    // both belong to the layer silhouette, while the crease gets its own.
    orEdge(*edge, 40, 159, 200, 1, EdgeBitDepth);
    orEdge(*edge, 40, 100, 200, 1, EdgeBitCrease);

    std::shared_ptr<kx::svg::Document> document;
    ASSERT_TRUE(composeVectorDocument(output, plan, *color, *id, *edge, document));
    // The same document is saved three times, so saving must leave it usable. The stream goes out
    // of scope after each pass, before the tools below read the files.
    for (const char* format : {"svg", "svgz", "pdf"}) {
        kx::kxIoDeviceFileStream file(dir.path(std::string("result.") + format), kx::kxIoDevice::Write, true);
        ASSERT_TRUE(file.good());
        EXPECT_TRUE(saveVectorDocument(*document, file, format)) << format;
    }
    // The quote opened here is closed by each use, after the extension.
    const std::string d = "'" + dir.path("result");
    // The exit code is appended to the output, so a match with "rc=0" means that the tool
    // succeeded and also printed nothing.
    EXPECT_EQ(kxtest::shellOutput("xmllint --noout " + d + ".svg' 2>&1; echo rc=$?"), "rc=0\n");
    EXPECT_EQ(kxtest::shellOutput("gzip -t " + d + ".svgz' 2>&1; echo rc=$?"), "rc=0\n");
    // The shell reports the status of the last command in a pipe, here xmllint's, so the gzip
    // stream is tested on its own above.
    EXPECT_EQ(kxtest::shellOutput("gzip -dc " + d + ".svgz' | xmllint --noout - 2>&1; echo rc=$?"), "rc=0\n");
    EXPECT_EQ(kxtest::shellOutput("qpdf --check " + d + ".pdf' > /dev/null 2>&1; echo rc=$?"), "rc=0\n");
    EXPECT_NE(kxtest::shellOutput("pdfinfo " + d + ".pdf'").find("(A4)"), std::string::npos);

    // The page in millimetres, the group placed on the drawing area, the layers last to first.
    for (const char* format : {".svg'", ".svgz'"}) {
        EXPECT_EQ(peer("viewbox " + d + format), "0 0 210 297\n");
        // Pixel (0, 0) must land on drawX and drawY, and the opposite corner below at 10 + 189.992
        // and 53.5 + 189.992. It misses 200 by 0.008 mm because the side was rounded down to 561
        // pixels.
        EXPECT_EQ(peer("place " + d + format + " 0 0"), "10.000 53.500\n");
        EXPECT_EQ(peer("place " + d + format + " 561 561"), "199.992 243.492\n");  // 561 x 25.4 / 75
        EXPECT_EQ(peer("layers " + d + format), "creases silhouette\n");
    }
    // The area paths are ids the peer counts 10 times or more in the dumped id image, and every one
    // of those holding a solid 5 x 5 square (an outline of area 16 at least); the 1-pixel line and
    // the 5 x 2 block trace outlines of less than the 10 square pixels an area must enclose.
    ASSERT_TRUE(exists(dir.path("vecto/in_id.png")));
    EXPECT_TRUE(exists(dir.path("vecto/in_color.png")));
    EXPECT_TRUE(exists(dir.path("vecto/in_edges.png")));
    const std::string idImage = "'" + dir.path("vecto/in_id.png") + "'";
    // 4242 has 30 pixels and 10 has exactly 10, so both are listed; 9 falls one short. The extra 5
    // in the next call asks for a solid 5 x 5 square, which leaves 17 and 70000, the same two as
    // in the drawing.
    EXPECT_EQ(peer("ids " + idImage + " 10"), "10 17 4242 70000\n");
    EXPECT_EQ(peer("ids " + idImage + " 10 5"), "17 70000\n");
    EXPECT_EQ(peer("areas " + d + ".svg'"), "17 70000\n");

    ASSERT_TRUE(saveVectorDebugDocuments(*document, output, plan));
    for (const char* name : {"final.svg", "final.pdf", "final_debug.svg", "final_debug.pdf"})
        EXPECT_TRUE(exists(dir.path(std::string("vecto/") + name))) << name;
    const std::string debugSvg = "'" + dir.path("vecto/final_debug.svg") + "'";
    EXPECT_EQ(kxtest::shellOutput("xmllint --noout " + debugSvg + " 2>&1; echo rc=$?"), "rc=0\n");
    // The elements belong to the SVG namespace, so a plain rect in the XPath would match nothing;
    // local-name() avoids registering a prefix.
    EXPECT_EQ(kxtest::shellOutput("xmllint --xpath \"count(//*[local-name()='rect'])\" " + debugSvg), "3\n");
    // Newlines are deleted so that the text is the same however xmllint separates the attributes.
    // The order is that of the document, from the page inwards.
    const std::string frames = kxtest::shellOutput("xmllint --xpath \"//*[local-name()='rect']/@id\" " +
                                                   debugSvg + " | tr -d '\\n'");
    EXPECT_EQ(frames, " id=\"Page border\" id=\"Margin border\" id=\"Drawing area (rendering viewport)\"");
    EXPECT_EQ(kxtest::shellOutput("qpdf --check '" + dir.path("vecto/final_debug.pdf") +
                                  "' > /dev/null 2>&1; echo rc=$?"),
              "rc=0\n");

    // The svg and pdf rasters of the result agree.
    ASSERT_EQ(kxtest::shellOutput("rsvg-convert -b white -w 248 -h 351 -o " + d + "_svg.png' " + d +
                                  ".svg' 2>&1; echo rc=$?"),
              "rc=0\n");
    // Both sides are forced to 248 x 351, the size of the other raster (A4 at about 30 dots per
    // inch), so the two can be compared pixel by pixel.
    ASSERT_EQ(kxtest::shellOutput("pdftoppm -png -singlefile -scale-to-x 248 -scale-to-y 351 " + d +
                                  ".pdf' " + d + "_pdf' 2>&1; echo rc=$?"),
              "rc=0\n");
    const std::string share = peer("compare " + d + "_svg.png' " + d + "_pdf.png'");
    // Two renderers needn't smooth edges alike, so a small difference is allowed instead of none.
    EXPECT_LT(std::atof(share.c_str()), 0.01) << share;
}

// The drawing's paper size as an XML reader and a rasteriser see it: width and height in
// millimetres beside the view box, so that rsvg-convert at d dots per inch gives the page's
// millimetres x d / 25.4 pixels (rounded up); the PDF's page in points, as pdfinfo reads it.
TEST_F(VectorDrawingTest, DrawingsCarryTheirPaperSize) {
    const kxtest::TempFolder dir("vectorpaper");
    const struct {
        float width, height;
        const char* size;  // the peer's reading, in millimetres
        // Points are millimetres x 72 / 25.4: 210 gives 595.276 and 37 gives 104.882. The last
        // page matches no standard size, so no name follows it.
        const char* pdfPoints;
    } pages[] = {
        {210, 297, "210.000 297.000", "595.276 x 841.89 pts (A4)"},
        {297, 210, "297.000 210.000", "841.89 x 595.276 pts (A4)"},
        {420, 297, "420.000 297.000", "1190.55 x 841.89 pts (A3)"},
        {100, 37, "100.000 37.000", "283.465 x 104.882 pts"},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.size);
        VectorialExportOutput output = a4Output();
        output.pageWidth = page.width;
        output.pageHeight = page.height;
        output.marginTop = output.marginBottom = output.marginLeft = output.marginRight = 5;
        VectorOutputPlan plan;
        ASSERT_TRUE(planVectorOutput(output, "", "", plan));
        auto color = image(kx::kxImage::IT_RGB888, plan.layout.pixelWidth, plan.layout.pixelHeight, 255);
        auto id = image(kx::kxImage::IT_RGB888, plan.layout.pixelWidth, plan.layout.pixelHeight, 0);
        auto edge = image(kx::kxImage::IT_RGBA8888, plan.layout.pixelWidth, plan.layout.pixelHeight, 0);
        // Even the 37 mm page leaves 27 mm between its margins, about 79 pixels, so the rectangle,
        // which ends before pixel 50, fits every page.
        fillId(*id, 10, 10, 40, 40, 17);
        std::shared_ptr<kx::svg::Document> document;
        ASSERT_TRUE(composeVectorDocument(output, plan, *color, *id, *edge, document));
        const std::string base =
            dir.path(std::to_string(int(page.width)) + "x" + std::to_string(int(page.height)));
        for (const char* format : {"svg", "svgz", "pdf"}) {
            kx::kxIoDeviceFileStream file(base + "." + format, kx::kxIoDevice::Write, true);
            ASSERT_TRUE(file.good());
            EXPECT_TRUE(saveVectorDocument(*document, file, format)) << format;
        }
        const std::string d = "'" + base;
        for (const char* format : {".svg'", ".svgz'"}) {
            EXPECT_EQ(peer("size " + d + format), std::string(page.size) + "\n") << format;
            EXPECT_EQ(peer("viewbox " + d + format), "0 0 " + std::to_string(int(page.width)) + " " +
                                                         std::to_string(int(page.height)) + "\n");
        }
        for (const int dpi : {72, 96, 150}) {
            const std::string png = d + "_" + std::to_string(dpi) + ".png'";
            ASSERT_EQ(
                kxtest::shellOutput("rsvg-convert --dpi-x " + std::to_string(dpi) + " --dpi-y " +
                                    std::to_string(dpi) + " -o " + png + " " + d + ".svg' 2>&1; echo rc=$?"),
                "rc=0\n");
            // For 210 mm at 96 dots per inch, 793.70 rounds up to 794. The small subtraction keeps
            // a result that is whole apart from floating-point noise from being rounded up by one.
            const std::string expected =
                std::to_string(int(std::ceil(page.width * dpi / 25.4 - 1e-3))) + " " +
                std::to_string(int(std::ceil(page.height * dpi / 25.4 - 1e-3))) + "\n";
            EXPECT_EQ(peer("pngsize " + png), expected) << dpi << " dpi";
        }
        // The leading space and the newline pin both ends of the text, so a longer number or an
        // unexpected paper name doesn't match.
        EXPECT_NE(
            kxtest::shellOutput("pdfinfo " + d + ".pdf'").find(std::string(" ") + page.pdfPoints + "\n"),
            std::string::npos)
            << kxtest::shellOutput("pdfinfo " + d + ".pdf'");
    }
}

TEST_F(VectorDrawingTest, AFailedSaveNamesTheDriversMessages) {
    const VectorialExportOutput output = a4Output();
    VectorOutputPlan plan;
    ASSERT_TRUE(planVectorOutput(output, std::string(), "", plan));
    auto id = image(kx::kxImage::IT_RGB888, plan.layout.pixelWidth, plan.layout.pixelHeight, 0);
    auto edge = image(kx::kxImage::IT_RGBA8888, plan.layout.pixelWidth, plan.layout.pixelHeight, 0);
    std::shared_ptr<kx::svg::Document> document;
    // The all-zero image serves as colour and as identifiers, as both need the same size and three
    // bytes per pixel. An empty drawing must still compose.
    ASSERT_TRUE(composeVectorDocument(output, plan, *id, *id, *edge, document));
    const kxtest::TempFolder dir("vectordrawing");
    kx::kxIoDeviceFileStream file(dir.path("r.png"), kx::kxIoDevice::Write, true);
    // Opened after composing, so the single line counted below comes from the save.
    kxtest::LogCapture log;
    // The file itself can be written; the save fails because no driver takes the format argument
    // "png". It returns false and puts the driver's own message in brackets.
    EXPECT_FALSE(saveVectorDocument(*document, file, "png"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "CRITICAL:Fail to save svg result : [No svg driver for extension png]");
}

}  // namespace
