/*
 * Matches the cache server's streamed answers to the jobs of one batch and puts usable results in
 * place. Each part passes through begin, data (possibly in several pieces) and end handlers;
 * returning false stops the whole answer, while returning true after a problem gives up just that
 * entry. The convinfo parser must run first: it fills the map from part file name to cache key,
 * which the convresult parser uses to find the job and its result path. Both append to the batch's
 * jobsServedFromCache and add to the same timing and size statistics.
 */
#include "generator/psconverter/driver/CacheMultipartParsers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "generator/psconverter/driver/CacheValidity.h"
#include "gravik/kxJson2Variant.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq {
namespace server {

namespace {

const char* const kDataLength = "x-perlanth-data-length";
// One MiB per read, so that hashing a large result file needs a fixed amount of memory.
const size_t kHashReadBytes = 1048576;

// Formats header values for log messages: two values 5 and 7 give "[5, 7]", none gives "[]".
std::string textList(const std::vector<std::string>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += values[i];
    }
    return text + "]";
}

}  // namespace

// "0x10" gives 16, "010" gives 8 and "-1" gives -1; "12kB" or a trailing blank is refused because
// the parse ends before the text does. On failure the output value is left untouched.
bool parseDataLength(const std::string& text, int64_t& value) {
    // strtoll with base 0 is locale-independent for digits; the whole text must be consumed.
    const char* start = text.c_str();
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so an older error
    // would otherwise be taken for a failure of this call.
    errno = 0;
    const long long parsed = std::strtoll(start, &end, 0);
    if (errno != 0 || end != start + text.size()) {
        return false;
    }
    value = parsed;
    return true;
}

ConvInfoHttpMultipartParser::ConvInfoHttpMultipartParser(
    const kx::http::HttpHeaders& answerHeaders, std::vector<char>& workBuffer,
    PsConverterCacheManager::CacheBatch* batch, PsConverterCacheManager::JobResult* stats,
    kx::kxVariant::kxVariantListImpl* idsToDownload, std::map<std::string, std::string>* fileNameToKey,
    uint64_t workerThreadLimit, uint64_t workerRamLimit, uint64_t workerTimeLimit)
    : kx::http::MultiPartSaxParser(answerHeaders, workBuffer),
      mBatch(batch),
      mStats(stats),
      mIdsToDownload(idsToDownload),
      mFileNameToKey(fileNameToKey),
      mWorkerThreadLimit(workerThreadLimit),
      mWorkerRamLimit(workerRamLimit),
      mWorkerTimeLimit(workerTimeLimit) {}

bool ConvInfoHttpMultipartParser::onPartBegin() {
    if (getPartName() != "convinfo" && getPartName() != "error") {
        KX_LOG_CRITICAL(nullptr) << "Unexpected part name " << getPartName();
        return false;
    }
    // Needed beyond the first part: checkLocalFile leaves the buffer filled with bytes of a local
    // file, and these would otherwise precede the next body.
    mPartData.clear();
    return true;
}

bool ConvInfoHttpMultipartParser::onPartData(const char* data, size_t size) {
    // A body can arrive in several pieces, so it is collected here and read as a whole in
    // onPartEnd. The text of an "error" part is gathered the same way.
    mPartData.insert(mPartData.end(), data, data + size);
    return true;
}

// Overwrites mPartData with file contents, so the caller must have copied the part's body first.
// Each problem on the way gives Unchecked, never Different, because Different lets the caller
// replace the local file.
ConvInfoHttpMultipartParser::LocalCheck ConvInfoHttpMultipartParser::checkLocalFile(
    const structure::ipc::Job& job) {
    const std::string where = getPartName() + "->" + getPartFileName();
    const std::vector<std::string>* digest = getPartHeader("x-perlanth-convresult-digest");
    if (digest == nullptr) {
        KX_LOG_WARNING(nullptr) << "Fail to retrieve convresult Digest part header" << where;
        return Unchecked;
    }
    std::map<std::string, std::string> pairs;
    if (!kx::http::HttpHeaders::ExtractHeaderKeyPairValues(digest, pairs)) {
        KX_LOG_WARNING(nullptr) << "Fail to parse 'Digest' header" << where;
        return Unchecked;
    }
    const auto sha256 = pairs.find("sha256");
    if (sha256 == pairs.end()) {
        KX_LOG_WARNING(nullptr) << "Missing sha256 hash for part " << where;
        return Unchecked;
    }
    kx::kxIoDeviceFileStream file(job.convResult, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) {
        KX_LOG_WARNING(nullptr) << "Fail to open existing convresult file " << job.convResult;
        return Unchecked;
    }
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    kx::kxIoDeviceHash hash(kx::kxIoDeviceHash::Sha256);
    mPartData.resize(kHashReadBytes);
    // The hash is used as a write device with no device behind it: the bytes are digested and go
    // nowhere else.
    bool hashed = hash.beginDelegation(nullptr, kx::kxIoDevice::Write);
    while (hashed && !file.atEnd()) {
        const size_t got = file.readBytes(mPartData.data(), mPartData.size());
        // A read of zero bytes before the end of the file leaves the loop instead of spinning; the
        // check of file.good() below then decides whether the digest can be used.
        if (got == 0) break;
        hashed = hash.writeBytes(mPartData.data(), got) == got;
    }
    // endDelegation() stands first so that it runs even after a failed write; the other order
    // would skip it through short-circuiting.
    hashed = hash.endDelegation() && hashed;
    if (!hashed || !file.good()) {
        KX_LOG_WARNING(nullptr) << "Fail to compute hash of existing convresult file " << job.convResult
                                << " " << hash.getDeviceErrorMsg() << " " << file.getDeviceErrorMsg();
        return Unchecked;
    }
    mStats->compareWithLocalFile.add(kx::kxSystemUtils::GetTimeBaseMs() - start);
    // Compares Base64 text exactly, so a digest sent in another encoding, such as hex, would count
    // as Different.
    if (hash.getDigestBase64() == sha256->second) {
        KX_LOG_DEBUG("psconverter") << "Skip conversion of '" << job.uniqueId
                                    << "' (local file is identical to cache entry)";
        return Identical;
    }
    KX_LOG_DEBUG("psconverter") << "Local convresult file of '" << job.uniqueId
                                << "' is different from cache entry";
    return Different;
}

