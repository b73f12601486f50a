/*
 * Loads and saves WebP images by way of complete buffers in memory. Loading collects the rest of
 * the device, asks libwebp for size and alpha, and decodes straight into a new image that is
 * handed over at the end. Saving encodes the pixels, joins the result with an EXIF chunk in a mux
 * object and writes the assembled file. Each failing step adds an error message and returns false,
 * while small owner structs free libwebp's memory on every such exit.
 */
#include "kxWebPDriver.h"

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <new>
#include <vector>

#include "kxImgDriverUtils.h"

namespace kx {

namespace {

// Bytes asked for per read when the remaining size of the device cannot be found out.
constexpr size_t kReadStep = 524288;
// The RIFF container holds at most 4 GiB; the first read takes at most this much at once.
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 32;
constexpr size_t kMaxFirstStep = size_t(16) << 20;

// Owners of libwebp's allocations.
struct WebPBytes {
    uint8_t* data = nullptr;
    ~WebPBytes() { WebPFree(data); }
};
struct MuxOwner {
    WebPMux* mux = nullptr;
    ~MuxOwner() {
        if (mux != nullptr) WebPMuxDelete(mux);
    }
};
struct AssembledData {
    WebPData data;
    // Initialised at once so that clearing is valid even if the assembly fails or is never
    // reached.
    AssembledData() { WebPDataInit(&data); }
    ~AssembledData() { WebPDataClear(&data); }
};

// Reads the rest of device into bytes. A read that delivers nothing ends the loop even when the
// device reports neither its end nor an error.
bool readAll(kxIoDevice& device, std::vector<uint8_t>& bytes, std::string& error) {
    size_t step = kReadStep;
    // Devices without random access keep the default step. For the others the distance to the end
    // gives a step that can take the whole rest in one read.
    if (auto* ra = dynamic_cast<kxIoDeviceRandomAccess*>(&device)) {
        const int64_t start = ra->getCurrentPos();
        if (start >= 0 && ra->seek(0, kxIoDeviceRandomAccess::FromEnd)) {
            const int64_t end = ra->getCurrentPos();
            // Without this seek back, the loop below would start at the end and find nothing.
            ra->seek(start, kxIoDeviceRandomAccess::FromBegin);
            if (end >= start && static_cast<uint64_t>(end - start) < kMaxFirstStep) {
                // One byte more than remains: for 1000 bytes the step is 1001, so one read can
                // both fetch everything and run into the end. It also keeps the step from being 0.
                step = static_cast<size_t>(end - start) + 1;
            } else if (end >= start) {
                // Bounds what a reported size can make the vector allocate up front; a larger file
                // arrives in several steps of 16 MiB.
                step = kMaxFirstStep;
            }
        }
    }
    try {
        bytes.reserve(step);
        while (!device.atEnd() && !device.hasDeviceError()) {
            const size_t before = bytes.size();
            // Tested before each read, so the buffer can pass the limit by up to one step before
            // the file is refused.
            if (before > kMaxFileBytes) {
                error = "WebP file larger than 4 GiB";
                return false;
            }
            bytes.resize(before + step);
            const size_t got = device.readBytes(reinterpret_cast<char*>(bytes.data() + before), step);
            // Cuts off the part the device did not fill. A returned count above step is treated as
            // step, so the vector never claims more than was requested.
            bytes.resize(before + (got < step ? got : step));
            if (got == 0) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        error = "Fail to allocate memory to read the file";
        return false;
    } catch (const std::length_error&) {
        error = "Fail to allocate memory to read the file";
        return false;
    }
    // Also reached when a device error ended the loop; the caller has to ask the device itself.
    return true;
}

}  // namespace

bool kxWebPDriver::loadImage(kxPointer<kxImage>& output, kxIoDevice& device, const std::string&,
                             kxProgressNotifierInterface*, const LoadImageOptions&) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readAll(device, bytes, error)) {
        addError(error);
        return false;
    }
    if (device.hasDeviceError()) {
        addError("Read error " + device.getDeviceErrorMsg());
        return false;
    }
    WebPBitstreamFeatures features;
    // An empty source is refused here as well, since there is no header to parse.
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) {
        addError("WebPGetFeatures returns an error " + std::to_string(static_cast<int>(status)));
        return false;
    }
    const bool alpha = features.has_alpha != 0;
    kxPointer<kxImage> image =
        new kxImage(alpha ? kxImage::IT_RGBA8888 : kxImage::IT_RGB888, features.width, features.height);
    if (!image->AllocateData(&error)) {
        addError(error);
        return false;
    }
    // Rows lie without gaps: 100 pixels with alpha give a stride of 400. The buffer size goes
    // along so that libwebp can refuse an image that would not fit.
    const int stride = features.width * (alpha ? 4 : 3);
    const size_t size = static_cast<size_t>(image->GetByteSize());
    if (alpha) {
        // An animation passes WebPGetFeatures but is refused by this decoder, so it ends with an
        // error.
        if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), image->GetData(), size, stride) == nullptr) {
            addError("WebPDecodeRGBAInto error");
            return false;
        }
    } else if (WebPDecodeRGBInto(bytes.data(), bytes.size(), image->GetData(), size, stride) == nullptr) {
        addError("WebPDecodeRGBInto error");
        return false;
    }
    // Handed over only once decoded: a failed decode leaves the caller's pointer as it was.
    output = image;
    return true;
}

