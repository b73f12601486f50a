#pragma once
// The two multipart answers of the conversion-result cache (PsConverterCacheManager.h), parsed while
// they stream in.
//
// ConvInfoHttpMultipartParser ("data" = "convinfo"): parts "convinfo" (file name: the entry's handle;
// body: a cached conversion summary, a JSON object with "convresultdescriptor"; header
// "x-perlanth-convresult-digest: md5=..,sha256=.." of the cached result file) and "error" (a server
// error: stops the answer). For each summary that fits its job: the job is served when its local
// result file has the cached SHA-256, else its key is queued for download; the first error of a
// summary with "errors" goes to the batch's failedInCache.
//
// ConvResultHttpMultipartParser ("data" = "convresult"): parts "convresult" (file name: a handle of
// the convinfo answer; "x-perlanth-data-length" exactly once; body: the result file) and "error"
// (skips that entry only). A result file is written to "<path>.tmp" and renamed over the job's
// result path only when complete with its announced length: an earlier file stays until then.
//
// A handler that refuses stops the parse: the manager then finds the answer not wholly consumed and
// cancels the check. One thread at a time; all pointers are borrowed.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "generator/psconverter/driver/PsConverterCacheManager.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxVariant.h"
#include "wendrel/MultiPartSaxParser.h"

namespace tq {
namespace server {

// Reads "x-perlanth-data-length": a signed 64-bit integer in base 10, 16 (0x) or 8 (leading 0),
// leading blanks and a sign accepted, the whole text consumed; an empty text reads as 0.
bool parseDataLength(const std::string& text, int64_t& value);

class ConvInfoHttpMultipartParser : public kx::http::MultiPartSaxParser {
public:
    ConvInfoHttpMultipartParser(const kx::http::HttpHeaders& answerHeaders, std::vector<char>& workBuffer,
                                PsConverterCacheManager::CacheBatch* batch,
                                PsConverterCacheManager::JobResult* stats,
                                kx::kxVariant::kxVariantListImpl* idsToDownload,
                                std::map<std::string, std::string>* fileNameToKey, uint64_t workerThreadLimit,
                                uint64_t workerRamLimit, uint64_t workerTimeLimit);

protected:
    bool onPartBegin() override;
    bool onPartData(const char* data, size_t size) override;
    bool onPartEnd() override;

private:
    enum LocalCheck { Identical, Different, Unchecked };
    // Compares the job's local result file with the part's cached SHA-256; Unchecked (logged as a
    // WARNING) when the header or the file cannot be read.
    LocalCheck checkLocalFile(const structure::ipc::Job& job);

    PsConverterCacheManager::CacheBatch* mBatch;
    PsConverterCacheManager::JobResult* mStats;
    std::vector<char> mPartData;                         // body of the current part; the hash read buffer
    kx::kxVariant::kxVariantListImpl* mIdsToDownload;    // keys whose result file must be fetched
    std::map<std::string, std::string>* mFileNameToKey;  // part file name -> cache key
    uint64_t mWorkerThreadLimit;
    uint64_t mWorkerRamLimit;
    uint64_t mWorkerTimeLimit;
};

class ConvResultHttpMultipartParser : public kx::http::MultiPartSaxParser {
public:
    ConvResultHttpMultipartParser(const kx::http::HttpHeaders& answerHeaders, std::vector<char>& workBuffer,
                                  PsConverterCacheManager::CacheBatch* batch,
                                  PsConverterCacheManager::JobResult* stats,
                                  std::map<std::string, std::string>* fileNameToKey);

protected:
    bool onPartBegin() override;
    bool onPartData(const char* data, size_t size) override;
    bool onPartEnd() override;

private:
    PsConverterCacheManager::CacheBatch* mBatch;
    PsConverterCacheManager::JobResult* mStats;
    std::map<std::string, std::string>* mFileNameToKey;
    int64_t mExpectedLength = 0;       // "x-perlanth-data-length" of the current part
    uint64_t mReceivedLength = 0;      // bytes of the current part so far
    std::string mPath;                 // result path of the current part's job
    kx::kxIoDeviceFileStream mOutput;  // "<path>.tmp" being written
    std::string mErrorText;            // body of the current "error" part
};

}  // namespace server
}  // namespace tq
