#include "from40to41/FerrygateVersion.h"

namespace Ferrygate {

int Version::GetMajor() { return 4; }
int Version::GetMinor() { return 1; }
int Version::GetRelease() { return 24; }
int Version::GetRevision() { return 7186; }
const char* Version::GetCommitId() { return "9a016eff14406b1e"; }
int Version::GetYear() { return 2026; }
int Version::GetMonth() { return 2; }
const char* Version::GetDescStringMajorMinor(bool) { return "4.1"; }
const char* Version::GetDescStringMajorMinorRelease(bool) { return "4.1.24"; }
const char* Version::GetDescStringMajorMinorReleaseRevision(bool, bool withCommit) {
    return withCommit ? "4.1.24.7186 #9a016eff14406b1e" : "4.1.24.7186";
}
const char* Version::GetDescStringMajorMinorReleaseRevisionDate() {
    return "4.1.24.7186 #9a016eff14406b1e 2026-2";
}
bool Version::IsBeta() { return false; }
bool Version::IsDebug() { return false; }
bool Version::IsDev() { return false; }

}  // namespace Ferrygate