bool kxWebPDriver::saveImage(const kxImage& image, kxIoDevice& device, const std::string&,
                             kxProgressNotifierInterface* progress, const SaveImageOptions& options) {
    const int quality = impl::ClampQuality(options.quality);
    std::vector<unsigned char> exif;
    impl::BuildExifBlock(exif, options);

    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const uint8_t* pixels = image.GetData();
    WebPBytes encoded;
    size_t encodedSize = 0;
    // Has to come before the encoding: the branch below treats everything that is not RGB888 as
    // four bytes per pixel.
    if (!checkSavable(image, {kxImage::IT_RGB888, kxImage::IT_RGBA8888})) {
        return false;
    }
    if (image.GetFormat() == kxImage::IT_RGB888) {
        encodedSize = quality == 100 ? WebPEncodeLosslessRGB(pixels, width, height, width * 3, &encoded.data)
                                     : WebPEncodeRGB(pixels, width, height, width * 3,
                                                     static_cast<float>(quality), &encoded.data);
    } else {
        encodedSize = quality == 100 ? WebPEncodeLosslessRGBA(pixels, width, height, width * 4, &encoded.data)
                                     : WebPEncodeRGBA(pixels, width, height, width * 4,
                                                      static_cast<float>(quality), &encoded.data);
    }
    // The encoders signal failure by a size of 0.
    if (encoded.data == nullptr || encodedSize == 0) {
        addError("Encode error");
        return false;
    }

    MuxOwner owner;
    owner.mux = WebPMuxNew();
    if (owner.mux == nullptr) {
        addError("WebPMuxNew error");
        return false;
    }
    WebPData exifData = {exif.data(), exif.size()};
    // The last argument 0 means the mux only refers to the bytes of exif. The vector must stay
    // unchanged while the mux is in use, and being declared before owner it is destroyed after it.
    if (WebPMuxSetChunk(owner.mux, "EXIF", &exifData, 0) != WEBP_MUX_OK) {
        addError("WebPMuxSetChunk error for EXIF");
        return false;
    }
    WebPMuxFrameInfo frame;
    std::memset(&frame, 0, sizeof frame);
    frame.bitstream.bytes = encoded.data;
    frame.bitstream.size = encodedSize;
    frame.x_offset = 0;
    frame.y_offset = 0;
    frame.duration = 0;
    // WebPMuxPushFrame takes no other id. On assembly libwebp turns a single frame that covers the
    // whole canvas into a still image, which loadImage can read.
    frame.id = WEBP_CHUNK_ANMF;
    frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
    frame.blend_method = WEBP_MUX_BLEND;
    if (WebPMuxPushFrame(owner.mux, &frame, 1) != WEBP_MUX_OK) {
        addError("WebPMuxPushFrame error");
        return false;
    }
    AssembledData assembled;
    if (WebPMuxAssemble(owner.mux, &assembled.data) != WEBP_MUX_OK) {
        addError("WebPMuxAssemble error");
        return false;
    }
    // The device is first written to from here on, so a failed encoding or assembly leaves it
    // untouched.
    impl::kxImgCallContext context(*this, device, progress);
    if (!context.writeAll(assembled.data.bytes, assembled.data.size)) {
        addError("Write error " + device.getDeviceErrorMsg());
        return false;
    }
    return true;
}

}  // namespace kx
