// Drives kx::vrml::fileUrls (the VRML driver's scan of the files a scene names) over arbitrary bytes,
// then, for small inputs, kx::vrml::SceneFiles over them as a scene file in a folder holding inlines, a
// FIFO and a link to a device (the checks of each url and the copies of the inlined files).

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kxMeshDrivers/kxVrmlUrls.h"

namespace {

// The scene's folder, made at the first input and removed at exit.
struct SceneFolder {
    SceneFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kxvrmlfuzz.XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) std::abort();
        root = pattern;
        model = root + "/model";
        ::mkdir(model.c_str(), 0700);
        ::mkdir((model + "/sub").c_str(), 0700);
        std::ofstream(model + "/sub/x.wrl") << "#VRML V2.0 utf8\nInline { url \"sub/y.wrl\" }\n";
        std::ofstream(model + "/sub/y.wrl")
            << "#VRML V2.0 utf8\nGroup { url [\"f.wrl\", \"../model/sub/x.wrl\"] }\n";
        ::mkfifo((model + "/f.wrl").c_str(), 0600);
        ::symlink("/dev/zero", (model + "/z.wrl").c_str());
    }
    ~SceneFolder() {
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    std::string root, model;
};

// Scenes up to this size are also read as files: a url costs its checks on the file system.
constexpr size_t kSceneBytes = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::vrml::fileUrls(reinterpret_cast<const char*>(data), size);
    if (size > kSceneBytes) return 0;
    static const SceneFolder folder;
    const std::string scene = folder.model + "/scene.wrl";
    std::ofstream(scene, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    const kx::vrml::SceneFiles files(scene);
    if (files.error().empty() && files.text().size() != size) std::abort();
    return 0;
}
