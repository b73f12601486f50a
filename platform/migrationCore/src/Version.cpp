/*
 * Models a named major.minor version with a maintenance flag, written as a leading minus, and two
 * collections of them. VersionDescriptor holds at most one version per name, a state;
 * VersionMultiContainer may hold several per name, a set of accepted alternatives. Invalid
 * versions are refused by both, and a failed lookup returns an invalid Version rather than an
 * error, so callers test isVersionValid().
 */
#include "migrationCore/Version.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace tq::migration {

namespace {

// A run of decimal digits fitting an int; false for anything else.
bool parseNumber(const std::string& text, int& value) {
    // Nine digits at most: 999999999 fits a 32-bit int, so atoi cannot overflow. Signs and spaces
    // are refused as well.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    value = std::atoi(text.c_str());
    return true;
}

}  // namespace

// A negative major or minor marks maintenance, and the numbers are stored without sign: (-11, 0)
// becomes "-11.0".
Version::Version(std::string name, int major, int minor) : mName(std::move(name)) {
    mMaintenance = major < 0 || minor < 0;
    mMajor = major < 0 ? -major : major;
    mMinor = minor < 0 ? -minor : minor;
    mValid = !mName.empty() && major != INT_MIN && minor != INT_MIN;
}

// For "-11.0" the minus is removed and the rest splits at the first dot into 11 and 0. "11" has no
// dot and "1.2.3" leaves "2.3" as minor, so both are invalid.
Version::Version(std::string name, const std::string& text) : mName(std::move(name)) {
    std::string digits = text;
    if (!digits.empty() && digits.front() == '-') {
        mMaintenance = true;
        digits.erase(0, 1);
    }
    const size_t dot = digits.find('.');
    mValid = !mName.empty() && dot != std::string::npos && parseNumber(digits.substr(0, dot), mMajor) &&
             parseNumber(digits.substr(dot + 1), mMinor);
    // With "11.x" the major is already stored when the minor fails; the reset makes invalid
    // versions of one name compare equal.
    if (!mValid) {
        mMajor = mMinor = 0;
        mMaintenance = false;
    }
}

Version Version::withMaintenance() const {
    Version copy = *this;
    // An invalid version stays without the flag.
    copy.mMaintenance = mValid;
    return copy;
}

// The text of a valid version can be parsed back by the text constructor; an invalid one gives an
// empty string.
std::string Version::toSignedVersionString() const {
    if (!mValid) return std::string();
    return (mMaintenance ? "-" : "") + std::to_string(mMajor) + "." + std::to_string(mMinor);
}

std::string Version::describe() const {
    return mName + " " + (mValid ? toSignedVersionString() : std::string("(invalid)"));
}

bool Version::operator==(const Version& other) const {
    return mValid == other.mValid && mName == other.mName && mMajor == other.mMajor &&
           mMinor == other.mMinor && mMaintenance == other.mMaintenance;
}

// The first version of a name stays; a second one is refused even if its numbers differ.
bool VersionDescriptor::addVersion(const Version& version) {
    if (!version.isVersionValid() || getVersion(version.getName()).isVersionValid()) return false;
    mVersions.push_back(version);
    return true;
}

bool VersionDescriptor::addOrReplaceVersion(const Version& version) {
    if (!version.isVersionValid()) return false;
    for (Version& present : mVersions) {
        if (present.getName() == version.getName()) {
            // Overwritten in place, so the order of the entries is kept.
            present = version;
            return true;
        }
    }
    mVersions.push_back(version);
    return true;
}

Version VersionDescriptor::getVersion(const std::string& name) const {
    for (const Version& present : mVersions) {
        if (present.getName() == name) return present;
    }
    return Version();
}

bool VersionDescriptor::containsExactlySameVersion(const Version& version) const {
    // An unknown name yields an invalid version from getVersion(), which never equals the valid
    // one asked for.
    return version.isVersionValid() && getVersion(version.getName()) == version;
}

std::string VersionDescriptor::describe() const {
    std::string text;
    for (const Version& version : mVersions) {
        if (!text.empty()) text += ", ";
        text += version.describe();
    }
    return text;
}

// Only an exact duplicate is refused, so 9.0 and 10.0 of one name can both be present.
bool VersionMultiContainer::addVersion(const Version& version) {
    if (!version.isVersionValid() || containsExactlySameVersion(version)) return false;
    mVersions.push_back(version);
    return true;
}

bool VersionMultiContainer::containsExactlySameVersion(const Version& version) const {
    return version.isVersionValid() &&
           std::find(mVersions.begin(), mVersions.end(), version) != mVersions.end();
}

const VersionDescriptor& GetCurrentVersionDescriptor() {
    // Built once, on the first call; the returned reference stays valid for later callers.
    static const VersionDescriptor sCurrent = [] {
        VersionDescriptor current;
        current.addVersion(Version(kFilePackVersion, 4, 0));
        current.addVersion(Version(kVisiblersFileVersion, 4, 0));
        current.addVersion(Version(kPgDumpVersion, 2, 0));
        current.addVersion(Version(kProjectDbVersion, 11, 0));
        current.addVersion(Version(kZelvorixFileVersion, 4, 0));
        current.addVersion(Version(kMetadataDocPackFileVersion, 4, 0));
        current.addVersion(Version(kSourceModelAndDocIdFileVersion, 1, 0));
        return current;
    }();
    return sCurrent;
}

}  // namespace tq::migration
