/*
 * Declares static getters for the version numbers, commit, date and build flags, which callers use
 * without creating an object.
 */
#pragma once
// Version record of libPerlanthPgFdw5_0.

#include <string>

namespace PerlanthPgFdw5_0 {

class Version {
public:
    static int GetMajor();
    static int GetMinor();
    static int GetRelease();
    static int GetRevision();
    // Points to a string literal: valid for as long as the library is loaded, and not to be freed.
    static const char* GetCommitId();
    static int GetYear();
    static int GetMonth();
    // The flag has no effect on the text.
    static std::string GetDescStringMajorMinor(bool);
    static std::string GetDescStringMajorMinorRelease(bool);
    // With withCommit: "<major>.<minor>.<release>.<revision> #<commit>".
    static std::string GetDescStringMajorMinorReleaseRevision(bool, bool withCommit);
    static std::string GetDescStringMajorMinorReleaseRevisionDate();
    static bool IsBeta();
    static bool IsDebug();
    static bool IsDev();
};

}  // namespace PerlanthPgFdw5_0
