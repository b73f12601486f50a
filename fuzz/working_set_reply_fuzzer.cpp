// Drives tq::solvers::WorkingSetSolver::DecodeWorkingSetContent (the binary working-set reply of the
// proxy) and, on success, WorkingSetSolver::ExpandPartInstanceIds on the decoded range array.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "jobs/solvers/WorkingSetSolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(data), size);
    uint32_t kind = 0;
    std::vector<int32_t> array;
    std::string error;
    if (!tq::solvers::WorkingSetSolver::DecodeWorkingSetContent(device, kind, array, error)) return 0;
    if (array.size() > size / 4) __builtin_trap();                          // never sized beyond the reply
    if (!array.empty() && array[0] >= 0 && array[0] > (1 << 20)) return 0;  // keep the expansion small
    std::vector<uint32_t> ids;
    tq::solvers::WorkingSetSolver::ExpandPartInstanceIds(array, ids, error);
    return 0;
}
