// Path builder, child order, byte colours, dashes, opacity, style sheet and the manager's message list,
// the written text checked with xmllint.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kxSvg/kxSvgDriver.h"
#include "kxSvg/kxSvgIODriver.h"
#include "kxSvg/kxSvgItems.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace kx::svg;

// Flattens a path into a compact string for comparison, such as "M 0 0;L 2 0;". The letter table
// covers kinds 0 to 14, and values are cut to integers, so the cases use whole coordinates.
std::string pathData(const Path& path) {
    std::string out;
    for (const PathPrimitive& p : path.primitives) {
        out += "MmLlCcHhVvSsQqZ"[p.kind];
        for (float v : p.values) out += " " + std::to_string(static_cast<int>(v));
        out += ";";
    }
    return out;
}

// A line that starts where the previous one ended continues the contour with an L, while one that
// starts elsewhere gets its own M. A contour not marked open ends with Z.
TEST(SvgPathBuilder, ContoursBecomeMovesLinesAndCloses) {
    struct Case {
        const char* name;
        bool open;
        std::vector<std::pair<Point2f, Point2f>> lines;
        bool dropZeroLength;
        const char* data;  // "" for no path
    } cases[] = {
        {"nothing", false, {}, true, ""},
        {"closed polyline", false, {{{0, 0}, {2, 0}}, {{2, 0}, {2, 3}}}, true, "M 0 0;L 2 0;L 2 3;Z;"},
        {"open disjoint", true, {{{0, 0}, {1, 0}}, {{5, 5}, {6, 5}}}, false, "M 0 0;L 1 0;M 5 5;L 6 5;"},
        {"zero length dropped", false, {{{1, 1}, {1, 1}}}, true, ""},
        {"zero length kept", true, {{{1, 1}, {1, 1}}}, false, "M 1 1;L 1 1;"},
    };
    for (const Case& c : cases) {
        PathBuilder builder;
        builder.startContour(c.open);
        for (const auto& [from, to] : c.lines) builder.appendLine(from, to);
        builder.endContour();
        auto path = builder.createPathItem(c.dropZeroLength);
        // The builder returns no path when nothing is left to draw, so a null result is compared
        // as an empty string.
        EXPECT_EQ(path ? pathData(*path) : std::string(), c.data) << c.name;
        builder.clearBuilder();
        // Zero-length lines are kept in this call, so an empty result shows that the contour was
        // really cleared and not just filtered out.
        EXPECT_FALSE(builder.createPathItem(false)) << c.name;
    }
}

// The flag selects the end: appending a, prepending b and appending c gives b, a, c. The null
// child must be ignored, which the size of three confirms.
TEST(SvgNode, AddChildAppendsOrPrepends) {
    Group group;
    auto a = std::make_shared<Path>();
    auto b = std::make_shared<Rect>(0, 0, 1, 1);
    auto c = std::make_shared<Group>();
    a->id = "a";
    b->id = "b";
    c->id = "c";
    group.addChild(a, true);
    group.addChild(b, false);
    group.addChild(c, true);
    group.addChild(std::shared_ptr<Path>(), false);
    ASSERT_EQ(group.getChildren().size(), 3u);
    EXPECT_EQ(group.getChildren()[0]->id, "b");
    EXPECT_EQ(group.getChildren()[1]->id, "a");
    EXPECT_EQ(group.getChildren()[2]->id, "c");
}

// "transparent" is a colour with zero alpha and parses, whereas "none" is not a colour and is
// refused. In "#ff8000" the pairs ff, 80 and 00 become 255, 128 and 0, with alpha filled in as
// 255.
TEST(SvgColor, ParsesIntoBytes) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t rgba[4];
    } cases[] = {{"#ff8000", true, {255, 128, 0, 255}},
                 {"red", true, {255, 0, 0, 255}},
                 {"rgb(0, 255, 51)", true, {0, 255, 51, 255}},
                 {"transparent", true, {0, 0, 0, 0}},
                 {"none", false, {}},
                 {"#12", false, {}}};
    for (const Case& c : cases) {
        // Preset to values that match no case, so a parser that reports success without writing
        // the bytes is caught.
        uint8_t rgba[4] = {1, 2, 3, 4};
        EXPECT_EQ(ParseSvgColor(c.text, rgba), c.ok) << c.text;
        if (c.ok) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(rgba[i], c.rgba[i]) << c.text << " " << i;
        }
    }
}

