/*
 * Reports the process's memory figures, zeroed when measuring fails, and turns the end of the
 * parent process into a cancel request.
 */
#include "kxSystem/kxProcess.h"

#include <unistd.h>

#include "kxSystem/kxMemoryAndCpuWatcher.h"

namespace kx {

bool kxProcess::getMemoryStatistics(int64_t& currentBytes, int64_t& peakBytes) const {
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

kxCancelIfParentProcessDied::kxCancelIfParentProcessDied(const kxCancelInterfaceReadOnly* source)
    : mSource(source), mParent(static_cast<long>(::getppid())) {}

bool kxCancelIfParentProcessDied::shouldCancel() const {
    if (mSource != nullptr && mSource->shouldCancel()) return true;
    // When the parent ends, the kernel assigns this process a new one, so getppid() no longer
    // returns the saved id.
    return static_cast<long>(::getppid()) != mParent;
}

}  // namespace kx
