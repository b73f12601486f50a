// Encodes and decodes a generated 4096 x 4096 RGBA image with each image driver and with its codec
// library called directly, in memory, and prints the best of a few runs and the driver/codec ratios.
//
//     imgdrivers_bench [size] [runs] [jpeg|png|webp]   (default: 4096, 3, every format)
//
// Freed blocks stay in the heap (no mmap, no trimming), so that every run reuses the memory of the
// previous one: the figures then compare codec work, not the kernel's page-fault cost of fresh
// 64 MB blocks, which on virtual machines varies more than the codecs themselves.

#include <malloc.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxJpegLibInclude.h"
#include "kxLibJpegTurboDriver.h"
#include "kxPNGDriver.h"
#include "kxWebPDriver.h"

namespace {

using Bytes = std::vector<char>;
// Decoded pixels in a new, uninitialised block per decode, as a new image gets.
using Pixels = std::unique_ptr<unsigned char[]>;

// Keeps the minimum, because interruptions by other processes can only lengthen a run. The start
// value 1e30 is replaced by the first real duration, which needs runs to be at least 1; main
// checks that.
double bestSeconds(int runs, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = s < best ? s : best;
    }
    return best;
}

// Smooth gradients with a fine texture, like a rendered view.
kx::kxPointer<kx::kxImage> makeImage(int size) {
    kx::kxPointer<kx::kxImage> image = new kx::kxImage(kx::kxImage::IT_RGBA8888, size, size);
    if (!image->AllocateData()) std::abort();
    // A fixed seed makes the image identical in every execution for a given size, so compressed
    // sizes can be compared between executions.
    uint32_t noise = 12345;
    for (int y = 0; y < size; ++y) {
        unsigned char* row = image->GetRow(static_cast<uint64_t>(y));
        for (int x = 0; x < size; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top three bits of the generator give a texture value from 0 to 7; the low bits
            // of such a generator repeat with short periods.
            const int n = static_cast<int>(noise >> 29);
            // The gradient reaches 254 at x = 4095 for size 4096. Adding up to 7 can pass 255, and
            // the mask then wraps the value: 254 + 7 becomes 5.
            row[4 * x] = static_cast<unsigned char>((x * 255 / size + n) & 0xFF);
            row[4 * x + 1] = static_cast<unsigned char>((y * 255 / size + n) & 0xFF);
            // Squares of 64 pixels alternate between 50 and 150. With the texture added the
            // highest value is 157, so no mask is needed.
            row[4 * x + 2] = static_cast<unsigned char>(((x / 64 + y / 64) % 2) * 100 + 50 + n);
            // The left half is opaque and the right half cycles from 128 to 255 every 128 rows, so
            // codecs that keep alpha have a varying channel to compress.
            row[4 * x + 3] = static_cast<unsigned char>(x < size / 2 ? 255 : 128 + (y & 127));
        }
    }
    return image;
}

// Direct libjpeg-turbo: RGBA input through its RGBA colour space, memory destination and source.
Bytes jpegEncodeDirect(const kx::kxImage& image, int quality) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard handler ends the process on a fatal codec error, so the code below has no error
    // path of its own.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null pointer and size 0 the library allocates the buffer itself and enlarges it as
    // needed. Ownership passes to the caller, hence the std::free below.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.GetWidth());
    cinfo.image_height = static_cast<JDIMENSION>(image.GetHeight());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    // Derives its settings from in_color_space, so it has to come after the input description and
    // before the quality, which it would otherwise reset.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which ends the loop. The const_cast serves the
    // library's signature; the row is only read.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(image.GetRow(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Flushes the remaining output and stores the final address and length in out and size, so the
    // copy has to wait until after this call.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

void jpegDecodeDirect(const Bytes& file, Pixels& pixels) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    // The source reads straight from the file's bytes without copying them, so file has to stay
    // unchanged until decoding ends.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output dimensions are valid once decompression has started. A three-component colour
    // file is delivered as RGB by default, so a 4096 pixel row takes 12,288 bytes and not 16,384.
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    pixels.reset(new unsigned char[stride * cinfo.output_height]);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.get() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// Direct libpng with its default settings, as the driver uses them.
void pngWriteToBytes(png_structp png, png_bytep data, png_size_t length) {
    // libpng delivers the file in many small pieces, so each call appends to what is already
    // there. The I/O pointer is the Bytes object given to png_set_write_fn.
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), reinterpret_cast<char*>(data), reinterpret_cast<char*>(data) + length);
}

