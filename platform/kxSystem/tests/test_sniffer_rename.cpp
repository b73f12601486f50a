/*
 * Checks that a sniffer passes bytes through to one device while copying them to another, and that
 * files are renamed and removed with the results callers rely on. ShortSink is a device that fills
 * up at a chosen point, so a short write can be provoked on the main device and on the copy
 * separately.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceByteSniffer.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

// Takes at most capacity bytes, then refuses.
class ShortSink : public kx::kxIoDevice {
public:
    explicit ShortSink(size_t capacity) : kx::kxIoDevice(Write), mCapacity(capacity) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char* data, size_t size) override {
        // n is cut to the room left, so text never outgrows mCapacity and the subtraction cannot
        // wrap below zero.
        const size_t n = std::min(size, mCapacity - text.size());
        text.append(data, n);
        if (n < size) setDeviceError("full");
        return n;
    }
    bool atEnd() const override { return true; }
    std::string text;

private:
    size_t mCapacity;
};

TEST(ByteSniffer, CopiesWhatTheSniffedDeviceTookAndIgnoresCopyFailures) {
    ShortSink main(6);
    ShortSink copy(3);
    kx::kxIoDeviceByteSniffer sniffer(main, &copy);
    EXPECT_EQ(sniffer.writeBytes("abcd", 4), 4u);
    EXPECT_TRUE(sniffer.good());  // the copy's failure is its own
    // main has room for 6 - 4 = 2 bytes: it takes "ef" and sets its error, and the sniffer hands
    // on both the short count and the message.
    EXPECT_EQ(sniffer.writeBytes("efgh", 4), 2u);
    EXPECT_FALSE(sniffer.good());
    EXPECT_EQ(sniffer.getDeviceErrorMsg(), "full");
    EXPECT_EQ(main.text, "abcdef");
    EXPECT_EQ(copy.text, "abc");

    const std::string source = "0123456789";
    kx::kxIoDeviceByteContainerReadOnly in(source.data(), source.size());
    std::string seen;
    kx::kxIoDeviceByteContainer<std::string> readCopy(seen);
    // The second argument, which took the copy of writes above, is null here; the third takes the
    // copy of reads.
    kx::kxIoDeviceByteSniffer reader(in, nullptr, &readCopy);
    char buffer[4];
    EXPECT_EQ(reader.readBytes(buffer, 4), 4u);
    EXPECT_EQ(seen, "0123");
}

TEST(DirUtils, RenameAndRemoveFiles) {
    const kxtest::TempFolder tmp("kxrename");
    const std::string& folder = tmp.path();
    const std::string a = folder + "/a";
    const std::string b = folder + "/b";
    std::string error;
    ASSERT_TRUE(kx::kxDirUtils::WriteFileAtomicallyUtf8(a, "one", 0600, error)) << error;
    ASSERT_TRUE(kx::kxDirUtils::WriteFileAtomicallyUtf8(b, "two", 0600, error)) << error;
    // b exists already and is replaced: it must hold "one" afterwards, not "two".
    EXPECT_TRUE(kx::kxDirUtils::RenameFileUtf8(a, b, error)) << error;
    std::string content;
    ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(b, content, error));
    EXPECT_EQ(content, "one");
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(a));
    EXPECT_FALSE(kx::kxDirUtils::RenameFileUtf8(a, b, error));
    // Only the start is compared; the reason after the colon may vary.
    EXPECT_EQ(error.rfind("Fail to rename " + a + " to " + b + " : ", 0), 0u) << error;
    EXPECT_TRUE(kx::kxDirUtils::RemoveFileUtf8(b));
    EXPECT_TRUE(kx::kxDirUtils::RemoveFileUtf8(b));  // already gone
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(b));
    EXPECT_TRUE(kx::kxDirUtils::ClearFolderUtf8(folder, true, nullptr, nullptr));
}

}  // namespace
