/*
 * Decodes a TGA file held in memory into a newly allocated RGB or RGBA image, and works out from
 * the header alone how many bytes of a file are worth reading. Both entry points apply the same
 * limits on format and pixel count. The decoder goes from header checks to a comparison of the
 * image size with the bytes present, then allocates, then writes pixels through one lambda that
 * tracks the target row and column. The caller's image is cleared first and set on success alone,
 * so a failure leaves it empty with the reason in error.
 */
#include "kxMeshDrivers/kxTgaImage.h"

#include <algorithm>
#include <cstdint>

namespace kx {

namespace {

constexpr size_t kHeaderSize = 18;

bool supported(unsigned colourMapType, unsigned imageType, unsigned bits) {
    return colourMapType == 0 && (imageType == 2 || imageType == 10) && (bits == 24 || bits == 32);
}

}  // namespace

// The result is an upper bound: run-length data costs at worst one packet byte per pixel, so a 2 x
// 2 image of type 10 at 24 bits gives 18 + ID length + 4 * (3 + 1). A refused header gives 18,
// enough for ReadTgaImage to name the reason. Indices up to 16 are read unchecked.
uint64_t TgaBytesRead(const unsigned char* header) {
    const uint64_t width = unsigned(header[12]) | unsigned(header[13]) << 8;
    const uint64_t height = unsigned(header[14]) | unsigned(header[15]) << 8;
    if (!supported(header[1], header[2], header[16]) || width * height > kTgaMaxPixels) return kHeaderSize;
    return kHeaderSize + header[0] + width * height * (header[16] / 8 + (header[2] == 10 ? 1 : 0));
}

bool ReadTgaImage(const unsigned char* bytes, size_t size, kxPointer<kxImage>& image, std::string& error) {
    image.reset();
    if (bytes == nullptr || size < kHeaderSize) {
        error = "TGA file shorter than its header";
        return false;
    }
    const unsigned idLength = bytes[0], colourMapType = bytes[1], imageType = bytes[2];
    const unsigned width = unsigned(bytes[12]) | unsigned(bytes[13]) << 8;
    const unsigned height = unsigned(bytes[14]) | unsigned(bytes[15]) << 8;
    const unsigned bits = bytes[16], descriptor = bytes[17];
    if (!supported(colourMapType, imageType, bits)) {
        error = "TGA image of type " + std::to_string(imageType) + " with " + std::to_string(bits) +
                " bits per pixel and colour map " + std::to_string(colourMapType) +
                " is not supported (true colour of 24 or 32 bits only)";
        return false;
    }
    if (width == 0 || height == 0 || uint64_t(width) * height > kTgaMaxPixels) {
        error = "TGA image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    const size_t channels = bits / 8, pixels = size_t(width) * height;
    const size_t at = kHeaderSize + idLength;
    if (at > size) {
        error = "TGA image ID field past the end of the file";
        return false;
    }
    // What the file can hold is compared with the image before anything is allocated: a stored pixel
    // takes channels bytes, a run-length packet of 1 + channels bytes at least gives 128 pixels at most.
    const size_t available = size - at;
    // With 10 bytes of 24-bit run-length data, 10 / 4 = 2 packets give at most 256 pixels.
    const uint64_t most = imageType == 2 ? available / channels : uint64_t(available / (1 + channels)) * 128;
    if (pixels > most) {
        error = std::string(imageType == 2 ? "TGA pixel data truncated" : "TGA run-length data truncated") +
                ": " + std::to_string(width) + " x " + std::to_string(height) + " pixels of " +
                std::to_string(channels) + " bytes in " + std::to_string(available) + " bytes";
        return false;
    }
    kxPointer<kxImage> result(
        new kxImage(channels == 4 ? kxImage::IT_RGBA8888 : kxImage::IT_RGB888, int(width), int(height)));
    if (!result->AllocateData()) {
        error = "no memory for a TGA image of " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    // Pixels go in file order (BGR or BGRA) straight to their place. Descriptor bit 5: the first stored
    // row is the top one; bit 4: columns right to left.
    const bool topFirst = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
    unsigned row = 0, column = 0;
    unsigned char* target = result->GetRow(uint64_t(topFirst ? 0 : height - 1));
    const auto put = [&](const unsigned char* p) {
        unsigned char* q = target + size_t(rightToLeft ? width - 1 - column : column) * channels;
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        if (channels == 4) q[3] = p[3];
        // After the last pixel row equals height, and the test keeps GetRow from being asked for a
        // row outside the image.
        if (++column == width && ++row < height) {
            column = 0;
            target = result->GetRow(uint64_t(topFirst ? row : height - 1 - row));
        }
    };
    if (imageType == 2) {
        for (size_t i = 0; i < pixels; ++i) put(bytes + at + i * channels);
    } else {
        size_t written = 0, p = at;
        while (written < pixels) {
            if (p >= size) {
                error = "TGA run-length data truncated";
                return false;
            }
            const unsigned packet = bytes[p++];
            // 0x83 repeats one pixel 4 times, 0x03 is followed by 4 pixels. The clamp stops a
            // packet that runs past the last pixel from writing outside the image.
            const size_t count = std::min(size_t(packet & 0x7f) + 1, pixels - written);
            const size_t needed = (packet & 0x80) ? channels : count * channels;
            // Here p is at most size, so the subtraction cannot wrap.
            if (size - p < needed) {
                error = "TGA run-length data truncated";
                return false;
            }
            for (size_t i = 0; i < count; ++i) put(bytes + p + ((packet & 0x80) ? 0 : i * channels));
            p += needed;
            written += count;
        }
    }
    image = result;
    return true;
}

}  // namespace kx
