#include "kxSystem/kxProcess.h"

#include <unistd.h>

#include "kxSystem/kxMemoryAndCpuWatcher.h"

namespace kx {

bool kxProcess::getMemoryStatistics(int64_t& currentBytes, int64_t& peakBytes) const {
    if (!mSelf) {
        currentBytes = 0;
        peakBytes = 0;
        return mPid > 0 && !mReaped && ReadChildResidentBytes(mPid, currentBytes);
    }
    MemoryAndCpuWatcher::Measure measure;
    if (!MemoryAndCpuWatcher::MeasureProcess(measure)) {
        currentBytes = 0;
        peakBytes = 0;
        return false;
    }
    currentBytes = measure.ramCurrent;
    peakBytes = measure.ramPeak;
    return true;
}

namespace {
// The parent when the library loaded, at the start of the process: a parent that dies while the
// process still initialises is noticed too.
const long gParentAtStart = static_cast<long>(::getppid());
}  // namespace

kxCancelIfParentProcessDied::kxCancelIfParentProcessDied(const kxCancelInterfaceReadOnly* source)
    : mSource(source), mParent(gParentAtStart) {}

bool kxCancelIfParentProcessDied::shouldCancel() const {
    if (mSource != nullptr && mSource->shouldCancel()) return true;
    return static_cast<long>(::getppid()) != mParent;
}

}  // namespace kx
