/*
 * Reads archives through libzip over a device source, with two ways to decode an entry: plain
 * deflate is taken raw from libzip and inflated by mInflater, anything else is decoded by libzip.
 * Reader and entry devices point at each other: openFile enters the device in mOpenFiles, the
 * device's destructor takes it out, and closeZipArchive cuts the link from the reader's side. Data
 * flows from zip_fread, for deflate through RawSource and the inflater, to readBytes, which counts
 * it against the declared size.
 */
#include "kxZipFileReader.h"

#include <algorithm>
#include <string>

#include "kxCompress/kxCompressBuffer.h"
#include "kxDeviceZipSource.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace kx {
namespace zip {

ZipFileReader::~ZipFileReader() { clear(); }

bool ZipFileReader::openZipArchive(const std::shared_ptr<kxIoDeviceRandomAccess>& device) {
    clear();
    if (!device || !device->good()) {
        mErrors.push_back("Invalid src device " + (device ? device->getDeviceErrorMsg() : std::string()));
        return false;
    }
    zip_source_t* source = impl::createDeviceZipSource(device, mErrors, nullptr, -1);
    if (source == nullptr) return false;
    impl::ScopedZipError error;
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error.error);
    if (archive == nullptr) {
        zip_source_free(source);
        mErrors.push_back("Fail to create zip handle : " + impl::zipErrorText(&error.error));
        return false;
    }
    mArchive = archive;
    return true;
}

bool ZipFileReader::openZipArchive(const std::string& path) {
    auto file = std::make_shared<kxIoDeviceFileStream>(path, kxIoDevice::Read, true);
    return openZipArchive(std::static_pointer_cast<kxIoDeviceRandomAccess>(file));
}

bool ZipFileReader::getFileList(std::vector<FileInfo>& files) {
    if (!mErrors.empty()) return false;
    if (mArchive == nullptr) {
        mErrors.push_back("No zip archive is open");
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(mArchive, 0);
    if (count < 0) {
        mErrors.push_back("Fail to retrieve file count");
        return false;
    }
    files.clear();
    // The count comes from the archive: room is made as entries are read, not for what it declares.
    files.reserve(static_cast<size_t>(std::min<zip_int64_t>(count, 4096)));
    // A failure inside the loop leaves the entries read so far in files, and its text blocks
    // openFile as well.
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(mArchive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
            mErrors.push_back("Fail to retrieve file stats");
            return false;
        }
        if ((stat.valid & ZIP_STAT_NAME) == 0 || stat.name == nullptr) {
            mErrors.push_back("File name is missing");
            return false;
        }
        if ((stat.valid & ZIP_STAT_SIZE) == 0) {
            mErrors.push_back("File size is missing");
            return false;
        }
        files.emplace_back(stat.name, static_cast<uint64_t>(index), stat.size);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(mArchive, static_cast<zip_uint64_t>(index), 0, &system,
                                             &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            // The upper 16 bits hold the Unix mode. For attributes 0xA1FF0000 the shift gives
            // octal 120777 and the type mask 120000, a symbolic link; a regular file, octal
            // 100644, gives 100000.
            files.back().isLink = ((attributes >> 16) & 0170000u) == 0120000u;
        }
    }
    return true;
}

// index picks the entry, size sets the limit for reading and name serves messages only, so info
// should come unchanged from getFileList of the same archive.
std::unique_ptr<kxIoDevice> ZipFileReader::openFile(FileInfo info) {
    if (!mErrors.empty()) return nullptr;
    if (mArchive == nullptr) {
        mErrors.push_back("No zip archive is open");
        return nullptr;
    }
    // Deflated entries (not encrypted) are read raw and inflated here, within their declared size.
    zip_stat_t stat;
    zip_stat_init(&stat);
    // If one condition fails, a failed stat included, libzip decodes the entry itself. The CRC
    // must be known, because reading the compressed bytes bypasses libzip's own checksum test.
    const bool inflated =
        zip_stat_index(mArchive, info.index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_COMP_METHOD) != 0 &&
        stat.comp_method == ZIP_CM_DEFLATE && (stat.valid & ZIP_STAT_CRC) != 0 &&
        ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || stat.encryption_method == ZIP_EM_NONE);
    zip_file_t* file =
        zip_fopen_index(mArchive, info.index, ZIP_FL_UNCHANGED | (inflated ? ZIP_FL_COMPRESSED : 0));
    if (file == nullptr) {
        mErrors.push_back("Fail to open file " + info.name + " " + impl::zipArchiveErrorText(mArchive));
        return nullptr;
    }
    auto device = std::make_unique<impl::FileReadDevice>(file, this, info, inflated, inflated ? stat.crc : 0);
    mOpenFiles.insert(device.get());
    return device;
}

bool ZipFileReader::closeZipArchive() {
    // Entries are closed before the archive they read from. With mFile null the device does not
    // close it again, and with mReader null its destructor leaves this reader alone.
    for (impl::FileReadDevice* device : mOpenFiles) {
        if (device->mFile != nullptr) zip_fclose(device->mFile);
        device->mFile = nullptr;
        device->mReader = nullptr;
    }
    mOpenFiles.clear();
    if (mArchive != nullptr) {
        zip_discard(mArchive);
        mArchive = nullptr;
    }
    // Asked last, as discarding the archive can add the source device's error to mErrors; clear()
    // empties the list after closing for the same reason.
    return mErrors.empty();
}

void ZipFileReader::clear() {
    closeZipArchive();
    mErrors.clear();
}

