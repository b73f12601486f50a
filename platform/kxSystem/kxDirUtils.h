#pragma once
// Path and directory utilities. Paths are UTF-8 and use '/' as separator.

#include <string>
#include <vector>

#include "base/kxCancelInterface.h"

namespace kx {

class kxDirUtils {
public:
    // Extension of the last component of path, without its dot: the last partCount dot-separated
    // parts of the name ("a/b.tar.GZ" gives "GZ" with 1, "tar.GZ" with 2), fewer when the name has
    // fewer. Leading dots belong to the name, never to the extension (".bashrc" and "..x" have
    // none, ".tar.gz" gives "gz" even with 2). A name ending in a dot, a path ending in '/' and a
    // partCount below 1 give "". toLowerCase lowers ASCII letters; other bytes are kept.
    static std::string ExtractFileExtension(const std::string& path, bool toLowerCase, int partCount);

    // ---- Paths, folders and files of the command-line tool (src/kxDirUtilsPaths.cpp) ----

    // The current working folder, "" when it cannot be read.
    static std::string GetCurrentWorkingDirUtf8();
    // path made absolute against base (the working folder when base is empty) and normalised: "."
    // and empty components dropped, ".." removes the previous component (never above the root).
    // The file system is not consulted (links are kept).
    static std::string GetAbsolutePathUtf8(const std::string& path, const std::string& base);
    // The user's folder for the application's own files: $HOME/.<appName> (HOME, else the password
    // database). "" when no home folder is known.
    static std::string GetAppDataFolderUtf8(const std::string& appName);
    // The one rule for a name from outside data that becomes one path component (or, encoded, one
    // URL path segment: kx::Url::IsSafePathSegment): not empty, not "." or "..", no '/', '\\', NUL
    // or other control byte (below 0x20, and 0x7f), at most maxBytes bytes. Other bytes pass (UTF-8
    // sequences are not checked).
    static bool IsSafeName(const std::string& name, size_t maxBytes = std::string::npos);
    // text made one safe name (IsSafeName holds for the result): every '/', '\\', ':', '*', '?', '"',
    // '<', '>', '|' and control byte (NUL included) becomes '_', a result of "." or ".." becomes "_"
    // or "__", and "" becomes "_". Other bytes (UTF-8 sequences) are kept.
    static std::string GenerateValidFileName(const std::string& text);
    // Joins with exactly one '/' between non-empty parts; an empty part is skipped.
    static std::string JoinPath(const std::string& a, const std::string& b);
    static std::string JoinPath(const std::string& a, const std::string& b, const std::string& c);
    // Folder part of path without the trailing '/' ("/a/b.json" gives "/a", "b.json" gives "").
    static std::string ExtractFolder(const std::string& path);
    // True for an existing regular file (links followed) / folder.
    static bool FileExistsUtf8(const std::string& path);
    static bool DirExistsUtf8(const std::string& path);
    // Creates path and its missing parents with mode (before umask). True when the folder exists.
    static bool MkpathUtf8(const std::string& path, unsigned mode = 0755);
    // Writes content to path through a temporary file in the same folder that is renamed over path,
    // so readers see the old or the new file, never a part. The file gets exactly mode (the umask
    // does not apply). Missing parent folders are created with mode 0700. On failure error receives
    // "Fail to write file <path> : <reason>" and path is unchanged.
    static bool WriteFileAtomicallyUtf8(const std::string& path, const std::string& content, unsigned mode,
                                        std::string& error);
    // Moves from onto to, replacing a file there (one file system, atomic for readers). On failure
    // error receives "Fail to rename <from> to <to> : <reason>".
    static bool RenameFileUtf8(const std::string& from, const std::string& to, std::string& error);
    // Removes a file; true when it is gone (a missing file included).
    static bool RemoveFileUtf8(const std::string& path);
    // Whole content of a file; false with "Fail to read file <path> : <reason>".
    static bool ReadFileUtf8(const std::string& path, std::string& content, std::string& error);
    // Removes everything inside folder (symbolic links themselves, never what they point to), and the
    // folder too when removeFolder is true. A missing folder counts as cleared. On failure error (when
    // given) receives "Fail to clear folder <path> : <reason>"; cancel (may be null) is asked before
    // each entry.
    static bool ClearFolderUtf8(const std::string& folder, bool removeFolder, std::string* error,
                                const kxCancelInterfaceReadOnly* cancel);

    // ---- Folders and file lists (zip tools) ----

    // Listing depth of GlobFileAndFolderUtf8.
    enum GlobMode : int { GlobFolderOnly = 0, GlobRecursive = 2 };

    // Splits path at its last '/': "a/b/c.txt" gives "a/b" and "c.txt", "c.txt" gives "" and "c.txt",
    // "/c.txt" gives "/" and "c.txt", "a/b/" gives "a/b" and "".
    static void SplitFolderFilename(const std::string& path, std::string& folder, std::string& fileName);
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