Bytes pngEncodeDirect(const kx::kxImage& image) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns non-zero.
    // Aborting there means that no partly built objects have to be cleaned up.
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(png, &out, pngWriteToBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.GetWidth()),
                 static_cast<png_uint_32>(image.GetHeight()), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(static_cast<size_t>(image.GetHeight()));
    for (size_t r = 0; r < rows.size(); ++r) rows[r] = const_cast<png_bytep>(image.GetRow(r));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Read position within a file held by the caller; pngReadFromBytes moves pos forward, and the
// struct does not own the bytes.
struct MemoryReader {
    const Bytes* file;
    size_t pos;
};

void pngReadFromBytes(png_structp png, png_bytep data, png_size_t length) {
    MemoryReader* in = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // png_error does not return, so the copy is reached only when the bytes exist. With 100 bytes
    // and pos 90, a request for 10 passes and one for 11 fails.
    if (in->pos + length > in->file->size()) png_error(png, "short");
    std::memcpy(data, in->file->data() + in->pos, length);
    in->pos += length;
}

void pngDecodeDirect(const Bytes& file, Pixels& pixels) {
    MemoryReader reader{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_read_fn(png, &reader, pngReadFromBytes);
    png_read_info(png, info);
    png_read_update_info(png, info);
    // No conversion was requested, so rows keep the file's layout: 8-bit RGBA at 4096 pixels gives
    // 16,384 bytes per row.
    const size_t stride = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    pixels.reset(new unsigned char[stride * height]);
    std::vector<png_bytep> rows(height);
    for (size_t r = 0; r < rows.size(); ++r) rows[r] = pixels.get() + r * stride;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
}

Bytes webpEncodeDirect(const kx::kxImage& image, int quality) {
    uint8_t* out = nullptr;
    const int w = image.GetWidth();
    // Quality 100 selects the lossless encoder, lower values the lossy one. The stride w * 4
    // requires rows without padding. A result of 0 signals failure and leads to an empty Bytes,
    // which measure reports.
    const size_t size =
        quality >= 100
            ? WebPEncodeLosslessRGBA(image.GetData(), w, image.GetHeight(), w * 4, &out)
            : WebPEncodeRGBA(image.GetData(), w, image.GetHeight(), w * 4, static_cast<float>(quality), &out);
    Bytes bytes(reinterpret_cast<char*>(out), reinterpret_cast<char*>(out) + size);
    WebPFree(out);
    return bytes;
}

void webpDecodeDirect(const Bytes& file, Pixels& pixels) {
    int w = 0, h = 0;
    // The dimensions come from the header first, because the decoder writes into a buffer the
    // caller has to size: 4096 x 4096 x 4 is 67,108,864 bytes.
    WebPGetInfo(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &w, &h);
    const size_t size = size_t(w) * size_t(h) * 4;
    pixels.reset(new unsigned char[size]);
    WebPDecodeRGBAInto(reinterpret_cast<const uint8_t*>(file.data()), file.size(), pixels.get(), size, w * 4);
}

struct Row {
    std::string name;
    double driverEncode, codecEncode, driverDecode, codecDecode;
    size_t driverBytes, codecBytes;
};

}  // namespace

