/*
 * Drives the PNG driver from memory and from files: images it saves are loaded back, and so are
 * files made by libpng's simplified interface, by dwebp or by hand from raw chunks. Results are
 * judged by exact pixels, since PNG is lossless, or by the recorded error messages. Errors stay in
 * the driver from call to call, so a test that compares the whole list must start from an empty
 * one. The last test also bounds the time and memory spent on chunks with extreme declared or
 * inflated sizes. pngcheck, cwebp and dwebp must be installed for the tool test.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "imgtest_helpers.h"
#include "kxPNGDriver.h"

namespace {

using imgtest::Bytes;
using imgtest::MemoryDevice;

// A failed save is recorded as a non-fatal failure and the bytes written so far are still
// returned, so later checks in the test may fail as a consequence.
Bytes savePng(kx::kxPNGDriver& driver, const kx::kxImage& image, const std::string& author = "") {
    Bytes bytes;
    MemoryDevice device(bytes);
    kx::SaveImageOptions options;
    options.author = author;
    EXPECT_TRUE(driver.saveImage(image, device, "png", nullptr, options)) << driver.getErrorList().toString();
    return bytes;
}

// Checks the outcome against expectOk, so callers can pass broken input with false. The returned
// pointer is null when nothing was decoded and must be asserted before use.
kx::kxPointer<kx::kxImage> loadPng(kx::kxPNGDriver& driver, const Bytes& bytes, bool expectOk = true,
                                   kx::kxProgressNotifierInterface* progress = nullptr) {
    kx::kxPointer<kx::kxImage> image;
    MemoryDevice device(const_cast<Bytes&>(bytes), false, kx::kxIoDevice::Read);
    EXPECT_EQ(driver.loadImage(image, device, "png", progress, {}), expectOk)
        << driver.getErrorList().toString();
    return image;
}

// A PNG written by libpng's simplified interface (fixtures of colour types the driver does not write).
Bytes simplePng(png_uint_32 format, int width, int height, const std::vector<unsigned char>& pixels,
                const std::vector<unsigned char>& colormap = {}, int colormapEntries = 0) {
    png_image image;
    // libpng requires its opaque pointer to be null, and the version field set, before the
    // structure is handed over.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.format = format;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.colormap_entries = static_cast<png_uint_32>(colormapEntries);
    png_alloc_size_t size = 0;
    // The first pass measures, the second writes. This is a macro that takes the structure itself,
    // hence no address operator. A row stride of 0 means tightly packed rows, and the other 0
    // leaves 16-bit samples as they are.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0,
                                                colormap.empty() ? nullptr : colormap.data()));
    Bytes bytes(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0,
                                          colormap.empty() ? nullptr : colormap.data()));
    // The write sets size to the bytes really used; trimming keeps stray bytes off the end of the
    // fixture.
    bytes.resize(size);
    return bytes;
}

TEST(PngDriverTest, LosslessRoundTrips) {
    kx::kxPNGDriver driver;
    for (auto format : {kx::kxImage::IT_RGB888, kx::kxImage::IT_RGBA8888}) {
        auto image = imgtest::makeImage(format, 37, 23);
        auto loaded = loadPng(driver, savePng(driver, *image));
        ASSERT_TRUE(loaded);
        // Covers the alpha channel too, which must survive unchanged.
        EXPECT_TRUE(imgtest::samePixels(*image, *loaded)) << format;
    }
    // One-channel images save as 8-bit grey and load as RGBA with an opaque alpha.
    for (auto format : {kx::kxImage::IT_R8UI, kx::kxImage::IT_R8I}) {
        auto grey = imgtest::makeImage(format, 9, 5);
        auto loaded = loadPng(driver, savePng(driver, *grey));
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->GetFormat(), kx::kxImage::IT_RGBA8888);
        // One byte per pixel, so the byte index is also the pixel index and its RGBA group begins
        // at 4 * i. IT_R8I is compared by its raw bytes, so signed values must pass through
        // unshifted.
        for (uint64_t i = 0; i < grey->GetByteSize(); ++i) {
            const unsigned char* p = loaded->GetData() + 4 * i;
            EXPECT_EQ(p[0], grey->GetData()[i]);
            EXPECT_EQ(p[1], grey->GetData()[i]);
            EXPECT_EQ(p[2], grey->GetData()[i]);
            EXPECT_EQ(p[3], 255);
        }
    }
    EXPECT_TRUE(driver.getErrorList().empty());
}

TEST(PngDriverTest, ColourTypesAndDepthsOfOtherWriters) {
    kx::kxPNGDriver driver;
    // 16-bit RGB: scaled to 8 bits.
    std::vector<unsigned char> rgb16;
    for (int i = 0; i < 4 * 3; ++i) {
        // Multiplying by 257 repeats the byte: i = 3 gives 60 * 257 = 15420 = 0x3C3C, which scales
        // back to exactly 60. The largest value, 220 * 257 = 56540, still fits 16 bits.
        const uint16_t v = static_cast<uint16_t>(257 * (i * 20));
        rgb16.push_back(static_cast<unsigned char>(v & 0xFF));  // host order for the simplified API
        rgb16.push_back(static_cast<unsigned char>(v >> 8));
    }
    auto deep = loadPng(driver, simplePng(PNG_FORMAT_LINEAR_RGB, 2, 2, rgb16));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->GetFormat(), kx::kxImage::IT_RGB888);
    // libpng marks this format as linear light, so unchanged values also show that the driver
    // applies no gamma conversion.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(deep->GetData()[i], i * 20) << i;

    // Palette with transparency: RGBA with the palette's alpha.
    const std::vector<unsigned char> palette = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0};
    auto paletted = loadPng(driver, simplePng(PNG_FORMAT_RGBA_COLORMAP, 3, 1, {0, 1, 2}, palette, 3));
    ASSERT_TRUE(paletted);
    ASSERT_EQ(paletted->GetFormat(), kx::kxImage::IT_RGBA8888);
    EXPECT_EQ(std::vector<unsigned char>(paletted->GetData(), paletted->GetData() + 12), palette);

    // 8-bit grey: RGBA with an opaque alpha.
    auto grey = loadPng(driver, simplePng(PNG_FORMAT_GRAY, 2, 1, {7, 200}));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->GetFormat(), kx::kxImage::IT_RGBA8888);
    // Each grey sample is repeated into R, G and B: 200 becomes 200, 200, 200, 255.
    EXPECT_EQ(std::vector<unsigned char>(grey->GetData(), grey->GetData() + 8),
              (std::vector<unsigned char>{7, 7, 7, 255, 200, 200, 200, 255}));
}

TEST(PngDriverTest, TextChunksAndTools) {
    const imgtest::TempFolder dir("kximgtest");
    kx::kxPNGDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGBA8888, 20, 10);
    imgtest::writeFile(dir.path("author.png"), savePng(driver, *image, "Ann Author"));
    imgtest::writeFile(dir.path("anonymous.png"), savePng(driver, *image));
    std::string output;
    ASSERT_EQ(imgtest::run("pngcheck -t '" + dir.path("author.png") + "'", &output), 0) << output;
    EXPECT_NE(output.find("Program Version"), std::string::npos) << output;
    EXPECT_NE(output.find("Datetime"), std::string::npos) << output;
    // The search is case-sensitive, so the lower-case file name in the tool's output cannot
    // satisfy it.
    EXPECT_NE(output.find("Author"), std::string::npos) << output;
    EXPECT_NE(output.find("Ann Author"), std::string::npos) << output;
    ASSERT_EQ(imgtest::run("pngcheck -t '" + dir.path("anonymous.png") + "'", &output), 0) << output;
    EXPECT_NE(output.find("Datetime"), std::string::npos) << output;
    // With an empty author no such chunk may be written. This relies on run replacing output
    // instead of appending to the text of the first file.
    EXPECT_EQ(output.find("Author"), std::string::npos) << output;

    // A PNG written by dwebp opens with the same pixels.
    auto rgb = imgtest::makeImage(kx::kxImage::IT_RGB888, 31, 17);
    imgtest::writeFile(dir.path("in.ppm"), imgtest::toNetpbm(*rgb));
    // dwebp writes the PNG, but its input must be WebP, so the picture goes through cwebp first.
    // Lossless mode keeps the whole chain exact, which lets the pixels be compared for equality.
    ASSERT_EQ(
        imgtest::run("cwebp -quiet -lossless '" + dir.path("in.ppm") + "' -o '" + dir.path("t.webp") + "'",
                     &output),
        0)
        << output;
    ASSERT_EQ(
        imgtest::run("dwebp -quiet '" + dir.path("t.webp") + "' -o '" + dir.path("t.png") + "'", &output), 0)
        << output;
    kx::kxPointer<kx::kxImage> theirs;
    ASSERT_TRUE(driver.loadImage(theirs, dir.path("t.png"), nullptr, {})) << driver.getErrorList().toString();
    EXPECT_TRUE(imgtest::samePixels(*rgb, *theirs));
    // Loaded from a file, the image is named after it; from memory it has no name.
    EXPECT_EQ(theirs->GetName(), "t.png");
    // The same bytes are used again, so the difference in name comes from the way of loading
    // alone.
    EXPECT_EQ(loadPng(driver, imgtest::readFile(dir.path("t.png")))->GetName(), "");
}

TEST(PngDriverTest, TruncatedFileFailsAndReleasesTheOutput) {
    kx::kxPNGDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 64, 64);
    const Bytes png = savePng(driver, *image);
    const Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    // Starts non-null so that the reset can be seen.
    kx::kxPointer<kx::kxImage> output = imgtest::makeImage(kx::kxImage::IT_RGB888, 1, 1);
    MemoryDevice device(const_cast<Bytes&>(truncated), false, kx::kxIoDevice::Read);
    EXPECT_FALSE(driver.loadImage(output, device, "png", nullptr, {}));
    // A caller that wants to keep the old image after a failed load needs its own reference to it.
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(driver.getErrorMessages(), (std::vector<std::string>{"Read error ", "Not enought data"}));

    // The first length is 0, the empty file; the others cut at spread-out positions in the
    // signature, the chunks and the compressed data.
    for (size_t n = 0; n < png.size(); n += 101) {
        EXPECT_FALSE(loadPng(driver, Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(n)), false))
            << n;
    }
    Bytes badCrc = png;
    // The signature and IHDR take 8 + 25 = 33 bytes and the next chunk's length four more, so
    // offset 40 is the last letter of that chunk's type. The CRC covers the type, so it no longer
    // matches; XOR with a nonzero value is sure to change the byte.
    badCrc[40] = static_cast<char>(badCrc[40] ^ 0x55);
    EXPECT_FALSE(loadPng(driver, badCrc, false));
}

TEST(PngDriverTest, DevicesInError) {
    kx::kxPNGDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 8, 8);
    Bytes png = savePng(driver, *image);
    MemoryDevice source(png, false, kx::kxIoDevice::Read);
    source.setDeviceError("broken");
    kx::kxPointer<kx::kxImage> loaded;
    EXPECT_FALSE(driver.loadImage(loaded, source, "png", nullptr, {}));
    EXPECT_EQ(driver.getErrorMessages(),
              (std::vector<std::string>{"Input device is in error broken", "Not enought data"}));
    // Without this, the list compared below would begin with the two messages of the failed load.
    driver.clearErrors();
    Bytes out;
    MemoryDevice destination(out);
    destination.setDeviceError("full");
    EXPECT_FALSE(driver.saveImage(*image, destination, "png", nullptr, {}));
    EXPECT_EQ(driver.getErrorMessages(),
              (std::vector<std::string>{"Output device is in error full", "Write error"}));
}

TEST(PngDriverTest, SaveFailures) {
    kx::kxPNGDriver driver;
    // Depth images have no PNG counterpart in the driver. The data is allocated so that the
    // refusal is due to the format and not to a missing buffer.
    kx::kxImage depth(kx::kxImage::IT_DEPTH16, 4, 4);
    ASSERT_TRUE(depth.AllocateData());
    Bytes bytes;
    MemoryDevice device(bytes);
    EXPECT_FALSE(driver.saveImage(depth, device, "png", nullptr, {}));
    EXPECT_EQ(driver.getErrorMessages().back(), "Unsupported image format");

    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 100, 100);
    // The signature and IHDR fit in 50 bytes and the rest does not, so the sink fails after output
    // has begun.
    imgtest::LimitedSink sink(50);
    EXPECT_FALSE(driver.saveImage(*image, sink, "png", nullptr, {}));
    const std::vector<std::string> errors = driver.getErrorMessages();
    // Guards the index size() - 2. One message comes from the refused depth image and at least two
    // from this save, the device's reason before the driver's summary.
    ASSERT_GE(errors.size(), 3u);
    EXPECT_EQ(errors[errors.size() - 2], "Write error disk full");
    EXPECT_EQ(errors.back(), "Write error");
}

TEST(PngDriverTest, CancellationAndSizeLimit) {
    kx::kxPNGDriver driver;
    auto image = imgtest::makeImage(kx::kxImage::IT_RGB888, 64, 48);
    const Bytes png = savePng(driver, *image);
    // With 0 the first question is already refused. The same notifier serves the save, where it
    // goes on refusing.
    imgtest::CountingNotifier cancelled(0);
    EXPECT_FALSE(loadPng(driver, png, false, &cancelled));
    Bytes bytes;
    MemoryDevice device(bytes);
    EXPECT_FALSE(driver.saveImage(*image, device, "png", &cancelled, {}));
    // Neither cancelled call may leave a message, and the exact comparison further down depends on
    // that.
    EXPECT_TRUE(driver.getErrorList().empty());

    // A static limit, so it has to be restored before the test ends. The image needs 64 * 48 * 3 =
    // 9216 bytes, well over 100.
    const uint64_t saved = kx::kxImage::GetMaxByteSize();
    kx::kxImage::SetMaxByteSize(100);
    EXPECT_FALSE(loadPng(driver, png, false));
    kx::kxImage::SetMaxByteSize(saved);
    EXPECT_EQ(driver.getErrorMessages(),
              (std::vector<std::string>{"Image of 64 x 48 pixels exceeds the image size limit"}));
}

// A chunk: big-endian length, type, data and CRC; declared overrides the length written.
Bytes chunk(const std::string& type, const Bytes& data, int64_t declared = -1) {
    // Any declared value from 0 up replaces the true length; -1 means use the data. For example
    // 1600000000 is 0x5F5E1000, written as 5F 5E 10 00.
    const uint32_t length =
        declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(data.size());
    Bytes out = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                 static_cast<char>(length >> 8), static_cast<char>(length)};
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    // PNG computes the CRC over type and data but not the length, so a false length leaves it
    // correct for the bytes present.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(crc >> shift));
    return out;
}

// What a chunk declares costs neither its memory nor its time: a text chunk that announces 1.6 GB in
// a file of 99 bytes, and a compressed text that inflates to 64 MiB, are skipped.
TEST(PngDriverTest, DeclaredChunkSizesAreBounded) {
    kx::kxPNGDriver driver;
    const Bytes image = savePng(driver, *imgtest::makeImage(kx::kxImage::IT_RGB888, 4, 4));
    // IHDR is 4 length, 4 type, 13 data and 4 CRC bytes, 25 in all. New chunks go in after it
    // because PNG requires it to come first.
    const size_t afterHeader = 8 + 25;  // signature and IHDR
    const Bytes head(image.begin(), image.begin() + afterHeader);

    Bytes declared = head;
    // Keyword, zero separator and text. The declared length stays below PNG's limit of 2^31 - 1,
    // so it is not rejected as out of range by the format itself.
    Bytes promise = chunk("tEXt", Bytes{'k', 0, 'v'}, 1600000000);
    declared.insert(declared.end(), promise.begin(), promise.end());
    // The header's 33 bytes and the chunk's 15 make 48; filler brings the file to 99, still far
    // short of the promise.
    declared.resize(99, 'x');

    const std::string spaces(64 << 20, ' ');
    // compressBound gives the worst case for the buffer; compress2 then lowers packedSize to the
    // real size, a small fraction of the input for a run of equal bytes.
    uLongf packedSize = compressBound(static_cast<uLong>(spaces.size()));
    Bytes packed(packedSize);
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                        reinterpret_cast<const Bytef*>(spaces.data()), static_cast<uLong>(spaces.size()), 9),
              Z_OK);
    packed.resize(packedSize);
    // Keyword, its terminator, then compression method 0, which is deflate.
    Bytes text = {'k', 0, 0};
    text.insert(text.end(), packed.begin(), packed.end());
    Bytes inflating = head;
    const Bytes ztxt = chunk("zTXt", text);
    inflating.insert(inflating.end(), ztxt.begin(), ztxt.end());
    // The real image data follows the text chunk, so the file as a whole is valid and has to load.
    inflating.insert(inflating.end(), image.begin() + afterHeader, image.end());

    struct Case {
        const char* name;
        // References, so both byte arrays must outlive the table.
        const Bytes& bytes;
        bool loads;
    } cases[] = {{"text chunk declaring 1.6 GB", declared, false},
                 {"text inflating to 64 MiB", inflating, true}};
    for (const Case& c : cases) {
        imgtest::resetPeakMemory();
        // Measured inside the loop, after the inputs exist, so the 64 MiB source string does not
        // count as growth.
        const uint64_t before = imgtest::peakMemoryKb();
        const auto start = std::chrono::steady_clock::now();
        const kx::kxPointer<kx::kxImage> loaded = loadPng(driver, c.bytes, c.loads);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        // 32 << 10 KB is 32 MiB, half of the inflated text, so expanding that text in full would
        // fail here.
        EXPECT_LT(imgtest::peakGrowthKb(before), uint64_t(32) << 10) << c.name;
        EXPECT_EQ(loaded.get() != nullptr, c.loads) << c.name;
    }
}

}  // namespace
