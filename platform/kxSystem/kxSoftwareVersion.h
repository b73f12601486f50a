#pragma once
// The running program's version record, written into produced files (PDF creator, image software
// tags, stream headers). The program registers it once at start-up.

#include <string>

namespace kx {

struct SoftwareVersionInfoForStream {
    bool debug = false;
    bool dev = false;
    bool beta = false;
    std::string description;  // "<name> <major.minor.release.revision #commit>", or empty

    // The description, followed by " (debug)", " (dev)" and " (beta)" for the flags that are set.
    std::string toString() const;

    // Fills the record from a library Version class (see kxLibraryVersion.h).
    template <class Version>
    static SoftwareVersionInfoForStream Create(const std::string& name) {
        SoftwareVersionInfoForStream info;
        info.debug = Version::IsDebug();
        info.dev = Version::IsDev();
        info.beta = Version::IsBeta();
        if (!name.empty()) {
            info.description = name + " " + Version::GetDescStringMajorMinorReleaseRevision(false, true);
        }
        return info;
    }
};

void RegisterSoftwareVersionInfoForStream(const SoftwareVersionInfoForStream& info);
// The registered record; an empty one when none was registered.
SoftwareVersionInfoForStream GetSoftwareVersionForStream();

}  // namespace kx
