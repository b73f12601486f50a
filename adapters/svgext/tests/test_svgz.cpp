/*
 * Exercises the svgz driver both through the manager, with files on disk, and directly on byte
 * devices in memory. Trees are saved and loaded back, and the gzip and xmllint commands give an
 * independent opinion on the packed format. Tests that go through the manager start the extension
 * first and stop it at the end; those that build their own kxSvgzDriver need no start.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSvg/kxSvgDriver.h"
#include "kxSvgExt.h"
#include "kxSvgzDriver.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace kx::svg;

// Title and text carry <, & and quotes, so they come back intact only if saving escaped them. The
// rect is added before the text, and the reading test relies on that order when it takes child 1
// as the Text.
std::shared_ptr<Document> sampleDocument() {
    auto doc = std::make_shared<Document>();
    doc->setViewbox(BoundingBox(0, 0, 100, 50));
    doc->title = "Section <A> & \"B\"";
    auto group = std::make_shared<Group>();
    group->setTransform(Matrix3f(0, -1, 10, 1, 0, 20));
    auto rect = std::make_shared<Rect>(1, 2, 3, 4);
    rect->editRenderingProperties().setFromSvg("fill", "#ff0000");
    group->addChild(rect);
    auto text = std::make_shared<Text>();
    text->text = "x < y";
    group->addChild(text);
    doc->addChild(group);
    return doc;
}

TEST(Svgz, SavedThroughTheManagerReadsWithTheStandardTools) {
    initializeKxSvgExt();
    const kxtest::TempFolder tmp("kxsvgext");
    const std::string path = tmp.path("x.svgz");
    std::string errors;
    ASSERT_TRUE(kxSvgIOManager::edit().save(*sampleDocument(), path, nullptr, SaveOptions(), &errors))
        << errors;
    // A shell pipeline ends with the status of its last command, so the 0 comes from xmllint; a
    // stream that gzip can't unpack shows up as incomplete XML.
    EXPECT_EQ(0, std::system(("gzip -dc " + path + " | xmllint --noout -").c_str()));

    ItemInterfacePointer loaded;
    ASSERT_TRUE(kxSvgIOManager::edit().load(loaded, path, nullptr, LoadOptions(), &errors)) << errors;
    auto doc = std::dynamic_pointer_cast<Document>(loaded);
    ASSERT_TRUE(doc);
    EXPECT_EQ("Section <A> & \"B\"", doc->title);
    ASSERT_EQ(1u, doc->getChildren().size());
    const Node& group = static_cast<const Node&>(*doc->getChildren()[0]);
    EXPECT_TRUE(group.getTransform().sameBits(Matrix3f(0, -1, 10, 1, 0, 20)));
    ASSERT_EQ(2u, group.getChildren().size());
    EXPECT_EQ("x < y", static_cast<const Text&>(*group.getChildren()[1]).text);

    // A file written by the gzip tool loads too.
    const std::string plain = tmp.path("tool.svg");
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before gzip reads it.
    std::ofstream(plain) << "<svg viewBox=\"0 0 1 2\"><circle r=\"1\"/></svg>";
    ASSERT_EQ(0, std::system(("gzip -c " + plain + " > " + plain + "z").c_str()));
    ASSERT_TRUE(kxSvgIOManager::edit().load(loaded, plain + "z", nullptr, LoadOptions(), &errors)) << errors;
    EXPECT_EQ(KindCircle, static_cast<const Document&>(*loaded).getChildren().at(0)->getKind());
    terminateKxSvgExt();
}

// The extension match is exact: of the spellings tried, upper case, a leading dot, the bare svg or
// gz and the empty string all score 0, and svgz scores 2.
TEST(Svgz, Extensions) {
    kxSvgzDriver driver;
    for (const char* extension : {"SVGZ", ".svgz", "svg", "gz", ""}) {
        EXPECT_EQ(0, driver.canSave(extension, SaveOptions())) << extension;
        EXPECT_EQ(0, driver.canLoad({nullptr, extension}, LoadOptions())) << extension;
    }
    EXPECT_EQ(2, driver.canSave("svgz", SaveOptions()));
    EXPECT_EQ(2, driver.canLoad({nullptr, "svgz"}, LoadOptions()));
}

TEST(Svgz, FailuresKeepTheCallersTreeAndStartAfresh) {
    kxSvgzDriver driver;
    std::vector<char> packed;
    {
        kx::kxIoDeviceByteContainer<std::vector<char>> memory(packed);
        ASSERT_TRUE(driver.saveSvg(*sampleDocument(), memory, "svgz", nullptr, SaveOptions()));
    }
    // A non-null starting tree lets the checks below tell an untouched pointer from one that was
    // replaced or reset.
    ItemInterfacePointer previous = std::make_shared<Group>();
    ItemInterfacePointer item = previous;

    // Truncated stream: the reader or the end of the delegation fails.
    std::vector<char> cut(packed.begin(), packed.end() - 4);
    // The last 4 bytes of a gzip stream are its length field, so the compressed data is whole here
    // and only the trailer is short; the load must fail all the same.
    kx::kxIoDeviceByteContainerReadOnly truncated(cut);
    EXPECT_FALSE(driver.loadSvg(item, truncated, "svgz", nullptr, LoadOptions()));
    EXPECT_EQ(previous, item);
    EXPECT_FALSE(driver.getErrorList().empty());

    // Not gzip at all.
    const std::string text = "<svg/>";
    kx::kxIoDeviceByteContainerReadOnly plain(text.data(), text.size());
    EXPECT_FALSE(driver.loadSvg(item, plain, "svgz", nullptr, LoadOptions()));
    EXPECT_EQ(previous, item);

    kx::kxIoDeviceByteContainerReadOnly good(packed);
    EXPECT_TRUE(driver.loadSvg(item, good, "svgz", nullptr, LoadOptions()));
    // The same driver has failed twice by now, so an empty list shows that a load drops earlier
    // messages.
    EXPECT_TRUE(driver.getErrorList().empty());
    EXPECT_NE(previous, item);

    // A device that cannot be written at all.
    std::vector<char> none;
    kx::kxIoDeviceByteContainerReadOnly readOnly(none);
    readOnly.setDeviceError("read only");
    EXPECT_FALSE(driver.saveSvg(*sampleDocument(), readOnly, "svgz", nullptr, SaveOptions()));
    EXPECT_EQ("Fail to init compressor Fail to begin compression: target device is in error : read only",
              driver.getErrorList().toString());
}

// A small svgz that inflates past the text limit is refused before it is all read.
TEST(Svgz, InflatingPastTheTextLimitIsRefused) {
    initializeKxSvgExt();
    const kxtest::TempFolder tmp("kxsvgext");
    const std::string path = tmp.path("bomb.svgz");
    const std::string plain = tmp.path("bomb.svg");
    {
        std::ofstream out(plain);
        out << "<svg viewBox=\"0 0 1 1\"><desc>";
        const std::string spaces(1 << 20, ' ');
        for (int i = 0; i < 8; ++i) out << spaces;
        out << "</desc></svg>";
    }
    ASSERT_EQ(0, std::system(("gzip -c " + plain + " > " + path).c_str()));
    LoadOptions options;
    // The limit is 1048576 bytes, while the description alone inflates to 8 * 1048576 = 8388608
    // bytes from a packed file that stays small because it is one run of spaces.
    options.maxTextBytes = 1 << 20;
    ItemInterfacePointer loaded;
    std::string errors;
    EXPECT_FALSE(kxSvgIOManager::edit().load(loaded, path, nullptr, options, &errors));
    EXPECT_EQ("Fail to read svg data : svg text larger than 1048576 bytes", errors);
    EXPECT_FALSE(loaded);
    // The same file loads under the default options, so the refusal came from the limit set above
    // and not from the file.
    EXPECT_TRUE(kxSvgIOManager::edit().load(loaded, path, nullptr, LoadOptions(), &errors)) << errors;
    terminateKxSvgExt();
}

}  // namespace
