/*
 * Lets libzip read and write through kx devices. createDeviceZipSource wraps a device in a
 * DeviceZipSource record and registers deviceZipSourceCallback, which libzip then calls with one
 * command at a time until ZIP_SOURCE_FREE destroys the record. Detailed texts travel beside
 * libzip: they go into the caller's error list, which the record only points to, so that list must
 * outlive the source. The device is shared and lives at least as long as the record.
 */
#include "kxDeviceZipSource.h"

#include <cstring>

#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"

namespace kx {
namespace zip {
namespace impl {

namespace {

// In these masks bit n stands for libzip command n: 0x3f covers 0 to 5, open to free, enough for a
// stream read from front to back. 0x40ff adds seek, tell and supports; 0xffff adds the write
// commands and remove.
constexpr zip_int64_t kSupportsReadable = 0x3f;
constexpr zip_int64_t kSupportsSeekable = 0x40ff;
constexpr zip_int64_t kSupportsWritable = 0xffff;
constexpr int kInvalidArgument = 18;  // ZIP_ER_INVAL
constexpr int kInternalError = 20;    // ZIP_ER_INTERNAL

bool measure(DeviceZipSource& source) {
    kxIoDeviceRandomAccess* device = source.randomAccess;
    if (!device->seek(0, kxIoDeviceRandomAccess::FromEnd)) return false;
    source.size = device->getCurrentPos();
    return device->seek(0, kxIoDeviceRandomAccess::FromBegin);
}

// libzip takes a negative result as failure, so a device in error turns any result into -1, even a
// count of bytes already read.
zip_int64_t goodOrFail(const DeviceZipSource& source, zip_int64_t result) {
    return source.device->good() ? result : -1;
}

zip_int64_t seekCommand(DeviceZipSource& source, void* data, zip_uint64_t length) {
    if (data == nullptr || length < sizeof(zip_source_args_seek_t)) {
        ScopedZipError error;
        if (data != nullptr) zip_error_set(&error.error, kInvalidArgument, 0);
        source.errors->push_back("Fail to extract zip_source_args_seek : " + zipErrorText(&error.error));
        return -1;
    }
    if (source.randomAccess == nullptr || !source.device->good()) return -1;
    zip_source_args_seek_t args;
    std::memcpy(&args, data, sizeof(args));
    if (args.whence < 0 || args.whence > 2) {
        source.errors->push_back("Invalid whence parameter");
        return -1;
    }
    // The check above lets through 0, 1 and 2, libzip's SEEK_SET, SEEK_CUR and SEEK_END. The
    // number is cast unchanged, so SeekStart has to keep the same order.
    return source.randomAccess->seek(args.offset, static_cast<kxIoDeviceRandomAccess::SeekStart>(args.whence))
               ? 0
               : -1;
}

zip_int64_t tellCommand(DeviceZipSource& source) {
    if (source.randomAccess == nullptr || !source.device->good()) return -1;
    return source.randomAccess->getCurrentPos();
}

}  // namespace

std::string zipErrorText(zip_error_t* error) {
    const char* text = error != nullptr ? zip_error_strerror(error) : nullptr;
    return text != nullptr ? std::string(text) : std::string("???");
}

// Copies the text, since libzip's string belongs to the archive and goes with it; callers
// therefore ask before they discard the archive.
std::string zipArchiveErrorText(zip_t* archive) {
    const char* text = archive != nullptr ? zip_strerror(archive) : nullptr;
    return text != nullptr ? std::string(text) : std::string("???");
}

zip_source_t* createDeviceZipSource(const std::shared_ptr<kxIoDevice>& device, ErrorList& errors,
                                    const kxCancelInterfaceReadOnly* cancel, int64_t size) {
    if (!device) {
        errors.push_back("kxIoDevice should be in R or RW mode");
        return nullptr;
    }
    const uint32_t way = device->getSupportedDataWay();
    if (way == kxIoDevice::Write || way > kxIoDevice::ReadWrite) {
        errors.push_back("kxIoDevice should be in R or RW mode");
        return nullptr;
    }
    auto record = std::make_unique<DeviceZipSource>();
    record->cancel = cancel;
    record->errors = &errors;
    record->randomAccess = dynamic_cast<kxIoDeviceRandomAccess*>(device.get());
    record->file = dynamic_cast<kxIoDeviceFileStream*>(device.get());
    record->size = size;
    record->device = device;
    // A negative size means unknown. A closed file stream cannot be measured yet, so that waits
    // for ZIP_SOURCE_OPEN; a device without random access stays unknown.
    if (size < 0 && record->randomAccess != nullptr && (record->file == nullptr || record->file->isOpen())) {
        measure(*record);
    }
    ScopedZipError error;
    zip_source_t* source = zip_source_function_create(&deviceZipSourceCallback, record.get(), &error.error);
    if (source == nullptr) {
        errors.push_back("Fail to create zip source : " + zipErrorText(&error.error));
        if (!device->good()) errors.push_back(device->getDeviceErrorMsg());
        return nullptr;
    }
    record.release();  // now the source's, freed by ZIP_SOURCE_FREE
    return source;
}

zip_int64_t deviceZipSourceCallback(void* userData, void* data, zip_uint64_t length,
                                    zip_source_cmd_t command) {
    DeviceZipSource* source = static_cast<DeviceZipSource*>(userData);
    if (source == nullptr) return -1;
    // A cancel makes the commands fail, which stops libzip in the middle of its work. FREE is
    // exempt, as the record and its hold on the device would otherwise never be released.
    if (command != ZIP_SOURCE_FREE && source->cancel != nullptr && source->cancel->shouldCancel()) return -1;
    kxIoDevice& device = *source->device;

    switch (static_cast<int>(command)) {
        case ZIP_SOURCE_OPEN:
            // Files added by path are opened only now, when libzip comes to read them, and
            // ZIP_SOURCE_CLOSE shuts them again, so a long list of entries does not hold a handle
            // for each.
            if (source->file != nullptr && !source->file->isOpen()) {
                if (!source->file->open(kxIoDevice::Read, false)) {
                    source->errors->push_back("Failed to open file stream: " +
                                              source->file->getDeviceErrorMsg());
                    return -1;
                }
                if (source->size == -1) measure(*source);
            }
            if (source->randomAccess != nullptr)
                source->randomAccess->seek(0, kxIoDeviceRandomAccess::FromBegin);
            return goodOrFail(*source, 0);

        case ZIP_SOURCE_READ: {
            if (length == 0) return 0;
            const size_t got = device.readBytes(static_cast<char*>(data), static_cast<size_t>(length));
            if (got == 0 && device.good() && !device.atEnd()) {
                // Neither data nor end nor error: end the transfer instead of being asked forever.
                device.setDeviceError("Source device read returned no data");
            }
            return goodOrFail(*source, static_cast<zip_int64_t>(got));
        }

        case ZIP_SOURCE_CLOSE:
            // Only a read-only stream is closed. An archive being built is open for reading and
            // writing and must stay usable after libzip closes its source, as
            // finalizeZipArchiveCreation rewinds it.
            if (source->file != nullptr && source->file->getSupportedDataWay() == kxIoDevice::Read) {
                source->file->close();
            }
            return goodOrFail(*source, 0);

        case ZIP_SOURCE_STAT: {
            if (data == nullptr || length < sizeof(zip_stat_t)) {
                ScopedZipError error;
                if (data != nullptr) zip_error_set(&error.error, kInvalidArgument, 0);
                source->errors->push_back("Fail to extract zip_stat_t : " + zipErrorText(&error.error));
                return -1;
            }
            zip_stat_t* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            // A size of zero is left out just like an unknown one, so the stat then promises no
            // size.
            if (source->size > 0) {
                stat->valid |= ZIP_STAT_SIZE;
                stat->size = static_cast<zip_uint64_t>(source->size);
            }
            return goodOrFail(*source, 0);
        }

        case ZIP_SOURCE_ERROR: {
            if (length != 2 * sizeof(int) || data == nullptr) return -1;
            // libzip wants two ints, its own code and a system errno. The pair is the same for
            // every failure; what tells them apart is the text in the error list.
            const int codes[2] = {kInternalError, 0};
            std::memcpy(data, codes, sizeof(codes));
            return static_cast<zip_int64_t>(sizeof(codes));
        }

        case ZIP_SOURCE_FREE:
            // The last moment at which the device's own error can be recorded; after the delete
            // neither source nor device may be used.
            if (!device.good()) source->errors->push_back(device.getDeviceErrorMsg());
            delete source;
            return 0;

        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_SEEK_WRITE:
            return seekCommand(*source, data, length);

        case ZIP_SOURCE_TELL:
        case ZIP_SOURCE_TELL_WRITE:
            return tellCommand(*source);

        // Writes go straight to the device with no copy of the former content, so there is nothing
        // to prepare here and nothing a rollback could restore.
        case ZIP_SOURCE_BEGIN_WRITE:
            return 0;

        case ZIP_SOURCE_COMMIT_WRITE:
            return goodOrFail(*source, 0);

        case ZIP_SOURCE_ROLLBACK_WRITE:
            source->errors->push_back("ZIP_SOURCE_ROLLBACK_WRITE is not implemented");
            return -1;

        case ZIP_SOURCE_WRITE: {
            const size_t put = device.writeBytes(static_cast<const char*>(data), static_cast<size_t>(length));
            return put == length ? static_cast<zip_int64_t>(length) : -1;
        }

        case ZIP_SOURCE_SUPPORTS:
            if (source->file != nullptr && !source->file->isOpen()) return kSupportsWritable;
            if (device.getSupportedDataWay() == kxIoDevice::Read) {
                return source->randomAccess != nullptr ? kSupportsSeekable : kSupportsReadable;
            }
            return kSupportsWritable;

        // libzip asks for this when it closes an archive without entries;
        // finalizeZipArchiveCreation handles that case itself before zip_close.
        case ZIP_SOURCE_REMOVE:
            return -1;

        case ZIP_SOURCE_ACCEPT_EMPTY:
            return 0;

        default:
            kxLogObject(kxLogCritical, nullptr, kxLog::msInstance, nullptr, true)
                << "Unhandled libzip command " << static_cast<int>(command);
            return -1;
    }
}

}  // namespace impl
}  // namespace zip
}  // namespace kx
