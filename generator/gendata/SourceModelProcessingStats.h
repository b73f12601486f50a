#pragma once
// Accumulator of per-source-model statistics maps (one numeric entry per measured step, each key
// ending with its unit: "(ms)", "(B)" or "(%)"), one numeric statistic per key, rendered as a
// variant map and as the three text tables "Source model processing time", "Source model data
// size" and "Generation data size". Totals: "total (ms)", "total size raw (B)" and
// "blob size raw (B)"; a size key beginning with "blob" belongs to the generation data.
// One thread at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxVariant.h"

namespace tq::server {

class SourceModelProcessingStats {
public:
    SourceModelProcessingStats() = default;
    SourceModelProcessingStats(const SourceModelProcessingStats&) = delete;
    SourceModelProcessingStats& operator=(const SourceModelProcessingStats&) = delete;

    // Drops every accumulator; mode and expected entry count stay.
    void clear();
    // clear, then mode (1: accumulators keep their samples) and the samples each reserves.
    void reset(uint32_t mode, uint64_t expectedEntryCount);
    uint64_t getEntryCount() const { return mEntryCount; }
    // Adds one source model's map (each value through toReal).
    void add(const kx::kxVariant::kxVariantMapImpl& map);
    // One map per key ("min", "avg", ... and "%" for durations and sizes); nothing when empty.
    void toVariant(kx::kxVariant::kxVariantMapImpl& out);
    // The three tables separated by newlines; "" when nothing was added.
    std::string toAsciiTables() const;

private:
    std::map<std::string, std::unique_ptr<kx::NumericStatistics<double>>> mStatistics;  // by key
    uint32_t mMode = 0;                // sample mode of new accumulators
    uint64_t mExpectedEntryCount = 0;  // samples reserved by new accumulators
    uint64_t mEntryCount = 0;          // maps added
};

}  // namespace tq::server
