#pragma once
// The description of one loaded build: where its per-source-model geometric data comes from (the
// directory server's geometry pool or a local pool folder), its properties, and the local folders
// of its caches. A plain value: copied and assigned member by member, no setters.
//
// Build local cache folder: the local base cache folder, or, with the per-build sub-folder flag, the
// base folder joined with the build id and the granted access rights id, each made one valid file
// name (kx::kxDirUtils::GenerateValidFileName: separators and forbidden bytes become '_', "." and
// ".." too; an empty id adds no level), so that ids from the server never lead out of the base folder.

#include <string>

#include "streaming/cache/zqStreamingCore.h"
#include "wendrel/HttpUrl.h"

namespace zq {

class zqDMUInfo {
public:
    enum GeometricDataLocation : int32_t { LocalGeometryPool = 0, HttpBackend = 1 };

    // LocalGeometryPool, default properties and URL, empty texts, per-build sub-folder set.
    zqDMUInfo() = default;
    zqDMUInfo(GeometricDataLocation location, const kx::http::HttpUrl& directoryUrl,
              const std::string& dataSessionId, const zqBuildProperties& buildProperties,
              const std::string& buildRepositoryFolderUtf8, const std::string& localBaseCacheFolderUtf8,
              const std::string& grantedAccessRightsId, bool perBuildSubFolder);

    GeometricDataLocation getDataLocation() const { return mDataLocation; }
    const zqBuildProperties& getBuildProperties() const { return mBuildProperties; }
    const kx::http::HttpUrl& getDirectoryUrl() const { return mDirectoryUrl; }
    const std::string& getDataSessionId() const { return mDataSessionId; }
    const std::string& getBuildRepositoryFolderUtf8() const { return mBuildRepositoryFolder; }
    const std::string& getLocalBaseCacheFolderUtf8() const { return mLocalBaseCacheFolder; }
    const std::string& getBuildDataGrantedAccessRightsId() const { return mGrantedAccessRightsId; }
    // Computed on each call (see the header comment).
    std::string getBuildLocalCacheFolderUtf8() const;

private:
    GeometricDataLocation mDataLocation = LocalGeometryPool;
    zqBuildProperties mBuildProperties;
    kx::http::HttpUrl mDirectoryUrl;
    std::string mDataSessionId;              // the client's; not read here
    std::string mBuildRepositoryFolder;      // read by the local-pool retriever
    std::string mLocalBaseCacheFolder;       // folder of the geometric data cache and its lock
    std::string mGrantedAccessRightsId;      // as given
    std::string mSafeGrantedAccessRightsId;  // mGrantedAccessRightsId as one file name
    bool mPerBuildSubFolder = true;
};

}  // namespace zq