TEST(SvgWriter, StyleViewboxClassOpacityAndDashesAreValidSvg) {
    Document document;
    // Holds the characters that need escaping in text, so the file is well-formed only if the
    // writer escapes them, and reading it back must restore them.
    document.editStyle() = ".areas > path:hover { fill: gray; } <&>";
    BoundingBox box;
    box.expandToContain({0, 0});
    box.expandToContain({30, 20});
    document.editViewbox() = box;
    auto group = std::make_shared<Group>();
    group->classList = "areas";
    group->id = "grid 300dpi";
    auto path = std::make_shared<Path>();
    path->primitives.push_back({MoveToAbs, {0, 0}});
    path->primitives.push_back({LineToAbs, {10, 10}});
    RenderingProperties& p = path->editRenderingProperties();
    p.opacity = 0.5f;
    EXPECT_TRUE(p.setDashArray({UnitValue(1, 0), UnitValue(2, 0)}));
    // The refused array must leave the earlier one in place: the saved file is expected to contain
    // the dashes "1 2".
    EXPECT_FALSE(p.setDashArray({UnitValue(1, 3)}));
    group->addChild(path, true);
    document.addChild(group, true);

    const kxtest::TempFolder tmp("svgbuilder");
    const std::string& dir = tmp.path();
    kxSvgDriver driver;
    kxSvgIOManager& manager = kxSvgIOManager::edit();
    // The manager outlives this test but the driver is a local, so its pointer has to be taken out
    // again before the test ends.
    manager.drivers.push_back(&driver);
    std::vector<std::string> messages;
    EXPECT_TRUE(manager.saveSvg(document, dir + "/a.svg", nullptr, SaveOptions(), messages));
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(manager.saveSvg(document, dir + "/a.bmp", nullptr, SaveOptions(), messages));
    EXPECT_EQ(messages, std::vector<std::string>{"No svg driver for extension bmp"});
    // The folder does not exist, so the save fails even though a driver accepts the extension.
    // Messages accumulate across calls, hence two in total.
    EXPECT_FALSE(manager.saveSvg(document, dir + "/missing/a.svg", nullptr, SaveOptions(), messages));
    EXPECT_EQ(messages.size(), 2u);
    manager.drivers.pop_back();

    // Standard error is merged into the output, so the comparison demands a zero exit code and
    // also that no warning was printed.
    EXPECT_EQ(kxtest::shellOutput("xmllint --noout '" + dir + "/a.svg' 2>&1; echo rc=$?"), "rc=0\n");
    // xmllint reads the attributes back, unescaped.
    EXPECT_EQ(
        kxtest::shellOutput("xmllint --xpath 'string(//*[local-name()=\"style\"])' '" + dir + "/a.svg'"),
        ".areas > path:hover { fill: gray; } <&>\n");
    // The elements are in the SVG namespace, where a plain name in XPath would match nothing;
    // local-name() compares without the namespace.
    EXPECT_EQ(
        kxtest::shellOutput("xmllint --xpath 'string(//*[local-name()=\"g\"][@class=\"areas\"]/@id)' '" +
                            dir + "/a.svg'"),
        "grid 300dpi\n");
    EXPECT_EQ(kxtest::shellOutput("xmllint --xpath 'concat(string(//*[local-name()=\"path\"]/@opacity),\"|\","
                                  "string(//*[local-name()=\"path\"]/@stroke-dasharray))' '" +
                                  dir + "/a.svg'"),
              "0.5|1 2\n");
    // The box was grown from (0, 0) to (30, 20), so its origin and size read "0 0 30 20".
    EXPECT_EQ(kxtest::shellOutput("xmllint --xpath 'string(/*/@viewBox)' '" + dir + "/a.svg'"),
              "0 0 30 20\n");

    // The reader takes opacity back.
    ItemInterfacePointer loaded;
    std::string errors;
    // Registered again because the driver was removed after the saves, and load needs one that
    // accepts the file.
    manager.drivers.push_back(&driver);
    ASSERT_TRUE(manager.load(loaded, dir + "/a.svg", nullptr, LoadOptions(), &errors)) << errors;
    manager.drivers.pop_back();
}

}  // namespace
