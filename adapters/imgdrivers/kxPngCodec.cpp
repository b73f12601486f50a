/*
 * Reads and writes PNG images with libpng, passing each request of the library on to plain
 * function pointers supplied by the caller. PngRead and PngWrite each keep one PngCallbacks on
 * their own stack and give libpng its address; the hooks fetch it back and forward the call
 * together with the user pointer. An error raised inside libpng is reported by errorHook and then
 * jumps to the setjmp branch of the running routine, which frees what exists so far and returns.
 * Both routines return nothing, so a caller learns of a failure only through its callbacks.
 */
#include "kxPngCodec.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kx {
namespace impl {

namespace {

// Limits of what a file makes libpng allocate (libpng's own "safe" values).
constexpr png_uint_32 kMaxPngWidth = 1000000;
constexpr png_uint_32 kMaxPngHeight = 1000000;
constexpr png_uint_32 kMaxPngAncillaryChunks = 1000;
constexpr png_alloc_size_t kMaxPngChunkBytes = 8000000;

// Handed to libpng as error, memory and I/O pointer at once.
struct PngCallbacks {
    // Both routines fill this struct by position, so the order of these fields must match their
    // brace lists. PngRead leaves the write and flush entries null, PngWrite the read entry.
    PngErrorCallback onError;
    PngReadCallback onRead;
    PngWriteCallback onWrite;
    PngFlushCallback onFlush;
    PngAllocateCallback onAllocate;
    PngReleaseCallback onRelease;
    void* user;
};

PngCallbacks* callbacksOf(png_structp png) { return static_cast<PngCallbacks*>(png_get_error_ptr(png)); }

void errorHook(png_structp png, png_const_charp message) {
    PngCallbacks* cb = callbacksOf(png);
    cb->onError(message, 1, cb->user);
    // Jump back to the routine here: returning would make libpng print the message on stderr first.
    png_longjmp(png, 1);
}

void warningHook(png_structp png, png_const_charp message) {
    PngCallbacks* cb = callbacksOf(png);
    cb->onError(message, 0, cb->user);
}

png_voidp allocateHook(png_structp png, png_alloc_size_t size) {
    PngCallbacks* cb = static_cast<PngCallbacks*>(png_get_mem_ptr(png));
    // A null result goes back to libpng unchanged, which then handles it as its own out-of-memory
    // case.
    return cb->onAllocate(size, cb->user);
}

void releaseHook(png_structp png, png_voidp block) {
    PngCallbacks* cb = static_cast<PngCallbacks*>(png_get_mem_ptr(png));
    cb->onRelease(block, cb->user);
}

void readHook(png_structp png, png_bytep data, png_size_t length) {
    PngCallbacks* cb = static_cast<PngCallbacks*>(png_get_io_ptr(png));
    // libpng asks for exactly the bytes it needs and nothing here repeats a short read, so onRead
    // has to gather the full length itself. A request for 8 bytes answered with 5 ends the
    // decoding, because png_error does not return.
    if (cb->onRead(data, length, cb->user) != length) {
        png_error(png, "Not enought data");
    }
}

void writeHook(png_structp png, png_bytep data, png_size_t length) {
    PngCallbacks* cb = static_cast<PngCallbacks*>(png_get_io_ptr(png));
    if (!cb->onWrite(data, length, cb->user)) {
        png_error(png, "Write error");
    }
}

void flushHook(png_structp png) {
    PngCallbacks* cb = static_cast<PngCallbacks*>(png_get_io_ptr(png));
    if (!cb->onFlush(cb->user)) {
        png_error(png, "Write error");
    }
}

void setText(png_structp png, png_infop info, const char* key, const char* text) {
    if (text == nullptr) {
        return;
    }
    // The struct may live on the stack and the const casts do no harm, since png_set_text copies
    // key and text into the info structure. Without compression the entry becomes a tEXt chunk.
    png_text chunk;
    std::memset(&chunk, 0, sizeof chunk);
    chunk.compression = PNG_TEXT_COMPRESSION_NONE;
    chunk.key = const_cast<char*>(key);
    chunk.text = const_cast<char*>(text);
    chunk.text_length = std::strlen(text);
    png_set_text(png, info, &chunk, 1);
}

}  // namespace

// Locals changed after setjmp and read after the jump back are volatile; no object with a destructor
// lives in this frame.
void PngRead(PngErrorCallback onError, PngReadCallback onRead, PngImageReadyCallback onImageReady,
             PngAllocateCallback onAllocate, PngReleaseCallback onRelease, void* user,
             uint64_t maxImageBytes) {
    // libpng keeps the address of this local, so the png structure has to be destroyed before the
    // function returns.
    PngCallbacks cb = {onError, onRead, nullptr, nullptr, onAllocate, onRelease, user};
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &cb, errorHook, warningHook, &cb,
                                               allocateHook, releaseHook);
    if (png == nullptr) {
        onError("Fail to create PNG context", 1, user);
        return;
    }
    png_infop volatile info = nullptr;
    png_bytep* volatile rows = nullptr;
    // This has to be armed before any later libpng call that can fail. The second arrival comes
    // from errorHook, which has already reported the error, so only cleanup is left; rows and info
    // may still be null, depending on how far the work got.
    if (setjmp(png_jmpbuf(png)) != 0) {
        std::free(rows);
        png_infop infoToFree = info;
        png_destroy_read_struct(&png, infoToFree != nullptr ? &infoToFree : nullptr, nullptr);
        return;
    }
    info = png_create_info_struct(png);
    if (info == nullptr) {
        onError("Fail to create PNG info", 1, user);
        png_destroy_read_struct(&png, nullptr, nullptr);
        return;
    }
    png_set_read_fn(png, &cb, readHook);
    // What a chunk may make libpng allocate before its data is read: ancillary chunks (texts, ICC
    // profiles, their inflated forms) past the limit are skipped with a warning.
    png_set_user_limits(png, kMaxPngWidth, kMaxPngHeight);
    png_set_chunk_cache_max(png, kMaxPngAncillaryChunks);
    png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
    // Texts, profiles and the other chunks libpng would buffer whole are not used: they are skipped
    // unread, whatever size they declare.
    static const png_byte kSkipped[] = "iCCP\0iTXt\0pCAL\0sCAL\0sPLT\0tEXt\0tIME\0zTXt\0eXIf";
    // With a count of 0 this sets the default for chunks libpng does not know; the next call adds
    // the named ones that it does know.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, static_cast<int>(sizeof kSkipped / 5));
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    // The following calls only register conversions, chosen from the file's original layout. RGB
    // ends with 3 bytes per pixel, or 4 if a tRNS chunk is present; RGBA and grey with alpha end
    // with 4.
    if (bitDepth == 16) {
        png_set_scale_16(png);
    }
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    // Palette and plain grey images come out with 4 bytes per pixel in either case: alpha from
    // tRNS if there is one, otherwise the filler 255, which is opaque.
    if (colorType == PNG_COLOR_TYPE_PALETTE || colorType == PNG_COLOR_TYPE_GRAY) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    // Makes the info structure describe the converted rows. For a 16-bit RGB image 100 pixels
    // wide, the row size read below is then 300 bytes instead of 600.
    png_read_update_info(png, info);

