#pragma once
// The geometry pool's source-model request and its streamed multipart answer:
//
//     POST {directory}/api/backend/geometrypool/{pool}/sourcemodel?sourcemodeldata=..&generationdata=..
//     body: a JSON array of source-model id texts
//
// Modes: 1 blobs ("none", "data": parts "generationdata"), 2 information ("none", "info": parts
// "info"), 16 source-model data ("data", "none": parts "sourcemodeldata"); "error" parts may come
// with each. Any other mode sends nothing and fails.
//
// Generator cache (the job file's "generatorcachefolder", empty: none): each "generationdata" and
// "sourcemodeldata" part is also stored as received, at
//     <cache>/<zqGeometryPoolManager subfolder>/<hex of the decoded id>.zorvoblob | .brreb
// through "<final path>.<v7 uuid>.tmp", renamed onto the final path when the part is complete. A
// blob is published only when it reads and carries the part's own id; a part that does not end
// (truncated answer) leaves no temporary file.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "base/kxIoDeviceByteContainer.h"
#include "generator/context/GenerationUtils.h"
#include "generator/gendata/DownloadStatistics.h"
#include "kxSystem/kxVariant.h"
#include "skimwaveCore/zqPsConverterBlob.h"

namespace tq::server {

enum GenerationDataRequestMode : unsigned char {
    RequestGenerationData = 1,
    RequestGenerationInfo = 2,
    RequestSourceModelData = 16,
};

// Receives the "sourcemodeldata" parts of a mode-16 request, appended in arrival order.
struct SourceModelDataTarget {
    std::unique_ptr<kx::kxIoDeviceByteContainer<std::vector<char>>> device;  // over buffer, made on first use
    bool deviceConstructed = false;
    std::vector<char> buffer;          // every part's bytes
    std::vector<std::string> ids;      // file name (source-model id) of each completed part
    std::vector<uint64_t> endOffsets;  // end of each completed part in buffer
};

// Blob of one "generationdata" part, its statistics map and its load time in ms. Answers 0
// (registered), 1 (unusable: logged, the answer goes on), 3 (rejected: the answer goes on) or
// anything else (error: the answer stops).
using GenerationBlobCallback = std::function<int32_t(
    zq::PsConverterBlob& blob, const kx::kxVariant::kxVariantMapImpl& statistics, int64_t loadMs)>;
// File name and parsed body of one "info" part; false stops the answer.
using GenerationInfoCallback =
    std::function<bool(const std::string& fileName, kx::kxVariant::kxVariantMapImpl& info)>;

// Sends the request of mode for body and parses the answer. True when the answer had status 200
// and was consumed whole with no callback stopping it; refused or failed parts alone do not make
// it false. onBlob, onInfo, target serve modes 1, 2, 16 (a part of a kind without its receiver is
// refused). statistics and cancel may be null. Runs on the calling thread.
bool downloadGenerationData(GenerationUtils& context, unsigned char mode, const std::string& body,
                            GenerationBlobCallback onBlob, GenerationInfoCallback onInfo,
                            SourceModelDataTarget* target, DownloadStatistics* statistics,
                            const kx::kxCancelInterfaceReadOnly* cancel);

// Lower-case hexadecimal of the bytes of a base64 (character set 3) source-model id; "" when the
// text does not decode.
std::string sourceModelIdToHex(const std::string& sourceModelId);
// Path of a source model's file in the generator cache folder: extension ".zorvoblob" or ".brreb".
std::string generatorCachePath(const std::string& cacheFolder, const std::string& sourceModelId,
                               const char* extension);

}  // namespace tq::server
