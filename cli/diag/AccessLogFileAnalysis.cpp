// The map step of the access-log analysis: the lines of one byte range of a log file parsed and
// recorded, their request-table and error rows kept until the ranges before them are written; and the
// run over all files, cut into ranges, on the pool.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "cli/diag/AccessLogAnalyzer.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"

namespace tq {

namespace {

constexpr size_t kReadBlock = size_t(1) << 20;
constexpr int64_t kToEnd = std::numeric_limits<int64_t>::max();

using Stats = AccessLogAnalyzer::EndpointStatistics;

// What one range leaves for its file's tables, in line order.
struct RangeOutput {
    std::string rows;                                         // request-table rows, no header
    std::vector<std::pair<std::string, std::string>> errors;  // error text and line of each error row
    bool recorded = false;                                    // a request was recorded
    // Up to the first recorded request, for a table that cannot be created: sequential reading stops
    // there.
    size_t errorsAtFirst = 0;        // error rows up to and including the first request's
    int64_t skippedBeforeFirst = 0;  // bad lines before it
    AccessLogEntry first;            // the first recorded request
};

// The result of one range and what it leaves for the tables.
struct RangeResult {
    AccessLogAnalyzer::Result result;
    RangeOutput output;
};

// One job: the lines that begin in [begin, end) of files[file]; the range is the index-th of its file.
struct Range {
    size_t file = 0;
    size_t index = 0;
    int64_t begin = 0;
    int64_t end = 0;
};

// The request table of one log file, written in range order by the workers that finish its ranges
// (see writeReady). The mutex guards every field.
struct FileTable {
    std::mutex mutex;
    size_t rangeCount = 0;                                 // ranges of the file
    size_t finished = 0;                                   // ranges analysed
    size_t next = 0;                                       // first range not yet written
    bool writing = false;                                  // a worker is writing ranges
    std::map<size_t, RangeResult*> ready;                  // finished ranges after next
    size_t failedAt = std::numeric_limits<size_t>::max();  // range where the table failed to open
    std::unique_ptr<kx::kxIoDeviceFileStream> device;      // the table, once a request was recorded
};

// Trims the white space around [begin, end) in place.
void trim(const char*& begin, const char*& end) {
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
}

// Records the entries of a worker's ranges, one range at a time, finding the two records of a request
// through a cache keyed by its route, method and flow types. The records and the cache outlive the
// range: every range fills the same records from their reset state, so a range pays for the records
// of its keys no growth of their samples, only one copy of them into its result.
class Recorder {
public:
    // Starts a range whose records go to result.
    void begin(AccessLogAnalyzer::Result& result) {
        mResult = &result;
        ++mRange;
        mTouched.clear();
    }

    // Records entry; flows is its flow types joined by single spaces.
    void record(const AccessLogEntry& entry, const std::string& flows) {
        mKey.assign(entry.endpoint);
        mKey += '\0';
        mKey += entry.method;
        mKey += '\0';
        mKey += flows;
        auto found = mCache.find(mKey);
        if (found == mCache.end()) {
            const std::string key = entry.endpoint + " [" + entry.method + "]";
            const Pair pair{recordOf(key, false), recordOf(key + " (" + flows + ")", true), 0};
            found = mCache.emplace(mKey, pair).first;
        }
        Pair& pair = found->second;
        Stats& endpoint = touch(pair.endpoint);
        Stats& perFlows = touch(pair.perFlows);
        if (pair.range != mRange) {
            pair.range = mRange;
            endpoint.record(entry);
            perFlows.record(entry);
            return;
        }
        // Both records hold these flow types since the key's first request of the range.
        endpoint.recordFigures(entry);
        perFlows.recordFigures(entry);
    }

    // Copies the records of the range into its result and resets them.
    void finish() {
        for (const uint32_t index : mTouched) {
            Record& record = mRecords[index];
            auto& into = record.perFlows ? mResult->endpointsperflowtype : mResult->endpoints;
            into.emplace(record.key, record.stats);
            record.stats.reset();
        }
        mTouched.clear();
    }

private:
    struct Record {
        std::string key;  // "route [METHOD]", with " (flow types)" for a per-flows record
        bool perFlows = false;
        uint64_t range = 0;  // the last range that recorded into it
        Stats stats;         // of that range until it finishes, then reset
    };
    struct Pair {
        uint32_t endpoint;  // records of the key
        uint32_t perFlows;
        uint64_t range;  // the last range with a request of the key
    };

