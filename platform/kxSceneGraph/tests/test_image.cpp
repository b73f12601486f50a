/*
 * Checks image size arithmetic and allocation, the bounded error list of a driver, and how the
 * managers keep and choose drivers. NullDriver stands in for a real codec: it matches one
 * extension, fails its loads and reports its saves as done, so the tests see only the choice and
 * the error flow around it. Two pieces of state are shared by the process, the image size limit
 * and the manager instance, and the tests that touch them put them back.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxSceneGraph.h"

namespace {

// Pixel memory does not exist until AllocateData. Rows are packed: 5 pixels of 4 bytes give 20,
// three rows give 60, and row 2 starts at byte 40.
TEST(ImageTest, SizesAndRows) {
    kx::kxImage image(kx::kxImage::IT_RGBA8888, 5, 3);
    EXPECT_EQ(image.GetData(), nullptr);
    ASSERT_TRUE(image.AllocateData());
    EXPECT_EQ(image.GetBytesPerPixel(), 4);
    EXPECT_EQ(image.GetRowSize(), 20u);
    EXPECT_EQ(image.GetByteSize(), 60u);
    EXPECT_EQ(image.GetRow(2), image.GetData() + 40);
    EXPECT_EQ(kx::kxImage::BytesPerPixel(kx::kxImage::IT_RGB888), 3);
    EXPECT_EQ(kx::kxImage::BytesPerPixel(kx::kxImage::IT_R8I), 1);
    EXPECT_EQ(kx::kxImage::BytesPerPixel(kx::kxImage::IT_R8UI), 1);
    EXPECT_TRUE(image.IsDerived(kx::kxObject::TYPE));
}

TEST(ImageTest, SizesAreCheckedBeforeAllocating) {
    uint64_t size = 0;
    EXPECT_TRUE(kx::kxImage::ComputeByteSize(kx::kxImage::IT_RGB888, 70000, 70000, size));
    EXPECT_EQ(size, 70000ull * 70000ull * 3ull);  // past 32 bits
    // 2^40 times 2^40 pixels is 2^80, which no 64-bit size can hold, so the function must report
    // failure instead of a wrapped product.
    EXPECT_FALSE(
        kx::kxImage::ComputeByteSize(kx::kxImage::IT_RGBA8888, int64_t(1) << 40, int64_t(1) << 40, size));
    EXPECT_FALSE(kx::kxImage::ComputeByteSize(kx::kxImage::IT_RGB888, -1, 4, size));
    EXPECT_FALSE(kx::kxImage::ComputeByteSize(kx::kxImage::IT_DXT1, 4, 4, size));

    // The limit is static and outlives this test, so it is saved here and restored below for
    // whatever runs next.
    const uint64_t savedMax = kx::kxImage::GetMaxByteSize();
    kx::kxImage::SetMaxByteSize(1000);
    // 20 x 20 pixels of 3 bytes are 1200 bytes, just over the limit of 1000.
    kx::kxImage big(kx::kxImage::IT_RGB888, 20, 20);
    std::string error;
    EXPECT_FALSE(big.AllocateData(&error));
    EXPECT_EQ(big.GetData(), nullptr);
    EXPECT_EQ(error, "Fail to allocate image data: 20 x 20 pixels of format 0 exceed the image size limit");
    kx::kxImage::SetMaxByteSize(savedMax);
    // The refused attempt leaves the image usable: the same object allocates once the limit is
    // back.
    EXPECT_TRUE(big.AllocateData());
}

class NullDriver : public kx::kxCoreImageIODriver {
public:
    // Only the extension in the second half of the query counts; the device is not looked at and
    // may be null.
    int canLoad(const std::pair<kx::kxIoDevice*, std::string>& q,
                const kx::LoadImageOptions&) const override {
        return q.second == ext ? 2 : 0;
    }
    int canSave(const std::string& e, const kx::SaveImageOptions&) const override { return e == ext ? 2 : 0; }
    bool loadImage(kx::kxPointer<kx::kxImage>&, const std::string&, kx::kxProgressNotifierInterface*,
                   const kx::LoadImageOptions&) override {
        // The manager test below recognises the path overload by this text, as the device overload
        // fails without adding one.
        addError("load by path");
        return false;
    }
    bool loadImage(kx::kxPointer<kx::kxImage>&, kx::kxIoDevice&, const std::string&,
                   kx::kxProgressNotifierInterface*, const kx::LoadImageOptions&) override {
        return false;
    }
    bool saveImage(const kx::kxImage&, const std::string&, kx::kxProgressNotifierInterface*,
                   const kx::SaveImageOptions&) override {
        return true;
    }
    bool saveImage(const kx::kxImage&, kx::kxIoDevice&, const std::string&, kx::kxProgressNotifierInterface*,
                   const kx::SaveImageOptions&) override {
        return true;
    }
    std::string ext = "raw";
};

TEST(ImageDriverTest, ErrorListSuffixAndLimits) {
    NullDriver driver;
    driver.addError("a");
    driver.addError("b", 12);
    // 1025 characters is one too many: the entry is cut to 1020 and " ..." brings it to 1024.
    driver.addError(std::string(1025, 'x'));
    const std::vector<std::string> errors = driver.getErrorMessages();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "a");
    EXPECT_EQ(errors[1], "b @12");
    EXPECT_EQ(errors[2], std::string(1020, 'x') + " ...");
    // With the three earlier entries this makes 1103. The list keeps the newest 1024, so 79 go:
    // the first three and the numbers 0 to 75, which leaves "76" in front.
    for (int i = 0; i < 1100; ++i) driver.addError(std::to_string(i));
    EXPECT_EQ(driver.getErrorList().size(), 1024u);
    EXPECT_EQ(driver.getErrorMessages().front(), "76");
}

// The flag true appends and false puts the driver in front. A second registration neither
// duplicates nor moves an entry, null is ignored, and removing an absent driver changes nothing.
TEST(IoManagerTest, RegisterAndUnregisterKeepOrder) {
    NullDriver a, b, c;
    std::vector<kx::kxCoreImageIODriver*> list;
    kx::kxIoManager::registerDriver<kx::kxCoreImageIODriver>(list, &a, true);
    kx::kxIoManager::registerDriver<kx::kxCoreImageIODriver>(list, &b, true);
    kx::kxIoManager::registerDriver<kx::kxCoreImageIODriver>(list, &c, false);
    kx::kxIoManager::registerDriver<kx::kxCoreImageIODriver>(list, &a, true);  // already there
    kx::kxIoManager::registerDriver<kx::kxCoreImageIODriver>(list, nullptr, true);
    EXPECT_EQ(list, (std::vector<kx::kxCoreImageIODriver*>{&c, &a, &b}));
    kx::kxIoManager::unregisterDriver<kx::kxCoreImageIODriver>(list, &a);
    kx::kxIoManager::unregisterDriver<kx::kxCoreImageIODriver>(list, &a);  // absent
    EXPECT_EQ(list, (std::vector<kx::kxCoreImageIODriver*>{&c, &b}));
}

// Starts and stops are counted: after two starts the first stop keeps the instance and the second
// clears it. The first check needs a process in which nothing has left the scene graph started.
TEST(IoManagerTest, SceneGraphStartCreatesTheManagerOnce) {
    EXPECT_EQ(kx::kxIoManager::msInstance, nullptr);
    kx::initializeKxSceneGraph();
    kx::kxIoManager* first = kx::kxIoManager::msInstance;
    ASSERT_NE(first, nullptr);
    kx::initializeKxSceneGraph();
    EXPECT_EQ(kx::kxIoManager::msInstance, first);
    kx::terminateKxSceneGraph();
    EXPECT_EQ(kx::kxIoManager::msInstance, first);
    kx::terminateKxSceneGraph();
    EXPECT_EQ(kx::kxIoManager::msInstance, nullptr);
}

TEST(ImageIOManagerTest, ChoosesByExtensionAndCollectsErrors) {
    NullDriver raw, other;
    other.ext = "oth";
    kx::kxImageIOManager manager;
    manager.imageDrivers = {&other, &raw};
    EXPECT_EQ(manager.findSaveDriver("raw", {}), &raw);
    EXPECT_EQ(manager.findLoadDriver(nullptr, "oth", {}), &other);
    // The find methods compare the extension as given, so upper case finds nothing here, while
    // loadImage below still reaches the raw driver from "pic.RAW".
    EXPECT_EQ(manager.findSaveDriver("RAW", {}), nullptr);

    kx::kxPointer<kx::kxImage> image;
    std::vector<std::string> errors;
    // A full error list still yields the texts of the call.
    for (int i = 0; i < 1100; ++i) raw.addError("old");
    EXPECT_FALSE(manager.loadImage(image, "/tmp/x/pic.RAW", nullptr, {}, &errors));
    EXPECT_EQ(errors, (std::vector<std::string>{"load by path"}));
    errors.clear();
    EXPECT_FALSE(manager.loadImage(image, "/tmp/pic.gif", nullptr, {}, &errors));
    EXPECT_EQ(errors, (std::vector<std::string>{"No image driver for extension gif"}));
}

// A name given in the options wins over the path; otherwise the part after the last slash is used.
TEST(ImageIOManagerTest, ImageName) {
    kx::LoadImageOptions options;
    EXPECT_EQ(kx::kxImageIOManager::GetImageName(options, "/a/b/c.png"), "c.png");
    EXPECT_EQ(kx::kxImageIOManager::GetImageName(options, ""), "");
    options.imageName = "given";
    EXPECT_EQ(kx::kxImageIOManager::GetImageName(options, "/a/b/c.png"), "given");
}

}  // namespace
