/*
 * Writes small documents through libxml2's text writer into a save context and checks what reaches
 * a device when the buffer is flushed. Output collects in the context until flushBufferToDevice
 * passes it on, so each test first writes to context.writer and then flushes. Exact output is
 * compared through a string-backed device, while ScriptedDevice imitates devices that take too
 * little or claim too much. The remaining tests cover escaping, the counted library start and
 * stop, and the version strings.
 */
#include <gtest/gtest.h>
#include <libxml/xmlwriter.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxLibInit.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxXml.h"
#include "kxXmlSaveContext.h"

namespace {

// libxml2 takes unsigned characters; the cast changes only the pointer type and copies nothing.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// A failing ASSERT leaves only this helper, not the test that called it. Such assertions also need
// a function returning void.
void writeSample(kx::xml::XmlSaveContext& context) {
    ASSERT_GE(xmlTextWriterStartDocument(context.writer, "1.0", "utf-8", nullptr), 0);
    ASSERT_GE(xmlTextWriterStartElement(context.writer, X("root")), 0);
    ASSERT_GE(xmlTextWriterStartElement(context.writer, X("item")), 0);
    ASSERT_GE(xmlTextWriterWriteAttribute(context.writer, X("name"), X("a<b")), 0);
    ASSERT_GE(xmlTextWriterWriteCDATA(context.writer, X("x & y")), 0);
    ASSERT_GE(xmlTextWriterEndElement(context.writer), 0);
    // The root element is still open at this point; ending the document closes it.
    ASSERT_GE(xmlTextWriterEndDocument(context.writer), 0);
}

// A threshold of 0 flushes whatever is buffered. The check is an EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::string flushAll(kx::xml::XmlSaveContext& context) {
    std::string out;
    kx::kxIoDeviceByteContainer<std::string> device(out);
    EXPECT_TRUE(context.flushBufferToDevice(device, 0));
    return out;
}

TEST(XmlSaveContextTest, WritesWithoutIndentation) {
    kx::xml::XmlSaveContext context(false);
    ASSERT_EQ(context.errorState, 0);
    writeSample(context);
    EXPECT_EQ(flushAll(context),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<root><item name=\"a&lt;b\"><![CDATA[x & y]]></item></root>\n");
}

TEST(XmlSaveContextTest, OutputPassesXmllint) {
    kx::xml::XmlSaveContext context(true);
    writeSample(context);
    const kxtest::TempFolder tmp("kxxmltest");
    const std::string path = tmp.path("sample.xml");
    const std::string text = flushAll(context);
    // The temporary stream is destroyed at the end of this check, which flushes and closes the
    // file before xmllint opens it.
    ASSERT_TRUE(static_cast<bool>(std::ofstream(path, std::ios::binary) << text));
    // Needs xmllint on the PATH; if it is absent, the shell's non-zero status fails the test.
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
}