    const size_t rowBytes = png_get_rowbytes(png, info);
    // 300 bytes / 100 pixels = 3. The zero tests on width here and in the condition below keep
    // both divisions defined.
    const size_t bytesPerPixel = width > 0 ? rowBytes / width : 0;
    if (width == 0 || rowBytes % width != 0 || (bytesPerPixel != 3 && bytesPerPixel != 4)) {
        onError("Fail to compute byte per pixel", 1, user);
    } else if (static_cast<uint64_t>(rowBytes) * height > maxImageBytes) {
        // No libpng call is made while this string exists, so no jump can skip its destructor. The
        // product in the condition is taken in 64 bits, because 4,000,000 bytes x 1,000,000 rows
        // does not fit in 32.
        const std::string message = "Image of " + std::to_string(width) + " x " + std::to_string(height) +
                                    " pixels exceeds the image size limit";
        onError(message.c_str(), 1, user);
    } else {
        // Only the array of pointers belongs to this function; the pixel memory they point to is
        // the callback's and is not freed here.
        rows = static_cast<png_bytep*>(std::calloc(height, sizeof(png_bytep)));
        if (rows == nullptr) {
            onError("Fail to allocate PNG rows", 1, user);
        } else if (onImageReady(rows, static_cast<uint32_t>(bytesPerPixel), width, height, user)) {
            // If this fails midway, rows decoded up to then stay in the caller's memory. Chunks
            // after the image data are not processed, as png_read_end is not called.
            png_read_image(png, rows);
        }
    }
    std::free(rows);
    // Cleared so that a jump during the destruction below would free null and not the same block
    // twice.
    rows = nullptr;
    png_infop infoToFree = info;
    png_destroy_read_struct(&png, &infoToFree, nullptr);
}