    uint32_t recordOf(const std::string& key, bool perFlows) {
        const auto placed = mIndices[perFlows ? 1 : 0].emplace(key, uint32_t(mRecords.size()));
        if (placed.second) {
            mRecords.emplace_back();
            mRecords.back().key = key;
            mRecords.back().perFlows = perFlows;
        }
        return placed.first->second;
    }

    Stats& touch(uint32_t index) {
        Record& record = mRecords[index];
        if (record.range != mRange) {
            record.range = mRange;
            mTouched.push_back(index);
        }
        return record.stats;
    }

    AccessLogAnalyzer::Result* mResult = nullptr;
    uint64_t mRange = 0;  // number of the current range, from 1
    std::string mKey;     // scratch: the cache key of the entry being recorded
    // Records of every key seen, by key text (endpoints, per flows).
    std::vector<Record> mRecords;
    std::unordered_map<std::string, uint32_t> mIndices[2];
    std::unordered_map<std::string, Pair> mCache;
    std::vector<uint32_t> mTouched;  // records of the current range, in their first request's order
};

// What a worker keeps from one range to the next: its records and the storage of the texts it reads.
struct Workspace {
    Recorder recorder;
    std::vector<char> block;
    kx::kxRegExpMatches matches;
    kx::kxRegExpMatches compressionMatches;
    std::vector<std::string> segments;
    AccessLogEntry entry;
    std::string line;
    std::string flows;
    std::string carry;
};

// Writes the row of one recorded request.
void writeRow(kx::kxCsvStream& table, const AccessLogEntry& entry, const std::string& flows) {
    table.writeCell(entry.endpoint);
    table.writeCell(entry.method);
    table.writeCell(entry.vhost);
    table.writeNumberCell(kx::kxStringUtils::fromInt(entry.status, 1));
    table << static_cast<long>(entry.request_body_size) << static_cast<long>(entry.response_body_size)
          << static_cast<long>(entry.request_header_size) << static_cast<long>(entry.response_header_size)
          << static_cast<long>(entry.total_duration) << static_cast<long>(entry.input_validation_duration);
    table.writeNumberCell(AccessLogAnalyzer::FormatReal(entry.request_compression_ratio));
    table.writeNumberCell(AccessLogAnalyzer::FormatReal(entry.response_compression_ratio));
    table.writeCell(entry.error.empty() ? "false" : "true", entry.error.empty() ? 5 : 4);
    table.writeCell(flows);
    std::string date = entry.date;
    date += 'T';
    date += entry.time;
    table.writeCell(date);
    table.endRow();
}

const char* const kHeader[15] = {"endpoint",
                                 "method",
                                 "vhost",
                                 "status",
                                 "request body size B",
                                 "response body size B",
                                 "request header size B",
                                 "response header size B",
                                 "total processing time ms",
                                 "input validation time ms",
                                 "request body compression ratio",
                                 "response body compression ratio",
                                 "analyze error",
                                 "category",
                                 "date"};

}  // namespace

// Reads the lines of [begin, end) of one file (end kToEnd: to the end of the file) into result and
// output. A range that does not begin at 0 starts after the first line end at or after begin - 1, so
// each line belongs to the range in which it begins.
static void analyzeRange(const AccessLogAnalyzer& analyzer, const std::string& path, int64_t begin,
                         int64_t end, AccessLogAnalyzer::Result& result, RangeOutput& output,
                         Workspace& workspace, kx::kxProgressNotifierInterface& cancel) {
    std::ifstream input(path, std::ios::in | std::ios::binary);
    if (!input.is_open()) {
        if (begin == 0) KX_LOG_CRITICAL(nullptr) << "Fail to open " << path;
        return;
    }
    int64_t position = begin > 0 ? begin - 1 : 0;
    if (position > 0) input.seekg(position);
    const int64_t span = end - begin;  // end is above begin
    const size_t readBytes = span < int64_t(kReadBlock) ? size_t(span) + 4096 : kReadBlock;
    std::vector<char>& block = workspace.block;
    if (block.size() < readBytes) block.resize(readBytes);
    // A request's row takes about half the bytes of its line: room for the rows of a full range.
    if (span <= 4 * AccessLogAnalyzer::kRangeBytes) output.rows.reserve(size_t(span) / 8 * 5);
    std::string& carry = workspace.carry;  // the start of a line that continues in the next block
    carry.clear();
    bool skipping = begin > 0;  // before the first line end of a range that starts mid-file
    bool firstLine = begin == 0;
    bool stopped = false;

    kx::kxRegExpMatches& matches = workspace.matches;
    kx::kxRegExpMatches& compressionMatches = workspace.compressionMatches;
    std::vector<std::string>& segments = workspace.segments;
    AccessLogEntry& entry = workspace.entry;
    std::string& line = workspace.line;
    std::string& flows = workspace.flows;
    Recorder& recorder = workspace.recorder;
    recorder.begin(result);
    kx::kxIoDeviceByteContainer<std::string> rowsDevice(output.rows);
    std::unique_ptr<kx::kxCsvStream> rows = std::make_unique<kx::kxCsvStream>(rowsDevice, ';', '"', "\r\n");

    // One line, end of line excluded; false to stop reading.
    auto analyseLine = [&](const char* first, const char* last) {
        trim(first, last);
        if (cancel.shouldCancel()) return false;
        if (firstLine && last - first > 3 && std::memcmp(first, "\xEF\xBB\xBF", 3) == 0) first += 3;
        firstLine = false;
        line.assign(first, static_cast<size_t>(last - first));
        if (!analyzer.parseLine(line, entry, matches, compressionMatches, segments)) {
            if (!entry.skipped.empty()) {
                ++result.skippedlines;
                output.errors.emplace_back(entry.skipped, line);
            }
            return true;
        }
        flows.clear();
        for (const std::string& flow : entry.flowtypes) {
            if (!flows.empty()) flows += ' ';
            flows += flow;
        }
        recorder.record(entry, flows);
        if (!entry.error.empty()) output.errors.emplace_back(entry.error, line);
        if (!output.recorded) {
            output.recorded = true;
            output.errorsAtFirst = output.errors.size();
            output.skippedBeforeFirst = result.skippedlines;
            output.first = entry;
        }
        writeRow(*rows, entry, flows);
        return true;
    };

    while (!stopped && input) {
        input.read(block.data(), static_cast<std::streamsize>(readBytes));
        const size_t got = static_cast<size_t>(input.gcount());
        if (got == 0) break;
        const char* at = block.data();
        const char* blockEnd = at + got;
        while (at < blockEnd) {
            const char* newline = static_cast<const char*>(std::memchr(at, '\n', size_t(blockEnd - at)));
            if (newline == nullptr) {
                if (!skipping) carry.append(at, size_t(blockEnd - at));
                position += blockEnd - at;
                // No line end before end - 1: no line begins in the range.
                if (skipping && position >= end - 1) stopped = true;
                break;
            }
            const int64_t lineStart = position - static_cast<int64_t>(carry.size());
            position += newline + 1 - at;
            if (skipping) {
                skipping = false;
            } else if (lineStart >= end) {
                stopped = true;
                break;
            } else if (carry.empty()) {
                if (!analyseLine(at, newline)) stopped = true;
            } else {
                carry.append(at, size_t(newline - at));
                if (!analyseLine(carry.data(), carry.data() + carry.size())) stopped = true;
                carry.clear();
            }
            at = newline + 1;
            if (stopped) break;
            // A range ends at the first line that begins at or after its end.
            if (position >= end) {
                stopped = true;
                break;
            }
        }
    }
    // The last line of the file may lack its line end.
    if (!stopped && !skipping && !carry.empty() && position - int64_t(carry.size()) < end) {
        analyseLine(carry.data(), carry.data() + carry.size());
    }
    recorder.finish();
    rows.reset();
}

namespace {

// Writes the ranges of one file that are next in line; the caller has added its own to ready and
// counted it finished. A writer writes as many ranges as were ready when it began, more only once
// every range of the file is finished: those finished meanwhile are left to the worker of a later
// range, so that the writing is shared by the workers rather than keeping one of them from reading.
void writeReady(const AccessLogAnalyzer& analyzer, const std::string& path, const std::string& tableName,
                FileTable& table, std::unique_lock<std::mutex>& lock) {
    if (table.writing) return;
    table.writing = true;
    size_t turn = table.ready.size();  // ranges left to this writer's turn
    while (!table.ready.empty() && table.ready.begin()->first == table.next &&
           (turn > 0 || table.finished == table.rangeCount)) {
        if (turn > 0) --turn;
        const size_t index = table.next;
        RangeOutput& output = table.ready.begin()->second->output;
        table.ready.erase(table.ready.begin());
        const bool failed = table.failedAt < index;
        lock.unlock();
        size_t errorRows = failed ? 0 : output.errors.size();
        if (!failed && output.recorded && !table.device) {
            auto device = std::make_unique<kx::kxIoDeviceFileStream>();
            const int32_t n = __atomic_fetch_add(analyzer.mRequestTableCounter, 1, __ATOMIC_RELAXED);
            const std::string tablePath = analyzer.mOutputFolder + "/" + analyzer.mFileBaseName + "_" +
                                          std::to_string(n) + "_" + tableName + ".csv";
            if (device->open(tablePath, kx::kxIoDevice::Write, true)) {
                kx::kxCsvStream header(*device, ';', '"', "\r\n");
                for (const char* text : kHeader) header.writeCell(text, std::strlen(text));
                header.endRow();
                table.device = std::move(device);
            } else {
                KX_LOG_CRITICAL(nullptr) << "Fail to open " << device->getFilePath();
                errorRows = output.errorsAtFirst;
                lock.lock();
                table.failedAt = index;
                lock.unlock();
            }
        }
        if (errorRows > 0) {
            kx::kxMutexLocker errorsLock(*analyzer.mErrorsMutex);
            for (size_t i = 0; i < errorRows; ++i) {
                analyzer.mErrorsCsv->writeCell(output.errors[i].first);
                analyzer.mErrorsCsv->writeCell(path);
                analyzer.mErrorsCsv->writeCell(output.errors[i].second);
                analyzer.mErrorsCsv->endRow();
            }
        }
        if (table.device && !output.rows.empty()) {
            table.device->writeBytes(output.rows.data(), output.rows.size());
        }
        std::string().swap(output.rows);
        std::vector<std::pair<std::string, std::string>>().swap(output.errors);
        lock.lock();
        ++table.next;
    }
    table.writing = false;
}

// The shared state of one run, borrowed by the job functor's copies.
struct Run {
    const AccessLogAnalyzer* analyzer = nullptr;
    const std::vector<std::string>* files = nullptr;
    std::vector<std::string> tableNames;             // per file: its name with "." replaced by "_"
    std::vector<std::unique_ptr<FileTable>> tables;  // per file
    std::vector<size_t> firstSlot;                   // per file: the slot of its range 0
    std::vector<RangeResult> slots;                  // per range, in file and range order
    std::mutex workspacesMutex;                      // guards workspaces
    // Workspaces of no running job; a job takes one (or a new one) and gives it back, so that
    // there are no more of them than workers.
    std::vector<std::unique_ptr<Workspace>> workspaces;