int main(int argc, char** argv) {
    // Both settings come before the first image is allocated, since they act on later allocations
    // and releases. The trim threshold is 1 GiB of free memory at the top of the heap.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const int size = argc > 1 ? std::atoi(argv[1]) : 4096;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string only = argc > 3 ? argv[3] : "";
    if (size < 1 || runs < 1) {
        std::fprintf(stderr, "usage: %s [size >= 1] [runs >= 1] [jpg|png|webp]\n", argv[0]);
        return 2;
    }
    bool failed = false;  // a driver or codec call failed: the figures are not printed
    const kx::kxPointer<kx::kxImage> image = makeImage(size);
    std::vector<Row> rows;

    // Times one format four ways and adds a row, or sets failed and leaves the row out; later
    // formats are still measured.
    auto measure = [&](const std::string& name, kx::kxCoreImageIODriver& driver, const std::string& ext,
                       int quality, const std::function<Bytes()>& encodeDirect,
                       const std::function<void(const Bytes&, Pixels&)>& decodeDirect) {
        // Comparing two letters lets both jpeg and jpg select the extension "jpg", while webp
        // selects both WebP rows.
        if (!only.empty() && ext.find(only.substr(0, 2)) != 0) {
            return;
        }
        kx::SaveImageOptions options;
        options.quality = quality;
        Bytes driverFile;
        bool ok = true;
        const double de = bestSeconds(runs, [&] {
            // Each run has to start from an empty file. clear keeps the vector's capacity, so
            // later runs need not grow it again.
            driverFile.clear();
            kx::kxIoDeviceByteContainer<Bytes> device(driverFile);
            // The driver call stands on the left so that it runs even after an earlier failure;
            // once ok is false it stays false.
            ok = driver.saveImage(*image, device, ext, nullptr, options) && ok;
        });
        Bytes codecFile;
        const double ce = bestSeconds(runs, [&] { codecFile = encodeDirect(); });
        const double dd = bestSeconds(runs, [&] {
            kx::kxPointer<kx::kxImage> loaded;
            kx::kxIoDeviceByteContainerReadOnly device(driverFile.data(), driverFile.size());
            ok = driver.loadImage(loaded, device, ext, nullptr, {}) && loaded && loaded->GetWidth() == size &&
                 ok;
        });
        Pixels pixels;
        // The codec decodes the driver's file and not its own, so both decoders are timed on
        // identical bytes. codecFile serves for the size column and the failure check.
        const double cd = bestSeconds(runs, [&] { decodeDirect(driverFile, pixels); });
        if (!ok || driverFile.empty() || codecFile.empty() || !pixels) {
            std::fprintf(stderr, "Fail to run %s: %s\n", name.c_str(),
                         driver.getErrorMessages().empty() ? "a codec call failed"
                                                           : driver.getErrorMessages().back().c_str());
            failed = true;
            return;
        }
        rows.push_back({name, de, ce, dd, cd, driverFile.size(), codecFile.size()});
    };

    kx::kxLibJpegTurboDriver jpeg;
    kx::kxPNGDriver png;
    kx::kxWebPDriver webp;
    measure(
        "JPEG q90", jpeg, "jpg", 90, [&] { return jpegEncodeDirect(*image, 90); }, jpegDecodeDirect);
    // The 90 reaches only the driver's options here; the direct encoder takes no quality.
    measure(
        "PNG", png, "png", 90, [&] { return pngEncodeDirect(*image); }, pngDecodeDirect);
    measure(
        "WebP q90", webp, "webp", 90, [&] { return webpEncodeDirect(*image, 90); }, webpDecodeDirect);
    measure(
        "WebP lossless", webp, "webp", 100, [&] { return webpEncodeDirect(*image, 100); }, webpDecodeDirect);

    // Without a failure, an empty table means that the format argument matched nothing, for
    // example gif. Either case ends with exit code 1.
    if (failed || rows.empty()) {
        if (rows.empty() && !failed) std::fprintf(stderr, "no format matches \"%s\"\n", only.c_str());
        return 1;
    }
    std::printf("%d x %d RGBA, best of %d runs, seconds\n", size, size, runs);
    std::printf("%-14s %10s %10s %7s %10s %10s %7s %12s %12s\n", "format", "drv enc", "codec enc", "ratio",
                "drv dec", "codec dec", "ratio", "drv bytes", "codec bytes");
    // Ratios are driver time over codec time: 0.300 s against 0.250 s prints 1.200, so values
    // above 1 are the driver's extra cost.
    for (const Row& r : rows) {
        std::printf("%-14s %10.3f %10.3f %7.3f %10.3f %10.3f %7.3f %12zu %12zu\n", r.name.c_str(),
                    r.driverEncode, r.codecEncode, r.driverEncode / r.codecEncode, r.driverDecode,
                    r.codecDecode, r.driverDecode / r.codecDecode, r.driverBytes, r.codecBytes);
    }
    return 0;
}
