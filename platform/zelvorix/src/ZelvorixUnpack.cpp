// Reading and unpacking of pack files, and the check of entry names.
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "ZelvorixFormat.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxZipFileReader.h"

namespace tq {
namespace zelvorix {

bool IsAcceptableEntryName(const std::string& name) {
    if (name.empty() || name.size() > 1024 || name[0] == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    }
    return true;
}

bool extractZipUtf8(const std::string& zipPath, const std::string& folder, std::vector<FileInfo>* files,
                    std::string& error) {
    kx::zip::ZipFileReader reader;
    std::vector<kx::zip::ZipFileReader::FileInfo> entries;
    if (!reader.openZipArchive(zipPath) || !reader.getFileList(entries)) {
        error = "Corrupted pack file: unreadable content (" + reader.getErrorMsg() + ")";
        return false;
    }
    // Every name is checked before the first file is written.
    for (const kx::zip::ZipFileReader::FileInfo& entry : entries) {
        const bool folderEntry = !entry.name.empty() && entry.name.back() == '/';
        const std::string name = folderEntry ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
        if (!IsAcceptableEntryName(name) || entry.isLink) {
            error = "Refused entry name in pack file: \"" + entry.name + "\"";
            return false;
        }
    }
    if (files != nullptr) files->clear();
    for (const kx::zip::ZipFileReader::FileInfo& entry : entries) {
        if (entry.name.back() == '/') continue;
        const std::string target = kx::kxDirUtils::JoinPath(folder, entry.name);
        if (!kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::ExtractFolder(target))) {
            error = "Fail to create folder for " + target;
            return false;
        }
        std::unique_ptr<kx::kxIoDevice> in = reader.openFile(entry);
        kx::kxIoDeviceFileStream out(target, kx::kxIoDevice::Write, true);
        if (!in || !out.isOpen()) {
            error = "Fail to extract " + entry.name + ": " +
                    (in ? out.getDeviceErrorMsg() : reader.getErrorMsg());
            return false;
        }
        size_t written = 0;
        if (!in->writeBackToDevice(out, &written) || written != entry.size || !out.close()) {
            error = "Fail to extract " + entry.name + ": " +
                    (in->good() ? out.getDeviceErrorMsg() : in->getDeviceErrorMsg());
            return false;
        }
        // What was written must open again as the file it claims to be.
        kx::kxIoDeviceFileStream check(target, kx::kxIoDevice::Read, false);
        if (!check.isOpen() || !check.seek(0, kx::kxIoDeviceRandomAccess::FromEnd) ||
            static_cast<uint64_t>(check.getCurrentPos()) != entry.size) {
            error = "Fail to reopen extracted file " + target;
            return false;
        }
        if (files != nullptr) files->push_back({entry.name, entry.size});
    }
    return true;
}

bool UnPackBuildFolderUtf8(const std::string& path, const std::string& password,
                           const std::string& destinationFolder, std::vector<FileInfo>* files,
                           kx::kxVariant::kxVariantMapImpl& buildProperties,
                           kx::kxVariant::kxVariantMapImpl* packInfo, uint32_t* version,
                           bool* passwordAccepted, std::string& error,
                           const kx::kxCancelInterfaceReadOnly& cancel) {
    if (passwordAccepted != nullptr) *passwordAccepted = false;
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) {
        error = file.getDeviceErrorMsg();
        return false;
    }
    PackReader reader(file);
    const bool opened = reader.open(error);
    if (version != nullptr) *version = reader.version();
    buildProperties = reader.buildProperties();
    if (packInfo != nullptr) *packInfo = reader.packInfo();
    if (!opened) return false;

    const PackReader::Password check = reader.checkPassword(password);
    if (passwordAccepted != nullptr) *passwordAccepted = check == PackReader::Password::Accepted;
    if (check == PackReader::Password::Missing) {
        error = "The pack file is protected by a pass phrase";
        return false;
    }
    if (check == PackReader::Password::Unexpected) {
        error = "The pack file has no pass phrase";
        return false;
    }
    if (check == PackReader::Password::Wrong) {
        // Only the trailer can tell a wrong pass phrase from an altered key check.
        std::string readError;
        if (!reader.readContent(nullptr, false, cancel, readError) && reader.digestChecked()) {
            error = readError;
        } else if (!readError.empty()) {
            error = readError;
        } else {
            error =
                reader.digestChecked() ? "Wrong pass phrase" : "Wrong pass phrase (or corrupted pack file)";
        }
        return false;
    }
    if (destinationFolder.empty()) return reader.readContent(nullptr, true, cancel, error);

    if (!kx::kxDirUtils::MkpathUtf8(destinationFolder)) {
        error = "Fail to create folder " + destinationFolder;
        return false;
    }
    std::string zipPath = kx::kxDirUtils::JoinPath(destinationFolder, ".zelvorix-content-XXXXXX");
    const int fd = ::mkstemp(&zipPath[0]);
    if (fd < 0) {
        error = "Fail to create a temporary file in " + destinationFolder;
        return false;
    }
    ::close(fd);
    bool ok = false;
    {
        kx::kxIoDeviceFileStream zip(zipPath, kx::kxIoDevice::Write, true);
        ok = zip.isOpen() && reader.readContent(&zip, true, cancel, error);
        if (ok && !zip.close()) {
            error = "Fail to write " + zipPath + ": " + zip.getDeviceErrorMsg();
            ok = false;
        }
    }
    if (ok) ok = extractZipUtf8(zipPath, destinationFolder, files, error);
    kx::kxDirUtils::RemoveFileUtf8(zipPath);
    return ok;
}

}  // namespace zelvorix
}  // namespace tq
