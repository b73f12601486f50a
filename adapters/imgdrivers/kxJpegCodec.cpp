/*
 * Runs libjpeg on plain callbacks, with one transfer buffer and one image row at a time. The
 * library pulls input through fillInputBuffer and skipInputData and pushes output through
 * emptyOutputBuffer and termDestination, which pass the bytes to the caller's read and write
 * callbacks. An error raised in the library or in these hooks goes to the error callback, then
 * longjmp returns to the setjmp in JpegDecompress or JpegCompress, which reports a second message,
 * destroys the libjpeg object and frees the buffer. A null row from the caller ends the run early
 * without a jump.
 */
#include "kxJpegCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kxJpegLibInclude.h"

namespace kx {
namespace impl {

namespace {

constexpr size_t kTransferSize = 65536;
constexpr long kMaxWorkingMemory = 1L << 30;  // libjpeg's allocations for one image
constexpr int kMaxScans = 1000;               // scans of one progressive file

// pub has to stay the first member: libjpeg hands back a pointer to it, and the hooks cast that
// pointer to the whole struct. The same holds for the source, destination and progress structs
// below.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    JpegErrorCallback onError;
    void* user;
};

struct SourceManager {
    jpeg_source_mgr pub;
    unsigned char* buffer;
    size_t size;
    JpegReadCallback onRead;
    void* user;
    ErrorManager* errors;
};

struct DestinationManager {
    jpeg_destination_mgr pub;
    unsigned char* buffer;
    size_t size;
    JpegWriteCallback onWrite;
    void* user;
    ErrorManager* errors;
};

// Replaces both error_exit and output_message: warnings end the operation like errors.
void onLibjpegMessage(j_common_ptr cinfo) {
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    // The callback has returned before the jump is made, so objects in the driver's own frames are
    // destroyed normally. longjmp itself runs no destructors.
    err->onError(text, 1, err->user);
    std::longjmp(err->jump, 1);
}

// Does not return. Hooks call it where libjpeg would otherwise go on with missing input or lost
// output.
void fail(ErrorManager* err, const char* message) {
    err->onError(message, 1, err->user);
    std::longjmp(err->jump, 1);
}

struct ProgressManager {
    jpeg_progress_mgr pub;
    ErrorManager* errors;
};

// Every scan of a progressive file walks the whole image: a file of many tiny scans costs time
// without end.
void onProgress(j_common_ptr cinfo) {
    // The cast below is valid for a decompress object only. Scan 1000 still passes and scan 1001
    // ends the load.
    if (!cinfo->is_decompressor) return;
    auto* progress = reinterpret_cast<ProgressManager*>(cinfo->progress);
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        fail(progress->errors, "Jpeg file with more than 1000 scans");
    }
}

// Size of the decoded image the header announces.
uint64_t decodedBytes(j_decompress_ptr cinfo) {
    // Fills output_width, output_height and output_components, which are not set by reading the
    // header alone. The product is formed in 64 bits: 65500 x 65500 x 3 is 12,870,750,000, beyond
    // what 32 bits hold.
    jpeg_calc_output_dimensions(cinfo);
    return static_cast<uint64_t>(cinfo->output_width) * cinfo->output_height *
           static_cast<uint64_t>(cinfo->output_components);
}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// Called when the buffer is used up. A short read is fine, since bytes_in_buffer takes the real
// count, but zero bytes, or a count above the capacity, end the decoding. It never returns FALSE,
// which libjpeg would take as a request to suspend, so the row loop can rely on progress.
boolean fillInputBuffer(j_decompress_ptr cinfo) {
    SourceManager* src = reinterpret_cast<SourceManager*>(cinfo->src);
    size_t got = src->onRead(src->buffer, src->size, src->user);
    if (got > src->size) {
        got = 0;
    }
    if (got == 0) {
        fail(src->errors, "Reach end of jpeg stream (read)");
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    return TRUE;
}

// Drops what is buffered first, then reads and discards the rest. With count 100000 and 20000
// bytes buffered, 80000 remain and go in reads of 65536 and 14464. The reads may overwrite the
// buffer because nothing in it is pending by then; bytes_in_buffer is 0, so the next request for
// data goes to fillInputBuffer.
void skipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) {
        return;
    }
    SourceManager* src = reinterpret_cast<SourceManager*>(cinfo->src);
    size_t remaining = static_cast<size_t>(count);
    const size_t inBuffer = remaining < src->pub.bytes_in_buffer ? remaining : src->pub.bytes_in_buffer;
    src->pub.next_input_byte += inBuffer;
    src->pub.bytes_in_buffer -= inBuffer;
    remaining -= inBuffer;
    while (remaining > 0) {
        const size_t asked = remaining < src->size ? remaining : src->size;
        const size_t got = src->onRead(src->buffer, asked, src->user);
        // A device that ends inside the skipped segment leaves remaining above zero, which is
        // reported after the loop.
        if (got == 0 || got > asked) {
            break;
        }
        remaining -= got;
    }
    if (remaining > 0) {
        fail(src->errors, "Reach end of jpeg stream (skip)");
    }
}

