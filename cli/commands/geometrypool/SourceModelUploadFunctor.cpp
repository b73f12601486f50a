/*
 * Uploads source models of a dump to a geometry pool, with one PUT request for each range of
 * entries. MakeRanges cuts the entries into ranges, and a call with one of them builds a multipart
 * request: conversion info, a conversion result without documents, the list of the range's models,
 * then two data parts per model that are read from the dump by offset while the request is sent.
 * The entry list, connection pool and error flag come from outside, while each call opens the dump
 * itself, so calls do not disturb each other's file position. Failures are logged and reported
 * through the flag, as a call returns nothing.
 */
#include "cli/commands/geometrypool/SourceModelUploadFunctor.h"

#include <algorithm>
#include <memory>

#include "base/kxIoDeviceByteContainer.h"
#include "cli/core/PerlanthCliVersion.h"
#include "gravik/kxIoDeviceXNDJsonParser.h"
#include "gravik/kxJson2Variant.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxUUID.h"
#include "kxSystem/kxVariant.h"
#include "wendrel/HttpHelpers.h"
#include "wendrel/MultiPartBuilder.h"

namespace tq {

namespace {

// Fifteen minutes, set in place of the pool's default because one request carries the data of a
// whole range.
constexpr int32_t kUploadTimeoutSec = 900;

// There is no device beneath the hash, so the bytes written are only digested. endDelegation
// completes the digest and has to come before it is fetched.
std::string base64Digest(kx::kxIoDeviceHash::HashType type, const std::string& data) {
    kx::kxIoDeviceHash hash(type);
    hash.beginDelegation(nullptr, kx::kxIoDevice::Write);
    hash.writeBytes(data.data(), data.size());
    hash.endDelegation();
    return hash.getDigestBase64();
}

// body has to be the exact text that is queued: size() counts its UTF-8 bytes, not its characters.
kx::http::HttpHeaders jsonPartHeaders(const std::string& body) {
    kx::http::HttpHeaders headers;
    headers.setHeaderValue("Content-Type", "application/json; charset=utf-8");
    headers.setHeaderValue("x-perlanth-data-length", std::to_string(body.size()));
    return headers;
}

// The digests are inserted as they stand. The reader let only Base64 text through, so they hold no
// comma or line break that would split the header.
kx::http::HttpHeaders dataPartHeaders(const std::string& md5, const std::string& sha256) {
    kx::http::HttpHeaders headers;
    headers.setHeaderValue("Content-Type", "application/octet-stream");
    headers.setHeaderValue("Digest", "md5=" + md5 + ",sha256=" + sha256);
    return headers;
}

// The bytes [offset, offset + length) of a file whose handle other windows share: every read seeks
// first. Random-access, so that the multipart builder knows its size.
class DumpFileWindow : public kx::kxIoDeviceRandomAccess {
public:
    // Keeps a reference, so file must outlive the window. Offset and length are not compared with
    // the file here; GeometryPoolDumpReader bounded them when it built the index.
    DumpFileWindow(kx::kxIoDeviceFileStream& file, uint64_t offset, uint64_t length)
        : kxIoDeviceRandomAccess(Read), mFile(file), mOffset(offset), mLength(length) {}

