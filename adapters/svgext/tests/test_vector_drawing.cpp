// A drawing as the vector export builds it (millimetre page, a scaled group of stroked layer paths
// with round caps and joins, opacity and dashes, an areas group with a class and a style sheet), saved
// as svg, svgz and pdf: checked by xmllint, gzip, qpdf and pdfinfo, and the svg and pdf rasters of
// rsvg-convert and pdftoppm compared.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kxSvg/kxSvgDriver.h"
#include "kxSvg/kxSvgIODriver.h"
#include "kxSvg/kxSvgItems.h"
#include "kxSvgExt.h"
#include "kxSystem/kxSoftwareVersion.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace kx::svg;

// Decodes two 8-bit RGB or RGBA PNGs (python3's zlib as the reader) and prints the share of pixels
// whose channels differ by more than 64.
const char kCompare[] = R"PY(
import struct, sys, zlib
def png(path):
    d = open(path, 'rb').read(); i = 8; z = b''
    while i < len(d):
        n, t = struct.unpack('>I4s', d[i:i+8]); c = d[i+8:i+8+n]; i += 12 + n
        if t == b'IHDR': w, h, depth, kind = struct.unpack('>IIBB', c[:10])
        if t == b'IDAT': z += c
    bpp = {2: 3, 6: 4}[kind]; raw = zlib.decompress(z); stride = w * bpp; rows = []; prev = bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]; line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0; b = prev[x]; c = prev[x - bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else (b if pb <= pc else c))) & 255
        rows.append(line); prev = line
    return w, h, bpp, rows
w1, h1, b1, r1 = png(sys.argv[1]); w2, h2, b2, r2 = png(sys.argv[2])
if (w1, h1) != (w2, h2): print('size', w1, h1, w2, h2); sys.exit()
bad = 0
for y in range(h1):
    for x in range(w1):
        p = r1[y][x * b1:x * b1 + 3]; q = r2[y][x * b2:x * b2 + 3]
        if max(abs(p[i] - q[i]) for i in range(3)) > 64: bad += 1
print('%.4f' % (bad / float(w1 * h1)))
)PY";

// Builds the tree in nested coordinate systems: the page in millimetres, then the area group's
// offset, then the vectors group's scale, so path points are given in buffer pixels. The point
// (200, 200) lies 200 * 25.4 / 300 = 16.93 mm into the area, which is x = 26.93, y = 70.43 mm on
// the page.
std::shared_ptr<Document> exportDrawing() {
    auto document = std::make_shared<Document>();
    document->width = "210mm";
    document->height = "297mm";
    document->editViewbox() = BoundingBox(0, 0, 210, 297);
    // The rule matches only a hovered path, so it leaves both rasters as they are.
    document->editStyle() = ".areas > path:hover { fill: gray; }";
    auto page = std::make_shared<Rect>(0, 0, 210, 297);
    page->editRenderingProperties().fill = "white";
    document->addChild(page, true);

    // Drawing area of 190 x 190 mm at (10, 53.5); buffer pixels at 300 dpi scaled to millimetres.
    auto area = std::make_shared<Group>();
    Matrix3f place = Matrix3f::IDENTITY;
    // Column 2 holds the translation. With 190 mm of drawing, 10 mm is left on either side and
    // 53.5 mm above and below, as 53.5 + 190 + 53.5 = 297.
    place(0, 2) = 10;
    place(1, 2) = 53.5f;
    area->setTransform(place);
    auto vectors = std::make_shared<Group>();
    Matrix3f scale = Matrix3f::IDENTITY;
    scale(0, 0) = scale(1, 1) = 25.4f / 300.0f;
    vectors->setTransform(scale);

    auto areas = std::make_shared<Group>();
    areas->id = "areas";
    areas->classList = "areas";
    areas->editRenderingProperties().stroke = "none";
    areas->editRenderingProperties().fill = "none";
    PathBuilder squares;
    // Three sides are appended. Filling closes an open outline implicitly, so the painted area is
    // a full square of 800 pixels, or 67.7 mm, a side.
    squares.startContour(false);
    squares.appendLine({200, 200}, {1000, 200});
    squares.appendLine({1000, 200}, {1000, 1000});
    squares.appendLine({1000, 1000}, {200, 1000});
    auto square = squares.createPathItem(true);
    square->id = "17";
    square->editRenderingProperties().fill = "#3050D0";
    areas->addChild(square, true);

    PathBuilder lines;
    lines.startContour(true);
    lines.appendLine({100, 1500}, {2100, 1500});
    lines.appendLine({2100, 1500}, {2100, 2100});
    auto layer = lines.createPathItem(true);
    layer->id = "silhouette";
    RenderingProperties& p = layer->editRenderingProperties();
    p.stroke = "#000000";
    // 0.8 mm expressed in pixels, about 9.45, which the group's scale turns back into 0.8 mm on
    // the page.
    p.strokeWidth = 0.8f * 300 / 25.4f;
    p.lineCap = RenderingProperties::CapRound;
    p.lineJoin = RenderingProperties::JoinRound;

    PathBuilder dashes;
    dashes.appendLine({100, 1800}, {1900, 1800});
    auto dashed = dashes.createPathItem(false);
    dashed->id = "crease";
    dashed->editRenderingProperties().stroke = "#D02020";
    dashed->editRenderingProperties().strokeWidth = 30;
    dashed->editRenderingProperties().opacity = 0.6f;
    // On the page the dashes are 120 * 25.4 / 300 = 10.16 mm long with gaps of 5.08 mm, large
    // enough to show at the low resolution of the comparison.
    dashed->editRenderingProperties().setDashArray({UnitValue(120, 0), UnitValue(60, 0)});

    vectors->addChild(areas, false);
    vectors->addChild(dashed, false);
    vectors->addChild(layer, false);
    area->addChild(vectors, true);
    document->addChild(area, true);
    return document;
}