// An element holding only text stays on one line, as b does, while a and root put their children
// on lines of their own. Ending the document closes both open elements.
TEST(XmlSaveContextTest, IndentsByOneTabPerLevel) {
    kx::xml::XmlSaveContext context(true);
    ASSERT_GE(xmlTextWriterStartDocument(context.writer, "1.0", "utf-8", nullptr), 0);
    ASSERT_GE(xmlTextWriterStartElement(context.writer, X("root")), 0);
    ASSERT_GE(xmlTextWriterStartElement(context.writer, X("a")), 0);
    ASSERT_GE(xmlTextWriterWriteElement(context.writer, X("b"), X("t")), 0);
    ASSERT_GE(xmlTextWriterEndDocument(context.writer), 0);
    EXPECT_EQ(flushAll(context),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<root>\n\t<a>\n\t\t<b>t</b>\n\t</a>\n</root>\n");
}

// Takes at most `limit` bytes per call, `budget` bytes in all; can claim more than offered.
class ScriptedDevice : public kx::kxIoDevice {
public:
    // The budget is shared by all calls and shrinks with each; overclaim is added to every
    // non-zero result.
    explicit ScriptedDevice(size_t budget, size_t overclaim = 0)
        : kx::kxIoDevice(Write), mBudget(budget), mOverclaim(overclaim) {}
    size_t readBytes(char*, size_t) override { return 0; }
    // With a budget of 10, a long first offer returns 10 and the next returns 0. A zero result
    // stays zero even with an overclaim, so a full device is still reported as such.
    size_t writeBytes(const char* data, size_t size) override {
        ++calls;
        offered.push_back(std::string(data, size));
        const size_t n = std::min(size, mBudget);
        mBudget -= n;
        taken.append(data, n);
        return n == 0 ? 0 : n + mOverclaim;
    }
    bool atEnd() const override { return true; }
    int calls = 0;
    // One entry per call holding all the bytes offered, whether taken or not.
    std::vector<std::string> offered;
    std::string taken;

private:
    size_t mBudget;
    size_t mOverclaim;
};

// The start tag stays open while attributes could still follow, so only the five bytes "<root" are
// buffered, without '>'. That is below 4096, and the first flush succeeds without touching the
// device.
TEST(XmlSaveContextTest, FlushWaitsForTheThreshold) {
    kx::xml::XmlSaveContext context(false);
    ASSERT_GE(xmlTextWriterStartElement(context.writer, X("root")), 0);
    ScriptedDevice device(1 << 20);
    EXPECT_TRUE(context.flushBufferToDevice(device, 4096));
    EXPECT_EQ(device.calls, 0);
    EXPECT_TRUE(context.flushBufferToDevice(device, 0));
    EXPECT_EQ(device.taken, "<root");
    EXPECT_EQ(context.bufferedSize(), 0u);
    // Nothing buffered: no write at all.
    EXPECT_TRUE(context.flushBufferToDevice(device, 0));
    EXPECT_EQ(device.calls, 1);
}

TEST(XmlSaveContextTest, PartialWriteKeepsTheRestAndReportsFailure) {
    kx::xml::XmlSaveContext context(false);
    writeSample(context);
    // Read before flushing, as the flush shrinks the buffer.
    const uint64_t total = context.bufferedSize();
    ScriptedDevice refusing(10);
    EXPECT_FALSE(context.flushBufferToDevice(refusing, 0));
    EXPECT_EQ(refusing.offered.size(), 2u);  // 10 bytes taken, then 0
    EXPECT_EQ(context.bufferedSize(), total - 10);
    ScriptedDevice rest(1 << 20);
    EXPECT_TRUE(context.flushBufferToDevice(rest, 0));
    // Joining what both devices took must give the document exactly once, which shows that the
    // partial flush neither lost nor repeated a byte.
    EXPECT_EQ(refusing.taken + rest.taken,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<root><item name=\"a&lt;b\"><![CDATA[x & y]]></item></root>\n");
}

// The budget covers the whole document, so the device takes everything but returns 3 more than it
// was offered. The flush then fails and the buffer is emptied instead of being kept for another
// try, unlike after a partial write.
TEST(XmlSaveContextTest, DeviceClaimingMoreThanOfferedLosesTheBuffer) {
    kx::xml::XmlSaveContext context(false);
    writeSample(context);
    ScriptedDevice liar(1 << 20, 3);
    EXPECT_FALSE(context.flushBufferToDevice(liar, 0));
    EXPECT_EQ(context.errorState, kx::xml::XmlSaveContext::DeviceOverrun);
    EXPECT_EQ(context.bufferedSize(), 0u);
}

TEST(XmlSaveContextTest, DeviceInErrorFailsTheFlush) {
    kx::xml::XmlSaveContext context(false);
    writeSample(context);
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    device.setDeviceError("broken");
    EXPECT_FALSE(context.flushBufferToDevice(device, 0));
}

TEST(XmlLibraryTest, EncodeSpecialChars) {
    // The carriage return becomes a character reference because an XML parser would turn a literal
    // one into a newline.
    EXPECT_EQ(kx::xml::EncodeSpecialChars("a<b>&\"c\"\r"), "a&lt;b&gt;&amp;&quot;c&quot;&#13;");
    EXPECT_EQ(kx::xml::EncodeSpecialChars(""), "");
}

// The second start only raises the count, so the first stop leaves the library registered and the
// second removes it. This relies on the count being zero when the test begins.
TEST(XmlLibraryTest, CountedStartAndStop) {
    auto registered = [] { return kx::impl::GetThirdPartyLibVersionInfos().count("libxml") == 1; };
    kx::xml::initializeXmlLibrary();
    kx::xml::initializeXmlLibrary();
    EXPECT_TRUE(registered());
    kx::xml::finalizeXmlLibrary();
    EXPECT_TRUE(registered());
    // Pins the exact libxml2 version text, so building against another release fails here.
    EXPECT_EQ(kx::impl::GetThirdPartyLibVersionInfos()["libxml"], "20914");
    kx::xml::finalizeXmlLibrary();
    EXPECT_FALSE(registered());
    kx::xml::finalizeXmlLibrary();  // unbalanced: nothing happens
}

// The expected texts are literals and have to change together with the library's version data.
TEST(XmlLibraryTest, Version) {
    EXPECT_EQ(std::string(kxXml::Version::GetDescStringMajorMinorReleaseRevision(true, false)), "3.0.0.1297");
    EXPECT_EQ(std::string(kxXml::Version::GetDescStringMajorMinorReleaseRevision(false, true)),
              "3.0.0.1297 #3d96f40405c8d0b4");
    EXPECT_EQ(std::string(kxXml::Version::GetDescStringMajorMinorReleaseRevisionDate()),
              "3.0.0.1297 #3d96f40405c8d0b4 2026-2");
}

}  // namespace
