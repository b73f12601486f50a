// Reading and unpacking of pack files, and the check of entry names.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "ZelvorixFormat.h"
#include "ZelvorixZip.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceByteCounter.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace tq {
namespace zelvorix {

// Accepts names of up to 1024 bytes whose components all pass IsSafeName. Packing, unpacking and
// the check of the build id share this rule, so a change here affects all three.
bool IsAcceptableEntryName(const std::string& name) {
    if (name.size() > 1024) return false;
    // Every '/'-separated component is a safe name: a leading or trailing '/' gives an empty one.
    for (size_t start = 0;;) {
        const size_t end = name.find('/', start);
        // For the last component end is npos, which substr takes as "up to the end". "js/app.js"
        // is tested as "js" and then "app.js", while "a//b" yields an empty component in the
        // middle.
        if (!kx::kxDirUtils::IsSafeName(name.substr(start, end == std::string::npos ? end : end - start)))
            return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Finds names that cannot exist side by side on disk: two files of one name, or one name used as a
// file and as a folder. Repeated folder entries are accepted, and so is a folder followed by its
// content.
bool checkEntryNames(const std::vector<std::pair<std::string, bool>>& namesAndFolderFlags,
                     std::string& error) {
    // Sorted with '/' below every other character, a file's name is followed directly by its
    // duplicates and by the names that use it as a folder.
    std::vector<std::pair<std::string, bool>> keys;
    keys.reserve(namesAndFolderFlags.size());
    for (const auto& entry : namesAndFolderFlags) {
        std::string key = entry.first;
        // Plain order would not do: '-' is below '/', so "a-b" would stand between "a" and "a/c".
        // With the replacement the order is "a", "a\1c", "a-b", and comparing neighbours is enough
        // to see the clash.
        std::replace(key.begin(), key.end(), '/', '\1');
        keys.emplace_back(std::move(key), entry.second);
    }
    // Between equal names the flag decides, and false sorts first, so a file comes before a folder
    // of the same name.
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        const std::string& name = keys[i].first;
        const std::string& next = keys[i + 1].first;
        const bool file = !keys[i].second, nextFile = !keys[i + 1].second;
        std::string clash;
        if (name == next && file && nextFile) {
            clash = "Duplicate entry name in pack file: \"";
        } else if ((name == next && (file || nextFile)) ||
                   (file && next.size() > name.size() && next.compare(0, name.size(), name) == 0 &&
                    next[name.size()] == '\1')) {
            clash = "Entry name in pack file used as a file and a folder: \"";
        }
        if (!clash.empty()) {
            std::string shown = name;
            std::replace(shown.begin(), shown.end(), '\1', '/');
            error = clash + shown + "\"";
            return false;
        }
    }
    return true;
}

bool extractZipUtf8(const std::string& zipPath, const std::string& folder, std::vector<FileInfo>* files,
                    std::string& error, bool* contentFault) {
    bool ignored = false;
    bool& fault = contentFault != nullptr ? *contentFault : ignored;
    // Starts as true so that the early returns blame the archive. The branches where the local
    // disk fails clear it, and so does success.
    fault = true;
    ZipArchive archive;
    std::vector<ZipEntry> entries;
    std::string detail;
    if (!archive.open(zipPath, entries, detail)) {
        error = "Corrupted pack file: unreadable content (" + detail + ")";
        return false;
    }
    // Every name is checked before the first file is written.
    std::vector<std::pair<std::string, bool>> names;
    names.reserve(entries.size());
    for (const ZipEntry& entry : entries) {
        // The trailing '/' marks a folder entry. It is cut off before the check, where it would
        // count as an empty component and get "js/" refused; the flag keeps the information for
        // checkEntryNames.
        const bool folderEntry = !entry.name.empty() && entry.name.back() == '/';
        const std::string name = folderEntry ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
        if (!IsAcceptableEntryName(name) || entry.isLink) {
            error = "Refused entry name in pack file: \"" + entry.name + "\"";
            return false;
        }
        names.emplace_back(name, folderEntry);
    }
    if (!checkEntryNames(names, error)) return false;
    // Cleared only once all names have passed. After a later failure the list holds the entries
    // finished until then.
    if (files != nullptr) files->clear();
    for (const ZipEntry& entry : entries) {
        if (entry.name.back() == '/') continue;
        // An empty folder means check only: each entry is read without an output device, so damage
        // shows up although nothing is written.
        if (folder.empty()) {
            if (archive.readEntry(entry, nullptr, detail) != ZipArchive::ReadResult::Done) {
                error = "Corrupted pack file: unreadable entry " + entry.name + " (" + detail + ")";
                return false;
            }
            if (files != nullptr) files->push_back({entry.name, entry.size});
            continue;
        }
        const std::string target = kx::kxDirUtils::JoinPath(folder, entry.name);
        // Parent folders are made from the file's own path, so folder entries can be skipped above
        // and need not precede their files. A folder without files is therefore not created.
        if (!kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::ExtractFolder(target))) {
            fault = false;
            error = "Fail to create folder for " + target;
            return false;
        }
        kx::kxIoDeviceFileStream out(target, kx::kxIoDevice::Write, true);
        if (!out.isOpen()) {
            fault = false;
            error = "Fail to extract " + entry.name + ": " + out.getDeviceErrorMsg();
            return false;
        }
        switch (archive.readEntry(entry, &out, detail)) {
            case ZipArchive::ReadResult::Done:
                break;
            // Only this result is the disk's doing. The two below concern the entry's own data and
            // leave fault set.
            case ZipArchive::ReadResult::WriteFailed:
                fault = false;
                error = "Fail to extract " + entry.name + ": " + detail;
                return false;
            case ZipArchive::ReadResult::ShortOrLong:
            case ZipArchive::ReadResult::Unreadable:
                error = "Corrupted pack file: unreadable entry " + entry.name + " (" + detail + ")";
                return false;
        }
        // Closed explicitly because buffered data may fail to reach the disk only now, and a
        // destructor could not report that.
        if (!out.close()) {
            fault = false;
            error = "Fail to extract " + entry.name + ": " + out.getDeviceErrorMsg();
            return false;
        }
        // What was written must open again as the file it claims to be.
        kx::kxIoDeviceFileStream check(target, kx::kxIoDevice::Read, false);
        // The position after seeking to the end is the file's size. A mismatch is not blamed on
        // the pack, since the entry itself was read completely.
        if (!check.isOpen() || !check.seek(0, kx::kxIoDeviceRandomAccess::FromEnd) ||
            static_cast<uint64_t>(check.getCurrentPos()) != entry.size) {
            fault = false;
            error = "Fail to reopen extracted file " + target;
            return false;
        }
        if (files != nullptr) files->push_back({entry.name, entry.size});
    }
    fault = false;
    return true;
}

namespace {

// A private file below TMPDIR, removed on destruction.
struct TemporaryFile {
    std::string path;
    bool create(const std::string& folder) {
        const char* base = ::getenv("TMPDIR");
        // A given folder wins; TMPDIR and then /tmp are used only when it is empty, as in a check
        // without a destination.
        std::string pattern = !folder.empty()                    ? folder
                              : base != nullptr && *base != '\0' ? std::string(base)
                                                                 : std::string("/tmp");
        pattern += "/.zelvorix-content-XXXXXX";
        // mkstemp creates the file under a unique name with access for its owner only and returns
        // it open. The descriptor is not needed, as the content is written through a stream opened
        // by path, but the file stays and reserves the name.
        const int fd = ::mkstemp(&pattern[0]);
        if (fd < 0) return false;
        ::close(fd);
        path = pattern;
        return true;
    }
    ~TemporaryFile() {
        if (!path.empty()) kx::kxDirUtils::RemoveFileUtf8(path);
    }
};

}  // namespace

// Checks the password, decrypts the content into a temporary zip file and extracts that. The
// pointer outputs may be null. After a failure passwordAccepted and damaged help the caller tell a
// refused password, a damaged pack and a local disk problem apart.
bool UnPackBuildFolderUtf8(const std::string& path, const std::string& password,
                           const std::string& destinationFolder, std::vector<FileInfo>* files,
                           kx::kxVariant::kxVariantMapImpl& buildProperties,
                           kx::kxVariant::kxVariantMapImpl* packInfo, uint32_t* version,
                           bool* passwordAccepted, std::string& error,
                           const kx::kxCancelInterfaceReadOnly& cancel, bool* damaged) {
    if (passwordAccepted != nullptr) *passwordAccepted = false;
    bool ignored = false;
    bool& bad = damaged != nullptr ? *damaged : ignored;
    bad = true;
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) {
        error = file.getDeviceErrorMsg();
        return false;
    }
    PackReader reader(file);
    const bool opened = reader.open(error);
    // Copied before the result of open is tested, so the caller receives what the reader holds
    // even if opening failed.
    if (version != nullptr) *version = reader.version();
    buildProperties = reader.buildProperties();
    if (packInfo != nullptr) *packInfo = reader.packInfo();
    if (!opened) {
        bad = reader.corrupted();
        return false;
    }

