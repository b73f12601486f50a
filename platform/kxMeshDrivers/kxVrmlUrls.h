#pragma once
// The file URLs of VRML text: every string of the "url" field of the nodes that name files (Inline,
// ImageTexture, MovieTexture, AudioClip), in file order. Comments and other strings are skipped;
// unbalanced text is read as far as it goes. The VRML driver checks them against the model's folder
// before Open CASCADE reads the scene (and the inlined files in turn).

#include <cstddef>
#include <string>
#include <vector>

namespace kx {
namespace vrml {

struct FileUrl {
    std::string url;
    bool inlined = false;  // an Inline node's: the scene reads the file
};

std::vector<FileUrl> fileUrls(const char* data, size_t size);

// The file URLs of the scene file at modelPath and of the files it inlines, in turn, that do not lie
// in modelPath's folder (after normalisation and symlink resolution), or, for inlined files, are not
// there (the scene would then open them from the working folder); each once, in the order found.
// A file that cannot be read is left to the scene's own reading.
std::vector<std::string> refusedUrls(const std::string& modelPath);

}  // namespace vrml
}  // namespace kx
