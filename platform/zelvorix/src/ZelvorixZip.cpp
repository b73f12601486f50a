/*
 * Drives one libzip handle, mArchive, which is either being written or being read. Writing goes
 * from create through addFile, which queues sources, to close, where libzip reads them and writes
 * the archive. Reading goes from open, which lists the entries, to readEntry, which streams one of
 * them by its index. Both create and open first discard the handle they find, so an archive that
 * was not closed is dropped. Failures come back as false or a ReadResult with a text.
 */
#include "ZelvorixZip.h"

#include <memory>

#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxMimeTypeInfo.h"

namespace tq {
namespace zelvorix {

namespace {

// zip_open reports failure as a bare code with no handle to ask, so a temporary zip_error_t turns
// it into text. The text belongs to that object and is copied before zip_error_fini.
std::string openErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const char* text = zip_error_strerror(&error);
    std::string result = text != nullptr ? text : "???";
    zip_error_fini(&error);
    return result;
}

// The text belongs to the handle, so this must run before the handle is discarded.
std::string archiveErrorText(zip_t* archive) {
    const char* text = zip_strerror(archive);
    return text != nullptr ? text : "???";
}

// A nonzero result makes libzip abort zip_close, which close then reports as a failed write.
int cancelRequested(zip_t*, void* cancel) {
    return static_cast<const kx::kxCancelInterfaceReadOnly*>(cancel)->shouldCancel() ? 1 : 0;
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

ZipArchive::~ZipArchive() { discard(); }

void ZipArchive::discard() {
    // zip_discard frees the handle without writing. Setting it to null lets the destructor and
    // later calls run discard again.
    if (mArchive != nullptr) zip_discard(mArchive);
    mArchive = nullptr;
}

bool ZipArchive::create(const std::string& zipPath, int level, std::string& error) {
    discard();
    int code = 0;
    mArchive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (mArchive == nullptr) {
        error = "Fail to create zip archive " + zipPath + ": " + openErrorText(code);
        return false;
    }
    mPath = zipPath;
    // Out-of-range levels are clamped: -3 becomes 0 and 12 becomes 9.
    mLevel = level < 0 ? 0 : (level > 9 ? 9 : level);
    return true;
}

bool ZipArchive::addFile(const std::string& sourcePath, const std::string& entryName, std::string& error) {
    if (mArchive == nullptr) {
        error = "No zip archive in preparation";
        return false;
    }
    // Start 0 and length -1 take the file up to its end. The bytes are read in close, so the file
    // must stay in place until then.
    zip_source_t* source = zip_source_file(mArchive, sourcePath.c_str(), 0, -1);
    if (source == nullptr) {
        error = "Failed to add " + sourcePath + " into zip: " + archiveErrorText(mArchive);
        return false;
    }
    const zip_int64_t index = zip_file_add(mArchive, entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive owns the source only once zip_file_add succeeds; until then it must be freed
        // here.
        zip_source_free(source);
        error = "Failed to add " + entryName + " into zip: " + archiveErrorText(mArchive);
        return false;
    }
    const bool store =
        kx::GetMimeTypeInfoFromFileNameOrExt(entryName).compressible == kx::MimeTypeInfo::eNotCompressible;
    if (zip_set_file_compression(mArchive, static_cast<zip_uint64_t>(index),
                                 store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 store ? 0 : static_cast<zip_uint32_t>(mLevel)) != 0) {
        error = "Failed to set compression method for " + entryName + ": " + archiveErrorText(mArchive);
        return false;
    }
    return true;
}

bool ZipArchive::close(const kx::kxCancelInterfaceReadOnly* cancel, std::string& error) {
    if (mArchive == nullptr) {
        error = "No zip archive in preparation";
        return false;
    }
    if (zip_get_num_entries(mArchive, 0) == 0) {
        // libzip writes no file for an archive without entries: its end record alone is the archive.
        discard();
        // The 18 bytes not listed are zero, which an end record reads as no entries, no directory
        // and no comment.
        static const char kEmptyArchive[22] = {'P', 'K', 5, 6};
        kx::kxIoDeviceFileStream file(mPath, kx::kxIoDevice::Write, true);
        // Closing the file counts as part of the write, so an error that shows up only then is
        // still reported.
        if (!file.isOpen() ||
            file.writeBytes(kEmptyArchive, sizeof(kEmptyArchive)) != sizeof(kEmptyArchive) || !file.close()) {
            error = "Fail to write zip archive " + mPath + ": " + file.getDeviceErrorMsg();
            return false;
        }
        return true;
    }
    // The cast only fits libzip's void pointer: cancelRequested restores the const. No release
    // callback is given because the caller keeps ownership.
    if (cancel != nullptr) {
        zip_register_cancel_callback_with_state(mArchive, cancelRequested, nullptr,
                                                const_cast<kx::kxCancelInterfaceReadOnly*>(cancel));
    }
    // A failed zip_close leaves the handle alive, so its text is read before discard. A successful
    // one has freed it, and discarding it again would be a double free.
    if (zip_close(mArchive) != 0) {
        error = "Fail to write zip archive " + mPath + ": " + archiveErrorText(mArchive);
        discard();
        return false;
    }
    mArchive = nullptr;
    return true;
}

bool ZipArchive::open(const std::string& zipPath, std::vector<ZipEntry>& entries, std::string& error) {
    discard();
    entries.clear();
    int code = 0;
    mArchive = zip_open(zipPath.c_str(), ZIP_RDONLY, &code);
    if (mArchive == nullptr) {
        error = openErrorText(code);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(mArchive, 0);
    if (count < 0) {
        error = "Fail to retrieve file count";
        return false;
    }
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The valid bits tell which fields libzip filled in. Without a size readEntry would have
        // nothing to check against.
        if (zip_stat_index(mArchive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 ||
            stat.name == nullptr || (stat.valid & ZIP_STAT_SIZE) == 0) {
            error = "Fail to retrieve file stats: " + archiveErrorText(mArchive);
            return false;
        }
        ZipEntry entry;
        entry.name = stat.name;
        entry.size = stat.size;
        entry.index = index;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(mArchive, index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            // For Unix entries the upper 16 bits hold the file mode: 0120777 masks to 0120000, a
            // link, while 0100644 masks to 0100000, a regular file.
            entry.isLink = ((attributes >> 16) & 0170000u) == 0120000u;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

ZipArchive::ReadResult ZipArchive::readEntry(const ZipEntry& entry, kx::kxIoDevice* out,
                                             std::string& detail) {
    if (mArchive == nullptr) {
        detail = "No zip archive is open";
        return ReadResult::Unreadable;
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(mArchive, entry.index, 0));
    if (!file) {
        detail = archiveErrorText(mArchive);
        return ReadResult::Unreadable;
    }
    // The archive's size is not trusted: at most one byte more than declared is asked for, and libzip
    // compares the checksum on the read that finds the end.
    std::vector<char> buffer(1 << 16);
    uint64_t done = 0;
    for (;;) {
        const uint64_t left = entry.size - done;
        // For 70000 declared bytes the first request is 65536 and the next 4464 + 1 = 4465. With
        // nothing left it still asks for 1 byte, so the end is reached by a read. The +1 is added
        // only below the buffer size and cannot overflow.
        const size_t asked = left >= buffer.size() ? buffer.size() : static_cast<size_t>(left + 1);
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), asked);
        if (got < 0) {
            detail = zip_file_strerror(file.get());
            return ReadResult::Unreadable;
        }
        if (got == 0) break;
        // Tested before writing, so a block with surplus bytes does not reach out, and done stays
        // at or below entry.size, which keeps left from wrapping.
        if (static_cast<uint64_t>(got) > left) {
            detail = entry.name + " holds more than its " + std::to_string(entry.size) + " bytes";
            return ReadResult::ShortOrLong;
        }
        if (out != nullptr &&
            out->writeBytes(buffer.data(), static_cast<size_t>(got)) != static_cast<size_t>(got)) {
            detail = out->getDeviceErrorMsg();
            return ReadResult::WriteFailed;
        }
        done += static_cast<uint64_t>(got);
    }
    if (done != entry.size) {
        detail = entry.name + " holds " + std::to_string(done) + " of its " + std::to_string(entry.size) +
                 " bytes";
        return ReadResult::ShortOrLong;
    }
    return ReadResult::Done;
}

}  // namespace zelvorix
}  // namespace tq