void initDestination(j_compress_ptr) {}

// libjpeg calls this when the buffer is full, so the whole size is written whatever free_in_buffer
// says. Both fields have to be reset, or the encoder would go on writing past the end of the
// buffer.
boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    DestinationManager* dst = reinterpret_cast<DestinationManager*>(cinfo->dest);
    if (!dst->onWrite(dst->buffer, dst->size, dst->user)) {
        fail(dst->errors, "Write error");
    }
    dst->pub.next_output_byte = dst->buffer;
    dst->pub.free_in_buffer = dst->size;
    return TRUE;
}

// Called by jpeg_finish_compress to write the last, partly filled buffer: with 65000 of 65536
// bytes free, 536 go out. A run that stops early does not finish, so its tail is not written.
void termDestination(j_compress_ptr cinfo) {
    DestinationManager* dst = reinterpret_cast<DestinationManager*>(cinfo->dest);
    const size_t filled = dst->size - dst->pub.free_in_buffer;
    if (filled > 0 && !dst->onWrite(dst->buffer, filled, dst->user)) {
        fail(dst->errors, "Write error");
    }
}

void installErrorManager(ErrorManager& err, JpegErrorCallback onError, void* user) {
    // Fills the whole table with defaults, so the two replacements have to follow it.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onLibjpegMessage;
    err.pub.output_message = onLibjpegMessage;
    err.onError = onError;
    err.user = user;
}

}  // namespace

// Locals that live across setjmp are either set before it or volatile; no object with a destructor
// lives in this frame, so the jump back skips nothing.
void JpegDecompress(JpegErrorCallback onError, JpegReadCallback onRead, JpegImageReadyCallback onImageReady,
                    JpegRowCallback onRow, void* user, uint64_t maxImageBytes) {
    ErrorManager err;
    installErrorManager(err, onError, user);
    SourceManager src;
    std::memset(&src, 0, sizeof src);
    src.buffer = static_cast<unsigned char*>(std::malloc(kTransferSize));
    if (src.buffer == nullptr) {
        onError("Fail to allocate the jpeg transfer buffer", 1, user);
        return;
    }
    src.size = kTransferSize;
    src.onRead = onRead;
    src.user = user;
    src.errors = &err;
    src.pub.init_source = initSource;
    src.pub.fill_input_buffer = fillInputBuffer;
    src.pub.skip_input_data = skipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = termSource;
    src.pub.next_input_byte = nullptr;
    src.pub.bytes_in_buffer = 0;

    jpeg_decompress_struct cinfo;
    // With the struct zeroed, jpeg_destroy_decompress finds no memory manager and releases nothing
    // if creation itself fails.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &err.pub;
    if (setjmp(err.jump) != 0) {
        onError("libjpeg-turbo encounter an error", 1, user);
        jpeg_destroy_decompress(&cinfo);
        std::free(src.buffer);
        return;
    }
    // The library compares both arguments with its own interface version and struct size and
    // raises an error on a mismatch, so cinfo.err and the setjmp have to be in place before. The
    // call also clears the other fields, which is why the source, memory limit and progress
    // monitor are set after it.
    jpeg_CreateDecompress(&cinfo, 62, sizeof(jpeg_decompress_struct));
    cinfo.src = &src.pub;
    cinfo.mem->max_memory_to_use = kMaxWorkingMemory;
    ProgressManager progress;
    std::memset(&progress, 0, sizeof progress);
    progress.pub.progress_monitor = onProgress;
    progress.errors = &err;
    cinfo.progress = &progress.pub;

    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        onError("Unexpected content", 1, user);
    } else if (decodedBytes(&cinfo) > maxImageBytes) {
        char message[128];
        std::snprintf(message, sizeof message, "Image of %u x %u pixels exceeds the image size limit",
                      static_cast<unsigned>(cinfo.output_width), static_cast<unsigned>(cinfo.output_height));
        onError(message, 1, user);
    } else if (!jpeg_start_decompress(&cinfo)) {
        onError("Jpeg decompression error", 1, user);
    } else if (onImageReady(cinfo.output_width, cinfo.output_height,
                            static_cast<uint32_t>(cinfo.output_components), user)) {
        // Stays true only when all rows were read. jpeg_finish_decompress raises an error while
        // rows are missing, so after a null row the object is destroyed directly and no extra
        // message is reported.
        bool complete = true;
        while (cinfo.output_scanline < cinfo.output_height) {
            unsigned char* row = onRow(cinfo.output_scanline, user);
            if (row == nullptr) {
                complete = false;
                break;
            }
            JSAMPROW rows[1] = {row};
            // Advances output_scanline, which drives the loop and selects the next row.
            jpeg_read_scanlines(&cinfo, rows, 1);
        }
        if (complete && !jpeg_finish_decompress(&cinfo)) {
            onError("Jpeg decompression finalizeation error", 1, user);
        }
    }
    jpeg_destroy_decompress(&cinfo);
    std::free(src.buffer);
}

