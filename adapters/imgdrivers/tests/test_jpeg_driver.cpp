/*
 * Drives the JPEG driver with in-memory devices: a generated image is saved, then the bytes, or a
 * damaged or patched copy of them, are loaded and compared by pixels, markers or recorded
 * messages. The two helpers check the driver's result themselves, so a test tells the load helper
 * up front whether the load must succeed. A test keeps one driver throughout, so checks after
 * several failures look at the tail of its error list, not the whole of it. Some tests also call
 * cjpeg and djpeg through imgtest::run, so those tools must be installed. The image size limit is
 * static state that a test changing it has to put back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgtest_helpers.h"
#include "kxLibJpegTurboDriver.h"

namespace {

using imgtest::Bytes;
using imgtest::MemoryDevice;

// Returns whatever the driver wrote. The check is EXPECT, not ASSERT, because ASSERT needs a void
// function; after a failed save the caller therefore goes on with empty or partial bytes.
Bytes saveJpeg(kx::kxLibJpegTurboDriver& driver, const kx::kxImage& image, int quality,
               const std::string& author = "") {
    Bytes bytes;
    MemoryDevice device(bytes);
    kx::SaveImageOptions options;
    options.quality = quality;
    options.author = author;
    EXPECT_TRUE(driver.saveImage(image, device, "jpg", nullptr, options)) << driver.getErrorList().toString();
    return bytes;
}

// The result of the load is compared with expectOk here, so callers expecting failure pass false
// and need not check again. The image starts null, so what comes back non-null was set by the
// driver.
kx::kxPointer<kx::kxImage> loadJpeg(kx::kxLibJpegTurboDriver& driver, const Bytes& bytes,
                                    bool expectOk = true,
                                    kx::kxProgressNotifierInterface* progress = nullptr) {
    kx::kxPointer<kx::kxImage> image;
    // The device takes a non-const buffer; the cast is acceptable because the device is opened for
    // reading.
    MemoryDevice device(const_cast<Bytes&>(bytes), false, kx::kxIoDevice::Read);
    EXPECT_EQ(driver.loadImage(image, device, "jpg", progress, {}), expectOk)
        << driver.getErrorList().toString();
    return image;
}

// Values of the first quantisation table (64 bytes after a DQT marker).
std::vector<int> firstQuantTable(const Bytes& jpeg) {
    // Starts after the two SOI bytes. From a marker at i, skip FF DB, two length bytes and one
    // precision and table number byte, so the values lie at i + 5 to i + 68, which the loop bound
    // keeps inside the file. This suits 8-bit tables. Values come in zigzag order, which does not
    // matter to callers that expect 64 equal entries.
    for (size_t i = 2; i + 69 < jpeg.size(); ++i) {
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == 0xDB) {
            std::vector<int> table;
            for (size_t k = 0; k < 64; ++k) table.push_back(static_cast<unsigned char>(jpeg[i + 5 + k]));
            return table;
        }
    }
    // An empty result cannot equal a 64-entry expectation, so a missing table fails the caller's
    // comparison.
    return {};
}

// Clamping n to the list size keeps the start iterator valid: asking for 3 of 2 messages gives
// both, and the caller's comparison then fails on length.
std::vector<std::string> lastErrors(const kx::kxCoreImageIODriver& driver, size_t n) {
    std::vector<std::string> all = driver.getErrorMessages();
    return std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())),
                                    all.end());
}

TEST(JpegDriverTest, RoundTripOfRgbAndRgba) {
    kx::kxLibJpegTurboDriver driver;
    // Neither side is a multiple of 8 (67 = 8 * 8 + 3, 41 = 5 * 8 + 1), so the partial blocks at
    // the right and bottom edges are covered too.
    auto rgb = imgtest::makeImage(kx::kxImage::IT_RGB888, 67, 41);
    auto loaded = loadJpeg(driver, saveJpeg(driver, *rgb, 95));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetFormat(), kx::kxImage::IT_RGB888);
    EXPECT_EQ(loaded->GetWidth(), 67);
    EXPECT_EQ(loaded->GetHeight(), 41);
    // JPEG is lossy even at quality 95, so the difference is bounded, not required to be zero.
    EXPECT_LE(imgtest::maxDifference(*rgb, *loaded), 48);

    // RGBA saves as three components: the same file as its RGB part.
    auto rgba = imgtest::makeImage(kx::kxImage::IT_RGBA8888, 67, 41);
    auto fromRgba = loadJpeg(driver, saveJpeg(driver, *rgba, 95));
    ASSERT_TRUE(fromRgba);
    EXPECT_EQ(fromRgba->GetFormat(), kx::kxImage::IT_RGB888);
    // Exact equality works here because both files went through the same lossy steps; it relies on
    // makeImage giving both formats the same colour values.
    EXPECT_TRUE(imgtest::samePixels(*loaded, *fromRgba));
    EXPECT_TRUE(driver.getErrorList().empty());
}

TEST(JpegDriverTest, QualityIsClamped) {
    kx::kxLibJpegTurboDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 16, 16);
    // Clamped to 100, libjpeg's scale factor is 0 and each entry is raised to the minimum of 1.
    // Clamped to the bottom, the scale is 5000 percent: even the smallest standard luminance
    // entry, 10, becomes 500 and is cut to the baseline maximum of 255.
    EXPECT_EQ(firstQuantTable(saveJpeg(driver, *image, 150)), std::vector<int>(64, 1));
    EXPECT_EQ(firstQuantTable(saveJpeg(driver, *image, -5)), std::vector<int>(64, 255));
}

TEST(JpegDriverTest, ExifBlockFollowsTheStartMarkers) {
    kx::kxLibJpegTurboDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 8, 8);
    const Bytes jpeg = saveJpeg(driver, *image, 90, "Ann Author");
    ASSERT_GT(jpeg.size(), 30u);
    // SOI, the JFIF APP0 segment, then APP1 with the EXIF block.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[2]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[3]), 0xE0);
    // A segment length counts its own two bytes but not the marker, and this one sits at offset 4,
    // so the next marker is at 4 + length: with the usual JFIF length of 16, at offset 20.
    const size_t app1 = 4 + (static_cast<unsigned char>(jpeg[4]) << 8 | static_cast<unsigned char>(jpeg[5]));
    EXPECT_EQ(static_cast<unsigned char>(jpeg[app1]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[app1 + 1]), 0xE1);
    // Skips the APP1 marker and length. The explicit count of 8 is needed because the literal
    // holds zero bytes that would otherwise end it; MM marks big-endian TIFF data.
    EXPECT_EQ(std::string(jpeg.data() + app1 + 4, 8), std::string("Exif\0\0MM", 8));
    EXPECT_NE(std::string(jpeg.begin(), jpeg.end()).find("Ann Author"), std::string::npos);
}

TEST(JpegDriverTest, FilesMatchTheCommandLineTools) {
    const imgtest::TempFolder dir("kximgtest");
    kx::kxLibJpegTurboDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 50, 30);

    // Ours, decoded by djpeg: the same pixels as our decoder gives.
    const Bytes ours = saveJpeg(driver, *image, 90);
    imgtest::writeFile(dir.path("ours.jpg"), ours);
    std::string output;
    ASSERT_EQ(
        imgtest::run("djpeg -outfile '" + dir.path("ours.ppm") + "' '" + dir.path("ours.jpg") + "'", &output),
        0)
        << output;
    int w = 0, h = 0;
    const Bytes toolPixels = imgtest::netpbmPixels(imgtest::readFile(dir.path("ours.ppm")), w, h);
    auto loaded = loadJpeg(driver, ours);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 30);
    // Guards the indexing below: both buffers must hold 50 * 30 * 3 = 4500 bytes, with no padding
    // between rows.
    ASSERT_EQ(toolPixels.size(), loaded->GetByteSize());
    int worst = 0;
    for (size_t i = 0; i < toolPixels.size(); ++i) {
        // Bytes holds char, which may be signed, so a sample of 200 would read as -56 without the
        // cast.
        worst = std::max(
            worst, std::abs(int(static_cast<unsigned char>(toolPixels[i])) - int(loaded->GetData()[i])));
    }
    // Zero is reachable just when both decoders use the same inverse transform and chroma
    // upsampling; changing such a decoding setting in the driver breaks this check.
    EXPECT_EQ(worst, 0);

    // cjpeg's, loaded by us.
    imgtest::writeFile(dir.path("in.ppm"), imgtest::toNetpbm(*image));
    ASSERT_EQ(imgtest::run(
                  "cjpeg -quality 85 -outfile '" + dir.path("theirs.jpg") + "' '" + dir.path("in.ppm") + "'",
                  &output),
              0)
        << output;
    auto theirs = loadJpeg(driver, imgtest::readFile(dir.path("theirs.jpg")));
    ASSERT_TRUE(theirs);
    // The bound is wider than in the round trip above, as the tool compresses harder at quality
    // 85.
    EXPECT_LE(imgtest::maxDifference(*image, *theirs), 60);
}

TEST(JpegDriverTest, GreyscaleIsRefused) {
    const imgtest::TempFolder dir("kximgtest");
    kx::kxLibJpegTurboDriver driver;
    auto grey = imgtest::makeImage(kx::kxImage::IT_R8UI, 20, 10);
    // From a PGM, cjpeg writes a JPEG with a single component, a kind the driver's own save does
    // not produce.
    imgtest::writeFile(dir.path("grey.pgm"), imgtest::toNetpbm(*grey));
    ASSERT_EQ(imgtest::run("cjpeg -outfile '" + dir.path("grey.jpg") + "' '" + dir.path("grey.pgm") + "'"),
              0);
    kx::kxPointer<kx::kxImage> kept = imgtest::makeImage(kx::kxImage::IT_RGB888, 2, 2);
    // A plain pointer for comparison; kept still owns the image. The refused load must neither
    // replace nor reset it.
    kx::kxImage* before = kept.get();
    EXPECT_FALSE(driver.loadImage(kept, dir.path("grey.jpg"), nullptr, {}));
    EXPECT_EQ(kept.get(), before);
    EXPECT_EQ(driver.getErrorMessages(), (std::vector<std::string>{"Unssuported img format"}));
}

TEST(JpegDriverTest, TruncatedAndCorruptFilesFail) {
    kx::kxLibJpegTurboDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 64, 64);
    const Bytes jpeg = saveJpeg(driver, *image, 90);

    // Two thirds of the file leaves the headers whole and cuts the scan data.
    const Bytes truncated(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 2 / 3));
    EXPECT_FALSE(loadJpeg(driver, truncated, false));
    // Messages run from the innermost layer outwards: the device read, the driver's data source,
    // then the libjpeg call that gave up.
    EXPECT_EQ(lastErrors(driver, 3),
              (std::vector<std::string>{"Read error ", "Reach end of jpeg stream (read)",
                                        "libjpeg-turbo encounter an error"}));

    // Every shorter prefix fails cleanly as well.
    for (size_t n = 0; n < jpeg.size(); n += 97) {
        EXPECT_FALSE(
            loadJpeg(driver, Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(n)), false))
            << n;
    }

    // Scan data that libjpeg only warns about is refused too.
    Bytes corrupt = jpeg;
    // FF bytes before a marker are fill, so this run ending in D0 reads as a restart marker in the
    // middle of the scan.
    for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 8; ++i) corrupt[i] = static_cast<char>(0xFF);
    corrupt[jpeg.size() / 2 + 8] = static_cast<char>(0xD0);
    EXPECT_FALSE(loadJpeg(driver, corrupt, false));
    EXPECT_EQ(driver.getErrorMessages().back(), "libjpeg-turbo encounter an error");

    // Without an SOI marker at the start, the load fails before any header is read.
    Bytes garbage(200, 'x');
    EXPECT_FALSE(loadJpeg(driver, garbage, false));
}

TEST(JpegDriverTest, SourceDeviceInError) {
    kx::kxLibJpegTurboDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 8, 8);
    Bytes jpeg = saveJpeg(driver, *image, 90);
    MemoryDevice device(jpeg, false, kx::kxIoDevice::Read);
    // The bytes themselves are a valid file, so the failure can come from the device state alone.
    device.setDeviceError("broken");
    kx::kxPointer<kx::kxImage> loaded;
    EXPECT_FALSE(driver.loadImage(loaded, device, "jpg", nullptr, {}));
    EXPECT_EQ(driver.getErrorMessages(),
              (std::vector<std::string>{"Input device is in error broken", "Reach end of jpeg stream (read)",
                                        "libjpeg-turbo encounter an error"}));
}

TEST(JpegDriverTest, CancellationAtARowRecordsNothing) {
    kx::kxLibJpegTurboDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 32, 32);
    const Bytes jpeg = saveJpeg(driver, *image, 90);
    imgtest::CountingNotifier notifier(3);  // the read, the image, the first row
    EXPECT_FALSE(loadJpeg(driver, jpeg, false, &notifier));
    // Three questions are answered with yes and the fourth, at the second row, with no. A higher
    // count would mean the driver kept decoding after the refusal.
    EXPECT_EQ(notifier.questions, 4);
    // Cancellation returns false without a message, which is how a caller tells it from a real
    // failure.
    EXPECT_TRUE(driver.getErrorList().empty());
}

TEST(JpegDriverTest, SaveFailures) {
    kx::kxLibJpegTurboDriver driver;
    auto grey = imgtest::makeImage(kx::kxImage::IT_R8I, 8, 8);
    Bytes bytes;
    MemoryDevice device(bytes);
    EXPECT_FALSE(driver.saveImage(*grey, device, "jpg", nullptr, {}));
    EXPECT_EQ(driver.getErrorMessages().back(), "Unsupported image format");

    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 300, 300);
    // The quantisation and Huffman tables alone take more than 100 bytes, so the save fails
    // whatever the pixels compress to.
    imgtest::LimitedSink sink(100);
    EXPECT_FALSE(driver.saveImage(*image, sink, "jpg", nullptr, {}));
    EXPECT_EQ(lastErrors(driver, 3), (std::vector<std::string>{"Fail to write all bytes", "Write error",
                                                               "libjpeg-turbo encounter an error"}));
}

TEST(JpegDriverTest, ImagesPastTheSizeLimitAreRefusedBeforeAllocating) {
    kx::kxLibJpegTurboDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 40, 40);
    const Bytes jpeg = saveJpeg(driver, *image, 90);
    // The limit is static and shared by all images in the process. It is restored right after the
    // load, whose checks are non-fatal, so a failing check cannot skip the restore and disturb
    // later tests.
    const uint64_t saved = kx::kxImage::GetMaxByteSize();
    // The image needs 40 * 40 * 3 = 4800 bytes and the limit is 4799, so this tests the exact
    // boundary.
    kx::kxImage::SetMaxByteSize(40 * 40 * 3 - 1);
    EXPECT_FALSE(loadJpeg(driver, jpeg, false));
    kx::kxImage::SetMaxByteSize(saved);
    EXPECT_EQ(driver.getErrorMessages().front(), "Image of 40 x 40 pixels exceeds the image size limit");
}

// A progressive file of a few hundred bytes that declares 14,000 x 14,000 pixels: its coefficients
// (1.2 GB, zeroed as scans reach them) pass libjpeg's working memory limit, so it is refused before
// anything is decoded, whatever its scans would cover.
TEST(JpegDriverTest, DeclaredSizeOfAProgressiveFileIsBounded) {
    const imgtest::TempFolder dir("kximgtest");
    imgtest::writeFile(dir.path("small.ppm"),
                       imgtest::toNetpbm(*imgtest::makeImage(kx::kxImage::IT_RGB888, 16, 16)));
    // With 1x1 sampling no component is reduced, so the coefficients for the patched size are
    // 14,000 * 14,000 * 3 components * 2 bytes = 1.176 GB.
    ASSERT_EQ(imgtest::run("cjpeg -progressive -sample 1x1 -outfile '" + dir.path("small.jpg") + "' '" +
                           dir.path("small.ppm") + "'"),
              0);
    Bytes jpeg = imgtest::readFile(dir.path("small.jpg"));
    size_t sof = 0;
    // Looks for SOF2, the frame header of a progressive file. The bound keeps the size fields at i
    // + 5 to i + 8 inside the file.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == 0xC2) {
            sof = i;
            break;
        }
    }
    // Zero can stand for "not found" because offset 0 holds the SOI marker.
    ASSERT_GT(sof, 0u);
    for (size_t at : {sof + 5, sof + 7}) {  // height, then width, big-endian
        // 14000 is 0x36B0, so the bytes become 36 and B0.
        jpeg[at] = static_cast<char>(14000 >> 8);
        jpeg[at + 1] = static_cast<char>(14000 & 0xFF);
    }
    kx::kxLibJpegTurboDriver driver;
    // The peak must be reset before the baseline is read, or an earlier test's higher peak would
    // hide growth here. The allowance is 64 << 10 KB, or 64 MiB, far below the declared
    // coefficients.
    imgtest::resetPeakMemory();
    const uint64_t before = imgtest::peakMemoryKb();
    EXPECT_FALSE(loadJpeg(driver, jpeg, false));
    EXPECT_LT(imgtest::peakGrowthKb(before), uint64_t(64) << 10);
    // This is libjpeg's own message when its arrays would pass the memory limit and there is no
    // temporary storage to move them to.
    EXPECT_EQ(driver.getErrorMessages().front(), "Backing store not supported");
}

}  // namespace
