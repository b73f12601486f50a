#pragma once

// Data versions of a build and the sets of them a migration module accepts, produces and detects.
// Plain values; any thread.

#include <string>
#include <vector>

namespace tq::migration {

// A named data version "major.minor". A version under maintenance carries a sign: its text form is
// "-major.minor". A default-constructed version is not valid.
class Version {
public:
    Version() = default;
    Version(std::string name, int major, int minor);
    // `text` is "major.minor" or "-major.minor" (maintenance); other texts give an invalid version.
    Version(std::string name, const std::string& text);

    bool isVersionValid() const { return mValid; }
    const std::string& getName() const { return mName; }
    int getMajor() const { return mMaintenance ? -mMajor : mMajor; }
    int getMinor() const { return mMaintenance ? -mMinor : mMinor; }
    int getMajorAbs() const { return mMajor; }
    int getMinorAbs() const { return mMinor; }
    bool isUnderMaintenance() const { return mMaintenance; }
    Version withMaintenance() const;

    // "10.0", or "-10.0" under maintenance; empty when not valid.
    std::string toSignedVersionString() const;
    // "name 10.0" for messages.
    std::string describe() const;

    bool operator==(const Version& other) const;
    bool operator!=(const Version& other) const { return !(*this == other); }

private:
    std::string mName;          // version key ("TQ_PROJECT_DB")
    int mMajor = 0;             // without sign
    int mMinor = 0;             // without sign
    bool mMaintenance = false;  // marked as under maintenance
    bool mValid = false;        // obtained from valid numbers or text
};

// At most one version per name, in insertion order.
class VersionDescriptor {
public:
    using const_iterator = std::vector<Version>::const_iterator;

    // False (nothing added) for an invalid version or a name already present.
    bool addVersion(const Version& version);
    // Adds, or replaces the version of the same name. False for an invalid version.
    bool addOrReplaceVersion(const Version& version);
    // The version of that name; an invalid version when there is none.
    Version getVersion(const std::string& name) const;
    bool containsExactlySameVersion(const Version& version) const;
    void clear() { mVersions.clear(); }
    bool empty() const { return mVersions.empty(); }
    size_t size() const { return mVersions.size(); }
    const_iterator begin() const { return mVersions.begin(); }
    const_iterator end() const { return mVersions.end(); }
    // "A 1.0, B 2.0" for messages.
    std::string describe() const;

private:
    std::vector<Version> mVersions;  // distinct names
};

// Versions in insertion order; several of one name allowed.
class VersionMultiContainer {
public:
    using const_iterator = std::vector<Version>::const_iterator;

    // False (nothing added) for an invalid version or an exact duplicate.
    bool addVersion(const Version& version);
    bool containsExactlySameVersion(const Version& version) const;
    bool empty() const { return mVersions.empty(); }
    size_t size() const { return mVersions.size(); }
    const_iterator begin() const { return mVersions.begin(); }
    const_iterator end() const { return mVersions.end(); }

private:
    std::vector<Version> mVersions;
};

// Version keys of a build.
inline constexpr const char* kFilePackVersion = "ZQ_FILE_PACK_VERSION";
inline constexpr const char* kVisiblersFileVersion = "ZQ_VISIBLERS_FILE_VERSION";
inline constexpr const char* kPgDumpVersion = "KX_PG_DUMP_VERSION";
inline constexpr const char* kProjectDbVersion = "TQ_PROJECT_DB";
inline constexpr const char* kZelvorixFileVersion = "TQ_ZELVORIX_FILE_VERSION";
inline constexpr const char* kMetadataDocPackFileVersion = "TQ_METADATA_DOC_PACK_FILE_VERSION";
inline constexpr const char* kSourceModelAndDocIdFileVersion = "TQ_SOURCE_MODEL_AND_DOC_ID_FILE_VERSION";

// The versions of a build written by this system (build database 11.0).
const VersionDescriptor& GetCurrentVersionDescriptor();

}  // namespace tq::migration
