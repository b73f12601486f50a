#pragma once
// The byte payloads between the conversion driver and its worker processes: a job payload (one
// ipc::Job, driver to worker, handed back unchanged when the job fails) and a result payload (one
// ConversionJobResult, worker to driver). Both go through a kx::kxDataStream in little-endian order.
//
// Job payload: the job's fields in this order (string: u32 length + bytes; bool: 1 byte):
//   string uniqueid, string cache key (convResultDescriptor), string file, string temporary folder,
//   string cache folder, bool copy before load, u64 copy start index, u64 copy byte count,
//   string log file, string convresult, u32 geometry level, u64 worker memory limit,
//   u64 worker time limit, u64 worker thread limit, bool computeaabb, bool extractfeatures,
//   bool extractannot, bool experimentalextractannotcapture, bool extractmetadata,
//   u32 fix invalid transforms, u32 input unit, u32 output unit, bool extractlinkmetadata,
//   bool extracthiddenobjects, u64 job result buffer size, bool forceconversion,
//   string override colour, string geometry settings (compact JSON object, never empty).
//
// Result payload:
//   string id, bool success, string convinfo, string convresult path, i64 convresult size,
//   string MD5, string SHA-256, u64 source-model count, string timings (compact JSON),
//   bool has convresult bytes, [convresult size raw bytes], then count times a source model:
//     string error, string blob id, string hd path, string hd MD5, string hd SHA-256,
//     u64 hd written bytes, u64 hd raw bytes, string blob path, string blob MD5,
//     string blob SHA-256, u64 blob written bytes, u64 blob raw bytes, string statistics (JSON),
//     bool has hd data, bool has blob data, [hd written bytes raw], [blob written bytes raw]
//   The message text and the empty flag of a source model are not carried.
//
// The readers take outside bytes: every length and count is checked against the bytes left before
// anything is sized, and a payload with bytes after its last field is refused.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "generator/psconverter/records/ConversionJob.h"
#include "generator/psconverter/records/SourceModelResult.h"
#include "kxSystem/kxVariant.h"

// The outcome of one conversion job, carried from a worker to the driver and uploaded from there.
struct ConversionJobResult {
    std::string id;                             // the job's uniqueid; empty: the payload did not decode
    std::string convinfo;                       // compact conversion-information text
    std::string convresultPath;                 // the conversion-result file when not in memory
    std::vector<char> convresultBytes;          // the conversion-result document when in memory
    int64_t convresultSize = 0;                 // length of the conversion-result document
    std::string md5;                            // Base64 MD5 of the conversion-result document
    std::string sha256;                         // Base64 SHA-256 of it
    std::list<SourceModelResult> sourceModels;  // per source model; failed job: its failed ones
    kx::kxVariant::kxVariantMapImpl timings;    // step name -> ms, "total" for the whole job
    bool success = false;                       // the job ended without error

    // Memory estimate of the record for the uploader's back-pressure (maps and messages not counted).
    uint64_t byteSize() const;
};

namespace tq {
namespace server {
namespace structure {
namespace ipc {

// Replaces payload with the job's payload; false when the settings map cannot be written as JSON.
bool encodeJob(const Job& job, std::vector<char>& payload);
// Reads a job payload into job. On any failure (short or trailing bytes, empty or invalid settings
// text) job is reset to a default Job (empty uniqueid) and false is returned.
bool decodeJob(const std::vector<char>& payload, Job& job);

// Replaces payload with the result's payload; false when a map cannot be written as JSON or a
// carried byte vector disagrees with its size field.
bool encodeResult(const ConversionJobResult& result, std::vector<char>& payload);
// Reads a result payload into a default-constructed record. On failure the record's id is emptied
// (fields read before the failure keep their values) and false is returned; such a record must not
// be uploaded.
bool decodeResult(const std::vector<char>& payload, ConversionJobResult& result);

}  // namespace ipc
}  // namespace structure
}  // namespace server
}  // namespace tq
