/*
 * Reports fixed version data through static getters that need no instance. The strings are
 * separate literals, not built from the numeric getters, so a version change has to be made in
 * both.
 */
#pragma once
// Version record of libkxGLText.

#include <string>

namespace kxGLText {

class Version {
public:
    static int GetMajor() { return 3; }
    static int GetMinor() { return 0; }
    static int GetRelease() { return 0; }
    static int GetRevision() { return 1297; }
    static const char* GetCommitId() { return "3d96f40405c8d0b4"; }
    static int GetYear() { return 2026; }
    static int GetMonth() { return 2; }
    // The unnamed flag is ignored; either value gives the same text.
    static std::string GetDescStringMajorMinor(bool = false) { return "3.0"; }
    static std::string GetDescStringMajorMinorRelease(bool = false) { return "3.0.0"; }
    // Only the second argument matters: (true) still returns "3.0.0.1297", while (false, true)
    // appends the commit id.
    static std::string GetDescStringMajorMinorReleaseRevision(bool = false, bool withCommit = false) {
        return withCommit ? "3.0.0.1297 #3d96f40405c8d0b4" : "3.0.0.1297";
    }
    static std::string GetDescStringMajorMinorReleaseRevisionDate() {
        return "3.0.0.1297 #3d96f40405c8d0b4 2026-2";
    }
    static bool IsBeta() { return false; }
    static bool IsDebug() { return false; }
    static bool IsDev() { return false; }
};

}  // namespace kxGLText
