// The per-worker limits of a conversion pass.
#include <algorithm>

#include "generator/psconverter/driver/ConversionLoop.h"
#include "kxSchedulerAPI/kxScheduler.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq {
namespace psconverter {

namespace {
constexpr uint64_t kMiB = 1048576;
}  // namespace

void configureSchedulerLimits(kx::kxScheduler& scheduler, uint64_t maxMemoryBytes, uint64_t jobTimeout,
                              uint64_t workerCount) {
    // Supplies the memory and thread count of this machine; the overload below does the work and
    // takes both as arguments, so it can be called with chosen values.
    configureSchedulerLimits(scheduler, maxMemoryBytes, jobTimeout, workerCount,
                             kx::kxSystemUtils::GetRamQuantityInBytes(),
                             kx::kxSystemUtils::GetIdealThreadCount());
}

void configureSchedulerLimits(kx::kxScheduler& scheduler, uint64_t maxMemoryBytes, uint64_t jobTimeout,
                              uint64_t workerCount, uint64_t physicalMemoryBytes, int idealThreadCount) {
    // Zero workers count as one, which keeps the division below valid.
    const uint64_t workers = std::max<uint64_t>(workerCount, 1);
    if (idealThreadCount >= 0 && static_cast<uint64_t>(idealThreadCount) < workers) {
        KX_LOG_WARNING(nullptr) << "Worker count (" << workers << ") is bigger than available CPU count ("
                                << idealThreadCount << ")";
    }
    const uint64_t available = physicalMemoryBytes > 2097152 ? physicalMemoryBytes - 2097152 : 0;
    // The share per worker never drops below 2 GiB: 8 workers on 8 GiB would get about 1 GiB each,
    // so 2147483648 is used.
    const uint64_t recommended = std::max<uint64_t>(available / workers, uint64_t(2147483648));
    scheduler.setMaxCapMemory(maxMemoryBytes);
    uint64_t physical = maxMemoryBytes;
    // Only the physical limit is lowered to the recommended share; the cap set above keeps the
    // requested value. A request at or below the share is used for both, without a warning.
    if (recommended < maxMemoryBytes) {
        KX_LOG_WARNING(nullptr) << "Worker ram limit seems too big " << maxMemoryBytes / kMiB << "MB, "
                                << recommended / kMiB
                                << "MB is recommanded, you may encounter server slow down";
        physical = recommended;
    }
    scheduler.setMaxPhysicalMemory(physical);
    scheduler.setMaxCapMemoryAfterProcessingAJob(805306368);
    // A timeout of 0 leaves the scheduler's own setting as it is.
    if (jobTimeout != 0) scheduler.setJobProcessTimeout(jobTimeout);
}

}  // namespace psconverter
}  // namespace tq
