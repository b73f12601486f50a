#pragma once
// The running process as the job service sees it: its memory figures, and a cancel source that also
// fires once the parent process is gone.

#include <cstdint>

#include "base/kxCancelInterface.h"

namespace kx {

class kxProcess {
public:
    static kxProcess GetCurrentProcess() { return kxProcess(); }
    // Current and peak resident memory of the process in bytes; false when /proc cannot be read.
    bool getMemoryStatistics(int64_t& currentBytes, int64_t& peakBytes) const;
};

// Cancels when the wrapped interface (may be null, not owned) says so, or when the process's parent
// is no longer the one it had at construction. Any thread may ask.
class kxCancelIfParentProcessDied : public kxCancelInterfaceReadOnly {
public:
    explicit kxCancelIfParentProcessDied(const kxCancelInterfaceReadOnly* source);
    bool shouldCancel() const override;

private:
    const kxCancelInterfaceReadOnly* mSource;  // asked first, may be null
    long mParent;                              // parent process id at construction
};

}  // namespace kx
