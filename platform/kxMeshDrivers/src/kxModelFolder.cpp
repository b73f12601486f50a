/*
 * Decides whether a path, an open descriptor or a reference stays within a model file's folder.
 * The constructor works out the folder once, both lexically and with symlinks resolved; the
 * queries then resolve their input and compare it with the folder component by component. A failed
 * resolution leaves an empty path, for which holdsResolved answers false.
 */
#include "kxModelFolder.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace kx {
namespace meshdrivers {

namespace fs = std::filesystem;

namespace {

fs::path absoluteNormal(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error ? fs::path() : absolute.lexically_normal();
}

// "x:" with x a letter: a drive, or a URL scheme ("file:", "http:").
bool hasSchemeOrDrive(const std::string& text) {
    // The text before the colon must suit a scheme: "C:/a.png" matches, "my part:1.png" does not
    // because of its space, and neither does "tex/a:1.png", whose slash comes first.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    const size_t slash = text.find('/');
    if (slash != std::string::npos && slash < colon) {
        return false;  // a colon in a file name
    }
    return std::all_of(text.begin(), text.begin() + long(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

ModelFolder::ModelFolder(const std::string& modelPath) : mModel(absoluteNormal(modelPath)) {
    const size_t slash = modelPath.find_last_of('/');
    if (slash != std::string::npos) {
        mGivenFolder = modelPath.substr(0, slash + 1);
    }
    mFolder = mModel.parent_path();
    std::error_code error;
    if (!mModel.empty()) {
        mResolved = fs::weakly_canonical(mFolder, error);
    }
    // Each weakly_canonical call resets error, so a failure clears just the path it belongs to.
    if (error) {
        mResolved.clear();
    }
    if (!mModel.empty()) {
        mResolvedModel = fs::weakly_canonical(mModel, error);
    }
    if (error) {
        mResolvedModel.clear();
    }
}

bool ModelFolder::holdsResolved(const fs::path& path) const {
    if (mResolved.empty() || path.empty()) {
        return false;
    }
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (error) {
        return false;
    }
    // Component-wise prefix: "/models/a" does not hold "/models/ab".
    auto folder = mResolved.begin();
    auto component = resolved.begin();
    for (; folder != mResolved.end(); ++folder, ++component) {
        if (folder->empty()) {
            continue;  // the empty last element of a folder ending in '/'
        }
        if (component == resolved.end() || *component != *folder) {
            return false;
        }
    }
    return true;
}

bool ModelFolder::holdsPath(const std::string& path) const {
    const fs::path absolute = absoluteNormal(path);
    if (absolute.empty()) {
        return false;
    }
    // The direct comparison accepts a model that is itself a symlink into another folder; once
    // resolved, it would fall outside mResolved.
    return absolute == mModel || holdsResolved(absolute);
}

bool ModelFolder::holdsOpenFile(int fd) const {
    std::error_code error;
    // On Linux this link names what the descriptor has open, with symlinks already resolved, hence
    // the comparison with mResolvedModel and not mModel.
    const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error || opened.empty()) {
        return false;
    }
    return (!mResolvedModel.empty() && opened == mResolvedModel) || holdsResolved(opened);
}

bool ModelFolder::holdsReference(const std::string& reference) const {
    if (reference.rfind("data:", 0) == 0) {
        return true;  // inline bytes
    }
    std::string text = reference;
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text.front() == '/' || hasSchemeOrDrive(text)) {
        return false;
    }
    // text is relative by now; joining an absolute path would replace mFolder altogether. With the
    // folder "/m/car" and no symlinks, "../a.png" resolves to "/m/a.png" and is refused.
    return holdsResolved(mFolder / text);
}

std::string ModelFolder::referenceOf(const std::string& path) const {
    // The readers join the folder as given and the reference.
    if (!mGivenFolder.empty() && path.size() > mGivenFolder.size() && path.rfind(mGivenFolder, 0) == 0) {
        // With "m/car/" as the given folder, "m/car/tex/a.png" becomes "tex/a.png". A path equal
        // to the folder is returned whole, so the prefix is not cut down to an empty string.
        return path.substr(mGivenFolder.size());
    }
    return path;
}

}  // namespace meshdrivers
}  // namespace kx
