#pragma once
// The conversion information document of a job: {"docs": [...], "infos": {...}, "errors"?: [...]},
// written as compact JSON to the job's "convresult" path. "infos" describes the conversion (the
// job's options, geometry settings, units, version, dates, durations, statistics, errors, warnings
// and the model box, "aabb", in the unit of "inputunit"); its compact JSON is the job's summary text,
// the "convinfo" that is uploaded and that later runs' result cache compares with their jobs.

#include <cstdint>
#include <list>
#include <string>

#include "generator/psconverter/records/ConversionJob.h"
#include "kxSystem/kxVariant.h"
#include "wm4/Wm4Box3.h"

namespace kx {
class kxIoDeviceMemoryChunkAndSwapBuffer;
}

namespace tq {
namespace server {
namespace structure {

// The constant "builddataversion" of every conversion information document.
extern const char* const kBuildDataVersion;

// Builds the document of job and writes it to job.convResult in one pass that also counts the bytes,
// digests them (MD5 and SHA-256, Base64) and, when copyBuffer is given, copies them into it (the
// buffer is emptied first, even when the file cannot be opened).
//
// docs (may be null) are copied into "docs"; an entry that is not an object is skipped (CRITICAL
// "Unexpected entry in docs"); one that fails the document schema appends "Generated document is not
// complient with schema <reason>" to errors. statistics is moved into the document (left empty). An
// all-zero first axis of modelBox, or a box whose minimum passes its maximum, writes no "aabb". A
// document that fails the output schema is written with a root "errors" entry.
//
// Returns false when the file cannot be opened or the written stream is in error; byteCount is then
// 0 and the text outputs are untouched. On success the outputs are set in the order sha256Base64,
// md5Base64, summary (they may be one string: it ends up holding the summary). A summary that cannot
// be produced is logged (CRITICAL) and leaves summary as it was; the result stays true.
bool writeConversionInfo(const ipc::Job& job, const kx::kxVariant::kxVariantListImpl* docs,
                         uint64_t processingTimeMs, uint64_t startSeconds, std::list<std::string>& errors,
                         const std::list<std::string>& warnings, kx::kxVariant::kxVariantMapImpl& statistics,
                         const Wm4::Box3<float>& modelBox, uint32_t inputUnit, uint64_t& byteCount,
                         std::string& md5Base64, std::string& sha256Base64, std::string& summary,
                         kx::kxIoDeviceMemoryChunkAndSwapBuffer* copyBuffer);

// The text of a transform-repair mode: 1 "never", 2 "auto", 3 "always", any other "invalid".
const char* fixInvalidXFormsModeText(uint32_t mode);

}  // namespace structure
}  // namespace server
}  // namespace tq
