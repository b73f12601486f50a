/*
 * Builds a zip archive on a random-access device or a file. A start call empties the destination
 * and opens a libzip archive on it; the add calls only register entries, each with a source that
 * libzip reads later; finalizeZipArchiveCreation makes libzip read, compress and write everything.
 * Once a text is recorded, adds and finalize fail until the texts are cleared, so a chain of adds
 * may be checked once at its end. Whatever finalize returns, it has dropped the archive and
 * released the destination.
 */
#include "kxZipFileBuilder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/kxIoDeviceByteContainer.h"
#include "kxDeviceZipSource.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxStringUtils.h"

namespace kx {
namespace zip {

namespace {

// Shortens a byte-container device to nothing; false when it is not one.
template <class Container>
bool clearContainer(kxIoDeviceRandomAccess& device) {
    auto* container = dynamic_cast<kxIoDeviceByteContainer<Container>*>(&device);
    if (container == nullptr) return false;
    container->getContainer().clear();
    return container->seek(0, kxIoDeviceRandomAccess::FromBegin);
}

}  // namespace

ZipFileBuilder::FileToPackInZip::FileToPackInZip(const std::string& path, const std::string& name)
    : sourcePath(path), entryName(name) {
    if (entryName.empty() && !sourcePath.empty()) {
        std::string folder;
        kxDirUtils::SplitFolderFilename(sourcePath, folder, entryName);
    }
}

ZipFileBuilder::ZipFileBuilder(const kxCancelInterfaceReadOnly* cancel) : mCancel(cancel) {}

ZipFileBuilder::~ZipFileBuilder() { clear(); }

// zip_discard frees the archive and its sources without writing. Freeing a source can add a device
// error to mErrors, which is why clear() empties that list afterwards.
void ZipFileBuilder::dropArchive() {
    if (mArchive != nullptr) {
        zip_discard(mArchive);
        mArchive = nullptr;
    }
}

void ZipFileBuilder::clear() {
    mDestination.reset();
    dropArchive();
    mErrors.clear();
    mLevel = 0;
}

// Turns a name into a relative path with forward slashes. "..\a//./b/" becomes "../a//./b/"; the
// leading dots and slash go, the parts "a" and "b" stay and the final slash is put back, giving
// "a/b/". A name such as "../.." leaves nothing, which addZipSource refuses.
std::string ZipFileBuilder::NormalizeEntryName(const std::string& name) {
    std::string text = name;
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    size_t start = 0;
    while (start < text.size() && (text[start] == '.' || text[start] == '/')) ++start;
    // No component may lead out of the extraction folder: "." and ".." components and empty ones go.
    std::string cleaned;
    size_t begin = start;
    // The <= lets a trailing slash yield one last empty part, which is dropped; after the final
    // part begin is size + 1 and the loop ends.
    while (begin <= text.size()) {
        size_t end = text.find('/', begin);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(begin, end - begin);
        if (!part.empty() && part != "." && part != "..") {
            if (!cleaned.empty()) cleaned += '/';
            cleaned += part;
        }
        begin = end + 1;
    }
    if (!cleaned.empty() && !text.empty() && text.back() == '/') cleaned += '/';  // a folder entry
    return cleaned;
}

// On success the device is empty and stands at 0, where the archive will begin.
bool ZipFileBuilder::truncateDestination(kxIoDeviceRandomAccess& destination) {
    if (!destination.seek(0, kxIoDeviceRandomAccess::FromEnd)) {
        mErrors.push_back("Invalid dst device " + destination.getDeviceErrorMsg());
        return false;
    }
    const int64_t size = destination.getCurrentPos();
    if (!destination.seek(0, kxIoDeviceRandomAccess::FromBegin)) {
        mErrors.push_back("Invalid dst device " + destination.getDeviceErrorMsg());
        return false;
    }
    if (size <= 0) return true;
    // Older, longer content behind the new archive would leave its directory at the end of the device.
    if (auto* file = dynamic_cast<kxIoDeviceFileStream*>(&destination)) {
        // Cuts the file by its path while the stream stays open; the stream already stands at 0,
        // so its position still holds.
        if (::truncate(file->getFilePath().c_str(), 0) == 0) return true;
        mErrors.push_back("Fail to truncate destination device " + file->getFilePath() + " : " +
                          std::strerror(errno));
        return false;
    }
    // The cast has to match the container type, so the supported types are tried in turn; another
    // device with content is refused.
    if (clearContainer<std::vector<char>>(destination) ||
        clearContainer<std::vector<unsigned char>>(destination) || clearContainer<std::string>(destination)) {
        return true;
    }
    mErrors.push_back("Fail to truncate destination device : it holds " + std::to_string(size) +
                      " bytes and cannot be shortened");
    return false;
}

bool ZipFileBuilder::startZipArchiveCreation(const std::shared_ptr<kxIoDeviceRandomAccess>& destination,
                                             int level) {
    // Tested before clear(), which would drop the archive in preparation. The recorded text still
    // blocks that archive: further adds and finalize fail.
    if (mArchive != nullptr) {
        mErrors.push_back("An archive is already in preparation");
        return false;
    }
    clear();
    if (!destination || !destination->good()) {
        mErrors.push_back("Invalid dst device " +
                          (destination ? destination->getDeviceErrorMsg() : std::string()));
        return false;
    }
    if (!truncateDestination(*destination)) return false;
    zip_source_t* source = impl::createDeviceZipSource(destination, mErrors, mCancel, -1);
    if (source == nullptr) return false;
    impl::ScopedZipError error;
    zip_t* archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error.error);
    // libzip takes the source over only when the open succeeds; after a failure it is still ours
    // to free.
    if (archive == nullptr) {
        zip_source_free(source);
        mErrors.push_back("Fail to create zip handle : " + impl::zipErrorText(&error.error));
        return false;
    }
    mArchive = archive;
    mDestination = destination;
    // Held to -1..9: 12 becomes 9 and -5 becomes -1. With -1 entries are stored uncompressed, with
    // 0 libzip picks its default level.
    mLevel = level < -1 ? -1 : (level > 9 ? 9 : level);
    return true;
}

bool ZipFileBuilder::startZipArchiveCreation(const std::string& path, int level) {
    if (mArchive != nullptr) {
        mErrors.push_back("An archive is already in preparation");
        return false;
    }
    auto file = std::make_shared<kxIoDeviceFileStream>(path, kxIoDevice::ReadWrite, true);
    return startZipArchiveCreation(std::static_pointer_cast<kxIoDeviceRandomAccess>(file), level);
}

// Takes the source over: past the first check it is either freed on failure or owned by the
// archive. Callers test mErrors before they create a source.
bool ZipFileBuilder::addZipSource(zip_source_t* source, const std::string& entryName,
                                  MimeTypeInfo::Compressible compressible) {
    if (!mErrors.empty()) return false;
    if (mArchive == nullptr) {
        zip_source_free(source);
        mErrors.push_back("No zip archive in preparation");
        return false;
    }
    const std::string name = NormalizeEntryName(entryName);
    if (name.empty()) {
        // Nothing of the name is left that could be extracted safely.
        zip_source_free(source);
        mErrors.push_back("Failed to add " + entryName + " into zip : empty entry name");
        return false;
    }
    if (compressible == MimeTypeInfo::eFromName) {
        compressible = GetMimeTypeInfoFromFileNameOrExt(entryName).compressible;
    }
    // Only registers the entry; its data is read in zip_close. A name already present is refused,
    // and since names are normalised first, "a\b" after "a/b" fails as well.
    const zip_int64_t index = zip_file_add(mArchive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        const std::string text = impl::zipArchiveErrorText(mArchive);
        zip_source_free(source);
        mErrors.push_back("Failed to add " + name + " into zip : " + text);
        return false;
    }
    const bool store = compressible == MimeTypeInfo::eNotCompressible || mLevel < 0;
    const zip_int32_t method = store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    const zip_uint32_t flags = store ? 0 : static_cast<zip_uint32_t>(mLevel);
    // From here the archive owns the source, so this failure must not free it. The recorded text
    // keeps finalize from writing the entry.
    if (zip_set_file_compression(mArchive, static_cast<zip_uint64_t>(index), method, flags) != 0) {
        mErrors.push_back("Failed to set compression method for " + name + " : " +
                          impl::zipArchiveErrorText(mArchive));
        return false;
    }
    return true;
}

// The stream gets its path but is not opened, so a file that cannot be read fails only in
// finalizeZipArchiveCreation. With size -1 it is measured when it is opened.
bool ZipFileBuilder::addFile(const std::string& sourcePath, const std::string& entryName,
                             MimeTypeInfo::Compressible compressible, int64_t size) {
    if (!mErrors.empty()) return false;
    auto file = std::make_shared<kxIoDeviceFileStream>();
    file->setFilePath(sourcePath);
    zip_source_t* source = impl::createDeviceZipSource(file, mErrors, mCancel, size);
    if (source == nullptr) return false;
    return addZipSource(source, entryName, compressible);
}

// The device is shared until the archive is finalized or dropped and is not read before zip_close,
// so its content must stay unchanged until then.
bool ZipFileBuilder::addFile(const std::shared_ptr<kxIoDevice>& device, const std::string& entryName,
                             MimeTypeInfo::Compressible compressible, int64_t size) {
    if (!mErrors.empty()) return false;
    if (!device || !device->good()) {
        mErrors.push_back("Invalid dst device " + (device ? device->getDeviceErrorMsg() : std::string()));
        return false;
    }
    zip_source_t* source = impl::createDeviceZipSource(device, mErrors, mCancel, size);
    if (source == nullptr) return false;
    return addZipSource(source, entryName, compressible);
}

bool ZipFileBuilder::addFiles(const std::list<FileToPackInZip>& files) {
    for (const FileToPackInZip& file : files) {
        if (!addFile(file.sourcePath, file.entryName, MimeTypeInfo::eFromName, -1)) return false;
    }
    return true;
}

bool ZipFileBuilder::addFolder(const std::string& folder, const std::string& prefix, bool recursive,
                               MimeTypeInfo::Compressible compressible) {
    if (!mErrors.empty()) return false;
    const std::string absolute = kxDirUtils::GetAbsolutePathUtf8(folder, std::string());
    if (!kxDirUtils::DirExistsUtf8(folder)) {
        mErrors.push_back("Source folder does not exists " + folder);
        return false;
    }
    std::string entryPrefix = prefix;
    for (char& c : entryPrefix) {
        if (c == '\\') c = '/';
    }
    if (!entryPrefix.empty() && entryPrefix.back() != '/') entryPrefix += '/';
    std::vector<std::string> files;
    kxDirUtils::GlobFileAndFolderUtf8(absolute, &files, nullptr, {},
                                      recursive ? kxDirUtils::GlobRecursive : kxDirUtils::GlobFolderOnly);
    // The closing slash keeps the match to whole folder names; "/" already has it. With folder
    // /data/in and prefix "docs", the file /data/in/sub/a.txt loses "/data/in/" and becomes
    // "docs/sub/a.txt".
    const std::string root = absolute == "/" ? absolute : absolute + "/";
    for (const std::string& file : files) {
        const std::string path = kxDirUtils::GetAbsolutePathUtf8(file, std::string());
        // A path outside the folder keeps its full text; normalisation later takes off its leading
        // slash.
        const std::string relative =
            path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
        if (!addFile(path, entryPrefix + relative, compressible, -1)) return false;
    }
    return true;
}

// The four signature bytes are followed by 18 zero bytes, which the short initialiser leaves: no
// entries, no directory, no archive comment.
bool ZipFileBuilder::writeEmptyArchive() {
    // End of central directory record of an archive with no entries.
    static const char kEmptyArchive[22] = {'P', 'K', 5, 6};
    if (mDestination->writeBytes(kEmptyArchive, sizeof(kEmptyArchive)) != sizeof(kEmptyArchive)) {
        mErrors.push_back("Destination device is in error " + mDestination->getDeviceErrorMsg());
        return false;
    }
    return true;
}

bool ZipFileBuilder::finalizeZipArchiveCreation() {
    // A text from any earlier add ends the build here, so an archive with a failed entry is not
    // written; the destination has been emptied already.
    if (!mErrors.empty() || mArchive == nullptr) {
        if (mErrors.empty()) mErrors.push_back("No zip archive in preparation");
        dropArchive();
        mDestination.reset();
        return false;
    }
    if (zip_get_num_entries(mArchive, 0) == 0) {
        // libzip would remove the destination instead of writing an empty archive.
        dropArchive();
        const bool written = writeEmptyArchive();
        mDestination->seek(0, kxIoDeviceRandomAccess::FromBegin);
        std::shared_ptr<kxIoDeviceRandomAccess> destination = std::move(mDestination);
        if (written && !destination->good()) {
            mErrors.push_back("Destination device is in error " + destination->getDeviceErrorMsg());
            return false;
        }
        return written;
    }
    // The entries are read, compressed and written in this call, through the source callbacks. If
    // it fails, the archive still exists and must be discarded after its text is read; if it
    // succeeds, libzip has freed it, so the pointer is only set to null.
    const int rc = zip_close(mArchive);
    if (rc != 0) {
        mErrors.push_back("Fail to close zip archive " + std::to_string(rc) + " " +
                          impl::zipArchiveErrorText(mArchive));
        dropArchive();
        mDestination.reset();
        return false;
    }
    mArchive = nullptr;
    // Rewound so that the caller can read the archive from its start; the check below also catches
    // an error the device kept from the writing.
    mDestination->seek(0, kxIoDeviceRandomAccess::FromBegin);
    std::shared_ptr<kxIoDeviceRandomAccess> destination = std::move(mDestination);
    if (!destination->good()) {
        mErrors.push_back("Destination device is in error " + destination->getDeviceErrorMsg());
        return false;
    }
    return true;
}

std::string ZipFileBuilder::getErrorMsg() const { return kx::kxStringUtils::join(mErrors, ", "); }

}  // namespace zip
}  // namespace kx