    std::unique_ptr<Workspace> takeWorkspace() {
        std::lock_guard<std::mutex> lock(workspacesMutex);
        if (workspaces.empty()) return std::make_unique<Workspace>();
        std::unique_ptr<Workspace> workspace = std::move(workspaces.back());
        workspaces.pop_back();
        return workspace;
    }

    void giveBack(std::unique_ptr<Workspace> workspace) {
        std::lock_guard<std::mutex> lock(workspacesMutex);
        workspaces.push_back(std::move(workspace));
    }
};

// The job functor: analyses one range into its slot and writes what is next in its file's table.
struct RangeJob {
    Run* run = nullptr;

    bool operator()(const Range& range, kx::kxProgressNotifierInterface& cancel) const {
        RangeResult& slot = run->slots[run->firstSlot[range.file] + range.index];
        const std::string& path = (*run->files)[range.file];
        std::unique_ptr<Workspace> workspace = run->takeWorkspace();
        analyzeRange(*run->analyzer, path, range.begin, range.end, slot.result, slot.output, *workspace,
                     cancel);
        run->giveBack(std::move(workspace));
        FileTable& table = *run->tables[range.file];
        std::unique_lock<std::mutex> lock(table.mutex);
        ++table.finished;
        table.ready.emplace(range.index, &slot);
        writeReady(*run->analyzer, path, run->tableNames[range.file], table, lock);
        return true;
    }
};

// The kept statistics of a record, for reserving their room before a merge.
template <class Visit>
void forKeptStatistics(Stats& stats, Visit&& visit) {
    visit(stats.request_body_size);
    visit(stats.request_compression_ratio);
    visit(stats.response_body_size);
    visit(stats.response_compression_ratio);
    visit(stats.request_header_size);
    visit(stats.response_header_size);
    visit(stats.request_header_and_body_transfer_ms);
    visit(stats.response_header_and_body_transfer_ms);
    visit(stats.request_header_and_body_transfer_speed_B_per_sec);
    visit(stats.response_header_and_body_transfer_speed_B_per_sec);
    visit(stats.total_duration);
    visit(stats.input_validation_duration);
}

// GCC 12 under -fsanitize=thread sees the job vectors of the two maps below freed at an offset: a
// false report of its inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
// Folds the ranges' results into output as merging them one after the other would, one key at a time
// on the pool: each record of output receives the records of its key in range order, its samples
// copied into room reserved once, and the ranges' records are emptied.
void foldInOrder(std::vector<RangeResult>& slots, AccessLogAnalyzer::Result& output,
                 kx::ConcurrentPool& pool) {
    struct Fold {
        Stats* into = nullptr;
        std::vector<Stats*> from;  // in range order
        uint64_t count = 0;        // requests of the key
    };
    std::vector<Fold> folds;
    for (auto member :
         {&AccessLogAnalyzer::Result::endpoints, &AccessLogAnalyzer::Result::endpointsperflowtype}) {
        std::map<std::string, std::vector<Stats*>> sources;
        for (RangeResult& slot : slots) {
            // Both maps are sorted: one sweep over them.
            auto at = sources.begin();
            for (auto& record : slot.result.*member) {
                while (at != sources.end() && at->first < record.first) ++at;
                if (at == sources.end() || record.first < at->first)
                    at = sources.emplace_hint(at, record.first, std::vector<Stats*>());
                at->second.push_back(&record.second);
            }
            output.skippedlines +=
                member == &AccessLogAnalyzer::Result::endpoints ? slot.result.skippedlines : 0;
        }
        auto& target = output.*member;
        for (auto& source : sources) {
            Fold fold;
            fold.into = &target.try_emplace(target.end(), source.first)->second;
            fold.from = std::move(source.second);
            for (Stats* from : fold.from) fold.count += from->request_body_size.getCount();
            folds.push_back(std::move(fold));
        }
    }
    // Workers take jobs from the end: the keys with the most requests start first.
    std::stable_sort(folds.begin(), folds.end(),
                     [](const Fold& a, const Fold& b) { return a.count < b.count; });
    kx::concurrent::Map(
        folds,
        [](const Fold& fold) {
            // Room for every sample of the key, so that the merges only copy.
            std::vector<size_t> sizes;
            for (Stats* from : fold.from) {
                size_t k = 0;
                forKeptStatistics(*from, [&](auto& statistic) {
                    if (sizes.size() <= k) sizes.push_back(0);
                    sizes[k++] += statistic.getCount();
                });
            }
            size_t k = 0;
            forKeptStatistics(*fold.into, [&](auto& statistic) { statistic.reserve(sizes[k++]); });
            for (Stats* from : fold.from) fold.into->merge(static_cast<const Stats&>(*from));
        },
        1, &pool, nullptr);
    // The ranges' records are released once all room is reserved: releasing them among the large
    // reservations makes the allocator sort every freed block.
    std::vector<size_t> indices(slots.size());
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    kx::concurrent::Map(
        indices, [&slots](size_t i) { slots[i] = RangeResult(); }, 1, &pool, nullptr);
}
#pragma GCC diagnostic pop

std::string tableNameOf(const std::string& path) {
    std::string folder;
    std::string fileName;
    kx::kxDirUtils::SplitFolderFilename(path, folder, fileName);
    std::replace(fileName.begin(), fileName.end(), '.', '_');
    return fileName;
}

}  // namespace

void AccessLogAnalyzer::operator()(const std::string& logFilePath, Result& result,
                                   kx::kxProgressNotifierInterface& cancel) const {
    RangeResult whole;
    Workspace workspace;
    analyzeRange(*this, logFilePath, 0, kToEnd, whole.result, whole.output, workspace, cancel);
    FileTable table;
    table.ready.emplace(0, &whole);
    std::unique_lock<std::mutex> lock(table.mutex);
    writeReady(*this, logFilePath, tableNameOf(logFilePath), table, lock);
    if (table.failedAt == 0) {
        result.skippedlines += whole.output.skippedBeforeFirst;
        result.recordRequest(whole.output.first);
    } else {
        result.merge(std::move(whole.result));
    }
}

bool AccessLogAnalyzer::analyzeFiles(const std::vector<std::string>& files, Result& output,
                                     kx::ConcurrentPool& pool,
                                     kx::kxProgressNotifierInterface* progress) const {
    output = Result();
    Run run;
    run.analyzer = this;
    run.files = &files;
    // Ranges by file size; the last range of a file reads to its end, which may have grown meanwhile.
    // The files are read from the last towards the first, and the last sixteenth of the bytes in ranges
    // of a quarter size, so that the workers run out of work at nearly the same time.
    const int64_t rangeBytes = std::max<int64_t>(mRangeBytes, 1);
    const int64_t tailBytes = std::max<int64_t>(rangeBytes / 4, 1);
    std::vector<int64_t> sizes(files.size(), 0);
    int64_t total = 0;
    for (size_t file = 0; file < files.size(); ++file) {
        struct stat status;
        sizes[file] = ::stat(files[file].c_str(), &status) == 0 ? int64_t(status.st_size) : 0;
        total += sizes[file];
    }
    std::vector<int64_t> readBefore(files.size(), 0);  // bytes of the files read before each one
    for (size_t file = files.size(); file-- > 1;) readBefore[file - 1] = readBefore[file] + sizes[file];
    std::vector<Range> ranges;
    for (size_t file = 0; file < files.size(); ++file) {
        run.firstSlot.push_back(ranges.size());
        int64_t begin = 0;
        for (size_t index = 0;; ++index) {
            const bool tail = total - (readBefore[file] + begin) <= total / 16;
            const int64_t end = begin + (tail ? tailBytes : rangeBytes);
            if (end >= sizes[file]) {
                ranges.push_back({file, index, begin, kToEnd});
                break;
            }
            ranges.push_back({file, index, begin, end});
            begin = end;
        }
        run.tableNames.push_back(tableNameOf(files[file]));
        run.tables.push_back(std::make_unique<FileTable>());
        run.tables.back()->rangeCount = ranges.size() - run.firstSlot.back();
    }
    run.slots.resize(ranges.size());
    // Workers take jobs from the end: files from the last towards the first, each from its first range
    // on, so a table's next rows are soon ready.
    std::vector<Range> jobs;
    jobs.reserve(ranges.size());
    for (size_t file = 0; file < files.size(); ++file) {
        const size_t first = run.firstSlot[file];
        const size_t last = file + 1 < files.size() ? run.firstSlot[file + 1] : ranges.size();
        for (size_t i = last; i > first; --i) jobs.push_back(ranges[i - 1]);
    }
    const bool finished = kx::concurrent::Map(jobs, RangeJob{&run}, 1, &pool, progress);
    run.workspaces.clear();
    // A file whose table could not be created keeps what was read up to its first recorded request.
    for (const Range& range : ranges) {
        RangeResult& slot = run.slots[run.firstSlot[range.file] + range.index];
        const size_t failedAt = run.tables[range.file]->failedAt;
        if (range.index == failedAt) {
            slot.result = Result();
            slot.result.skippedlines = slot.output.skippedBeforeFirst;
            slot.result.recordRequest(slot.output.first);
        } else if (range.index > failedAt) {
            slot.result = Result();
        }
    }
    foldInOrder(run.slots, output, pool);
    return finished;
}

}  // namespace tq
