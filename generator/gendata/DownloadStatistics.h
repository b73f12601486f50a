#pragma once
// Measurements of the generation-data download of a build: requests, parts, local cache hits,
// compressed and decompressed sizes and times (DownloadStatistics), and the durations of the steps
// of blob registration (BlobRegistrationDurations). Plain values, filled by one thread at a time
// and merged by their owner. No statistic keeps its samples.

#include <cstdint>
#include <string>

#include "kxSystem/kxNumericStatistics.h"

namespace tq::server {

class DownloadStatistics {
public:
    DownloadStatistics() = default;

    // Counters 0, every statistic empty.
    void reset();
    // Adds the counters of other and merges each statistic into the one of the same name.
    void merge(const DownloadStatistics& other);
    // The download table under title (seven rows; eight with the "Load & processing time:" row).
    std::string toAsciiTable(const std::string& title, bool withLoadAndProcessing) const;

    uint32_t requestCount = 0;                                // requests posted, whatever their outcome
    uint32_t downloadedCount = 0;                             // "generationdata" and "sourcemodeldata" parts
    uint32_t failedCount = 0;                                 // "error" parts and refused parts
    kx::NumericStatistics<int64_t> cacheCompressedSize;       // per cache hit: file bytes
    kx::NumericStatistics<int64_t> cacheDecompressedSize;     // per cache hit: blob bytes
    kx::NumericStatistics<int64_t> downloadCompressedSize;    // per part: bytes received
    kx::NumericStatistics<int64_t> downloadDecompressedSize;  // per part: decompressed bytes
    kx::NumericStatistics<int64_t> downloadTime;              // per part: ms from its start to its end
    kx::NumericStatistics<int64_t> loadAndProcessingTime;     // per blob: ms to load and register it
};

class BlobRegistrationDurations {
public:
    void reset();
    void merge(const BlobRegistrationDurations& other);

    kx::NumericStatistics<int64_t> loadTime;           // ms the caller spent obtaining the blob
    kx::NumericStatistics<int64_t> materialsTime;      // ms of the material step, lock wait included
    kx::NumericStatistics<int64_t> visiblersTime;      // ms decoding voxel groups
    kx::NumericStatistics<int64_t> instanciationTime;  // ms of the geometry-instance loop
};

}  // namespace tq::server
