#pragma once
// tq::solvers::WorkingSetSolver: resolves working sets of a job's data session into geometry ids.
//
// Request: POST <proxy URL>/api/datasession/<data-session id>/workingsets/frozen with the compact JSON
// [{"workingsetid": <id>, "returnpiid": true}], 200 expected. Reply (QVR_WorkingSetContent,
// little-endian, strings as u32 length + UTF-8):
//
//   u8 version, 2
//   records, each a one-byte tag:
//     'A' (0x41)  nothing
//     'N' (0x4E)  i64 (unused), u32 kind, u8 flag: 0 nothing more; 1: i64 (unused), u32 count and count
//                 i32 elements, delta-coded from element 2 on: decoded = ((previous & 0x7FFFFFFF) +
//                 (stored >> 1, arithmetic)) | ((stored & 1) << 31); replaces an earlier array
//     0x40        a string: the server's error text
//     0x00        end; no byte may follow
//
// The decoded array is a range array (InstanceIdToGeomIdCache.h). Outside bytes: an element count is
// checked against the bytes left before the array is sized; a reply without its end tag fails.
//
// One thread at a time; every call runs on the caller's thread.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "jobs/solvers/InstanceIdToGeomIdCache.h"
#include "kxSystem/kxVariant.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace kx {
class kxIoDeviceRandomAccess;
}

namespace tq {
namespace solvers {

using tPartInstanceId = uint32_t;

class WorkingSetSolver {
public:
    // pool and cache outlive the solver.
    WorkingSetSolver(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& proxyUrl,
                     std::string dataSessionId, const InstanceIdToGeomIdCache& cache);

    // One request and the decoding of its reply into kind and the decoded range array.
    bool callWorkingSetApi(const kx::kxVariant::kxVariantListImpl& request, uint32_t& kind,
                           std::vector<int32_t>& array, std::string& error,
                           const kx::kxCancelInterfaceReadOnly& cancel) const;
    // The geometry ids of one working set and, when partInstanceIds is given, its part-instance ids.
    bool solveWorkingSet(int64_t workingSetId, std::vector<int32_t>& geometryIds,
                         std::vector<tPartInstanceId>* partInstanceIds, std::string& error,
                         const kx::kxCancelInterfaceReadOnly& cancel);
    uint64_t computeMemoryUsed() const { return converter.computeMemoryUsed(); }

    // Decodes a reply from the device's current position (the messages of callWorkingSetApi).
    static bool DecodeWorkingSetContent(kx::kxIoDeviceRandomAccess& reply, uint32_t& kind,
                                        std::vector<int32_t>& array, std::string& error);
    // Expands a decoded range array into its part-instance ids ("Invalid instance count", "Invalid
    // range definition", "Output array is too small", "Conversion error").
    static bool ExpandPartInstanceIds(const std::vector<int32_t>& array, std::vector<tPartInstanceId>& ids,
                                      std::string& error);

private:
    kx::http::HttpConnectionPool& connectionPool;
    kx::http::HttpUrl proxyUrl;  // the job's proxyBackendUrl
    std::string dataSessionId;
    InstanceIdToGeomIdConverter converter;
};

}  // namespace solvers
}  // namespace tq
