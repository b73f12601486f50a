#pragma once
// Version record of the 4.0-to-4.1 migration plug-in, exported by it beside its entry points.

#define FERRYGATE_EXPORT __attribute__((visibility("default")))

namespace Ferrygate {

class FERRYGATE_EXPORT Version {
public:
    static int GetMajor();
    static int GetMinor();
    static int GetRelease();
    static int GetRevision();
    static const char* GetCommitId();
    static int GetYear();
    static int GetMonth();
    // "4.1"; the flag has no effect.
    static const char* GetDescStringMajorMinor(bool unused = false);
    // "4.1.24"; the flag has no effect.
    static const char* GetDescStringMajorMinorRelease(bool unused = false);
    // "4.1.24.7186", followed by " #<commit>" when withCommit.
    static const char* GetDescStringMajorMinorReleaseRevision(bool unused = false, bool withCommit = false);
    // "4.1.24.7186 #<commit> <year>-<month>".
    static const char* GetDescStringMajorMinorReleaseRevisionDate();
    static bool IsBeta();
    static bool IsDebug();
    static bool IsDev();
};

}  // namespace Ferrygate
