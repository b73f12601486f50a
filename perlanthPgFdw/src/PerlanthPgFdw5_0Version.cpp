/*
 * Returns the version record as literals, with nothing computed: the texts repeat the numbers, the
 * commit and the date of the getters, so a new version must change all of them together.
 */
#include "PerlanthPgFdw5_0Version.h"

namespace PerlanthPgFdw5_0 {

int Version::GetMajor() { return 4; }
int Version::GetMinor() { return 1; }
int Version::GetRelease() { return 24; }
int Version::GetRevision() { return 7186; }
const char* Version::GetCommitId() { return "9a016eff14406b1e"; }
int Version::GetYear() { return 2026; }
int Version::GetMonth() { return 2; }
std::string Version::GetDescStringMajorMinor(bool) { return "4.1"; }
std::string Version::GetDescStringMajorMinorRelease(bool) { return "4.1.24"; }
std::string Version::GetDescStringMajorMinorReleaseRevision(bool, bool withCommit) {
    // The commit stands here, in GetCommitId and in the dated text below.
    return withCommit ? "4.1.24.7186 #9a016eff14406b1e" : "4.1.24.7186";
}
std::string Version::GetDescStringMajorMinorReleaseRevisionDate() {
    return "4.1.24.7186 #9a016eff14406b1e 2026-2";
}
bool Version::IsBeta() { return false; }
bool Version::IsDebug() { return false; }
bool Version::IsDev() { return false; }

}  // namespace PerlanthPgFdw5_0
