/*
 * Asks the proxy for the content of a working set and turns the binary reply into geometry ids
 * and, if wanted, part instance ids. solveWorkingSet builds a request with one entry,
 * callWorkingSetApi posts it as JSON and collects the reply, and DecodeWorkingSetContent reads the
 * tagged records and undoes the delta coding. The resulting array, a count followed by single ids
 * and ranges, is expanded into part instance ids and also goes to the converter for the geometry
 * ids.
 */
#include "jobs/solvers/WorkingSetSolver.h"

#include <limits>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "wendrel/HttpHelpers.h"

namespace tq {
namespace solvers {

namespace {

// Bytes between the device's position and its end.
uint64_t bytesLeft(kx::kxIoDeviceRandomAccess& device) {
    // Measured by seeking to the end and back, so the caller's read position is kept. A negative
    // position or a failed seek to the end gives 0.
    const int64_t position = device.getCurrentPos();
    if (position < 0 || !device.seek(0, kx::kxIoDeviceRandomAccess::FromEnd)) return 0;
    const int64_t end = device.getCurrentPos();
    device.seek(position, kx::kxIoDeviceRandomAccess::FromBegin);
    return end > position ? static_cast<uint64_t>(end - position) : 0;
}

// Element 0 is the count and element 1 the first entry, both stored plain, so decoding starts at
// 2. Each later value holds twice the step from the previous id, and its low bit, which marks the
// start of a range, moves to bit 31. For example 4, 10, 5, 4 becomes 4, 10, 12 with bit 31 set,
// 14, which ExpandPartInstanceIds reads as the four ids 10, 12, 13, 14.
void deltaDecode(std::vector<int32_t>& array) {
    for (size_t i = 2; i < array.size(); ++i) {
        // The previous element may carry a range mark in bit 31; it must be masked off before the
        // step is added.
        const uint32_t previous = static_cast<uint32_t>(array[i - 1]) & 0x7FFFFFFFu;
        const int32_t stored = array[i];
        const uint32_t step = static_cast<uint32_t>(stored >> 1);
        const uint32_t flag = (static_cast<uint32_t>(stored) & 1u) << 31;
        array[i] = static_cast<int32_t>((previous + step) | flag);
    }
}

}  // namespace

WorkingSetSolver::WorkingSetSolver(kx::http::HttpConnectionPool& pool, const kx::http::HttpUrl& url,
                                   std::string sessionId, const InstanceIdToGeomIdCache& cache)
    : connectionPool(pool), proxyUrl(url), dataSessionId(std::move(sessionId)), converter(&cache) {}

// Reads a version byte, then tagged records. Only tag 0x00 ends with success, so a reply that
// stops without it is an error even if its records were whole. kind and array keep the values of
// the last 0x4E record that set them.
bool WorkingSetSolver::DecodeWorkingSetContent(kx::kxIoDeviceRandomAccess& reply, uint32_t& kind,
                                               std::vector<int32_t>& array, std::string& error) {
    kx::kxDataStream stream(reply, kx::kxDataStream::LittleEndian);
    uint8_t version = 0;
    stream >> version;
    if (!stream.good() || version != 2) {
        error = "Invalid binary protocol version";
        return false;
    }
    for (;;) {
        uint8_t tag = 0;
        if (stream.good()) stream >> tag;
        if (!stream.good()) {
            error = "Unexpected end of stream in binary protocol";
            return false;
        }
        switch (tag) {
            case 0x41:
                break;
            case 0x4E: {
                int64_t unused = 0;
                uint8_t flag = 0;
                stream >> unused >> kind >> flag;
                if (!stream.good()) break;  // reported at the next turn
                if (flag == 1) {
                    uint32_t count = 0;
                    stream >> unused >> count;
                    if (!stream.good()) break;
                    // The count comes from the reply, so it is compared with the bytes that are
                    // left before the array is sized by it. The product needs 64 bits: 0x40000000
                    // times 4 would wrap to 0 in 32 bits and pass the test.
                    if (uint64_t(count) * 4 > bytesLeft(reply)) {
                        error = "Unexpected end of stream in binary protocol";
                        return false;
                    }
                    array.resize(count);
                    for (uint32_t i = 0; i < count && stream.good(); ++i) stream >> array[i];
                    if (stream.good()) deltaDecode(array);
                } else if (flag != 0) {
                    error = "Unexpected mix array count in QVR_WorkingSetContent";
                    return false;
                }
                break;
            }
            case 0x00:
                if (bytesLeft(reply) != 0) {
                    error = "Unexpected remaining data in binary protocol";
                    return false;
                }
                return true;
            case 0x40: {
                std::string text;
                stream >> text;
                if (!stream.good()) break;
                error = "Workingset update error " + text;
                return false;
            }
            default:
                error = "Unexpected enum in binary protocol";
                return false;
        }
    }
}

bool WorkingSetSolver::callWorkingSetApi(const kx::kxVariant::kxVariantListImpl& request, uint32_t& kind,
                                         std::vector<int32_t>& array, std::string& error,
                                         const kx::kxCancelInterfaceReadOnly& cancel) const {
    // Reset first, so that a failed call does not leave the values of an earlier one.
    kind = 0;
    array.clear();
    // The whole reply stays in memory (no swap folder is needed).
    kx::kxIoDeviceMemoryChunkAndSwapBuffer sink(std::string(), 131072, 1048576,
                                                std::numeric_limits<uint64_t>::max());
    kx::http::HttpUrl url = proxyUrl;
    url.pushEncodedPath("api");
    url.pushEncodedPath("datasession");
    url.pushNonEncodedPath(dataSessionId);
    url.pushEncodedPath("workingsets");
    url.pushEncodedPath("frozen");
    {
        // The inner block ends the life of the connection locker before the reply is decoded.
        kx::http::HttpConnectionLocker connection(connectionPool, url);
        kx::http::HttpResult result(&sink);
        kx::http::HttpConnectionParameters parameters;
        parameters.requestTimeoutSec = 60;
        std::string json;
        if (!kx::json::Json2Variant::Convert(kx::kxVariant(request), json, false) ||
            !kx::http::HttpHelpers::HttpPostJson(json, connection, url, 200, &result, &parameters, nullptr,
                                                 &cancel)) {
            error = "Fail to update workingset " + connection->getLastErrorMsg();
            return false;
        }
    }
    // Receiving the reply left the position at its end, and decoding must start at the first byte.
    sink.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
    return DecodeWorkingSetContent(sink, kind, array, error);
}

bool WorkingSetSolver::ExpandPartInstanceIds(const std::vector<int32_t>& array,
                                             std::vector<tPartInstanceId>& ids, std::string& error) {
    ids.clear();
    if (array.empty()) return true;
    // An empty array means no ids and is no error, but a negative count is refused, since the cast
    // to size_t would make it huge.
    if (array[0] < 0) {
        error = "Invalid instance count";
        return false;
    }
    const size_t count = static_cast<size_t>(array[0]);
    size_t written = 0;
    // Sized as the ids arrive: element 0 is the peer's word, the array holds the real ids.
    auto put = [&](uint32_t id) {
        if (written >= count) return false;
        if (ids.size() <= written)
            ids.push_back(id);
        else
            ids[written] = id;
        ++written;
        return true;
    };
    for (size_t i = 1; i < array.size(); ++i) {
        const int32_t value = array[i];
        if (value >= 0) {
            if (!put(static_cast<uint32_t>(value))) {
                error = "Output array is too small";
                return false;
            }
            continue;
        }
        // A negative entry opens a range: its low 31 bits are the first id, and the next entry,
        // which may be neither negative nor lower, is the last one. 12 with bit 31 set, followed
        // by 14, stands for 12, 13 and 14.
        const int32_t start = static_cast<int32_t>(static_cast<uint32_t>(value) & 0x7FFFFFFFu);
        if (i + 1 >= array.size() || array[i + 1] < 0 || array[i + 1] < start) {
            error = "Invalid range definition";
            return false;
        }
        const int32_t end = array[++i];
        // put() does not let written pass count, so the subtraction cannot wrap. With a count of 4
        // and one id written, a range of 3 ids still fits and one of 4 is refused before the loop
        // starts.
        if (static_cast<uint64_t>(end - start) + 1 > count - written) {
            error = "Output array is too small";
            return false;
        }
        // The 64-bit counter lets the loop end when the last id is 2147483647, where a 32-bit one
        // would overflow.
        for (int64_t id = start; id <= end; ++id) put(static_cast<uint32_t>(id));
    }
    // Fewer ids than announced is an error too, so on success ids holds exactly count entries.
    if (written < count) {
        ids.clear();
        error = "Conversion error";
        return false;
    }
    return true;
}

bool WorkingSetSolver::solveWorkingSet(int64_t workingSetId, std::vector<int32_t>& geometryIds,
                                       std::vector<tPartInstanceId>* partInstanceIds, std::string& error,
                                       const kx::kxCancelInterfaceReadOnly& cancel) {
    geometryIds.clear();
    if (partInstanceIds != nullptr) partInstanceIds->clear();
    kx::kxVariant::kxVariantMapImpl entry;
    entry["workingsetid"] = kx::kxVariant(workingSetId);
    entry["returnpiid"] = kx::kxVariant(true);
    kx::kxVariant::kxVariantListImpl request;
    request.push_back(kx::kxVariant(entry));
    uint32_t kind = 0;
    std::vector<int32_t> array;
    if (!callWorkingSetApi(request, kind, array, error, cancel)) return false;
    // Expansion only reads the array, so the converter below still gets it packed, with its count
    // and range marks.
    if (partInstanceIds != nullptr && !array.empty() &&
        !ExpandPartInstanceIds(array, *partInstanceIds, error)) {
        return false;
    }
    return converter.convert(array, geometryIds);
}

}  // namespace solvers
}  // namespace tq
