// The generator group's geometry-pool dump and restore commands.
#include <algorithm>
#include <iostream>
#include <memory>

#include "cli/commands/CliGeneratorCommandsImpl.h"
#include "cli/commands/geometrypool/GeometryPoolDumpFile.h"
#include "cli/commands/geometrypool/GeometryPoolDumpMultipartParser.h"
#include "cli/commands/geometrypool/SourceModelUploadFunctor.h"
#include "cli/core/DirectoryCredentials.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifierConsoleView.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpHelpers.h"

namespace tq {

namespace {

constexpr int32_t kPoolRequestTimeoutSec = 360;

// Writes a dump while its stream downloads; the file is removed on any failure.
class DumpFileWriter {
public:
    explicit DumpFileWriter(const std::string& path) : mPath(path) {}
    ~DumpFileWriter() {
        mStream.reset();
        mHash.reset();
        if (!mDone && mFile.isOpen()) kx::kxDirUtils::RemoveFileUtf8(mPath);
    }

    ProcessReturnCodes open() {
        kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::ExtractFolder(mPath));
        if (!mFile.open(mPath, kx::kxIoDevice::Write, true)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to open output file " << mPath;
            return PRC_CannotOpenFile;
        }
        mHash.reset(new kx::kxIoDeviceHash(kx::kxIoDeviceHash::Md5));
        if (!mHash->beginDelegation(&mFile, kx::kxIoDevice::Write)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to init hash device " << mHash->getDeviceErrorMsg();
            return PRC_Failed;
        }
        mStream.reset(new kx::kxDataStream(*mHash, kx::kxDataStream::LittleEndian));
        *mStream << kGeometryPoolDumpVersion;
        return PRC_Success;
    }

    kx::kxDataStream& stream() { return *mStream; }

    ProcessReturnCodes finish(uint64_t convResultCount, uint64_t sourceModelCount) {
        *mStream << convResultCount << sourceModelCount;
        if (!mStream->good() || !mHash->endDelegation() || mHash->getDigest().size() != 16) {
            KX_LOG_CRITICAL(nullptr) << "Fail to finalize hash device "
                                     << (mStream->good() ? mHash->getDeviceErrorMsg()
                                                         : mStream->getErrorMsg());
            return PRC_Failed;
        }
        const std::vector<unsigned char>& digest = mHash->getDigest();
        if (mFile.writeBytes(reinterpret_cast<const char*>(digest.data()), digest.size()) != digest.size()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to write hash " << mPath;
            return PRC_Failed;
        }
        if (!mFile.close()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to close file " << mPath;
            return PRC_Failed;
        }
        mDone = true;
        return PRC_Success;
    }

private:
    std::string mPath;
    kx::kxIoDeviceFileStream mFile;
    std::unique_ptr<kx::kxIoDeviceHash> mHash;  // MD5 of every byte before the digest
    std::unique_ptr<kx::kxDataStream> mStream;  // over mHash
    bool mDone = false;                         // complete and closed: kept
};

}  // namespace

ProcessReturnCodes CliGeneratorCommandsImpl::GeneratorGeometrypoolDumpImpl(
    std::string& outputFile, std::string& geometryPoolId, std::string& directoryNickname,
    const kx::kxCancelInterfaceReadOnly& cancel) {
    kx::http::HttpUrl directoryUrl;
    if (!cli::LoadDirectoryCredentials(directoryNickname, directoryUrl, HSS_Backend))
        return PRC_NoCredentials;

    DumpFileWriter writer(outputFile);
    const ProcessReturnCodes opened = writer.open();
    if (opened != PRC_Success) return opened;

    kx::http::HttpUrl url = directoryUrl;
    url.pushEncodedPath("api/backend/geometrypool");
    url.pushNonEncodedPath(geometryPoolId);
    url.pushEncodedPath("dump");
    uint64_t convResultCount = 0, sourceModelCount = 0;
    {
        kx::http::HttpConnection connection(true);
        kx::http::HttpConnectionParameters parameters;
        parameters.requestTimeoutSec = kPoolRequestTimeoutSec;
        kx::http::HttpHeaders answerHeaders;
        std::vector<char> workBuffer;
        GeometryPoolDumpMultipartParser parser(answerHeaders, workBuffer, &writer.stream());
        kx::http::HttpResult result(&parser, &answerHeaders);
        if (!kx::http::HttpHelpers::HttpGet(connection, url, &result, &parameters, nullptr, &cancel, 200)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to retrieve geometrypool content "
                                     << connection.getLastErrorMsg();
            return PRC_Failed;
        }
        if (!parser.isComplete() || !parser.isAllDataConsumed()) {
            KX_LOG_CRITICAL(nullptr) << "Received a partial stream !";
            return PRC_Failed;
        }
        convResultCount = parser.getConvResultCount();
        sourceModelCount = parser.getSourceModelCount();
    }
    const ProcessReturnCodes finished = writer.finish(convResultCount, sourceModelCount);
    if (finished != PRC_Success) return finished;
    KX_LOG_INFO(nullptr) << "Geometrypool dump done. Retrieved " << convResultCount << " convresults and "
                         << sourceModelCount << " sourcemodels";
    return PRC_Success;
}