void PngWrite(PngErrorCallback onError, PngWriteCallback onWrite, PngFlushCallback onFlush,
              PngFillRowsCallback onFillRows, PngAllocateCallback onAllocate, PngReleaseCallback onRelease,
              void* user, uint32_t channels, uint32_t width, uint32_t height, const char* version,
              const char* date, const char* author) {
    PngCallbacks cb = {onError, nullptr, onWrite, onFlush, onAllocate, onRelease, user};
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &cb, errorHook, warningHook, &cb,
                                                allocateHook, releaseHook);
    if (png == nullptr) {
        onError("Fail to create PNG context", 1, user);
        return;
    }
    png_infop volatile info = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png)) != 0) {
        std::free(rows);
        png_infop infoToFree = info;
        png_destroy_write_struct(&png, infoToFree != nullptr ? &infoToFree : nullptr);
        return;
    }
    info = png_create_info_struct(png);
    if (info == nullptr) {
        onError("Fail to create PNG info", 1, user);
        png_destroy_write_struct(&png, nullptr);
        return;
    }
    png_set_write_fn(png, &cb, writeHook, flushHook);

    int colorType = 0;
    png_color_8 significant;
    // Channels the chosen colour type lacks keep a depth of 0.
    std::memset(&significant, 0, sizeof significant);
    switch (channels) {
        case 3:
            colorType = PNG_COLOR_TYPE_RGB;
            significant.red = significant.green = significant.blue = 8;
            break;
        case 4:
            colorType = PNG_COLOR_TYPE_RGB_ALPHA;
            significant.red = significant.green = significant.blue = significant.alpha = 8;
            break;
        case 1:
            colorType = PNG_COLOR_TYPE_GRAY;
            significant.gray = 8;
            break;
        default:
            onError("Unsupported image format", 1, user);
            // The marker skips the writing but still leads to the common cleanup at the end.
            colorType = -1;
            break;
    }
    if (colorType >= 0) {
        // libpng rejects a width or height of 0 here, and the jump then ends the call before a
        // byte has been written.
        png_set_IHDR(png, info, width, height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_sBIT(png, info, &significant);
        setText(png, info, "Program Version", version);
        setText(png, info, "Datetime", date);
        setText(png, info, "Author", author);
        // Sends the signature, the header and the texts at once. If onFillRows then returns false,
        // these bytes have already reached onWrite and the output is an incomplete PNG.
        png_write_info(png, info);
        rows = static_cast<png_bytep*>(std::calloc(height > 0 ? height : 1, sizeof(png_bytep)));
        if (rows == nullptr) {
            onError("Fail to allocate PNG rows", 1, user);
        } else if (onFillRows(rows, height, user)) {
            // Reads every row pointer from 0 to height - 1, so onFillRows must have set them all
            // before returning true.
            png_write_image(png, rows);
            png_write_end(png, nullptr);
        }
    }
    std::free(rows);
    rows = nullptr;
    png_infop infoToFree = info;
    png_destroy_write_struct(&png, &infoToFree);
}

}  // namespace impl
}  // namespace kx
