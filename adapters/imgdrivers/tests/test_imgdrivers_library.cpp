/*
 * Checks the image driver library as a whole: counted start and stop, saving and loading through
 * the manager, the extensions each driver accepts, paths that fail to open, the version texts, and
 * the exact bytes of the EXIF block. The tests that start the library share the global
 * kxIoManager::msInstance, so each of them has to match its starts with stops. The EXIF tests need
 * no start; they compare generated blocks with bytes and offsets worked out by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgtest_helpers.h"
#include "kxImgDriverUtils.h"
#include "kxImgDrivers.h"
#include "kxLibJpegTurboDriver.h"
#include "kxPNGDriver.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxSceneGraph.h"
#include "kxSystem/kxLibInit.h"
#include "kxWebPDriver.h"

namespace {

// Gives an empty list when no manager exists, so the result can be compared before and after a
// stop.
std::vector<kx::kxCoreImageIODriver*> registeredDrivers() {
    return kx::kxIoManager::msInstance != nullptr ? kx::kxIoManager::msInstance->imageIOManager.imageDrivers
                                                  : std::vector<kx::kxCoreImageIODriver*>();
}

TEST(ImgDriversLibraryTest, CountedStartRegistersDriversAndVersions) {
    kx::terminateKxImgDrivers();  // without a start: nothing happens
    EXPECT_EQ(kx::kxIoManager::msInstance, nullptr);

    kx::initializeKxImgDrivers();
    // The second start only raises the count: three drivers are expected below, not six.
    kx::initializeKxImgDrivers();
    std::vector<kx::kxCoreImageIODriver*> drivers = registeredDrivers();
    ASSERT_EQ(drivers.size(), 3u);
    // The positions are part of the check: WebP, PNG, JPEG.
    EXPECT_NE(dynamic_cast<kx::kxWebPDriver*>(drivers[0]), nullptr);
    EXPECT_NE(dynamic_cast<kx::kxPNGDriver*>(drivers[1]), nullptr);
    EXPECT_NE(dynamic_cast<kx::kxLibJpegTurboDriver*>(drivers[2]), nullptr);
    auto versions = kx::impl::GetThirdPartyLibVersionInfos();
    // These texts depend on the libraries built against, so changing a library version means
    // changing them here.
    EXPECT_EQ(versions["libjpeg-turbo"], "2.1.5 (@build time)");
    EXPECT_EQ(versions["libpng"], "1.6.39");
    EXPECT_EQ(versions["libwebp"], "1.2.4");

    kx::terminateKxImgDrivers();
    // One of two starts is still open, so the very same driver objects must remain; the second
    // stop removes the manager and the version entries.
    EXPECT_EQ(registeredDrivers(), drivers);
    kx::terminateKxImgDrivers();
    EXPECT_EQ(kx::kxIoManager::msInstance, nullptr);
    versions = kx::impl::GetThirdPartyLibVersionInfos();
    EXPECT_EQ(versions.count("libjpeg-turbo") + versions.count("libpng") + versions.count("libwebp"), 0u);

    // A new start begins from scratch, beside drivers registered by others.
    kx::initializeKxSceneGraph();
    // Lives on the stack while the manager holds its address, so the scene graph is terminated
    // before the test returns.
    kx::kxPNGDriver foreign;
    kx::kxIoManager::registerDriver<kx::kxCoreImageIODriver>(
        kx::kxIoManager::msInstance->imageIOManager.imageDrivers, &foreign, true);
    kx::initializeKxImgDrivers();
    drivers = registeredDrivers();
    ASSERT_EQ(drivers.size(), 4u);
    EXPECT_EQ(drivers[0], &foreign);
    kx::terminateKxImgDrivers();
    // Stopping takes out the library's own three drivers and must leave the foreign one
    // registered.
    EXPECT_EQ(registeredDrivers(), (std::vector<kx::kxCoreImageIODriver*>{&foreign}));
    kx::terminateKxSceneGraph();
}

TEST(ImgDriversLibraryTest, SaveAndLoadThroughTheManagerByPath) {
    const imgtest::TempFolder dir("kximgtest");
    kx::initializeKxImgDrivers();
    const kx::kxImageIOManager& manager = kx::kxIoManager::msInstance->imageIOManager;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGBA8888, 12, 9);
    // The drivers match extensions exactly, so the upper-case name also checks that the manager
    // finds the WebP driver regardless of case.
    for (const char* name : {"a.png", "b.WEBP", "c.jpeg"}) {
        std::vector<std::string> errors;
        kx::SaveImageOptions save;
        // At 100 the WebP driver encodes without loss, which the pixel comparison below relies on.
        save.quality = 100;
        ASSERT_TRUE(manager.saveImage(*image, dir.path(name), nullptr, save, &errors)) << name;
        kx::kxPointer<kx::kxImage> loaded;
        ASSERT_TRUE(manager.loadImage(loaded, dir.path(name), nullptr, {}, &errors)) << name;
        EXPECT_EQ(loaded->GetWidth(), 12);
        EXPECT_TRUE(errors.empty());
        // JPEG loses detail and has no alpha, so for it only the width is compared.
        if (std::string(name) != "c.jpeg") {
            EXPECT_TRUE(imgtest::samePixels(*image, *loaded)) << name;
        }
    }
    kx::terminateKxImgDrivers();
}

TEST(ImgDriversLibraryTest, ExtensionsAreExactTexts) {
    kx::kxLibJpegTurboDriver jpeg;
    kx::kxPNGDriver png;
    kx::kxWebPDriver webp;
    // Expected answer of each driver, used for loading and saving alike: 2 where the extension is
    // accepted, 0 where it is not.
    struct Case {
        const char* extension;
        int jpeg, png, webp;
    } cases[] = {
        {"jpg", 2, 0, 0}, {"jpeg", 2, 0, 0}, {"png", 0, 2, 0}, {"webp", 0, 0, 2},
        {"JPG", 0, 0, 0}, {".png", 0, 0, 0}, {"gif", 0, 0, 0}, {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The device is null, so canLoad has to decide by the extension alone.
        const std::pair<kx::kxIoDevice*, std::string> query(nullptr, c.extension);
        EXPECT_EQ(jpeg.canLoad(query, {}), c.jpeg) << c.extension;
        EXPECT_EQ(jpeg.canSave(c.extension, {}), c.jpeg) << c.extension;
        EXPECT_EQ(png.canLoad(query, {}), c.png) << c.extension;
        EXPECT_EQ(png.canSave(c.extension, {}), c.png) << c.extension;
        EXPECT_EQ(webp.canLoad(query, {}), c.webp) << c.extension;
        EXPECT_EQ(webp.canSave(c.extension, {}), c.webp) << c.extension;
    }
}

TEST(ImgDriversLibraryTest, PathsThatCannotBeOpened) {
    kx::kxLibJpegTurboDriver jpeg;
    kx::kxPNGDriver png;
    kx::kxWebPDriver webp;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 4, 4);
    const imgtest::TempFolder dir("kximgtest");
    // The folder "missing" is never created, so opening fails for reading and for writing alike.
    const std::string missing = dir.path("missing/a.img");
    for (kx::kxCoreImageIODriver* driver : std::vector<kx::kxCoreImageIODriver*>{&jpeg, &png, &webp}) {
        kx::kxPointer<kx::kxImage> loaded;
        EXPECT_FALSE(driver->loadImage(loaded, missing, nullptr, {}));
        EXPECT_EQ(driver->getErrorMessages().back(), "Fail to open file");
        EXPECT_FALSE(driver->saveImage(*image, missing, nullptr, {}));
        EXPECT_EQ(driver->getErrorMessages().back(), "Fail to open file");
        EXPECT_EQ(loaded, nullptr);
    }
}

TEST(ImgDriversLibraryTest, Version) {
    EXPECT_EQ(std::string(kxImgDrivers::Version::GetDescStringMajorMinor(true)), "3.0");
    // Whole texts are compared, so a new release number or revision has to be entered here as
    // well.
    EXPECT_EQ(std::string(kxImgDrivers::Version::GetDescStringMajorMinorReleaseRevision(true, false)),
              "3.0.0.1297");
    EXPECT_EQ(std::string(kxImgDrivers::Version::GetDescStringMajorMinorReleaseRevision(false, true)),
              "3.0.0.1297 #3d96f40405c8d0b4");
    EXPECT_EQ(std::string(kxImgDrivers::Version::GetDescStringMajorMinorReleaseRevisionDate()),
              "3.0.0.1297 #3d96f40405c8d0b4 2026-2");
}

using Block = std::vector<unsigned char>;

// Takes int so that characters and numbers can be mixed in one list; the low 8 bits of each are
// kept.
Block bytesOf(std::initializer_list<int> values) {
    Block b;
    for (int v : values) b.push_back(static_cast<unsigned char>(v));
    return b;
}

// Copies by iterators, so zero bytes inside the text are kept.
void append(Block& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

TEST(ExifBlockTest, FullLayout) {
    const std::string S = "Soft 1.0";  // 8 characters
    const std::string D = "2026:02:03 04:05:06";
    const std::string A = "Anne";
    Block block;
    kx::impl::BuildExifBlock(block, S, D, A);
    // 6 bytes of prefix, 8 of TIFF header, 54 and 30 for the two directories and 3 x 20 for the
    // dates make 158; the zero bytes after S and A bring it to 160. With 8 and 4 characters the
    // block has 172 bytes.
    ASSERT_EQ(block.size(), 160u + S.size() + A.size());

    // Offsets count from the TIFF header at byte 6: IFD0 at 8 (4 entries, 54 bytes), Exif IFD at 62
    // (30 bytes), values from 92: S at 92, A at 101, D at 106, 126 and 146.
    Block expected = bytesOf({'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 4});
    // Builds one 12-byte directory entry, high byte first as "MM" announces: tag and type with 2
    // bytes each, count and value with 4 each. Tag 305 becomes 0x01 0x31.
    auto entry = [&](int tag, int type, int count, int value) {
        Block e = bytesOf({tag >> 8, tag & 0xFF, type >> 8, type & 0xFF, (count >> 24) & 0xFF,
                           (count >> 16) & 0xFF, (count >> 8) & 0xFF, count & 0xFF, (value >> 24) & 0xFF,
                           (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF});
        expected.insert(expected.end(), e.begin(), e.end());
    };
    // Counts include the closing zero byte, hence 9 for 8 characters and 20 for a date. Entries
    // are sorted by tag while the values are stored as S, A, D, which is why 306 points behind
    // 315.
    entry(305, 2, 9, 92);
    entry(306, 2, 20, 106);
    entry(315, 2, 5, 101);
    entry(34665, 4, 1, 62);
    // A next-directory offset of 0 ends the chain.
    append(expected, std::string(4, '\0'));
    // The length is given because the literal begins with a zero byte and would otherwise yield an
    // empty string. The two bytes are the entry count of the Exif directory.
    append(expected, std::string("\0\2", 2));
    entry(36867, 2, 20, 126);
    entry(36868, 2, 20, 146);
    append(expected, std::string(4, '\0'));
    append(expected, S + '\0' + A + '\0' + D + '\0' + D + '\0' + D + '\0');
    EXPECT_EQ(block, expected);
}

TEST(ExifBlockTest, ShortAndMissingTexts) {
    const std::string S = "Soft 1.0";
    const std::string D = "2026:02:03 04:05:06";
    Block noAuthor;
    kx::impl::BuildExifBlock(noAuthor, S, D, "");
    // Without an author its 12-byte entry and its zero byte disappear: 160 + 8 - 13 = 155.
    EXPECT_EQ(noAuthor.size(), 160u + S.size() - 12 - 1);
    // Low byte of the entry count, which follows the 14 bytes of prefix and TIFF header.
    EXPECT_EQ(noAuthor[15], 3);  // Software, DateTime, Exif IFD pointer

    // A text of three characters with its zero byte sits in the entry itself.
    Block shortAuthor;
    kx::impl::BuildExifBlock(shortAuthor, S, D, "Bob");
    // Position of the third entry: 14 bytes of headers, 2 of count and two entries of 12 make 40.
    // Its value field starts 8 bytes further on.
    const size_t artist = 14 + 2 + 2 * 12;
    EXPECT_EQ(shortAuthor[artist], 315 >> 8);
    EXPECT_EQ(shortAuthor[artist + 1], 315 & 0xFF);
    EXPECT_EQ(std::string(shortAuthor.begin() + artist + 8, shortAuthor.begin() + artist + 12),
              std::string("Bob\0", 4));
    EXPECT_EQ(std::string(shortAuthor.begin(), shortAuthor.end()).find("Bob"), artist + 8);

    // Without a date there is no Exif IFD.
    Block noDate;
    kx::impl::BuildExifBlock(noDate, S, "", "");
    // With one entry the directory ends at 8 + 2 + 12 + 4 = 26, which is the offset stored for the
    // text.
    EXPECT_EQ(noDate, [&] {
        Block e = bytesOf({'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0,  0, 8, 0, 1,
                           0x01, 0x31, 0,   2,   0, 0, 0,   9,   0, 0,  0, 26, 0, 0, 0, 0});
        append(e, S + '\0');
        return e;
    }());
}

TEST(ExifBlockTest, FromOptionsCarriesTheCurrentDate) {
    kx::SaveImageOptions options;
    options.author = "Someone";
    Block block;
    kx::impl::BuildExifBlock(block, options);
    const std::string text(block.begin(), block.end());
    EXPECT_NE(text.find("Someone"), std::string::npos);
    // "YYYY:MM:DD HH:MM:SS" three times at the end.
    ASSERT_GT(block.size(), 60u);
    // The current time cannot be predicted, so only the pattern and the equality of the first two
    // dates are tested. Each takes 19 characters and a zero byte, 60 bytes for the three.
    const std::string tail = text.substr(text.size() - 60);
    EXPECT_EQ(tail.substr(0, 20), tail.substr(20, 20));
    EXPECT_EQ(tail[4], ':');
    EXPECT_EQ(tail[10], ' ');
    EXPECT_EQ(tail[19], '\0');
}

}  // namespace
