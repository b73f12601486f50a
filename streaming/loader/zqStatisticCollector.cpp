/*
 * Counts the loader's requests per source model while a monitoring period runs and writes the
 * counts as a CSV file when it ends. An atomic flag lets addRequests return without locking while
 * idle; the flag is then read again under the mutex that guards the name and the counts. Beginning
 * a period checks the name and empties the counts, and ending it clears the flag before writing.
 * The counts outlive the period, so they can be read until the next one begins.
 */
#include "streaming/loader/zqStatisticCollector.h"

#include <fstream>
#include <utility>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "streaming/loader/zqLoaderRequest.h"

namespace zqLoader {

ResourceRequestClientStatisticCollector::ResourceRequestClientStatisticCollector(std::string outputFolder)
    : mOutputFolder(std::move(outputFolder)) {}

ResourceRequestClientStatisticCollector::~ResourceRequestClientStatisticCollector() = default;

bool ResourceRequestClientStatisticCollector::IsValidMonitoringName(const std::string& name) {
    return kx::kxDirUtils::IsSafeName(name);
}

bool ResourceRequestClientStatisticCollector::beginMonitoring(const std::string& name, std::string* error) {
    kx::kxMutexLocker lock(mMutex);
    if (mMonitoring.load(std::memory_order_relaxed)) {
        return true;
    }
    if (!IsValidMonitoringName(name)) {
        // The name becomes a file name inside the output folder: it must not leave it.
        const std::string message = "Fail to begin monitoring: invalid monitoring name \"" +
                                    std::string(name.c_str()) + "\" (one file-name component expected)";
        KX_LOG_WARNING("zqloader") << message;
        if (error != nullptr) {
            *error = message;
        }
        return false;
    }
    mMonitoringName = name;
    // Emptied before the flag is raised, so a period never starts with the counts of the one
    // before.
    mSourceModelStats.clear();
    mMonitoring.store(true, std::memory_order_release);
    return true;
}

void ResourceRequestClientStatisticCollector::addRequests(
    const std::vector<kx::kxRequestInterface*>& requests) {
    if (!mMonitoring.load(std::memory_order_acquire)) {
        return;
    }
    kx::kxMutexLocker lock(mMutex);
    // The period may have ended between the unlocked test and the lock. Without this second test,
    // requests would be added to counts that are already written.
    if (!mMonitoring.load(std::memory_order_relaxed)) {
        return;
    }
    for (kx::kxRequestInterface* base : requests) {
        const auto* request = dynamic_cast<const Request*>(base);
        // The cast gives null for null pointers and foreign requests. Negative ids are dropped
        // because the id becomes an index.
        if (request == nullptr || request->getId() < 0) {
            continue;
        }
        const size_t id = size_t(request->getId());
        if (id >= mSourceModelStats.size()) {
            // Grows to the largest id seen, with zero counts in the gaps: a first request with id
            // 5 makes six entries, and ids 0 to 4 appear in the CSV as lines of zeros.
            mSourceModelStats.resize(id + 1);
        }
        SourceModelStats& stats = mSourceModelStats[id];
        switch (request->getType()) {
            case Request::LOAD:
                ++stats.load;
                break;
            case Request::UNLOAD:
                ++stats.unload;
                break;
            case Request::MATRIX_UPDATE_BATCH:
                ++stats.matrixUpdate;
                break;
            // Other request types count nothing, yet their id may already have grown the table.
            default:
                break;
        }
    }
}

std::string ResourceRequestClientStatisticCollector::FormatCsv(const std::vector<SourceModelStats>& stats) {
    std::string text = "id;load;unload;matrix update\n";
    for (size_t i = 0; i < stats.size(); ++i) {
        text += std::to_string(int64_t(i)) + ";" + std::to_string(stats[i].load) + ";" +
                std::to_string(stats[i].unload) + ";" + std::to_string(stats[i].matrixUpdate) + "\n";
    }
    return text;
}

bool ResourceRequestClientStatisticCollector::endMonitoring(std::string* error) {
    kx::kxMutexLocker lock(mMutex);
    if (!mMonitoring.load(std::memory_order_relaxed)) {
        return true;
    }
    // Cleared before the write, so the period is over even if the file fails, and a second call
    // returns true without writing.
    mMonitoring.store(false, std::memory_order_release);
    // File names are UTF-8 on this platform: the joined path is used as it stands.
    const std::string path = kx::kxDirUtils::JoinPath(mOutputFolder, mMonitoringName + ".csv");
    const std::string text = FormatCsv(mSourceModelStats);
    // Binary mode keeps the line ends as the single newlines that FormatCsv writes.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        file.write(text.data(), std::streamsize(text.size()));
        // Flushed so that a write error shows in the stream state tested below, not only when the
        // file is closed.
        file.flush();
    }
    if (!file) {
        const std::string message = "Fail to write statistics file " + path;
        KX_LOG_WARNING("zqloader") << message;
        if (error != nullptr) {
            *error = message;
        }
        return false;
    }
    return true;
}

std::vector<ResourceRequestClientStatisticCollector::SourceModelStats>
ResourceRequestClientStatisticCollector::getSourceModelStats() {
    kx::kxMutexLocker lock(mMutex);
    return mSourceModelStats;
}

}  // namespace zqLoader
