/*
 * Saves small SVG documents as PDF and judges the results from outside, with pdfinfo, pdftoppm and
 * qpdf, which must be on the PATH. A typical test parses SVG text, saves it through the driver
 * into a temporary folder, then reads page data from the tool output or probes rendered pixels.
 * Failure tests compare the driver's error list and check that nothing was written. The item tests
 * skip the driver's save and call PdfSaveCtx directly on a scratch page.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxPdfSaveCtx.h"
#include "kxSvg/kxSvgDriver.h"
#include "kxSvgExt.h"
#include "kxSvgPdfDriver.h"
#include "kxSystem/kxSoftwareVersion.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace kx::svg;

// 4 x 4 pixels: the top two rows red, the bottom two blue.
const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAFElEQVR4nGP4z8AARwwoHDQuggMAnqMP8dxMDd4AAAAASUVORK5CYII"
    "=";

// Collects standard output only and drops the exit status. A command that cannot run gives an
// empty or useless text, which then fails the caller's checks on its fields.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), pipe)) > 0) output.append(block, n);
    ::pclose(pipe);
    return output;
}

// Value of a "Key:   value" line of pdfinfo, "" when absent.
std::string field(const std::string& info, const std::string& key) {
    std::istringstream lines(info);
    std::string line;
    while (std::getline(lines, line)) {
        // Comparing the colon too keeps similar labels apart. For "Pages: 1" the first 6
        // characters are compared and the search for the value starts at index 6.
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            const size_t start = line.find_first_not_of(' ', key.size() + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return std::string();
}

// The failing ASSERT leaves only this helper, and the calling test goes on. The text after the two
// numbers, such as the unit or "(A4)", is ignored by sscanf.
void expectPageSize(const std::string& info, double width, double height) {
    double w = 0, h = 0;
    ASSERT_EQ(2, std::sscanf(field(info, "Page size").c_str(), "%lf x %lf", &w, &h)) << info;
    EXPECT_NEAR(width, w, 0.01);
    EXPECT_NEAR(height, h, 0.01);
}

// A parse error is recorded without stopping the test, since ASSERT cannot be used in a function
// that returns a value. The result is null when the root is not a Document.
std::shared_ptr<Document> parse(const std::string& svg) {
    ItemInterfacePointer item;
    std::string message;
    EXPECT_TRUE(ReadSvgText(svg.data(), svg.size(), item, message)) << message;
    return std::dynamic_pointer_cast<Document>(item);
}

// The elements do not overlap, so a pixel probe sees one element or the white page. One view-box
// unit is one millimetre on the page.
std::string drawingSvg() {
    return std::string(
               R"SVG(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
     viewBox="0 0 100 50">
  <rect x="10" y="10" width="20" height="10" fill="#ff0000" fill-opacity="0.5"/>
  <path d="M 5 45 L 95 45" fill="none" stroke="black" stroke-width="1" stroke-dasharray="5 2.7"/>
  <text x="40" y="30" font-family="Helvetica" font-size="8" fill="#008000">Hi</text>
  <g transform="rotate(90 70 20)">
    <rect x="60" y="15" width="20" height="5" fill="blue"/>
  </g>
  <image x="85" y="5" width="10" height="10" xlink:href="data:image/png;base64,)SVG") +
           kPngBase64 + R"SVG("/>
</svg>)SVG";
}

// Holds three bytes per pixel, row by row from the top, so v grows downwards as in SVG.
struct Raster {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Colour at view-box coordinates (u, v) of a drawing rendered at dpi.
    void at(float u, float v, float dpi, int& r, int& g, int& b) const {
        // 2.8346457 is 72 / 25.4, the points in a millimetre. At 144 dpi a unit is about 5.669
        // pixels, so (20, 15) falls on pixel (113, 85).
        const float scale = 2.8346457f * dpi / 72.0f;
        const int x = static_cast<int>(u * scale), y = static_cast<int>(v * scale);
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        r = rgb.at(i);
        g = rgb.at(i + 1);
        b = rgb.at(i + 2);
    }
};

bool render(const std::string& pdf, float dpi, Raster& raster) {
    const std::string base = pdf + ".render";
    // With -singlefile pdftoppm adds no page number, so the output name is exactly base plus
    // ".ppm".
    if (std::system(
            ("pdftoppm -singlefile -r " + std::to_string(static_cast<int>(dpi)) + " " + pdf + " " + base)
                .c_str()) != 0) {
        return false;
    }
    std::ifstream in(base + ".ppm", std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> raster.width >> raster.height >> maxValue;
    // One whitespace byte separates the header from the pixels and >> leaves it unread. Without
    // this get, each colour value would be shifted by one channel.
    in.get();
    if (magic != "P6" || maxValue != 255) return false;
    raster.rgb.resize(static_cast<size_t>(raster.width) * raster.height * 3);
    in.read(reinterpret_cast<char*>(raster.rgb.data()), static_cast<std::streamsize>(raster.rgb.size()));
    // A file shorter than its header promises sets the stream's fail state, so the result is
    // false.
    return static_cast<bool>(in);
}

// GoogleTest builds a new fixture object for each test, so the temporary folder, the driver and
// its error list are not shared between tests.
class PdfTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The name given here comes back as the start of the Creator entry that the drawing test
        // expects.
        kx::RegisterSoftwareVersionInfoForStream(
            kx::SoftwareVersionInfoForStream::Create<kxSvgExt::Version>("perlanth-tests"));
    }
    std::string tempPath(const std::string& name) const { return tmp.path(name); }
    kxtest::TempFolder tmp{"kxsvgext"};
    kxSvgPdfDriver driver;
};

TEST_F(PdfTest, DrawingLandsWhereTheSvgPutsIt) {
    auto doc = parse(drawingSvg());
    ASSERT_TRUE(doc);
    const std::string pdf = tempPath("drawing.pdf");
    SaveOptions options;
    // The markup characters must reach the PDF as they are, with no XML escaping.
    options.author = "Ada <&> Lovelace";
    ASSERT_TRUE(driver.saveSvg(*doc, pdf, nullptr, options)) << driver.getErrorList().toString();

    const std::string info = run("pdfinfo " + pdf);
    EXPECT_EQ("1", field(info, "Pages")) << info;
    expectPageSize(info, 283.46, 141.73);
    EXPECT_EQ("perlanth-tests 3.0.0.1297 #3d96f40405c8d0b4", field(info, "Creator"));
    EXPECT_EQ("Ada <&> Lovelace", field(info, "Author"));
    EXPECT_NE("", field(info, "CreationDate"));
    EXPECT_EQ(0, std::system(("qpdf --check " + pdf + " > /dev/null").c_str()));

    Raster raster;
    const float dpi = 144;
    ASSERT_TRUE(render(pdf, dpi, raster));
    int r, g, b;
    // Half-transparent red over white.
    raster.at(20, 15, dpi, r, g, b);
    // Half of pure red over white keeps red at 255 and brings green and blue to about 127.5. The
    // tolerance leaves room for rounding.
    EXPECT_EQ(255, r);
    EXPECT_NEAR(128, g, 3);
    EXPECT_NEAR(128, b, 3);
    raster.at(35, 15, dpi, r, g, b);
    EXPECT_EQ(255, g) << "outside the rectangle";
    // The rotated group: rotate(90) about (70, 20) turns x 60..80, y 15..20 into x 70..75, y 10..30.
    raster.at(72.5f, 12, dpi, r, g, b);
    EXPECT_TRUE(r < 30 && g < 30 && b > 220) << r << " " << g << " " << b;
    raster.at(72.5f, 28, dpi, r, g, b);
    EXPECT_TRUE(r < 30 && g < 30 && b > 220) << r << " " << g << " " << b;
    // A turn the other way sends (x, y) to (y + 50, 90 - x), which would fill x 65..70, y 10..30
    // and so cover this point.
    raster.at(67.5f, 25, dpi, r, g, b);
    EXPECT_EQ(255, r) << "a transposed rotation would paint here";
    raster.at(77, 17, dpi, r, g, b);
    EXPECT_EQ(255, r) << "the unrotated place stays empty";
    // The image upright: red on top, blue below.
    raster.at(90, 6.5f, dpi, r, g, b);
    // The image spans y 5..15 and changes colour at y 10. The probes at 6.5 and 13.5 lie in its
    // first and last pixel rows, away from any blending at the change.
    EXPECT_TRUE(r > 220 && b < 30) << r << " " << g << " " << b;
    raster.at(90, 13.5f, dpi, r, g, b);
    EXPECT_TRUE(b > 220 && r < 30) << r << " " << g << " " << b;
    // The dashed line at y 45: a dash at x 5..10, a gap at 10..12.
    raster.at(7, 45, dpi, r, g, b);
    EXPECT_LT(r, 100);
    raster.at(11, 45, dpi, r, g, b);
    EXPECT_EQ(255, r);
    // The text: some green pixels in its box, none outside.
    int green = 0;
    // The baseline is at y 30 and the font size is 8, so the capital reaches up to about y 24.
    // Steps of 0.2 units are a little over one pixel, so the count roughly follows the number of
    // green pixels.
    for (float u = 40; u < 50; u += 0.2f) {
        for (float v = 24; v < 30; v += 0.2f) {
            raster.at(u, v, dpi, r, g, b);
            if (g > r + 40 && g > b + 40) ++green;
        }
    }
    EXPECT_GT(green, 10);

    // The operators as written.
    const std::string qdf = tempPath("drawing.qdf");
    // The QDF form stores streams uncompressed and, with object streams disabled, keeps
    // dictionaries as plain text. The searches below would otherwise miss their strings.
    ASSERT_EQ(0, std::system(("qpdf --qdf --object-streams=disable " + pdf + " " + qdf).c_str()));
    std::ifstream in(qdf, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    EXPECT_NE(std::string::npos, text.find("/ca 0.5")) << "fill alpha";
    EXPECT_EQ(std::string::npos, text.find("/CA ")) << "no stroke alpha";
    EXPECT_NE(std::string::npos, text.find("/BaseFont /Helvetica"));
    // The page transform turns y upside down for SVG coordinates, so the text matrix needs -1 to
    // turn the glyphs upright again.
    EXPECT_NE(std::string::npos, text.find("1 0 0 -1 40 30 Tm"));
    // The gap of 2.7 is written as 2, because dash lengths lose their fraction.
    EXPECT_NE(std::string::npos, text.find("[5 2 ] 0 d"));
}

// Sizes are millimetres turned into points: 210 * 72 / 25.4 is 595.276. The third case would be
// 595.290 wide if taken literally, 0.014 off and outside the tolerance of 0.01, so it passes only
// if a nearly A4 page is set to A4. The last case shows that the origin of the view box does not
// change the size.
TEST_F(PdfTest, PageSizes) {
    struct Case {
        const char* viewBox;
        double width, height;
        bool a4;
    } cases[] = {{"0 0 210 297", 595.276, 841.89, true},
                 {"0 0 297 210", 841.89, 595.276, true},
                 {"0 0 210.005 296.995", 595.276, 841.89, true},
                 {"5 7 100 50", 283.46, 141.73, false}};
    for (const Case& c : cases) {
        auto doc =
            parse(std::string("<svg viewBox=\"") + c.viewBox + "\"><rect width=\"10\" height=\"10\"/></svg>");
        const std::string pdf = tempPath("size.pdf");
        ASSERT_TRUE(driver.saveSvg(*doc, pdf, nullptr, SaveOptions())) << driver.getErrorList().toString();
        const std::string info = run("pdfinfo " + pdf);
        expectPageSize(info, c.width, c.height);
        EXPECT_EQ(c.a4, field(info, "Page size").find("(A4)") != std::string::npos) << c.viewBox;
        EXPECT_EQ(std::string::npos, info.find("Author:")) << "no author without one";
    }
}

TEST(PdfPageTransform, MapsTheViewBoxOntoThePage) {
    const Matrix3f m = PdfSaveCtx::PageTransform(BoundingBox(5, 7, 100, 50));
    // With s = 2.8346457, x becomes s * (x - 5) and y becomes s * (57 - y), where 57 is 7 + 50.
    // The top left corner (5, 7) lands at (0, 141.73), the top of a PDF page, whose y axis points
    // up.
    EXPECT_FLOAT_EQ(2.8346457f, m(0, 0));
    EXPECT_FLOAT_EQ(0, m(0, 1));
    EXPECT_FLOAT_EQ(-14.173229f, m(0, 2));
    EXPECT_FLOAT_EQ(-2.8346457f, m(1, 1));
    EXPECT_FLOAT_EQ(161.5748f, m(1, 2));
}

TEST_F(PdfTest, ExtensionsAndLoading) {
    EXPECT_EQ(2, driver.canSave("pdf", SaveOptions()));
    EXPECT_EQ(0, driver.canSave("PDF", SaveOptions()));
    EXPECT_EQ(0, driver.canSave(".pdf", SaveOptions()));
    EXPECT_EQ(0, driver.canLoad({nullptr, "pdf"}, LoadOptions()));
    ItemInterfacePointer item;
    EXPECT_FALSE(driver.loadSvg(item, "/x.pdf", nullptr, LoadOptions()));
    // The folder does not exist. An empty group has no viewport either, yet the message is about
    // the file, so opening comes before the viewport is examined.
    EXPECT_FALSE(driver.saveSvg(Group(), tempPath("missing/x.pdf"), nullptr, SaveOptions()));
    EXPECT_EQ("Fail to open file", driver.getErrorList().toString());
}

// Carries a type number that the PDF code does not handle, to reach its error for unknown items.
class OddItem : public ItemInterface {
public:
    OddItem() : ItemInterface(9) {}
};

// The cases share one memory device, so each check for empty bytes also covers the saves before
// it. A failed save must therefore hold back its output until the whole document has been built.
TEST_F(PdfTest, FailuresWriteNothing) {
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> memory(bytes);

    auto doc = parse("<svg viewBox=\"0 0 10 10\"><rect width=\"1\" height=\"1\"/></svg>");
    // The unknown item follows a valid rectangle, so the save fails with drawable content already
    // in the document.
    doc->addChild(std::make_shared<OddItem>());
    EXPECT_FALSE(driver.saveSvg(*doc, memory, "pdf", nullptr, SaveOptions()));
    EXPECT_EQ("Unsupported svg item 9", driver.getErrorList().toString());
    EXPECT_TRUE(bytes.empty());

    EXPECT_FALSE(driver.saveSvg(Group(), memory, "pdf", nullptr, SaveOptions()));
    EXPECT_EQ("Fail to retrieve/compute viewport", driver.getErrorList().toString());

    // A height of 100000 units is about 283465 points, more than libharu accepts. The library's
    // error comes first in the list, followed by the message of the step that failed.
    auto huge = parse("<svg viewBox=\"0 0 10 100000\"><rect width=\"1\" height=\"1\"/></svg>");
    EXPECT_FALSE(driver.saveSvg(*huge, memory, "pdf", nullptr, SaveOptions()));
    const std::vector<std::string> messages = driver.getErrorList().getErrorMessages();
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(0u, messages[0].find("HPDF error "));
    EXPECT_EQ("Fail to set page height", messages[1]);
    EXPECT_TRUE(bytes.empty());

    auto badImage = parse(
        "<svg viewBox=\"0 0 10 10\"><image width=\"1\" height=\"1\" "
        "href=\"data:image/gif;base64,AAAA\"/></svg>");
    EXPECT_FALSE(driver.saveSvg(*badImage, memory, "pdf", nullptr, SaveOptions()));
    // The message quotes the href only up to the comma, which keeps the image data out of it.
    EXPECT_EQ("Unsupported svg image data:image/gif;base64", driver.getErrorList().toString());
    EXPECT_TRUE(bytes.empty());

    // Cancelling before the save makes the outcome independent of timing. It is reported with the
    // same pair of numbers as a device that refuses data.
    kx::kxProgressNotifierCancelSupportOnly cancelled;
    cancelled.cancel();
    EXPECT_FALSE(driver.saveSvg(*parse(drawingSvg()), memory, "pdf", &cancelled, SaveOptions()));
    ASSERT_FALSE(driver.getErrorList().empty());
    EXPECT_EQ("HPDF error 65535, 34952", driver.getErrorList().getErrorMessages()[0]);
    EXPECT_TRUE(bytes.empty());
}

// Takes the first bytes, then refuses.
class ShortDevice : public kx::kxIoDevice {
public:
    ShortDevice() : kxIoDevice(Write) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char*, size_t size) override {
        // The test looks at the bytes taken so far, not at the new size. With writes of 60 bytes
        // two are accepted, making 120, and the third is refused.
        if (mTaken > 100) return 0;
        mTaken += size;
        return size;
    }
    bool atEnd() const override { return true; }

private:
    size_t mTaken = 0;
};

TEST_F(PdfTest, ShortDeviceFailsTheSave) {
    ShortDevice device;
    // Since the device accepts a first write of any size, this failure also shows that the PDF
    // reaches the device in more than one write.
    EXPECT_FALSE(driver.saveSvg(*parse(drawingSvg()), device, "pdf", nullptr, SaveOptions()));
    EXPECT_EQ("HPDF error 65535, 34952", driver.getErrorList().getErrorMessages().at(0));
}

// ---- single items on a scratch page

class PdfItemTest : public PdfTest {
protected:
    void SetUp() override { reset(); }
    // A new context and page: a context records only its first failure.
    void reset() {
        // The new context is constructed before the old one is destroyed, and both refer to the
        // same driver and memory device. The page is fetched again because it belongs to the
        // document of its context.
        ctx = std::make_unique<PdfSaveCtx>(driver, memory, nullptr);
        page = ctx->setUpDocument(SaveOptions());
        ASSERT_NE(nullptr, page);
    }
    std::vector<std::string> messages() const { return driver.getErrorList().getErrorMessages(); }

    // The order of these members matters: memory refers to bytes and ctx refers to memory, and
    // members are destroyed in reverse, so ctx goes first.
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> memory{bytes};
    std::unique_ptr<PdfSaveCtx> ctx;
    HPDF_Page page = nullptr;
};

// Keys are lower case and values have the exact spelling PDF expects, which lets a font family
// match whatever its case. The 14 entries are the standard PDF fonts.
TEST_F(PdfItemTest, FontTable) {
    EXPECT_EQ(14u, ctx->baseFontTable.size());
    EXPECT_EQ("Helvetica-Bold", ctx->baseFontTable.at("helvetica-bold"));
    EXPECT_EQ("ZapfDingbats", ctx->baseFontTable.at("zapfdingbats"));
}

TEST_F(PdfItemTest, ImagesAreLoadedOncePerHref) {
    Image image;
    image.width = image.height = 4;
    image.href = std::string("data:img/png;base64,") + kPngBase64;
    ASSERT_TRUE(ctx->drawImage(page, image)) << driver.getErrorList().toString();
    ASSERT_TRUE(ctx->drawImage(page, image));
    // Both draws used the same href, so the second must find the entry made by the first.
    EXPECT_EQ(1u, ctx->imageCache.size());

    Image upper;
    upper.href = std::string(" DATA:IMG/JPEG;BASE64 ,") + "AAAA";  // accepted as JPEG; the bytes are not one
    EXPECT_FALSE(ctx->drawImage(page, upper));
    // A parse error instead of "Unsupported svg image" shows that the header was accepted despite
    // its capitals and its extra spaces.
    EXPECT_EQ("Fail to parse svg image", messages().back());

    Image gif;
    gif.href = "data:image/gif;base64,AAAA";
    // The context has already recorded the JPEG failure and would keep the next message back.
    reset();
    EXPECT_FALSE(ctx->drawImage(page, gif));
    EXPECT_EQ("Unsupported svg image data:image/gif;base64", messages().back());
    EXPECT_FALSE(ctx->drawImage(page, gif));
    EXPECT_EQ("Unsupported svg image data:image/gif;base64", messages().back()) << "said once";

    reset();
    Image notBase64;
    // The media type is supported here, but "@" is not in the base64 alphabet, so the failure
    // moves on to the decoding step.
    notBase64.href = "data:image/png;base64,@@@";
    EXPECT_FALSE(ctx->drawImage(page, notBase64));
    EXPECT_EQ("Fail to decode svg image", messages().back());
}

TEST_F(PdfItemTest, PathPrimitivesAndShapes) {
    Path path;
    path.primitives = {
        {MoveToAbs, {10, 10}}, {LineToRel, {5, 0}}, {VerticalRel, {5}}, {ClosePath, {}}, {LineToRel, {1, 1}}};
    EXPECT_TRUE(ctx->addPathPrimitives(page, path));
    HPDF_Point point = HPDF_Page_GetCurrentPos(page);
    EXPECT_FLOAT_EQ(11, point.x);
    EXPECT_FLOAT_EQ(11, point.y);
    // Drops the unpainted path, so the page can begin another one.
    HPDF_Page_EndPath(page);

    Path curve;
    curve.primitives = {{MoveToAbs, {0, 0}}, {CubicToAbs, {1, 1, 2, 2, 3, 3}}, {LineToAbs, {5, 5}}};
    EXPECT_FALSE(ctx->addPathPrimitives(page, curve));
    // The number is the type of the primitive and not its position: the curve is at index 1 but is
    // reported as 4.
    EXPECT_EQ("Unsupported svg path primitive 4", messages().back());
    HPDF_Page_EndPath(page);

    reset();
    Path broken;
    // A move needs two coordinates and this one has a single value, so the count must be checked
    // before the second is read.
    broken.primitives = {{MoveToAbs, {1}}};
    EXPECT_FALSE(ctx->addPathPrimitives(page, broken));
    EXPECT_EQ("Invalid svg path primitive 0", messages().back());

    reset();
    Text text;
    EXPECT_FALSE(ctx->addShapePath(page, text));
    EXPECT_EQ("Unsupported svg item 6", messages().back());
}

TEST_F(PdfItemTest, TextTrimmingAndFonts) {
    Text text;
    text.text = "  Hi  ";
    text.fontFamily = "HELVETICA-bold";
    RenderingProperties both;
    both.setFromSvg("stroke", "red");
    EXPECT_TRUE(ctx->drawText(page, text, both)) << driver.getErrorList().toString();
    EXPECT_STREQ("Helvetica-Bold", HPDF_Font_GetFontName(HPDF_Page_GetCurrentFont(page)));
    // Only the stroke is set here. The fill keeps its default, so the text is both filled and
    // stroked.
    EXPECT_EQ(HPDF_FILL_THEN_STROKE, HPDF_Page_GetTextRenderingMode(page));

    // The family is looked up as one name and not split at the comma, so this list matches no
    // entry and falls back to Times-Roman. Without a size, 16 is used.
    text.fontFamily = "Helvetica, Arial";
    text.fontSize.reset();
    RenderingProperties none;
    none.setFromSvg("fill", "none");
    EXPECT_TRUE(ctx->drawText(page, text, none));
    EXPECT_STREQ("Times-Roman", HPDF_Font_GetFontName(HPDF_Page_GetCurrentFont(page)));
    EXPECT_FLOAT_EQ(16, HPDF_Page_GetCurrentFontSize(page));
    // With neither fill nor stroke the text is still written, in the invisible mode.
    EXPECT_EQ(HPDF_INVISIBLE, HPDF_Page_GetTextRenderingMode(page));

    Text sized;
    sized.text = "Hello";
    sized.x = 3;
    sized.y = 4;
    sized.fontSize = 10;
    sized.textLength = 100;
    EXPECT_TRUE(ctx->drawText(page, sized, none));
    const HPDF_REAL width = HPDF_Page_TextWidth(page, "Hello");
    // Guards the division below. The stretch is the wanted length over the natural width: a width
    // of 25 would give a factor of 4. Only the horizontal scale changes, while d stays at -1.
    ASSERT_GT(width, 0);
    const HPDF_TransMatrix tm = HPDF_Page_GetTextMatrix(page);
    EXPECT_NEAR(100 / width, tm.a, 1e-4);
    EXPECT_FLOAT_EQ(-1, tm.d);
    EXPECT_FLOAT_EQ(3, tm.x);
    EXPECT_FLOAT_EQ(4, tm.y);

    Text blank;
    // Trimming leaves nothing, and the natural width would be zero in the stretch of 100 / width.
    // Such text must count as drawn, with no error.
    blank.text = " \t\n ";
    blank.textLength = 100;
    EXPECT_TRUE(ctx->drawText(page, blank, none));
    EXPECT_TRUE(driver.getErrorList().empty());
}

// A save that fails leaves no file where the caller asked for a PDF, and says its first cause once.
TEST_F(PdfTest, FailedSaveToAPathLeavesNoFile) {
    const std::string path = tempPath("failed.pdf");
    struct Case {
        const char* name;
        std::string svg;
        std::vector<std::string> messages;
    } cases[] = {
        {"a curve in a transformed group",
         "<svg viewBox=\"0 0 10 10\"><g transform=\"translate(1,1)\"><path d=\"M0 0 C 1 1 2 2 3 3\"/>"
         "<rect width=\"1\" height=\"1\"/></g></svg>",
         {"Unsupported svg path primitive 4"}},
        {"a view box libharu refuses",
         "<svg viewBox=\"0 0 10 100000\"><rect width=\"1\" height=\"1\"/></svg>",
         {"HPDF error 4180, 0", "Fail to set page height"}},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of the statement, so the old file is complete
        // before the save starts. After the failure the path must be empty, not hold the older
        // content.
        std::ofstream(path) << "an older file";
        EXPECT_FALSE(driver.saveSvg(*parse(c.svg), path, nullptr, SaveOptions())) << c.name;
        // Comparing the whole list also catches a cause that is repeated while the failure passes
        // up through the nested group.
        EXPECT_EQ(driver.getErrorList().getErrorMessages(), c.messages) << c.name;
        EXPECT_FALSE(std::ifstream(path).good()) << c.name;
    }
    ASSERT_TRUE(driver.saveSvg(*parse(drawingSvg()), path, nullptr, SaveOptions()));
    // Opening with ate puts the position at the end, so tellg gives the file size. It gives -1 if
    // the file cannot be opened, which fails the check as well.
    EXPECT_GT(std::ifstream(path, std::ios::ate).tellg(), 0);
}

}  // namespace
