#pragma once
// Per source model, how many LOAD, UNLOAD and MATRIX_UPDATE_BATCH requests the loader emits during a
// monitoring period; written at the end of the period as <outputFolder>/<name>.csv:
//
//   id;load;unload;matrix update\n
//   <id>;<load>;<unload>;<matrix update>\n     one line per id from 0 to the largest id seen
//
// Idle -> beginMonitoring -> monitoring -> endMonitoring -> idle (file written). Requests count only
// while monitoring. Matrix batches carry id 0, so their counts land on line 0.
//
// Threads: addRequests on the loader's scheduling thread, begin/end on the application's; all
// under the collector's mutex. A batch racing with beginMonitoring may be skipped.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kxSceneGraph/kxDynamicLoadingResource.h"
#include "kxSystem/kxThread.h"

namespace zqLoader {

class ResourceRequestClientStatisticCollector {
public:
    struct SourceModelStats {
        uint32_t load = 0;
        uint32_t unload = 0;
        uint32_t matrixUpdate = 0;
    };

    // outputFolder: UTF-8 folder of the CSV files; not checked until a period ends.
    explicit ResourceRequestClientStatisticCollector(std::string outputFolder);
    ~ResourceRequestClientStatisticCollector();
    ResourceRequestClientStatisticCollector(const ResourceRequestClientStatisticCollector&) = delete;
    ResourceRequestClientStatisticCollector& operator=(const ResourceRequestClientStatisticCollector&) =
        delete;

    // True when name can name the CSV: one file-name component (kx::kxDirUtils::IsSafeName).
    static bool IsValidMonitoringName(const std::string& name);

    // Starts a period named name and empties the counts. Ignored (true) while a period runs: the
    // first name wins. False with error for an invalid name; no period starts.
    bool beginMonitoring(const std::string& name, std::string* error = nullptr);
    // Counts the requests that are zqLoader::Request objects; null pointers and other requests are
    // skipped. Nothing while idle.
    void addRequests(const std::vector<kx::kxRequestInterface*>& requests);
    // Ends the period and writes the CSV (an existing file is truncated). Without a running period
    // nothing is written and the result is true. A file that cannot be written gives false and
    // "Fail to write statistics file <path>" in error; the period ends all the same.
    bool endMonitoring(std::string* error = nullptr);

    bool isMonitoring() const { return mMonitoring.load(std::memory_order_acquire); }
    // Copy of the counts of the current or last period.
    std::vector<SourceModelStats> getSourceModelStats();
    // The CSV text of the counts.
    static std::string FormatCsv(const std::vector<SourceModelStats>& stats);

private:
    std::string mOutputFolder;                        // folder of the CSV files (UTF-8)
    std::string mMonitoringName;                      // current or last period, names the file
    std::vector<SourceModelStats> mSourceModelStats;  // indexed by request id
    kx::kxMutex mMutex;                               // guards every field
    std::atomic<bool> mMonitoring{false};             // a period runs; read unlocked by addRequests
};

}  // namespace zqLoader
