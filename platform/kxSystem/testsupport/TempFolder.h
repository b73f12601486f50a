#pragma once
// A fresh folder of its own under the temporary folder (TMPDIR, else /tmp), removed with everything in
// it when the object goes, whatever the outcome of the test: the scratch folder of the tests, benches
// and fuzz targets. A path inside it that was never made is a path that does not exist. A folder that
// cannot be made throws std::runtime_error (a test that throws fails).
#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kxtest {

class TempFolder {
public:
    // prefix: the start of the folder's name ("<prefix>.XXXXXX"), to tell whose a folder is; parent:
    // the folder that holds it, when not the temporary folder.
    explicit TempFolder(const std::string& prefix = "kxtest", const std::string& parent = std::string()) {
        std::error_code error;
        std::filesystem::path folder = parent;
        if (folder.empty()) folder = std::filesystem::temp_directory_path(error);
        if (error) folder = "/tmp";
        std::string pattern = (folder / (prefix + ".XXXXXX")).string();
        if (::mkdtemp(&pattern[0]) == nullptr)
            throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                     std::strerror(errno));
        mPath = pattern;
    }
    ~TempFolder() {
        if (!mKept) remove();
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return mPath; }
    // Leaves the folder in place when the object goes (a bench's --keep, to look at what it wrote).
    void keep() { mKept = true; }
    // A path inside the folder.
    std::string path(const std::string& name) const { return mPath + "/" + name; }

private:
    // A test may have taken the permissions of folders inside away.
    void remove() {
        std::error_code error;
        std::filesystem::remove_all(mPath, error);
        if (error) {
            // Folders inside made unreadable or unwritable: given back to the owner, then removed.
            namespace fs = std::filesystem;
            std::error_code ignored;
            fs::permissions(mPath, fs::perms::owner_all, fs::perm_options::add, ignored);
            fs::recursive_directory_iterator it(mPath, error), end;
            for (; !error && it != end; it.increment(error)) {
                if (it->is_directory(ignored) && !it->is_symlink(ignored))
                    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
            fs::remove_all(mPath, ignored);
        }
    }

    std::string mPath;
    bool mKept = false;  // keep() was called
};

// A fresh folder that lasts until the test program ends, when it is removed.
inline const std::string& ProgramTempFolder(const std::string& prefix) {
    static std::vector<std::unique_ptr<TempFolder>> folders;
    folders.emplace_back(new TempFolder(prefix));
    return folders.back()->path();
}

}  // namespace kxtest