std::string ZipFileReader::getErrorMsg() const {
    std::string text;
    for (const std::string& message : mErrors) {
        if (!text.empty()) text += ", ";
        text += message;
    }
    return text;
}

namespace impl {

// The entry's raw bytes as a device, for the inflater.
class FileReadDevice::RawSource : public kxIoDevice {
public:
    explicit RawSource(FileReadDevice& entry) : kxIoDevice(Read), mEntry(entry) {}
    size_t readBytes(char* data, size_t size) override {
        if (!good() || mEnd) return 0;
        // Looked up through the entry at each call, so a closed archive is noticed even in the
        // middle of a stream.
        if (mEntry.mFile == nullptr) {
            setDeviceError("Archive was closed");
            return 0;
        }
        const zip_int64_t got = zip_fread(mEntry.mFile, data, size);
        if (got < 0) {
            setDeviceError("Fail to read bytes from archive");
            return 0;
        }
        mEnd = got == 0;
        return static_cast<size_t>(got);
    }
    size_t writeBytes(const char*, size_t) override {
        setDeviceError("Write is not supported");
        return 0;
    }
    bool atEnd() const override { return mEnd || hasDeviceError(); }

private:
    FileReadDevice& mEntry;
    bool mEnd = false;  // the raw bytes are all read
};

FileReadDevice::FileReadDevice(zip_file_t* file, ZipFileReader* reader, const ZipFileReader::FileInfo& info,
                               bool inflated, uint32_t crc)
    : kxIoDevice(Read), mFile(file), mReader(reader), mInfo(info), mCrc(crc) {
    if (!inflated) return;
    mRaw = std::make_unique<RawSource>(*this);
    mInflater = compress::createDecompressor(compress::ZlibFormat::RawDeflate, 1 << 16, mInfo.size);
    // A failure here leaves the new device in error; openFile still returns it, and the first read
    // gives 0.
    if (!mInflater->beginDelegation(mRaw.get(), Read)) failRead();
}

FileReadDevice::~FileReadDevice() {
    // The inflater draws on mFile through mRaw, so it goes before the file is closed.
    mInflater.reset();
    if (mReader != nullptr) mReader->mOpenFiles.erase(this);
    if (mFile != nullptr) zip_fclose(mFile);
}

void FileReadDevice::failRead() {
    // The inflater's count picks the text: with 10 bytes declared, 11 produced means the entry is
    // longer, while 10 or fewer means broken or short data or a wrong checksum.
    if (mInflater && mInflater->getUncompressedByteCount() > mInfo.size) {
        failLonger();
    } else {
        setDeviceError("Fail to read bytes from archive");
    }
}

void FileReadDevice::failLonger() {
    setDeviceError("Fail to read bytes from archive: " + mInfo.name + " holds more than its " +
                   std::to_string(mInfo.size) + " bytes");
}

void FileReadDevice::finish() {
    // Set first, so the end is checked once even when the check fails.
    mFinished = true;
    if (!mInflater) return;
    // For an empty entry mRunningCrc is still 0, which is the CRC-32 of no bytes.
    if (!mInflater->endDelegation() || mRunningCrc != mCrc) failRead();
}

size_t FileReadDevice::readBytes(char* data, size_t size) {
    if (!good()) return 0;
    if (mReader == nullptr) {
        setDeviceError("Archive was closed");
        return 0;
    }
    if (mBytesRead == mInfo.size) {
        // The read past the end: an empty entry is checked here, and nothing comes.
        if (!mFinished) finish();
        if (!mInflater && good()) {
            // libzip compares the checksum when it reaches the end.
            char probe = 0;
            // A negative result covers a wrong checksum, one byte means the entry is longer, and 0
            // confirms the end.
            const zip_int64_t got = zip_fread(mFile, &probe, 1);
            if (got < 0) {
                failRead();
            } else if (got > 0) {
                failLonger();
            }
        }
        return 0;
    }
    // At most one byte more than declared is asked for, to tell that the entry is longer.
    const uint64_t left = mInfo.size - mBytesRead;
    // With 3 bytes left and room for 8, 4 are asked for; with 8 left and room for 8, just 8, and
    // the next read looks past the end. left + 1 is used only when left < size, so it fits the
    // buffer.
    const size_t asked = left >= size ? size : static_cast<size_t>(left + 1);
    size_t got = 0;
    if (mInflater) {
        got = mInflater->readBytes(data, asked);
        if (!mInflater->good()) {
            failRead();
            return 0;
        }
        if (got == 0) {
            // The stream ended before the declared size.
            failRead();
            return 0;
        }
        mRunningCrc = compress::crc32(mRunningCrc, data, got);
    } else {
        const zip_int64_t read = zip_fread(mFile, data, asked);
        if (read < 0) {
            failRead();
            return 0;
        }
        got = static_cast<size_t>(read);
    }
    mBytesRead += got;
    // The surplus is one byte, since no more than left + 1 was asked for. It is left out of the
    // count, while the declared bytes before it are still returned.
    if (mBytesRead > mInfo.size) {
        failLonger();
        return got - 1;
    }
    // The check runs in the call that returns the last bytes, and they are returned even if it
    // fails, so callers have to look at good() afterwards.
    if (mInflater && mBytesRead == mInfo.size) finish();
    return got;
}

size_t FileReadDevice::writeBytes(const char*, size_t) {
    setDeviceError("Write is not supported");
    return 0;
}

// An error also counts as the end, so that loops on atEnd stop; good() tells the two apart.
bool FileReadDevice::atEnd() const { return hasDeviceError() || mBytesRead == mInfo.size; }

}  // namespace impl
}  // namespace zip
}  // namespace kx
