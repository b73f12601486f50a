#include <cstring>

#include "base/kxIoDeviceByteContainer.h"
#include "kxImgDriverUtils.h"
#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxSoftwareVersion.h"
#include "kxSystem/kxSystemUtils.h"

namespace kx {
namespace impl {

namespace {

constexpr int64_t kTiffStart = 6;  // offsets inside the block count from the TIFF header
constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeLong = 4;

using ByteDevice = kxIoDeviceByteContainer<std::vector<unsigned char>>;

// Writes the block front to back; offsets not known yet are zero placeholders patched later.
class ExifWriter {
public:
    explicit ExifWriter(std::vector<unsigned char>& block)
        : mDevice(block), mStream(mDevice, kxDataStream::BigEndian) {}

    int64_t position() const { return mDevice.getCurrentPos(); }

    void u16(uint16_t v) { mStream << v; }
    void u32(uint32_t v) { mStream << v; }
    void raw(const void* data, size_t size) { mStream.writeRawData(data, size); }

    // An ASCII entry; returns the position of its value field when the text goes to the value area,
    // -1 when it fits in the field.
    int64_t asciiEntry(uint16_t tag, const std::string& text) {
        const uint32_t count = static_cast<uint32_t>(text.size() + 1);
        u16(tag);
        u16(kTypeAscii);
        u32(count);
        if (count <= 4) {
            unsigned char field[4] = {0, 0, 0, 0};
            std::memcpy(field, text.data(), text.size());
            raw(field, 4);
            return -1;
        }
        const int64_t at = position();
        u32(0);
        return at;
    }

    // Writes value at `field` (a placeholder written earlier), then returns to the end.
    void patch(int64_t field, uint32_t value) {
        const int64_t end = position();
        mDevice.seek(field, kxIoDeviceRandomAccess::FromBegin);
        u32(value);
        mDevice.seek(end, kxIoDeviceRandomAccess::FromBegin);
    }
    void patch16(int64_t field, uint16_t value) {
        const int64_t end = position();
        mDevice.seek(field, kxIoDeviceRandomAccess::FromBegin);
        u16(value);
        mDevice.seek(end, kxIoDeviceRandomAccess::FromBegin);
    }

    // Appends text and its zero byte to the value area and points `field` at it.
    void value(int64_t field, const std::string& text) {
        if (field < 0) {
            return;
        }
        patch(field, static_cast<uint32_t>(position() - kTiffStart));
        raw(text.data(), text.size());
        const unsigned char zero = 0;
        raw(&zero, 1);
    }

private:
    ByteDevice mDevice;
    kxDataStream mStream;
};

}  // namespace

void BuildExifBlock(std::vector<unsigned char>& block, const std::string& software, const std::string& date,
                    const std::string& author) {
    block.clear();
    block.reserve(128);
    ExifWriter w(block);
    w.raw("Exif\0\0", 6);
    w.raw("MM", 2);
    w.u16(42);
    w.u32(8);

    const int64_t countField = w.position();
    w.u16(0);
    uint16_t count = 0;
    int64_t softwareField = -1, dateField = -1, artistField = -1, exifPointerField = -1;
    if (!software.empty()) {
        softwareField = w.asciiEntry(305, software);
        ++count;
    }
    if (!date.empty()) {
        dateField = w.asciiEntry(306, date);
        ++count;
    }
    if (!author.empty()) {
        artistField = w.asciiEntry(315, author);
        ++count;
    }
    if (!date.empty()) {
        w.u16(34665);
        w.u16(kTypeLong);
        w.u32(1);
        exifPointerField = w.position();
        w.u32(0);
        ++count;
    }
    w.u32(0);  // no next IFD
    w.patch16(countField, count);

    int64_t originalField = -1, digitizedField = -1;
    if (!date.empty()) {
        w.patch(exifPointerField, static_cast<uint32_t>(w.position() - kTiffStart));
        w.u16(2);
        originalField = w.asciiEntry(36867, date);
        digitizedField = w.asciiEntry(36868, date);
        w.u32(0);
    }

    w.value(softwareField, software);
    w.value(artistField, author);
    w.value(dateField, date);
    w.value(originalField, date);
    w.value(digitizedField, date);
}

void BuildExifBlock(std::vector<unsigned char>& block, const SaveImageOptions& options) {
    const std::string software = GetSoftwareVersionForStream().toString();
    const std::string date = kxSystemUtils::ConvertSecElapsedSinceEpochToString(
        kxSystemUtils::GetSecElapsedSinceEpoch(), "%Y:%m:%d %H:%M:%S", true);
    BuildExifBlock(block, software, date, options.author);
}

}  // namespace impl
}  // namespace kx
