#pragma once
// Upload of a range of a geometry-pool dump's source models into a geometry pool: one multipart PUT
// to the pool's "convresult" path that presents the range as one made-up conversion result.
//
// Parts, in order: "convinfo" (the made-up conversion information), "convresult" ({"docs": [],
// "infos": <convinfo>}, with its digests), "sourcemodellist" (zlib stream of: u32 record version,
// u32 n, n blob records; see zqSourceModelBlobInfo.h), then per source model "sourcemodeldata" and
// "generationdata" (file name = the id, body read from the dump file when the request sends it).
// The answer is NDJSON; a row holding "error" fails the range.
//
// A copyable value: each pool thread works on its own copy (own dump file handle per call). Shared
// and borrowed: the entries (read only), the connection pool and the error flag, which any call may
// set to true and none clears.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/geometrypool/GeometryPoolDumpFile.h"
#include "kxSystem/kxProgressNotifier.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace tq {

class SourceModelUploadFunctor {
public:
    // Index of the first entry and number of entries.
    using Range = std::pair<uint64_t, uint64_t>;
    static constexpr uint64_t kRangeSize = 1000;

    // entries, connectionPool and errorFlag are borrowed for the functor's life and its copies'.
    SourceModelUploadFunctor(const std::string& dumpPath, const std::vector<SourceModelDumpEntry>* entries,
                             const kx::http::HttpUrl& directoryUrl, const std::string& geometryPoolId,
                             kx::http::HttpConnectionPool* connectionPool, bool* errorFlag);

    // Uploads the entries of range; a failure is logged and sets the error flag. A range holding an id
    // that is not a source-model id fails before any request. A request stopped by notifier's
    // cancellation ends silently.
    void operator()(const Range& range, kx::kxProgressNotifierInterface& notifier);

    // Consecutive ranges of kRangeSize entries over count entries, the last holding the rest.
    static std::vector<Range> MakeRanges(uint64_t count);
    // The made-up conversion information, as compact JSON (keys in byte order).
    static std::string MakeConversionInfoJson();
    // The zlib-compressed "sourcemodellist" block of a range; false with error set.
    static bool MakeSourceModelList(const std::vector<SourceModelDumpEntry>& entries, const Range& range,
                                    std::vector<char>& block, std::string& error);

private:
    void fail();

    std::string dumpPath;
    const std::vector<SourceModelDumpEntry>* entries;  // sorted by id; shared, read only
    kx::http::HttpUrl directoryUrl;                    // with its credentials
    std::string geometryPoolId;
    kx::http::HttpConnectionPool* connectionPool;  // shared
    bool* errorFlag;                               // shared; only true is ever stored
};

}  // namespace tq