// The suite starts the extension once for its tests, while the temporary folder belongs to the
// fixture object and is therefore new for each test.
class VectorDrawingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kx::RegisterSoftwareVersionInfoForStream(
            kx::SoftwareVersionInfoForStream::Create<kxSvgExt::Version>("perlanth-tests"));
        initializeKxSvgExt();
    }
    static void TearDownTestSuite() { terminateKxSvgExt(); }
    kxtest::TempFolder tmp{"vectordrawing"};
    // Initialised from tmp, so it has to be declared after it.
    const std::string& dir = tmp.path();
};

TEST_F(VectorDrawingTest, SvgSvgzAndPdfOfOneDrawingAgree) {
    auto document = exportDrawing();
    kxSvgDriver svg;
    kxSvgIOManager& manager = kxSvgIOManager::edit();
    // The manager is given the address of a local driver, so the pop_back further down must run
    // before this function ends. It removes the last entry, which is the right one only while
    // nothing else is added in between.
    manager.drivers.push_back(&svg);
    for (const char* name : {"d.svg", "d.svgz", "d.pdf"}) {
        std::vector<std::string> messages;
        EXPECT_TRUE(manager.saveSvg(*document, dir + "/" + name, nullptr, SaveOptions(), messages)) << name;
        EXPECT_TRUE(messages.empty()) << name;
    }
    manager.drivers.pop_back();
    // Opens a shell quote that each use closes after its own suffix, so a path with spaces stays
    // one argument.
    const std::string d = "'" + dir + "/d";
    // Error output and exit status are folded into the captured text, so comparing with rc=0
    // demands both success and silence.
    EXPECT_EQ(kxtest::shellOutput("xmllint --noout " + d + ".svg' 2>&1; echo rc=$?"), "rc=0\n");
    EXPECT_EQ(kxtest::shellOutput("gzip -t " + d + ".svgz' 2>&1; echo rc=$?"), "rc=0\n");
    EXPECT_EQ(kxtest::shellOutput("gzip -dc " + d + ".svgz' | xmllint --noout - 2>&1; echo rc=$?"), "rc=0\n");
    EXPECT_EQ(kxtest::shellOutput("qpdf --check " + d + ".pdf' > /dev/null 2>&1; echo rc=$?"), "rc=0\n");
    const std::string info = kxtest::shellOutput("pdfinfo " + d + ".pdf'");
    // pdfinfo names the paper when the page size matches it, so this checks that 210 x 297 mm
    // became about 595 x 842 points.
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;

    // The dashed path's opacity becomes its stroke alpha, its round caps and joins the PDF's 1 J and 1 j.
    const std::string qdf =
        kxtest::shellOutput("qpdf --qdf --object-streams=disable " + d + ".pdf' - 2>/dev/null");
    EXPECT_NE(qdf.find("/CA 0.6"), std::string::npos);
    EXPECT_NE(qdf.find("1 J"), std::string::npos);
    EXPECT_NE(qdf.find("1 j"), std::string::npos);
    EXPECT_NE(qdf.find("] 0 d"), std::string::npos);

    std::ofstream(dir + "/compare.py") << kCompare;
    // 248 x 351 pixels is the A4 page at about 30 dpi (210 / 25.4 * 30 = 248). Both renderers get
    // the same size, because the script compares pixel by pixel and gives up on a mismatch.
    ASSERT_EQ(kxtest::shellOutput("rsvg-convert -b white -w 248 -h 351 -o " + d + "_svg.png' " + d +
                                  ".svg' 2>&1; echo rc=$?"),
              "rc=0\n");
    ASSERT_EQ(kxtest::shellOutput("pdftoppm -png -singlefile -scale-to-x 248 -scale-to-y 351 " + d +
                                  ".pdf' " + d + "_pdf' 2>&1; echo rc=$?"),
              "rc=0\n");
    const std::string share =
        kxtest::shellOutput("python3 '" + dir + "/compare.py' " + d + "_svg.png' " + d + "_pdf.png'");
    // On a size mismatch the script prints a line starting with size, which atof would read as 0
    // and the next check would accept.
    EXPECT_EQ(share.find("size"), std::string::npos) << share;
    // Of the 248 * 351 = 87048 pixels fewer than about 870 may differ strongly, which leaves room
    // for the renderers' different edge smoothing.
    EXPECT_LT(std::atof(share.c_str()), 0.01) << share;
    // The comparison sees the drawing: a blank page differs by far more.
    std::ofstream(dir + "/blank.svg")
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"210mm\" height=\"297mm\"/>";
    ASSERT_EQ(kxtest::shellOutput("rsvg-convert -b white -w 248 -h 351 -o '" + dir + "/blank.png' '" + dir +
                                  "/blank.svg' 2>&1; echo rc=$?"),
              "rc=0\n");
    const std::string blank =
        kxtest::shellOutput("python3 '" + dir + "/compare.py' '" + dir + "/blank.png' " + d + "_pdf.png'");
    // The blue square alone covers 67.7 * 67.7 / (210 * 297), about 7 percent of the page, so a
    // drawing that was really rendered clears 5 percent.
    EXPECT_GT(std::atof(blank.c_str()), 0.05) << blank;
}

}  // namespace
