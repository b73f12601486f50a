#pragma once
// Path and directory utilities. Paths are UTF-8 and use '/' as separator.

#include <string>
#include <vector>

namespace kx {

class kxDirUtils {
public:
    // Extension of the last component of path, without its dot: the last partCount dot-separated
    // parts of the name ("a/b.tar.GZ" gives "GZ" with 1, "tar.GZ" with 2), fewer when the name has
    // fewer. Leading dots belong to the name, never to the extension (".bashrc" and "..x" have
    // none, ".tar.gz" gives "gz" even with 2). A name ending in a dot, a path ending in '/' and a
    // partCount below 1 give "". toLowerCase lowers ASCII letters; other bytes are kept.
    static std::string ExtractFileExtension(const std::string& path, bool toLowerCase, int partCount);

    // ---- Folders and file lists (zip tools) ----

    // Listing depth of GlobFileAndFolderUtf8.
    enum GlobMode : int { GlobFolderOnly = 0, GlobRecursive = 2 };

    // Splits path at its last '/': "a/b/c.txt" gives "a/b" and "c.txt", "c.txt" gives "" and "c.txt",
    // "/c.txt" gives "/" and "c.txt", "a/b/" gives "a/b" and "".
    static void SplitFolderFilename(const std::string& path, std::string& folder, std::string& fileName);
    // Absolute form of path with "." and ".." components and repeated separators removed (lexically,
    // symbolic links are not resolved). A relative path is taken from baseFolder, or from the current
    // folder when baseFolder is empty (a relative baseFolder is itself taken from the current folder).
    static std::string GetAbsolutePathUtf8(const std::string& path, const std::string& baseFolder);
    // True when path names an existing folder (a symbolic link to one counts).
    static bool DirExistsUtf8(const std::string& path);
    // Lists what lies under folder: regular files into files and folders into folders (either may be
    // null), sorted by name within each folder, a folder's own entries before those of its subfolders.
    // Every listed path is folder + "/" + the path below it. patterns, when not empty, keep only the
    // names that match one of them (fnmatch(3) on the last component; folders are always descended).
    // GlobRecursive descends into subfolders (never through symbolic links to folders), any other mode
    // lists the folder's own entries. False when folder cannot be read; a subfolder that cannot be
    // read is skipped.
    static bool GlobFileAndFolderUtf8(const std::string& folder, std::vector<std::string>* files,
                                      std::vector<std::string>* folders,
                                      const std::vector<std::string>& patterns, int mode);
};

}  // namespace kx