    size_t readBytes(char* data, size_t size) override {
        // mPosition never passes mLength, because seek refuses larger targets and a read adds at
        // most wanted, so the difference cannot wrap. In a window of 100 bytes at position 90, a
        // request for 64 bytes reads 10.
        const uint64_t wanted = std::min<uint64_t>(size, mLength - mPosition);
        if (wanted == 0) return 0;
        if (!mFile.seek(static_cast<int64_t>(mOffset + mPosition), FromBegin)) {
            setDeviceError("Fail to seek in " + mFile.getFilePath());
            return 0;
        }
        const size_t got = mFile.readBytes(data, static_cast<size_t>(wanted));
        mPosition += got;
        // Reading at the end of the window returns 0 without an error. Too few bytes inside it are
        // an error, since the file then holds less than the index says.
        if (got < wanted)
            setDeviceError("Fail to read " + mFile.getFilePath() + " : " + mFile.getDeviceErrorMsg());
        return got;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mPosition >= mLength; }
    // The position changes only after every test has passed, so a refused seek leaves the window
    // as it was. A target equal to mLength is allowed: it is the end position, which in a
    // random-access device also tells the size.
    bool seek(int64_t offset, SeekStart from) override {
        int64_t target = 0;
        if (!computeSeekTarget(offset, from, mPosition, mLength, target) || target < 0 ||
            static_cast<uint64_t>(target) > mLength) {
            return false;
        }
        mPosition = static_cast<uint64_t>(target);
        return true;
    }
    int64_t getCurrentPos() const override { return static_cast<int64_t>(mPosition); }

private:
    kx::kxIoDeviceFileStream& mFile;  // shared by the call's windows
    uint64_t mOffset;
    uint64_t mLength;
    uint64_t mPosition = 0;  // within the window
};

}  // namespace

// The entries, the pool and the flag are handed over as pointers and used in the calls, so they
// have to outlive the functor.
SourceModelUploadFunctor::SourceModelUploadFunctor(const std::string& path,
                                                   const std::vector<SourceModelDumpEntry>* sortedEntries,
                                                   const kx::http::HttpUrl& url, const std::string& poolId,
                                                   kx::http::HttpConnectionPool* pool, bool* flag)
    : dumpPath(path),
      entries(sortedEntries),
      directoryUrl(url),
      geometryPoolId(poolId),
      connectionPool(pool),
      errorFlag(flag) {}

// A range is a first index and a count, not a first and a last index. If kRangeSize were 100, 250
// entries would give (0, 100), (100, 100) and (200, 50). A count of 0 gives no range and so no
// request.
std::vector<SourceModelUploadFunctor::Range> SourceModelUploadFunctor::MakeRanges(uint64_t count) {
    std::vector<Range> ranges;
    for (uint64_t first = 0; first < count; first += kRangeSize) {
        ranges.emplace_back(first, std::min(kRangeSize, count - first));
    }
    return ranges;
}

// Apart from the time, the program version and two new ids, the values are fixed and do not depend
// on the uploaded models. Each call draws new ids, so the text differs from call to call and a
// request has to build it once and reuse it.
std::string SourceModelUploadFunctor::MakeConversionInfoJson() {
    using Map = kx::kxVariant::kxVariantMapImpl;
    using List = kx::kxVariant::kxVariantListImpl;
    Map info;
    info["builddataversion"] = kx::kxVariant(std::string("11.0"));
    info["convdate"] = kx::kxVariant(kx::kxLog::GetTime());
    info["converterversion"] =
        kx::kxVariant(std::string(PerlanthCli::Version::GetDescStringMajorMinorReleaseRevision(true, true)));
    info["convresultdescriptor"] = kx::kxVariant(kx::UUID::Create<kx::UUID::TimeOrdered, kx::UUID::Digits>());
    info["copybeforeload"] = kx::kxVariant(false);
    info["copybeforeloadbytecount"] = kx::kxVariant(int64_t(0));
    info["copybeforeloadstartidx"] = kx::kxVariant(int64_t(0));
    info["errors"] = kx::kxVariant(List());
    info["experimentalextractannotcapture"] = kx::kxVariant(false);
    info["extractannot"] = kx::kxVariant(false);
    info["extractfeatures"] = kx::kxVariant(false);
    info["extracthiddenobjects"] = kx::kxVariant(false);
    info["extractlinkmetadata"] = kx::kxVariant(false);
    info["extractmetadata"] = kx::kxVariant(false);
    info["fixinvalidxforms"] = kx::kxVariant(std::string("auto"));
    info["geometrylevel"] = kx::kxVariant(List(std::vector<std::string>{"root"}));
    info["geometrysettings"] = kx::kxVariant(Map());
    info["inputunit"] = kx::kxVariant(std::string("millimeter"));
    info["logfile"] = kx::kxVariant(std::string("/dev/nul"));
    info["outputunit"] = kx::kxVariant(std::string("millimeter"));
    info["overridecolor"] = kx::kxVariant(std::string("#FF0000"));
    info["processingtimeins"] = kx::kxVariant(1.0);
    info["statistics"] = kx::kxVariant(Map());
    info["ts"] = kx::kxVariant(int64_t(1));
    // Drawn separately from "convresultdescriptor", so the two ids differ.
    info["uniqueid"] = kx::kxVariant(kx::UUID::Create<kx::UUID::TimeOrdered, kx::UUID::Digits>());
    info["warnings"] = kx::kxVariant(List());
    info["workermaxramlimit"] = kx::kxVariant(int64_t(2048));
    info["workermaxthreadlimit"] = kx::kxVariant(int64_t(1));
    info["workermaxtimelimit"] = kx::kxVariant(int64_t(360));
    std::string json;
    kx::json::Json2Variant::Convert(info, json, false);
    return json;
}

// The writer counts from 0 within the range and the lambda shifts by range.first: in the range
// (200, 50), index 3 is entry 203. block is cleared first, so nothing of an earlier list remains
// in it.
bool SourceModelUploadFunctor::MakeSourceModelList(const std::vector<SourceModelDumpEntry>& all,
                                                   const Range& range, std::vector<char>& block,
                                                   std::string& error) {
    block.clear();
    kx::kxIoDeviceByteContainer<std::vector<char>> target(block);
    return zq::WriteSourceModelList(
        target, range.second,
        [&](size_t i) -> const zq::SourceModelBlobInfo& { return all[range.first + i].blobInfo; }, error);
}

// Only raises the flag and never lowers it, so one failed range marks the whole upload.
void SourceModelUploadFunctor::fail() { kx::impl::storeCancelFlag(errorFlag, true); }

// The range has to lie within the entries; this is not tested here. Each failure logs a line and
// calls fail, whereas a cancelled request leaves without either.
void SourceModelUploadFunctor::operator()(const Range& range, kx::kxProgressNotifierInterface& notifier) {
    // The ids become file names of the request: the range is refused before it is sent.
    for (uint64_t i = range.first; i < range.first + range.second; ++i) {
        if (!IsValidDumpSourceModelId((*entries)[i].blobInfo.id)) {
            KX_LOG_CRITICAL(nullptr) << "Invalid name of the " << i
                                     << "th source model: not a source-model id";
            fail();
            return;
        }
    }
    const std::string convInfo = MakeConversionInfoJson();
    // convInfo is already a JSON object, so it can be inserted as it is. Using the same text keeps
    // the ids equal in both parts.
    const std::string convResult = "{\"docs\":[],\"infos\":" + convInfo + "}";

    kx::http::MultiPartBuilder builder(std::string{});
    builder.queueSrcText(convInfo, "convinfo", nullptr, jsonPartHeaders(convInfo));
    kx::http::HttpHeaders resultHeaders = jsonPartHeaders(convResult);
    // Hashes the same string that is queued below; a change to convResult after this line would
    // make the header wrong.
    resultHeaders.setHeaderValue("Digest",
                                 "md5=" + base64Digest(kx::kxIoDeviceHash::Md5, convResult) +
                                     ",sha256=" + base64Digest(kx::kxIoDeviceHash::Sha256, convResult));
    builder.queueSrcText(convResult, "convresult", nullptr, resultHeaders);

    kx::kxIoDeviceFileStream file(dumpPath, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open file " << dumpPath;
        fail();
        return;
    }

    std::vector<char> list;
    std::string error;
    if (!MakeSourceModelList(*entries, range, list, error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to init zip compressor " << error;
        fail();
        return;
    }
    kx::http::HttpHeaders listHeaders;
    listHeaders.setHeaderValue("Content-Type", "application/octet-stream");
    listHeaders.setHeaderValue("x-perlanth-data-length", std::to_string(list.size()));
    builder.queueSrcBuffer(list.data(), list.size(), "sourcemodellist", nullptr, listHeaders);

    // Windows on the call's own file handle: nothing is read before the request sends it.
    std::vector<std::unique_ptr<DumpFileWindow>> windows;
    // The builder receives references to the windows, so each has its own allocation, whose
    // address stays the same if the vector grows. The windows and file must stay alive until
    // HttpPut has returned.
    windows.reserve(static_cast<size_t>(range.second) * 2);
    for (uint64_t i = range.first; i < range.first + range.second; ++i) {
        const SourceModelDumpEntry& entry = (*entries)[i];
        const zq::SourceModelBlobInfo& info = entry.blobInfo;
        windows.emplace_back(
            new DumpFileWindow(file, entry.sourceModelDataOffset, entry.sourceModelDataLength));
        // Both parts of a model carry its id as file name, which pairs them, and they follow the
        // order of the dump.
        builder.queueSrcDevice(*windows.back(), "sourcemodeldata", info.id.c_str(),
                               dataPartHeaders(info.hdMd5, info.hdSha256));
        windows.emplace_back(
            new DumpFileWindow(file, entry.generationDataOffset, entry.generationDataLength));
        builder.queueSrcDevice(*windows.back(), "generationdata", info.id.c_str(),
                               dataPartHeaders(info.blobMd5, info.blobSha256));
    }

    // Worked on as a copy because the push calls extend the URL and directoryUrl has to stay
    // unchanged for the next call. The pool id is pushed as plain, not yet encoded text, unlike
    // the fixed segments.
    kx::http::HttpUrl url = directoryUrl;
    url.pushEncodedPath("/api/backend/geometrypool");
    url.pushNonEncodedPath(geometryPoolId);
    url.pushEncodedPath("convresult");
    kx::http::HttpHeaders headers;
    // The boundary belongs to this builder. With any other value in the header the receiver could
    // not separate the parts.
    headers.setHeaderValue("Content-Type", builder.generateContentTypeHeaderValueWithBoundary("form-data"));

    // The status alone does not decide: a row with an "error" key fails the upload even if the
    // server answered 201. Such a row is logged as received, and false is returned to the parser.
    kx::json::kxIoDeviceXNDJsonParser answer(
        [](const kx::kxVariant::kxVariantMapImpl& row, const char* text, size_t size) {
            if (row.find("error") == row.end()) return true;
            KX_LOG_CRITICAL(nullptr) << "Error uploading conversion results, received : "
                                     << std::string(text, size);
            return false;
        });
    kx::http::HttpResult result(&answer);
    // A copy of the pool's defaults, so the longer timeout applies to this request alone.
    kx::http::HttpConnectionParameters parameters = connectionPool->getDefaultConnectionParameters();
    parameters.requestTimeoutSec = kUploadTimeoutSec;
    bool uploaded = false;
    {
        kx::http::HttpConnectionLocker connection(*connectionPool, url);
        uploaded = kx::http::HttpHelpers::HttpPut(connection, url, builder, 201, &result, &parameters,
                                                  &headers, &notifier);
        // The call stands left of && so that it runs after a failed PUT too; the other way round
        // it would be skipped.
        uploaded = answer.finalizeXNDJsonParsing() && uploaded;
        if (!uploaded) {
            // A cancelled request also ends as not uploaded. It returns before the message and
            // before fail, so the error flag stands for real failures only.
            if (notifier.shouldCancel()) return;
            // Logged inside the block, because the connection that holds the error text is
            // available only while the locker lives.
            KX_LOG_CRITICAL(nullptr) << "Error uploading conversion results : "
                                     << connection->getLastErrorMsg() << " " << result.getResponseText();
        }
    }
    if (!uploaded) fail();
}

}  // namespace tq
