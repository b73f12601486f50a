#pragma once
// Whether a cached conversion may serve a job of the current run: the cached conversion summary
// (the "infos" of a conversion information document) is compared, member by member in a fixed order,
// with the job's options and geometry settings and, when the cached conversion had errors, with the
// run's worker limits and the converter version. The first difference decides "reprocess".

#include "generator/psconverter/records/ConversionJob.h"
#include "kxSystem/kxVariant.h"

namespace tq {
namespace server {

// True when the cached conversion may be reused. False after one log line "Need to reprocess
// '<uniqueid>' (...)": WARNING for a key the cached side lacks, INFO for a difference. Reals compare
// exactly (a NaN is a difference); absent values of the job's geometry settings read the job schema's
// defaults, as do cached values that are present but not numbers.
bool isConvInfoValidForJob(const structure::ipc::Job& job, const kx::kxVariant::kxVariantMapImpl& convInfo,
                           unsigned long workerThreadLimit, unsigned long workerRamLimit,
                           unsigned long workerTimeLimit);

}  // namespace server
}  // namespace tq
