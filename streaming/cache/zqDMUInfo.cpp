#include "streaming/cache/zqDMUInfo.h"

#include "kxSystem/kxDirUtils.h"

namespace zq {

namespace {

// An id from the server as one folder name; an empty id adds no folder level to the join.
std::string folderName(const std::string& id) {
    return id.empty() ? id : kx::kxDirUtils::GenerateValidFileName(id);
}

}  // namespace

zqDMUInfo::zqDMUInfo(GeometricDataLocation location, const kx::http::HttpUrl& directoryUrl,
                     const std::string& dataSessionId, const zqBuildProperties& buildProperties,
                     const std::string& buildRepositoryFolderUtf8,
                     const std::string& localBaseCacheFolderUtf8, const std::string& grantedAccessRightsId,
                     bool perBuildSubFolder)
    : mDataLocation(location),
      mBuildProperties(buildProperties),
      mDirectoryUrl(directoryUrl),
      mDataSessionId(dataSessionId),
      mBuildRepositoryFolder(buildRepositoryFolderUtf8),
      mLocalBaseCacheFolder(localBaseCacheFolderUtf8),
      mGrantedAccessRightsId(grantedAccessRightsId),
      mSafeGrantedAccessRightsId(folderName(grantedAccessRightsId)),
      mPerBuildSubFolder(perBuildSubFolder) {}

std::string zqDMUInfo::getBuildLocalCacheFolderUtf8() const {
    if (!mPerBuildSubFolder) return mLocalBaseCacheFolder;
    // The build id comes from the server as the rights id does: both become one folder name.
    return kx::kxDirUtils::JoinPath(mLocalBaseCacheFolder, folderName(mBuildProperties.getBuildId()),
                                    mSafeGrantedAccessRightsId);
}

}  // namespace zq
