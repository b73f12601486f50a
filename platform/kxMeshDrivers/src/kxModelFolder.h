#pragma once
// The folder a model's external references (buffers, images, material libraries, external CAD
// files) must stay in: the model file's own folder, after normalisation and symlink resolution.

#include <filesystem>
#include <string>

namespace kx {
namespace meshdrivers {

class ModelFolder {
public:
    // modelPath: the model file, absolute or relative to the working folder.
    explicit ModelFolder(const std::string& modelPath);

    // True for the model file itself and for a path (absolute, or relative to the working folder)
    // that names something inside the folder once normalised and its symlinks resolved. Read
    // literally: a backslash is part of a name.
    bool holdsPath(const std::string& path) const;
    // True when the open file descriptor fd is the model file or a file inside the folder (what a
    // path led to when it was opened, whatever its links became since).
    bool holdsOpenFile(int fd) const;
    // True for a reference written in the model (relative to the folder, '/' or '\' separators)
    // that resolves inside the folder. Absolute paths, drive letters and URLs other than "data:"
    // are refused.
    bool holdsReference(const std::string& reference) const;
    // path as the model wrote it: without the folder's prefix when it has it, else unchanged.
    std::string referenceOf(const std::string& path) const;

private:
    bool holdsResolved(const std::filesystem::path& path) const;

    std::filesystem::path mModel;          // absolute, lexically normal
    std::filesystem::path mFolder;         // mModel's folder
    std::string mGivenFolder;              // the folder part of the model path as given, with its '/'
    std::filesystem::path mResolved;       // mFolder with its symlinks resolved; empty when that failed
    std::filesystem::path mResolvedModel;  // mModel with its symlinks resolved; empty when that failed
};

}  // namespace meshdrivers
}  // namespace kx