void JpegCompress(uint32_t width, uint32_t height, uint32_t components, int quality,
                  const unsigned char* exif, size_t exifLength, JpegErrorCallback onError,
                  JpegRowCallback onRow, JpegWriteCallback onWrite, void* user) {
    ErrorManager err;
    installErrorManager(err, onError, user);
    DestinationManager dst;
    std::memset(&dst, 0, sizeof dst);
    dst.buffer = static_cast<unsigned char*>(std::malloc(kTransferSize));
    if (dst.buffer == nullptr) {
        onError("Fail to allocate the jpeg transfer buffer", 1, user);
        return;
    }
    dst.size = kTransferSize;
    dst.onWrite = onWrite;
    dst.user = user;
    dst.errors = &err;
    dst.pub.init_destination = initDestination;
    dst.pub.empty_output_buffer = emptyOutputBuffer;
    dst.pub.term_destination = termDestination;
    dst.pub.next_output_byte = dst.buffer;
    dst.pub.free_in_buffer = dst.size;

    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &err.pub;
    if (setjmp(err.jump) != 0) {
        onError("libjpeg-turbo encounter an error", 1, user);
        jpeg_destroy_compress(&cinfo);
        std::free(dst.buffer);
        return;
    }
    jpeg_CreateCompress(&cinfo, 62, sizeof(jpeg_compress_struct));
    cinfo.dest = &dst.pub;
    cinfo.image_width = width;
    cinfo.image_height = height;
    // libjpeg-turbo reads RGBA rows itself and drops the alpha in its colour conversion.
    cinfo.input_components = components == 4 ? 4 : 3;
    // Has to be set before jpeg_set_defaults, which derives the colour space of the file from it.
    cinfo.in_color_space = components == 4 ? JCS_EXT_RGBA : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Follows jpeg_set_defaults, which would overwrite it with the default quality. TRUE keeps the
    // quantization values within the 255 that baseline files allow.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (exif != nullptr && exifLength != 0) {
        // libjpeg accepts markers only between the start of compression and the first row. One
        // marker holds at most 65533 bytes; a longer block raises an error and fails the save.
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, static_cast<unsigned int>(exifLength));
    }
    bool complete = true;
    while (cinfo.next_scanline < cinfo.image_height) {
        unsigned char* row = onRow(cinfo.next_scanline, user);
        if (row == nullptr) {
            complete = false;
            break;
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing with rows missing would raise an error, so a stopped save skips it.
    if (complete) {
        jpeg_finish_compress(&cinfo);
    }
    jpeg_destroy_compress(&cinfo);
    std::free(dst.buffer);
}

}  // namespace impl
}  // namespace kx
