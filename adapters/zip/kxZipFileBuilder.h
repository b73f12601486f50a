#pragma once
// Writes a zip archive into a random-access device or a file.
//
//     kx::zip::ZipFileBuilder builder(cancel);
//     builder.startZipArchiveCreation(path, 5);
//     builder.addFolder("logs", "run/1", true, kx::MimeTypeInfo::eFromName);
//     if (!builder.finalizeZipArchiveCreation()) log(builder.getErrorMsg());
//
// Entries are only recorded by the add operations: files are opened and devices read when finalize
// writes the archive, so they must stay available until then. Every failure is recorded as a text;
// once one is recorded, adds fail at once and finalize writes nothing (getErrorMsg joins the texts
// with ", "). Starting clears the earlier texts. A destination that already holds data is emptied
// when the archive is started. Stored names use '/' and are never absolute nor contain "." or ".."
// components. An archive without entries is written as a valid empty archive. A name with nothing left
// after cleaning is refused.
//
// One thread at a time; cancel (may be null, not owned) is polled by libzip's reads and writes.

#include <zip.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "kxSystem/kxMimeTypeInfo.h"

namespace kx {
namespace zip {

class ZipFileBuilder {
public:
    struct FileToPackInZip {
        // An empty entry name becomes the file-name part of sourcePath.
        FileToPackInZip(const std::string& sourcePath, const std::string& entryName);
        std::string sourcePath;  // UTF-8
        std::string entryName;   // UTF-8
    };

    explicit ZipFileBuilder(const kxCancelInterfaceReadOnly* cancel = nullptr);
    // Discards an archive in preparation without writing it.
    ~ZipFileBuilder();
    ZipFileBuilder(const ZipFileBuilder&) = delete;
    ZipFileBuilder& operator=(const ZipFileBuilder&) = delete;

    // Drops the destination, discards the archive, forgets the texts, level 0.
    void clear();

    // level: -1 (store everything) to 9, clamped. The destination is shared until finalize or clear.
    bool startZipArchiveCreation(const std::shared_ptr<kxIoDeviceRandomAccess>& destination, int level);
    // Creates or empties the file at path.
    bool startZipArchiveCreation(const std::string& path, int level);

    // Takes over source when it succeeds; on a false result with no earlier error the source is freed,
    // with an earlier error it stays the caller's.
    bool addZipSource(zip_source_t* source, const std::string& entryName,
                      MimeTypeInfo::Compressible compressible);
    // size: bytes of the data, -1 to measure it when the archive is written.
    bool addFile(const std::string& sourcePath, const std::string& entryName,
                 MimeTypeInfo::Compressible compressible, int64_t size);
    // The device is shared until the archive is written; a random-access device is read from its start,
    // any other from where it stands.
    bool addFile(const std::shared_ptr<kxIoDevice>& device, const std::string& entryName,
                 MimeTypeInfo::Compressible compressible, int64_t size);
    // Stops at the first failure; an empty list succeeds.
    bool addFiles(const std::list<FileToPackInZip>& files);
    // Every file under folder (recursive: also those of the subfolders), named prefix + "/" + its path
    // below folder; empty folders give no entry.
    bool addFolder(const std::string& folder, const std::string& prefix, bool recursive,
                   MimeTypeInfo::Compressible compressible);

    // Writes the archive; afterwards the destination is positioned at 0.
    bool finalizeZipArchiveCreation();

    std::string getErrorMsg() const;

    // The stored form of an entry name (see the class comment).
    static std::string NormalizeEntryName(const std::string& name);

private:
    bool truncateDestination(kxIoDeviceRandomAccess& destination);
    bool writeEmptyArchive();
    void dropArchive();

    zip_t* mArchive = nullptr;                             // archive in preparation, owned
    std::vector<std::string> mErrors;                      // texts in recording order
    int mLevel = 0;                                        // deflate level of the archive, -1..9
    const kxCancelInterfaceReadOnly* mCancel;              // handed to every source, may be null
    std::shared_ptr<kxIoDeviceRandomAccess> mDestination;  // receives the archive
};

}  // namespace zip
}  // namespace kx