bool ConvInfoHttpMultipartParser::onPartEnd() {
    // Copied out before anything else, since checkLocalFile reuses mPartData as its read buffer.
    const std::string body(mPartData.begin(), mPartData.end());
    // onPartBegin admits two names, so any other name here means "error", and its body is the
    // server's message.
    if (getPartName() != "convinfo") {
        KX_LOG_CRITICAL(nullptr) << "Receive an error from backend " << body;
        return false;
    }
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    kx::kxVariant parsed;
    std::string error;
    if (body.empty() || !kx::json::Json2Variant::LoadFromString(body, parsed, error) || !parsed.isMap()) {
        KX_LOG_CRITICAL(nullptr) << "Invalid convinfo " << getPartFileName() << " " << body;
        return false;
    }
    mStats->convInfoParse.add(kx::kxSystemUtils::GetTimeBaseMs() - start);
    mStats->convInfoDownload.add(static_cast<int64_t>(body.size()));
    const kx::kxVariant::kxVariantMapImpl& info = *parsed.toMap();
    const auto found = info.find("convresultdescriptor");
    const std::string descriptor = found != info.end() ? found->second.toString() : std::string();
    // A summary without a descriptor cannot be tied to a job: it is skipped and the answer goes
    // on, whereas a descriptor that is not in the batch stops the answer below.
    if (descriptor.empty()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to retrieve convresultdescriptor from convinfo";
        return true;
    }
    const auto entry = mBatch->jobs.find(descriptor);
    if (entry == mBatch->jobs.end()) {
        KX_LOG_CRITICAL(nullptr) << "Received an unexpected convresult " << descriptor;
        return false;
    }
    const structure::ipc::Job& job = *entry->second;
    // The validity check logs its own reason. The job stays in the batch's map and is neither
    // served nor queued for download.
    if (!isConvInfoValidForJob(job, info, mWorkerThreadLimit, mWorkerRamLimit, mWorkerTimeLimit)) {
        return true;
    }
    // A failed conversion that is reused: reported once the job is served.
    const auto errors = info.find("errors");
    if (errors != info.end() && errors->second.isList() && !errors->second.toList()->empty()) {
        mBatch->failedInCache[descriptor] = errors->second.toList()->front().toString();
    }
    // Without a local file there is nothing to compare, and the result is queued directly. With
    // one, Identical serves the job with no download and Different queues it.
    if (kx::kxDirUtils::FileExistsUtf8(job.convResult)) {
        const LocalCheck local = checkLocalFile(job);
        if (local == Identical) {
            mBatch->jobsServedFromCache.push_back(entry->second);
        }
        // A local file that could not be checked is converted again rather than replaced.
        if (local != Different) {
            return true;
        }
    }
    // The two records belong together: the key is what gets requested, and the map entry lets the
    // second parser recognise the part that answers it.
    mIdsToDownload->emplace_back(descriptor);
    (*mFileNameToKey)[getPartFileName()] = descriptor;
    return true;
}

ConvResultHttpMultipartParser::ConvResultHttpMultipartParser(
    const kx::http::HttpHeaders& answerHeaders, std::vector<char>& workBuffer,
    PsConverterCacheManager::CacheBatch* batch, PsConverterCacheManager::JobResult* stats,
    std::map<std::string, std::string>* fileNameToKey)
    : kx::http::MultiPartSaxParser(answerHeaders, workBuffer),
      mBatch(batch),
      mStats(stats),
      mFileNameToKey(fileNameToKey) {}

