/*
 * Drives the WebP driver through memory devices, files and the WebP command-line tools, checking
 * which bitstream a quality setting selects and what happens to the caller's image when a load
 * fails. Saved files are loaded back and compared exactly when lossless, within a bound when
 * lossy. The last part concerns how input is read: from the middle of a device, from one that
 * stalls, and from one that overstates its size. The tool tests need cwebp, dwebp, webpinfo,
 * webpmux and img2webp.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgtest_helpers.h"
#include "kxWebPDriver.h"

namespace {

using imgtest::Bytes;
using imgtest::MemoryDevice;

// The author is set for all files made here, so they carry an EXIF block and use the extended
// container, which the tool test below relies on.
Bytes saveWebP(kx::kxWebPDriver& driver, const kx::kxImage& image, int quality) {
    Bytes bytes;
    MemoryDevice device(bytes);
    kx::SaveImageOptions options;
    options.quality = quality;
    options.author = "Ann Author";
    EXPECT_TRUE(driver.saveImage(image, device, "webp", nullptr, options))
        << driver.getErrorList().toString();
    return bytes;
}

// Reports the result without judging it and leaves output to the caller, so failure tests can pass
// in an existing image and see whether it survives. The overload below expects success.
bool loadWebP(kx::kxWebPDriver& driver, const Bytes& bytes, kx::kxPointer<kx::kxImage>& output) {
    MemoryDevice device(const_cast<Bytes&>(bytes), false, kx::kxIoDevice::Read);
    return driver.loadImage(output, device, "webp", nullptr, {});
}

kx::kxPointer<kx::kxImage> loadWebP(kx::kxWebPDriver& driver, const Bytes& bytes) {
    kx::kxPointer<kx::kxImage> image;
    EXPECT_TRUE(loadWebP(driver, bytes, image)) << driver.getErrorList().toString();
    return image;
}

// Built from the whole range, so zero bytes in the binary data do not end the search.
bool contains(const Bytes& bytes, const std::string& text) {
    return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
}

TEST(WebPDriverTest, LosslessAtFullQualityLossyBelow) {
    kx::kxWebPDriver driver;
    for (auto format : {kx::kxImage::IT_RGB888, kx::kxImage::IT_RGBA8888}) {
        auto image = imgtest::makeImage(format, 45, 27);
        // 250 is above the range and must behave like 100, that is, lossless.
        for (int quality : {100, 250}) {
            const Bytes file = saveWebP(driver, *image, quality);
            EXPECT_TRUE(contains(file, "VP8L"));
            auto loaded = loadWebP(driver, file);
            ASSERT_TRUE(loaded);
            EXPECT_TRUE(imgtest::samePixels(*image, *loaded)) << format << " at " << quality;
        }
    }
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 45, 27);
    // 99 is the highest lossy setting and -3 lies below the range; it must be taken as a low
    // quality and not rejected.
    for (int quality : {99, 50, -3}) {
        const Bytes file = saveWebP(driver, *image, quality);
        // The chunk name for lossy data ends in a space. The extended header VP8X matches neither
        // this nor VP8L.
        EXPECT_TRUE(contains(file, "VP8 ")) << quality;
        EXPECT_FALSE(contains(file, "VP8L")) << quality;
        auto loaded = loadWebP(driver, file);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->GetFormat(), kx::kxImage::IT_RGB888);
        // Quality 99 has to stay within 64, while 50 and the clamped -3 may differ by up to 160.
        EXPECT_LE(imgtest::maxDifference(*image, *loaded), quality > 90 ? 64 : 160) << quality;
    }
    EXPECT_TRUE(driver.getErrorList().empty());
}

TEST(WebPDriverTest, FilesMatchTheCommandLineTools) {
    const imgtest::TempFolder dir("kximgtest");
    kx::kxWebPDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGBA8888, 33, 21);
    imgtest::writeFile(dir.path("ours.webp"), saveWebP(driver, *image, 100));
    std::string output;
    ASSERT_EQ(imgtest::run("webpinfo '" + dir.path("ours.webp") + "'", &output), 0) << output;
    // The extended header is needed because a plain WebP file has no place for an EXIF chunk.
    EXPECT_NE(output.find("Chunk VP8X"), std::string::npos) << output;
    EXPECT_NE(output.find("Chunk EXIF"), std::string::npos) << output;
    EXPECT_NE(output.find("Chunk VP8L"), std::string::npos) << output;
    ASSERT_EQ(
        imgtest::run("webpmux -get exif '" + dir.path("ours.webp") + "' -o '" + dir.path("exif.bin") + "'",
                     &output),
        0)
        << output;
    const Bytes exif = imgtest::readFile(dir.path("exif.bin"));
    // The count of 8 keeps the two zero bytes in the expected text. The block starts with the same
    // six-byte prefix as in a JPEG, then the big-endian TIFF mark.
    EXPECT_EQ(std::string(exif.begin(), exif.begin() + 8), std::string("Exif\0\0MM", 8));
    EXPECT_TRUE(contains(exif, "Ann Author"));

    // dwebp decodes ours to the original pixels.
    ASSERT_EQ(
        imgtest::run("dwebp -quiet -pam '" + dir.path("ours.webp") + "' -o '" + dir.path("ours.pam") + "'",
                     &output),
        0)
        << output;
    const Bytes pam = imgtest::readFile(dir.path("ours.pam"));
    // Guards the subtraction below, which would otherwise step before the start of the file.
    ASSERT_GE(pam.size(), image->GetByteSize());
    // A PAM file is a text header of varying length followed by raw RGBA, so the last 33 * 21 * 4
    // = 2772 bytes are the pixels. The cast makes both sides char; comparing char with unsigned
    // char would make values above 127 unequal where char is signed.
    EXPECT_TRUE(std::equal(pam.end() - static_cast<std::ptrdiff_t>(image->GetByteSize()), pam.end(),
                           reinterpret_cast<const char*>(image->GetData())));

    // cwebp's file opens with the original pixels (lossless) or close to them.
    auto rgb = imgtest::makeImage(kx::kxImage::IT_RGB888, 33, 21);
    imgtest::writeFile(dir.path("in.ppm"), imgtest::toNetpbm(*rgb));
    ASSERT_EQ(
        imgtest::run("cwebp -quiet -lossless '" + dir.path("in.ppm") + "' -o '" + dir.path("l.webp") + "'"),
        0);
    ASSERT_EQ(imgtest::run("cwebp -quiet -q 90 '" + dir.path("in.ppm") + "' -o '" + dir.path("q.webp") + "'"),
              0);
    kx::kxPointer<kx::kxImage> lossless;
    ASSERT_TRUE(driver.loadImage(lossless, dir.path("l.webp"), nullptr, {}))
        << driver.getErrorList().toString();
    EXPECT_TRUE(imgtest::samePixels(*rgb, *lossless));
    kx::kxPointer<kx::kxImage> lossy;
    ASSERT_TRUE(driver.loadImage(lossy, dir.path("q.webp"), nullptr, {})) << driver.getErrorList().toString();
    EXPECT_LE(imgtest::maxDifference(*rgb, *lossy), 60);
}

TEST(WebPDriverTest, FailedLoadsLeaveTheOutputAlone) {
    const imgtest::TempFolder dir("kximgtest");
    kx::kxWebPDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 64, 64);
    const Bytes file = saveWebP(driver, *image, 80);
    kx::kxPointer<kx::kxImage> output = imgtest::makeImage(kx::kxImage::IT_RGB888, 1, 1);
    // For comparison only. Unlike a new image at the same size, the same address shows that the
    // driver did not touch the caller's pointer.
    kx::kxImage* before = output.get();

    // Twenty bytes hold the 12-byte RIFF header and one chunk header but none of that chunk's
    // content. Status 7 is libwebp's code for not enough data.
    EXPECT_FALSE(loadWebP(driver, Bytes(file.begin(), file.begin() + 20), output));
    EXPECT_EQ(driver.getErrorMessages().back(), "WebPGetFeatures returns an error 7");
    EXPECT_EQ(output.get(), before);

    // Cut inside the bitstream: the features read, the decode fails.
    EXPECT_FALSE(loadWebP(driver, Bytes(file.begin(), file.end() - 100), output));
    EXPECT_EQ(driver.getErrorMessages().back(), "WebPDecodeRGBInto error");
    EXPECT_EQ(output.get(), before);

    // Begins with the empty file. The output is checked after each prefix, so a single failure
    // path that resets it would show.
    for (size_t n = 0; n < file.size(); n += 53) {
        EXPECT_FALSE(
            loadWebP(driver, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)), output))
            << n;
        EXPECT_EQ(output.get(), before);
    }

    // An animation is refused by the still-image decoder.
    auto rgba = imgtest::makeImage(kx::kxImage::IT_RGBA8888, 16, 16);
    imgtest::writeFile(dir.path("a.webp"), saveWebP(driver, *rgba, 100));
    auto other = imgtest::makeImage(kx::kxImage::IT_RGBA8888, 16, 16);
    // The frames must differ, since WebP animation tools can merge equal frames and the result
    // might then be a still image. Inverting each byte makes the two differ everywhere.
    for (uint64_t i = 0; i < other->GetByteSize(); ++i)
        other->GetData()[i] = static_cast<unsigned char>(~other->GetData()[i]);
    imgtest::writeFile(dir.path("b.webp"), saveWebP(driver, *other, 100));
    std::string log;
    ASSERT_EQ(imgtest::run("img2webp -loop 0 -d 100 '" + dir.path("a.webp") + "' '" + dir.path("b.webp") +
                               "' -o '" + dir.path("anim.webp") + "'",
                           &log),
              0)
        << log;
    EXPECT_FALSE(driver.loadImage(output, dir.path("anim.webp"), nullptr, {}));
    // The features of an animation can be read, so the refusal comes from the decode step. The
    // frames have alpha, hence the RGBA variant of the message rather than the RGB one above.
    EXPECT_EQ(driver.getErrorMessages().back(), "WebPDecodeRGBAInto error");
    EXPECT_EQ(output.get(), before);
}

TEST(WebPDriverTest, ReadingDevices) {
    kx::kxWebPDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGBA8888, 24, 12);
    const Bytes file = saveWebP(driver, *image, 100);

    // A random-access device positioned in the middle: only the rest is read.
    Bytes prefixed = file;
    // The 37 filler bytes are not a RIFF header, so a driver that went back to the start of the
    // device would fail to load this.
    prefixed.insert(prefixed.begin(), 37, 'z');
    MemoryDevice device(prefixed, false, kx::kxIoDevice::Read);
    ASSERT_TRUE(device.seek(37, kx::kxIoDeviceRandomAccess::FromBegin));
    kx::kxPointer<kx::kxImage> loaded;
    ASSERT_TRUE(driver.loadImage(loaded, device, "webp", nullptr, {})) << driver.getErrorList().toString();
    EXPECT_TRUE(imgtest::samePixels(*image, *loaded));

    // A device that stalls without reporting its end does not keep the load spinning.
    imgtest::StallingDevice stalling(file);
    kx::kxPointer<kx::kxImage> fromStream;
    ASSERT_TRUE(driver.loadImage(fromStream, stalling, "webp", nullptr, {}))
        << driver.getErrorList().toString();
    // The load ends after the second read, so the driver does not go on asking a device that
    // delivers nothing more and never says it is at its end.
    EXPECT_EQ(stalling.reads, 2);
    EXPECT_TRUE(imgtest::samePixels(*image, *fromStream));
}

TEST(WebPDriverTest, SourceDeviceInError) {
    kx::kxWebPDriver driver;
    Bytes file = saveWebP(driver, *imgtest::makeImage(kx::kxImage::IT_RGB888, 8, 8), 100);
    MemoryDevice device(file, false, kx::kxIoDevice::Read);
    device.setDeviceError("broken");
    kx::kxPointer<kx::kxImage> loaded;
    EXPECT_FALSE(driver.loadImage(loaded, device, "webp", nullptr, {}));
    // A single message: the driver stops at the failed read and does not pass partial data on to
    // the decoder.
    EXPECT_EQ(driver.getErrorMessages(), (std::vector<std::string>{"Read error broken"}));
}

TEST(WebPDriverTest, SaveFailures) {
    kx::kxWebPDriver driver;
    auto grey = imgtest::makeImage(kx::kxImage::IT_R8I, 8, 8);
    Bytes bytes;
    MemoryDevice device(bytes);
    EXPECT_FALSE(driver.saveImage(*grey, device, "webp", nullptr, {}));
    EXPECT_EQ(driver.getErrorMessages().back(), "Unsupported image format");
    // The format is refused before anything is written, so the destination stays empty.
    EXPECT_TRUE(bytes.empty());

    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 30, 30);
    // Ten bytes are fewer than the 12-byte RIFF header, so no WebP file could fit.
    imgtest::LimitedSink sink(10);
    EXPECT_FALSE(driver.saveImage(*image, sink, "webp", nullptr, {}));
    EXPECT_EQ(driver.getErrorMessages().back(), "Write error disk full");
}

// Random access over a small file that reports an end a tebibyte away.
class OverstatedDevice : public kx::kxIoDeviceRandomAccess {
public:
    explicit OverstatedDevice(Bytes bytes) : kx::kxIoDeviceRandomAccess(Read), mBytes(std::move(bytes)) {}
    size_t readBytes(char* data, size_t size) override {
        // Positions past the data are legal here, so the size is tested before subtracting;
        // without the test, size() - mPos would wrap to a huge count. At position 2^40 the result
        // is 0 bytes.
        const size_t n = mPos < mBytes.size() ? std::min(size, mBytes.size() - mPos) : 0;
        std::copy(mBytes.begin() + static_cast<std::ptrdiff_t>(mPos),
                  mBytes.begin() + static_cast<std::ptrdiff_t>(mPos + n), data);
        mPos += n;
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    // Uses the real size, not the reported one, so a reader that goes on until the end stops after
    // the actual file.
    bool atEnd() const override { return mPos >= mBytes.size(); }
    bool seek(int64_t offset, SeekStart from) override {
        // Seeking to the end with offset 0 puts the position at 2^40, which is what getCurrentPos
        // then reports as the size. A negative offset wraps in size_t and the sum comes out right:
        // -1 gives 2^40 - 1. The seek succeeds without a range check.
        mPos = from == FromEnd
                   ? (size_t(1) << 40) + static_cast<size_t>(offset)
                   : (from == FromBegin ? static_cast<size_t>(offset) : mPos + static_cast<size_t>(offset));
        return true;
    }
    int64_t getCurrentPos() const override { return static_cast<int64_t>(mPos); }

private:
    Bytes mBytes;
    // May lie beyond mBytes after a seek; readBytes and atEnd both allow for that.
    size_t mPos = 0;
};

// The size a device reports is not taken as what to allocate: the file loads in flat memory.
TEST(WebPDriverTest, DeclaredDeviceSizeIsNotAllocated) {
    kx::kxWebPDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGBA8888, 8, 8);
    // The device owns its copy of the file, so the temporary from the save may go away.
    OverstatedDevice device(saveWebP(driver, *image, 100));
    imgtest::resetPeakMemory();
    const uint64_t before = imgtest::peakMemoryKb();
    kx::kxPointer<kx::kxImage> loaded;
    ASSERT_TRUE(driver.loadImage(loaded, device, "webp", nullptr, {})) << driver.getErrorList().toString();
    EXPECT_TRUE(imgtest::samePixels(*image, *loaded));
    // The picture itself is 8 * 8 * 4 = 256 bytes, so 32 MiB leaves room for the decoder's working
    // memory but none for a buffer of the reported size.
    EXPECT_LT(imgtest::peakGrowthKb(before), uint64_t(32) << 10);
}

}  // namespace
