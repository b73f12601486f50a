#include "kxMeshDrivers/kxTgaImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kx {

namespace {

constexpr size_t kHeaderSize = 18;
// Larger images are refused rather than allocated from a header's word.
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

}  // namespace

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
    if (colourMapType != 0 || (imageType != 2 && imageType != 10) || (bits != 24 && bits != 32)) {
        error = "TGA image of type " + std::to_string(imageType) + " with " + std::to_string(bits) +
                " bits per pixel and colour map " + std::to_string(colourMapType) +
                " is not supported (true colour of 24 or 32 bits only)";
        return false;
    }
    if (width == 0 || height == 0 || uint64_t(width) * height > kMaxPixels) {
        error = "TGA image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    const size_t channels = bits / 8, pixels = size_t(width) * height;
    kxPointer<kxImage> result(
        new kxImage(channels == 4 ? kxImage::IT_RGBA8888 : kxImage::IT_RGB888, int(width), int(height)));
    if (!result->AllocateData()) {
        error = "no memory for a TGA image of " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    // The pixels in file order (BGR or BGRA), unpacked first.
    std::string data(pixels * channels, '\0');
    size_t at = kHeaderSize + idLength;
    if (imageType == 2) {
        if (at > size || size - at < data.size()) {
            error = "TGA pixel data truncated";
            return false;
        }
        std::memcpy(&data[0], bytes + at, data.size());
    } else {
        size_t written = 0;
        while (written < pixels) {
            if (at >= size) {
                error = "TGA run-length data truncated";
                return false;
            }
            const unsigned packet = bytes[at++];
            const size_t count = std::min(size_t(packet & 0x7f) + 1, pixels - written);
            const size_t needed = (packet & 0x80) ? channels : count * channels;
            if (size - at < needed) {
                error = "TGA run-length data truncated";
                return false;
            }
            for (size_t i = 0; i < count; ++i) {
                const unsigned char* source = bytes + at + ((packet & 0x80) ? 0 : i * channels);
                std::memcpy(&data[(written + i) * channels], source, channels);
            }
            at += (packet & 0x80) ? channels : count * channels;
            written += count;
        }
    }
    // Descriptor bit 5: the first stored row is the top one; bit 4: columns right to left.
    const bool topFirst = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
    for (unsigned row = 0; row < height; ++row) {
        const unsigned char* source =
            reinterpret_cast<const unsigned char*>(data.data()) + size_t(row) * width * channels;
        unsigned char* target = result->GetRow(uint64_t(topFirst ? row : height - 1 - row));
        for (unsigned column = 0; column < width; ++column) {
            const unsigned char* p = source + size_t(rightToLeft ? width - 1 - column : column) * channels;
            unsigned char* q = target + size_t(column) * channels;
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            if (channels == 4) q[3] = p[3];
        }
    }
    image = result;
    return true;
}

}  // namespace kx