// The length header is checked before the part name, so an "error" part must carry it too. For a
// result, the file name leads to the cache key and the key to the job; a miss in either map stops
// the answer.
bool ConvResultHttpMultipartParser::onPartBegin() {
    mReceivedLength = 0;
    const std::vector<std::string>* length = getPartHeader(kDataLength);
    if (length == nullptr || length->size() != 1) {
        KX_LOG_CRITICAL(nullptr) << "Missing part header 'x-perlanth-data-length' " << getPartFileName();
        return false;
    }
    // A negative length passes here and is rejected in onPartEnd.
    if (!parseDataLength(length->front(), mExpectedLength)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to parse header 'x-perlanth-data-length: " << textList(*length)
                                 << "' " << getPartFileName();
        return false;
    }
    if (getPartName() == "error") {
        return true;
    }
    if (getPartName() != "convresult") {
        KX_LOG_CRITICAL(nullptr) << "Unexpected part name " << getPartName();
        return false;
    }
    const auto name = mFileNameToKey->find(getPartFileName());
    if (name == mFileNameToKey->end()) {
        KX_LOG_CRITICAL(nullptr) << "Unexpected part file name " << getPartFileName();
        return false;
    }
    const auto entry = mBatch->jobs.find(name->second);
    if (entry == mBatch->jobs.end()) {
        KX_LOG_CRITICAL(nullptr) << "Unexpected convresult descriptor " << name->second;
        return false;
    }
    // An existing result file stays until the complete new one is renamed over it.
    mPath = entry->second->convResult;
    // The result of creating the folder is not tested here; a folder that is still absent shows up
    // as a failed open on the next step.
    kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::ExtractFolder(mPath));
    if (!mOutput.open(mPath + ".tmp", kx::kxIoDevice::Write, true)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open " << mPath << ".tmp " << mOutput.getDeviceErrorMsg();
        return false;
    }
    // Counts the announced length when the part starts, not the bytes that really arrive.
    mStats->convResultDownload.add(mExpectedLength);
    return true;
}

bool ConvResultHttpMultipartParser::onPartData(const char* data, size_t size) {
    if (getPartName() == "error") {
        mErrorText.append(data, size);
        return true;
    }
    mReceivedLength += size;
    // A short write, for example on a full disk, stops the answer at once.
    return mOutput.writeBytes(data, size) == size && mOutput.good();
}

bool ConvResultHttpMultipartParser::onPartEnd() {
    if (getPartName() == "error") {
        KX_LOG_CRITICAL(nullptr) << "Receive an error from backend for " << getPartFileName() << " "
                                 << mErrorText;
        mErrorText.clear();
        return true;
    }
    const auto name = mFileNameToKey->find(getPartFileName());
    if (name == mFileNameToKey->end()) {
        KX_LOG_CRITICAL(nullptr) << "Unexpected part file name " << getPartFileName();
        return false;
    }
    // The key is copied because erasing the map entry destroys the string. With the handle gone, a
    // second part of the same file name is refused as unexpected.
    const std::string key = name->second;
    mFileNameToKey->erase(name);
    const auto entry = mBatch->jobs.find(key);
    if (entry == mBatch->jobs.end()) {
        KX_LOG_CRITICAL(nullptr) << "Unexpected convresult descriptor " << key;
        return false;
    }
    // The position is copied before its map entry is erased, as it is still needed for the log and
    // the served list. The entry goes before the checks below, so it is gone even when they fail.
    const PsConverterCacheManager::JobPosition job = entry->second;
    mBatch->jobs.erase(entry);
    // Closing can flush buffered data and reveal a late write error, so it has to succeed before
    // the length is trusted and the file renamed.
    if (!mOutput.close() || !mOutput.good()) {
        KX_LOG_CRITICAL(nullptr) << "Error while writing to " << mPath << " " << mOutput.getDeviceErrorMsg();
        return false;
    }
    // The sign is tested first because -1 cast to unsigned would be a huge valid-looking length.
    // With 1000 announced and 990 received, the earlier result file stays, the job is not listed
    // as served, and the following parts are still read.
    if (mExpectedLength < 0 || mReceivedLength != static_cast<uint64_t>(mExpectedLength)) {
        KX_LOG_WARNING(nullptr) << "Received byte count is inconsistent " << mReceivedLength
                                << " != " << mExpectedLength << " " << getPartFileName() << " " << mPath;
        return true;
    }
    std::string error;
    if (!kx::kxDirUtils::RenameFileUtf8(mPath + ".tmp", mPath, error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to rename '" << mPath << ".tmp' to '" << mPath
                                 << "', error was : " << error;
        return false;
    }
    KX_LOG_DEBUG("psconverter") << "Skip conversion of '" << job->uniqueId
                                << "' (retrieve result from cache)";
    // Reached after the rename alone, so a job listed here has its complete result at its final
    // path.
    mBatch->jobsServedFromCache.push_back(job);
    return true;
}

}  // namespace server
}  // namespace tq
