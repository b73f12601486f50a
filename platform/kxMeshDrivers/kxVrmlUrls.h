#pragma once
// The file URLs of VRML text: every string of the "url" field of the nodes that name files (Inline,
// ImageTexture, MovieTexture, AudioClip, and the grouping nodes whose url Open CASCADE reads as an
// inline: Group, Transform, Separator, Collision, Switch), in file order. Comments and other strings
// are skipped; unbalanced text is read as far as it goes. The VRML driver checks them against the
// model's folder before Open CASCADE reads the scene (and the inlined files in turn).

#include <cstddef>
#include <string>
#include <vector>

namespace kx {
namespace vrml {

struct FileUrl {
    std::string url;
    bool inlined = false;  // the scene reads the file
};

std::vector<FileUrl> fileUrls(const char* data, size_t size);

// The files of the scene at modelPath as Open CASCADE is to read them: the scene file's bytes, and a
// private folder below TMPDIR that holds a copy of every file the scene inlines (and they in turn) at
// the place its url names from the folder: the scene reads its inlines there, so what it reads is what
// was checked. Each file is opened once, without waiting, and read only when it is a regular file.
// The file URLs that leave modelPath's folder (after normalisation and symlink resolution), and for
// inlined files those that name nothing there (the scene would then open them from the working
// folder), are refused. The private folder goes with the object.
class SceneFiles {
public:
    explicit SceneFiles(const std::string& modelPath);
    ~SceneFiles();
    SceneFiles(const SceneFiles&) = delete;
    SceneFiles& operator=(const SceneFiles&) = delete;

    // Why the scene cannot be read: the first of its files that is not a regular file or cannot be
    // read or copied ("Fail to open VRML file '<path>' : not a regular file"), or whose inlines lead
    // back to it (the scene would read them without end); empty when none.
    const std::string& error() const { return mError; }
    // The refused URLs, each once, in the order found.
    const std::vector<std::string>& refused() const { return mRefused; }
    // The scene file's bytes.
    const std::string& text() const { return mText; }
    // The folder the scene reads its inlines from, with its final '/'; empty when it inlines none.
    const std::string& inlineFolder() const { return mInlineFolder; }

private:
    bool copyInline(int descriptor, const std::string& target, std::string& copy);

    std::string mError;
    std::vector<std::string> mRefused;
    std::string mText;
    std::string mAbsoluteFolder;  // the model's folder, absolute and lexically normal
    std::string mPrivateFolder;   // below TMPDIR, created at the first inline; empty before
    std::string mInlineFolder;    // mPrivateFolder followed by mAbsoluteFolder
};

}  // namespace vrml
}  // namespace kx