    const PackReader::Password check = reader.checkPassword(password);
    if (check != PackReader::Password::Accepted) {
        error = reader.explainRefusal(check, cancel);
        bad = reader.corrupted();
        // A refusal can still report true here: the reader is asked, after explainRefusal has run,
        // whether the candidate opens the content.
        if (passwordAccepted != nullptr) *passwordAccepted = reader.candidateOpensContent();
        return false;
    }
    if (passwordAccepted != nullptr) *passwordAccepted = true;

    const bool checkOnly = destinationFolder.empty();
    // Has to come before the temporary file, which mkstemp can create only in an existing folder.
    if (!checkOnly && !kx::kxDirUtils::MkpathUtf8(destinationFolder)) {
        bad = false;
        error = "Fail to create folder " + destinationFolder;
        return false;
    }
    // Without a destination the content is still checked as an archive, in a file that goes away.
    TemporaryFile zipFile;
    if (!zipFile.create(destinationFolder)) {
        bad = false;
        error =
            "Fail to create a temporary file in " + (checkOnly ? std::string("TMPDIR") : destinationFolder);
        return false;
    }
    bool ok = false;
    {
        // The block ends the stream before extractZipUtf8 opens the same path. On the early return
        // below, the stream is destroyed first and zipFile then removes the file.
        kx::kxIoDeviceFileStream zip(zipFile.path, kx::kxIoDevice::Write, true);
        ok = zip.isOpen() && reader.readContent(&zip, true, cancel, error);
        if (ok && !zip.close()) {
            error = "Fail to write " + zipFile.path + ": " + zip.getDeviceErrorMsg();
            ok = false;
        }
        if (!ok) {
            bad = reader.corrupted();
            // An error still empty at this point means the reader gave no reason, so the output
            // stream's message is used.
            if (error.empty()) error = "Fail to write " + zipFile.path + ": " + zip.getDeviceErrorMsg();
            return false;
        }
    }
    bool contentFault = false;
    ok = extractZipUtf8(zipFile.path, destinationFolder, files, error, &contentFault);
    // A full disk or a folder that cannot be created fails the call without marking the pack as
    // damaged.
    bad = !ok && contentFault;
    return ok;
}

}  // namespace zelvorix
}  // namespace tq
