#pragma once
// Parser of the geometry pool's multipart answer (GenerationDataDownload.h): receives the answer's
// body as it streams in and handles each part at once: "generationdata" parts are decompressed on
// the fly, copied verbatim into the generator cache, read as blobs and handed to the blob callback;
// "sourcemodeldata" parts go to the caller's target (and the cache); "info" and "error" parts are
// parsed as JSON.
//
// A part is refused (CRITICAL line, its bytes ignored, one failure counted, parsing goes on) for a
// missing or wrong content type, a bad length header, an unknown name, a kind without its receiver
// or a cache file that cannot be opened. Fatal (the parser stops, the request reports a partial
// answer): the decompressor cannot start or finish (a "generationdata" part inflating past its
// x-perlanth-uncompressed-data-length fails there, holding no more than that), an "info" part is not JSON or
// its callback answers false, the blob callback answers other than 0, 1, 3.
//
// One request, one thread. The callbacks, target and statistics belong to the caller.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/gendata/DownloadStatistics.h"
#include "generator/gendata/GenerationDataDownload.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxSystem/kxIoDeviceByteSniffer.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "wendrel/MultiPartSaxParser.h"

namespace tq {

class GenerationDataMultipartParser : public kx::http::MultiPartSaxParser {
public:
    // Decompressor buffer, and the longest "error" text logged as received.
    static constexpr size_t kDecompressorBufferSize = 3145728;
    // Cap on a blob's decompressed bytes where no length is declared (a blob counts in 32 bits); a
    // declared length bounds it further.
    static constexpr uint64_t kMaxBlobBytes = UINT32_MAX;
    static constexpr size_t kMaxLoggedErrorText = 512;

    // answerHeaders, workBuffer: as the base parser. cacheFolder: the generator cache ("" for none).
    // target and statistics may be null.
    GenerationDataMultipartParser(const kx::http::HttpHeaders& answerHeaders, std::vector<char>& workBuffer,
                                  const std::string& cacheFolder, server::GenerationBlobCallback onBlob,
                                  server::GenerationInfoCallback onInfo,
                                  server::SourceModelDataTarget* target,
                                  server::DownloadStatistics* statistics);
    // A part left open (a truncated answer) has its temporary cache file removed.
    ~GenerationDataMultipartParser() override;

protected:
    bool onPartBegin() override;
    bool onPartData(const char* data, size_t size) override;
    bool onPartEnd() override;

private:
    enum PartKind { Unknown, Error, Info, GenerationData, SourceModelData };

    bool startPart();  // false: refused (mPartFailed) or fatal (mFatal)
    void refuse();
    bool openCacheFile(const char* extension);
    void closeCacheFile(bool publish);
    bool finishPart();  // false: fatal
    bool finishGenerationData();
    void finishError();

    std::string mCacheFolder;                    // generator cache, "" for none
    server::GenerationBlobCallback mOnBlob;      // "generationdata" receiver, may be empty
    server::GenerationInfoCallback mOnInfo;      // "info" receiver, may be empty
    server::SourceModelDataTarget* mTarget;      // "sourcemodeldata" receiver, may be null
    server::DownloadStatistics* mStatistics;     // the caller's, may be null
    server::DownloadStatistics mPartStatistics;  // of the current part, merged at its end
    kx::kxIoDevice* mCurrentDevice = nullptr;    // where the part's bytes go; null between parts
    std::vector<char> mPartBuffer;               // body of an "error", "info" or "generationdata" part
    std::unique_ptr<kx::kxIoDeviceByteContainer<std::vector<char>>> mPartDevice;  // over mPartBuffer
    std::unique_ptr<kx::kxIoDeviceDelegable> mDecompressor;  // made by the first "generationdata" part
    std::unique_ptr<kx::kxIoDeviceByteSniffer> mSniffer;     // copies the part's bytes to mCacheFile
    std::unique_ptr<kx::kxIoDeviceFileStream> mCacheFile;    // temporary cache file of the part
    std::string mFinalPath;                                  // cache path of the part
    std::string mTempPath;                                   // its temporary name
    PartKind mKind = Unknown;                                // of the current part
    bool mPartFailed = false;                                // the current part is refused
    bool mFatal = false;                                     // starting the part failed fatally
    int64_t mPartStartMs = 0;                                // time base at the part's start
};

}  // namespace tq