ProcessReturnCodes CliGeneratorCommandsImpl::GeneratorGeometrypoolRestoreImpl(
    std::string& inputFile, std::string& geometryPoolId, std::string& directoryNickname,
    const std::string*& outputFolder, bool& checkIntegrity, int64_t& workerCount,
    const kx::kxCancelInterfaceReadOnly& cancel) {
    if (outputFolder != nullptr && !kx::kxDirUtils::DirExistsUtf8(*outputFolder) &&
        !kx::kxDirUtils::MkpathUtf8(*outputFolder)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to create output folder";
        return PRC_Failed;
    }
    kx::http::HttpUrl directoryUrl;
    if (!cli::LoadDirectoryCredentials(directoryNickname, directoryUrl, HSS_Backend))
        return PRC_NoCredentials;

    GeometryPoolDumpReader reader(inputFile, cancel);
    ProcessReturnCodes code = reader.open();
    if (code == PRC_Success) code = reader.readHead();
    if (code == PRC_Success) code = reader.checkIntegrity(checkIntegrity);
    if (code == PRC_Success) code = reader.readConvResults(outputFolder);
    // The whole index, ids checked, before the pool is created.
    std::vector<SourceModelDumpEntry> entries;
    if (code == PRC_Success) code = reader.readSourceModels(entries);
    if (code != PRC_Success) return code;

    kx::http::HttpConnectionPool connectionPool;
    {
        kx::http::HttpUrl poolUrl = directoryUrl;
        poolUrl.pushEncodedPath("api/geometrypool");
        poolUrl.pushNonEncodedPath(geometryPoolId);
        kx::http::HttpConnectionLocker connection(connectionPool, poolUrl);
        kx::http::HttpConnectionParameters parameters = connectionPool.getDefaultConnectionParameters();
        parameters.requestTimeoutSec = kPoolRequestTimeoutSec;
        if (!kx::http::HttpHelpers::HttpPut(connection, poolUrl, nullptr, 0, 201, nullptr, &parameters,
                                            nullptr, &cancel)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to create geometry pool " << connection->getLastErrorMsg();
            return PRC_Failed;
        }
    }

    KX_LOG_INFO(nullptr) << "Sort sourcemodels ...";
    std::sort(entries.begin(), entries.end(),
              [](const SourceModelDumpEntry& a, const SourceModelDumpEntry& b) {
                  return a.blobInfo.id < b.blobInfo.id;
              });
    if (cancel.shouldCancel()) return PRC_Cancelled;
    std::vector<SourceModelUploadFunctor::Range> ranges =
        SourceModelUploadFunctor::MakeRanges(entries.size());
    // The pool takes jobs from the end of the list: reversed, one worker sends the ranges in order.
    std::reverse(ranges.begin(), ranges.end());

    KX_LOG_INFO(nullptr) << "Upload sourcemodels ...";
    bool errorFlag = false;
    {
        kx::kxProgressNotifierConsoleView progress(&errorFlag, 50, cancel);
        kx::ConcurrentPool pool(static_cast<int>(workerCount));
        const SourceModelUploadFunctor upload(inputFile, &entries, directoryUrl, geometryPoolId,
                                              &connectionPool, &errorFlag);
        kx::concurrent::Map(ranges, upload, 1, &pool, &progress);
    }
    std::cout << std::endl;
    if (kx::impl::loadCancelFlag(&errorFlag)) return PRC_Failed;
    if (cancel.shouldCancel()) return PRC_Cancelled;
    return PRC_Success;
}

}  // namespace tq
