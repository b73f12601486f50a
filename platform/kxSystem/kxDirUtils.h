#pragma once
// Path and directory utilities. Paths are UTF-8 and use '/' as separator.

#include <string>

namespace kx {

class kxDirUtils {
public:
    // Extension of the last component of path, without its dot: the last partCount dot-separated
    // parts of the name ("a/b.tar.GZ" gives "GZ" with 1, "tar.GZ" with 2), fewer when the name has
    // fewer. Leading dots belong to the name, never to the extension (".bashrc" and "..x" have
    // none, ".tar.gz" gives "gz" even with 2). A name ending in a dot, a path ending in '/' and a
    // partCount below 1 give "". toLowerCase lowers ASCII letters; other bytes are kept.
    static std::string ExtractFileExtension(const std::string& path, bool toLowerCase, int partCount);
};

}  // namespace kx
