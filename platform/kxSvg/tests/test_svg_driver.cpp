/*
 * Reads, writes and re-reads SVG through the text functions, the driver and the manager, comparing
 * the resulting item trees. One sample text feeds most of these paths: readDoc parses it and
 * checkSample compares the tree with fixed values, so a round trip is proved by running the same
 * checks on the re-read output. Other cases cover escaping, refused input, cancellation and device
 * errors. The manager is shared by the whole process, so the last test counts drivers relative to
 * what it finds and releases what it registered.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSvg/kxSvg.h"
#include "kxSvg/kxSvgDriver.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace kx::svg;

// checkSample hard-codes values from this text and TruncatedAtEveryLength cuts it at every byte,
// so an edit here must be carried over to both. The rect inside defs must not show up as a child
// of the document.
const char* kSample = R"SVG(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="100mm" height="50mm"
     viewBox="5 7 100 50">
  <title>Plan &amp; section</title>
  <desc>first floor</desc>
  <defs><rect id="ignored" width="1" height="1"/></defs>
  <g id="g1" transform="translate(10, 20) scale(2)" style="stroke:#00ff00; stroke-width:0.5">
    <rect x="1" y="2" width="30" height="40" fill="red" fill-opacity="0.5"/>
    <path d="M10 10 l5 0 v5 z l1 1 M1,2 3,4 a1 1 0 01 2 2" stroke-dasharray="5 2.7"/>
    <line x1="0" y1="0" x2="10" y2="5" stroke-linecap="round"/>
  </g>
  <circle cx="50" cy="25" r="10" transform="rotate(90)"/>
  <polygon points="0,0 10,0 10,10"/>
  <text x="3" y="4" font-family="Helvetica" style="font-size:12px; text-decoration: underline" textLength="40" xml:space="preserve"
        >  A <tspan>B</tspan></text>
  <image x="1" y="2" width="3" height="4" xlink:href="data:image/png;base64,AAAA"/>
</svg>
)SVG";

// A failed read is only recorded by EXPECT_TRUE, and the result is then null, as it also is for a
// root that is not a Document. Callers therefore assert the pointer before dereferencing it.
std::shared_ptr<Document> readDoc(const std::string& text) {
    ItemInterfacePointer item;
    std::string message;
    EXPECT_TRUE(ReadSvgText(text.data(), text.size(), item, message)) << message;
    return std::dynamic_pointer_cast<Document>(item);
}

// The kind check is what justifies the static_cast, so kind and T must name the same type. A
// mismatch is recorded but does not stop the cast, while an index past the end makes at() throw.
template <class T>
const T& child(const Node& node, size_t index, uint8_t kind) {
    EXPECT_LT(index, node.getChildren().size());
    const ItemInterface& item = *node.getChildren().at(index);
    EXPECT_EQ(kind, item.getKind());
    return static_cast<const T&>(item);
}

// A failing ASSERT leaves only this function; the calling test carries on after it.
void checkSample(const Document& doc) {
    BoundingBox box;
    ASSERT_TRUE(doc.getViewbox(box));
    EXPECT_EQ(5.0f, box.getMinPoint().x);
    EXPECT_EQ(7.0f, box.getMinPoint().y);
    EXPECT_EQ(100.0f, box.getWidth());
    EXPECT_EQ(50.0f, box.getHeight());
    EXPECT_EQ("100mm", doc.width);
    EXPECT_EQ("Plan & section", doc.title);
    EXPECT_EQ("first floor", doc.description);
    // Group, circle, polygon, text and image: title and desc became strings of the document, and
    // defs adds no child.
    ASSERT_EQ(5u, doc.getChildren().size());

    const Group& g = child<Group>(doc, 0, KindGroup);
    EXPECT_EQ("g1", g.id);
    ASSERT_TRUE(g.hasTransform());
    // translate(10, 20) scale(2) scales first and then moves, so x = 1 lands on 2 * 1 + 10 = 12.
    // The arguments are the top two matrix rows.
    EXPECT_TRUE(g.getTransform().sameBits(Matrix3f(2, 0, 10, 0, 2, 20)));
    EXPECT_EQ("#00ff00", *g.getRenderingProperties().stroke);
    EXPECT_EQ(0.5f, *g.getRenderingProperties().strokeWidth);

    const Rect& r = child<Rect>(g, 0, KindRect);
    EXPECT_EQ(30.0f, r.width);
    EXPECT_EQ(0.5f, *r.getRenderingProperties().fillOpacity);
    const Path& p = child<Path>(g, 1, KindPath);
    ASSERT_EQ(8u, p.primitives.size());
    EXPECT_EQ(MoveToAbs, p.primitives[0].kind);
    EXPECT_EQ(LineToRel, p.primitives[1].kind);
    EXPECT_EQ(VerticalRel, p.primitives[2].kind);
    EXPECT_EQ(ClosePath, p.primitives[3].kind);
    EXPECT_EQ(LineToRel, p.primitives[4].kind);
    EXPECT_EQ(MoveToAbs, p.primitives[5].kind);
    EXPECT_EQ(LineToAbs, p.primitives[6].kind);  // implicit after a move-to
    EXPECT_EQ(ArcToRel, p.primitives[7].kind);
    // The source writes the two arc flags without a separator, "01", and they must be split into 0
    // and 1. Reading them as one number would leave six values instead of seven.
    EXPECT_EQ((std::vector<float>{1, 1, 0, 0, 1, 2, 2}), p.primitives[7].values);
    EXPECT_EQ(2u, p.getRenderingProperties().dashArray->size());
    EXPECT_EQ(RenderingProperties::CapRound, *child<Line>(g, 2, KindLine).getRenderingProperties().lineCap);

    const Circle& c = child<Circle>(doc, 1, KindCircle);
    // Near instead of equal, because the cosine of 90 degrees need not come out as an exact zero.
    EXPECT_NEAR(0.0f, c.getTransform()(0, 0), 1e-6);
    EXPECT_NEAR(-1.0f, c.getTransform()(0, 1), 1e-6);
    EXPECT_NEAR(1.0f, c.getTransform()(1, 0), 1e-6);
    // The polygon is read as a Path, and its three points give four primitives.
    EXPECT_EQ(4u, child<Path>(doc, 2, KindPath).primitives.size());

    const Text& t = child<Text>(doc, 3, KindText);
    // The leading spaces survive because of xml:space="preserve", and the tspan's content is
    // joined to the text around it.
    EXPECT_EQ("  A B", t.text);
    EXPECT_EQ("Helvetica", *t.fontFamily);
    EXPECT_EQ(12.0f, *t.fontSize);
    EXPECT_EQ(40.0f, *t.textLength);
    EXPECT_TRUE(*t.spacePreserve);
    EXPECT_EQ(1, t.decoration);

    const Image& i = child<Image>(doc, 4, KindImage);
    EXPECT_EQ("data:image/png;base64,AAAA", i.href);
    EXPECT_EQ(4.0f, i.height);
}

TEST(SvgReader, ReadsTheModel) {
    auto doc = readDoc(kSample);
    ASSERT_TRUE(doc);
    checkSample(*doc);
}

// The writer has to keep enough digits for exact comparison, since checkSample tests the group
// matrix with sameBits on the second reading too.
TEST(SvgWriter, RoundTripsThroughText) {
    auto doc = readDoc(kSample);
    ASSERT_TRUE(doc);
    std::string text, message;
    ASSERT_TRUE(WriteSvgText(*doc, SaveOptions(), nullptr, text, message)) << message;
    auto again = readDoc(text);
    ASSERT_TRUE(again);
    checkSample(*again);
}

TEST(SvgReader, ImageAlignmentRoundTrips) {
    auto doc = readDoc(
        R"(<svg xmlns="http://www.w3.org/2000/svg"><image width="1" height="1" preserveAspectRatio="xMidYMid meet"/>)"
        R"(<image preserveAspectRatio="none"/><image/><image preserveAspectRatio="bogus"/></svg>)");
    ASSERT_TRUE(doc);
    // "none" is a value of its own, 0, and differs from a missing attribute, which leaves the
    // optional empty. An unknown keyword is treated like a missing one and does not fail the read.
    const std::optional<uint32_t> expected[] = {5u, 0u, std::nullopt, std::nullopt};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(expected[i], child<Image>(*doc, i, KindImage).alignment) << i;
    std::string text, message;
    ASSERT_TRUE(WriteSvgText(*doc, SaveOptions(), nullptr, text, message));
    auto again = readDoc(text);
    ASSERT_TRUE(again);
    EXPECT_EQ(5u, child<Image>(*again, 0, KindImage).alignment);
    EXPECT_EQ(0u, child<Image>(*again, 1, KindImage).alignment);
}

TEST(SvgReader, TextDecorationNoneDrawsNoLine) {
    auto doc = readDoc(R"(<svg xmlns="http://www.w3.org/2000/svg"><text text-decoration="none">a</text>)"
                       R"(<text>b</text><text text-decoration="line-through">c</text></svg>)");
    ASSERT_TRUE(doc);
    // "none" gives the same 0 as no attribute at all. A line-through gives 1, as the underline
    // does in the sample.
    const uint8_t expected[] = {0, 0, 1};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(expected[i], child<Text>(*doc, i, KindText).decoration) << i;
}

TEST(SvgWriter, EscapesTextsAndAttributes) {
    Document doc;
    doc.title = "a<b & \"c\" ]]>";
    // U+0001 is not allowed in XML 1.0 even as a character reference, so the writer has to drop
    // it; the text is expected back as "xy" plus the rest.
    doc.description = "x\x01y</desc><evil/>";
    auto text = std::make_shared<Text>();
    text->text = "1 < 2 && 3 > 2";
    text->fontFamily = "Font\" onload=\"x";
    doc.addChild(text);
    auto image = std::make_shared<Image>();
    // The line break must be written as a character reference, because an XML parser turns a raw
    // one inside an attribute into a space and the comparison below would fail.
    image->href = "a'b\"c<d>&e\nf";
    doc.addChild(image);
    std::string out, message;
    ASSERT_TRUE(WriteSvgText(doc, SaveOptions(), nullptr, out, message));
    EXPECT_NE(std::string::npos, out.find("<title>a&lt;b &amp; \"c\" ]]&gt;</title>"));
    EXPECT_EQ(std::string::npos, out.find("<evil"));

    const kxtest::TempFolder tmp("kxsvg");
    const std::string path = tmp.path("escape.svg");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // xmllint opens it.
    std::ofstream(path) << out;
    // Needs xmllint on the path; a shell that cannot find it returns non-zero and the test fails.
    EXPECT_EQ(0, std::system(("xmllint --noout " + path).c_str()));

    auto back = readDoc(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(doc.title, back->title);
    EXPECT_EQ("xy</desc><evil/>", back->description);
    EXPECT_EQ(text->text, static_cast<const Text&>(*back->getChildren()[0]).text);
    EXPECT_EQ(*text->fontFamily, *static_cast<const Text&>(*back->getChildren()[0]).fontFamily);
    EXPECT_EQ(image->href, static_cast<const Image&>(*back->getChildren()[1]).href);
}

// The expected strings fix the exact output: attribute order, 1.5 without padding zeros, two
// spaces of indent and one element per line. An empty class list writes no attribute.
TEST(SvgWriter, WritesTheClassListOfLines) {
    struct Case {
        const char* classList;
        const char* element;
    } cases[] = {
        {"_17-42_ patch_contour crease",
         "<line x1=\"0\" y1=\"1.5\" x2=\"2\" y2=\"3\" class=\"_17-42_ patch_contour crease\"/>"},
        {"", "<line x1=\"0\" y1=\"1.5\" x2=\"2\" y2=\"3\"/>"},
        {"a\"b<c", "<line x1=\"0\" y1=\"1.5\" x2=\"2\" y2=\"3\" class=\"a&quot;b&lt;c\"/>"},
    };
    for (const Case& c : cases) {
        Document doc;
        auto line = std::make_shared<Line>(0.0f, 1.5f, 2.0f, 3.0f);
        line->classList = c.classList;
        doc.addChild(line);
        std::string out, message;
        ASSERT_TRUE(WriteSvgText(doc, SaveOptions(), nullptr, out, message)) << message;
        EXPECT_NE(std::string::npos, out.find(std::string("  ") + c.element + "\n")) << out;
        EXPECT_TRUE(readDoc(out)) << out;
    }
}

TEST(SvgReader, RefusesBrokenAndForeignDocuments) {
    // The pointer starts out non-null so that the check below can show that a refused read leaves
    // the caller's item as it was.
    ItemInterfacePointer item = std::make_shared<Group>();
    const ItemInterface* before = item.get();
    std::string message;
    EXPECT_FALSE(ReadSvgText("<svg><g></svg>", 14, item, message));
    EXPECT_EQ(0u, message.find("Fail to parse svg document : ")) << message;
    EXPECT_FALSE(ReadSvgText("<html/>", 7, item, message));
    EXPECT_EQ("Not an svg document : root element html", message);
    EXPECT_EQ(before, item.get());
    EXPECT_FALSE(ReadSvgText("", 0, item, message));
}

// Every cut before the end of the root element is refused with a message; from there on the whole
// document reads.
TEST(SvgReader, TruncatedAtEveryLength) {
    const std::string text = kSample;
    const size_t complete = text.rfind("</svg>") + 6;
    // The sample ends with a line break after the closing tag, so the loop's last length equals
    // complete and is the one cut that must read.
    for (size_t length = 0; length < text.size(); ++length) {
        ItemInterfacePointer item;
        std::string message;
        const bool read = ReadSvgText(text.data(), length, item, message);
        if (length < complete) {
            EXPECT_FALSE(read) << length;
            EXPECT_FALSE(item) << length;
            EXPECT_EQ(message.rfind("Fail to parse svg document : ", 0), 0u) << length << ": " << message;
        } else {
            ASSERT_TRUE(read) << length << ": " << message;
            auto doc = std::dynamic_pointer_cast<Document>(item);
            ASSERT_TRUE(doc) << length;
            checkSample(*doc);
        }
    }
}

// The read succeeds although the entity names an existing file: its content must not appear, and
// the text before the reference must be kept.
TEST(SvgReader, ExternalEntitiesAreNotLoaded) {
    const kxtest::TempFolder tmp("kxsvg");
    const std::string secret = tmp.path("secret.txt");
    std::ofstream(secret) << "SECRET";
    const std::string text = "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY x SYSTEM \"file://" + secret +
                             "\">]><svg><text>before &x; after</text></svg>";
    ItemInterfacePointer item;
    std::string message;
    ASSERT_TRUE(ReadSvgText(text.data(), text.size(), item, message)) << message;
    auto doc = std::dynamic_pointer_cast<Document>(item);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->getChildren().size(), 1u);
    const Text& read = child<Text>(*doc, 0, KindText);
    EXPECT_EQ(read.text.find("SECRET"), std::string::npos) << read.text;
    EXPECT_NE(read.text.find("before"), std::string::npos) << read.text;
}

// A device that refuses to take more than a few bytes.
class FullDevice : public kx::kxIoDevice {
public:
    FullDevice() : kxIoDevice(Write) {}
    size_t readBytes(char*, size_t) override { return 0; }
    // Reports an error and takes at most three bytes, so a request for 10 returns 3 and the caller
    // sees a short write.
    size_t writeBytes(const char*, size_t size) override {
        setDeviceError("disk full");
        return size > 3 ? 3 : size;
    }
    bool atEnd() const override { return true; }
};

TEST(SvgDriver, ExtensionsDevicesAndMessages) {
    kxSvgDriver driver;
    EXPECT_EQ(2, driver.canSave("svg", SaveOptions()));
    // The driver compares extensions case-sensitively; the manager test below saves and loads a
    // ".SVG" path all the same.
    EXPECT_EQ(0, driver.canSave("SVG", SaveOptions()));
    EXPECT_EQ(0, driver.canLoad({nullptr, "svgz"}, LoadOptions()));

    auto doc = readDoc(kSample);
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> memory(bytes);
    ASSERT_TRUE(driver.saveSvg(*doc, memory, "svg", nullptr, SaveOptions()));
    // Saving leaves the position behind the written data, so it has to go back to the start before
    // loading.
    memory.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
    ItemInterfacePointer loaded;
    ASSERT_TRUE(driver.loadSvg(loaded, memory, "svg", nullptr, LoadOptions()));
    checkSample(static_cast<const Document&>(*loaded));

    FullDevice full;
    EXPECT_FALSE(driver.saveSvg(*doc, full, "svg", nullptr, SaveOptions()));
    EXPECT_EQ("Fail to write svg data : disk full", driver.getErrorList().toString());

    kx::kxProgressNotifierCancelSupportOnly cancelled;
    cancelled.cancel();
    EXPECT_FALSE(driver.saveSvg(*doc, memory, "svg", &cancelled, SaveOptions()));
    // The whole list is compared, so the message of the preceding failed save must be gone: each
    // operation reports only its own errors.
    EXPECT_EQ("Saving was cancelled", driver.getErrorList().toString());

    const kxtest::TempFolder folder("kxsvg");
    const std::string missing = folder.path("missing/x.svg");
    EXPECT_FALSE(driver.loadSvg(loaded, missing, nullptr, LoadOptions()));
    // Only the beginning is compared, because the reason after the colon depends on the system.
    EXPECT_EQ(0u, driver.getErrorList().toString().find("Fail to open file " + missing + " : "));
}

TEST(SvgLibrary, StartRegistersThePlainDriverAtTheFront) {
    kxSvgIOManager& manager = kxSvgIOManager::edit();
    const size_t before = manager.drivers.size();
    initializeKxSvg();
    // The second start must not add a second driver, but it is counted: the first terminate below
    // leaves the driver in place and the second removes it.
    initializeKxSvg();
    ASSERT_EQ(before + 1, manager.drivers.size());
    ASSERT_NE(nullptr, manager.findSaver("svg", SaveOptions()));

    auto doc = readDoc(kSample);
    const kxtest::TempFolder tmp("kxsvg");
    const std::string path = tmp.path("manager.SVG");
    std::string errors;
    ASSERT_TRUE(manager.save(*doc, path, nullptr, SaveOptions(), &errors)) << errors;
    ItemInterfacePointer loaded;
    ASSERT_TRUE(manager.load(loaded, path, nullptr, LoadOptions(), &errors)) << errors;
    checkSample(static_cast<const Document&>(*loaded));
    EXPECT_FALSE(manager.save(*doc, tmp.path("x.unknown"), nullptr, SaveOptions(), &errors));
    EXPECT_EQ("No svg driver for extension unknown", errors);

    terminateKxSvg();
    EXPECT_EQ(before + 1, manager.drivers.size());
    terminateKxSvg();
    EXPECT_EQ(before, manager.drivers.size());
}

}  // namespace
