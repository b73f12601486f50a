// Load program of the document index server: bulk-indexes generated documents, then runs id searches
// from concurrent clients, and prints the figures.
//
//   docindexBench --url http://127.0.0.1:19200 [--docs 200000] [--doc-size 1024] [--chunk-mb 16]
//                 [--clients 8] [--ids 100] [--seconds 5] [--server-pid N] [--api-key K]
//                 [--min-bulk-mib M]
// With --min-bulk-mib the bulk rate is checked against M MiB/s (a miss exits 3).

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kxBenchTargets.h"

namespace {

// Measures one HTTP server in two phases, writing and then reading. The main thread first posts
// generated documents in large chunks through one Client and sums only the time spent inside the
// requests, reading the server's memory from /proc between them. Then the search threads, each
// with its own Client, query random ids from the range just indexed until a shared deadline passes
// or one of them fails. The searches therefore depend on the bulk phase having finished, and both
// phases must form document ids the same way. A bulk or search failure ends the run with 1,
// otherwise the exit code comes from the bulk rate target.
struct Options {
    std::string url = "http://127.0.0.1:19200";
    uint64_t docs = 200000;
    size_t docSize = 1024;
    size_t chunkMb = 16;
    int clients = 8;
    int idsPerSearch = 100;
    double seconds = 5.0;
    long serverPid = 0;
    std::string apiKey;
    double minBulkMib = 0;  // 0: the bulk rate is a figure without target
};

// libcurl write callback for answers nobody reads; user must point to a uint64_t. The full size
// has to be returned, because libcurl takes any other count as a write error and aborts the
// transfer.
size_t discard(char*, size_t size, size_t count, void* user) {
    *static_cast<uint64_t*>(user) += size * count;
    return size * count;
}

// Write callback that collects the answer; user must point to a std::string. It appends because
// libcurl may deliver one body in several calls, so post clears the string first.
size_t keep(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Owns one curl handle and the headers common to its requests. A curl handle must not be used by
// two threads at once, so each search thread builds its own Client.
class Client {
public:
    explicit Client(const Options& options) : mCurl(curl_easy_init()) {
        if (!options.apiKey.empty()) {
            mHeaders = curl_slist_append(mHeaders, ("Authorization: Bearer " + options.apiKey).c_str());
        }
        // A header name with nothing after the colon makes libcurl leave that header out.
        // Otherwise it may announce a large body with Expect: 100-continue and wait for the
        // server's reply, which would count in the measured time.
        mHeaders = curl_slist_append(mHeaders, "Expect:");
    }
    ~Client() {
        curl_slist_free_all(mHeaders);
        curl_easy_cleanup(mCurl);
    }
    // POSTs body; the answer status (0 on a transport error); answer receives the body.
    long post(const std::string& url, const std::string& contentType, const std::string& body,
              std::string* answer) {
        // The content type differs per call, so each request gets its own list; curl_slist_append
        // copies the strings, which leaves mHeaders untouched and owned by the Client.
        curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
        for (curl_slist* h = mHeaders; h != nullptr; h = h->next)
            headers = curl_slist_append(headers, h->data);
        mBytes = 0;
        // Clears the options of the previous request, including its freed header list, but keeps
        // open connections, so later requests can reuse them.
        curl_easy_reset(mCurl);
        curl_easy_setopt(mCurl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(mCurl, CURLOPT_POST, 1L);
        // libcurl doesn't copy this data: body must stay unchanged until curl_easy_perform
        // returns. The explicit size spares it a strlen over the whole chunk.
        curl_easy_setopt(mCurl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(mCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(mCurl, CURLOPT_HTTPHEADER, headers);
        // Keeps libcurl from using signals for timeouts, which matters with several threads
        // running.
        curl_easy_setopt(mCurl, CURLOPT_NOSIGNAL, 1L);
        if (answer != nullptr) {
            answer->clear();
            curl_easy_setopt(mCurl, CURLOPT_WRITEFUNCTION, &keep);
            curl_easy_setopt(mCurl, CURLOPT_WRITEDATA, answer);
        } else {
            curl_easy_setopt(mCurl, CURLOPT_WRITEFUNCTION, &discard);
            curl_easy_setopt(mCurl, CURLOPT_WRITEDATA, &mBytes);
        }
        long status = 0;
        if (curl_easy_perform(mCurl) == CURLE_OK) curl_easy_getinfo(mCurl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        return status;
    }

private:
    CURL* mCurl;
    curl_slist* mHeaders = nullptr;
    uint64_t mBytes = 0;
};

// Finds the line of /proc/<pid>/status that starts with key, colon included, and returns its
// number in kB; strtoull skips the blanks and stops before the unit. Gives 0 without a pid, a
// readable file or a matching line.
uint64_t serverRssKb(long pid, const char* key) {
    if (pid <= 0) return 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, std::strlen(key), key) == 0)
            return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return 0;
}

// Appends the command line and the document of number i, about size bytes long.
void appendDocument(std::string& out, uint64_t i, size_t size) {
    char head[160];
    const int n =
        std::snprintf(head, sizeof(head), "{\"id\":\"doc%08llu\",\"ts\":%llu,\"type\":\"part\"}\n",
                      static_cast<unsigned long long>(i), static_cast<unsigned long long>(i % 1000));
    out.append(head, static_cast<size_t>(n));
    const size_t start = out.size();
    const int m = std::snprintf(head, sizeof(head), "{\"id\":\"doc%08llu\",\"name\":\"Part %llu\",\"pad\":\"",
                                static_cast<unsigned long long>(i), static_cast<unsigned long long>(i));
    out.append(head, static_cast<size_t>(m));
    // The 3 counts the closing quote, brace and newline. For document 0 at size 1024 the head
    // takes 43 bytes, so fixed is 46 and 978 pad characters bring the line to exactly 1024. A size
    // too small for the fixed part still gets one pad character. The command line comes on top of
    // size.
    const size_t fixed = out.size() - start + 3;
    out.append(size > fixed ? size - fixed : 1, static_cast<char>('a' + i % 26));
    out += "\"}\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--url")
            options.url = value;
        else if (key == "--docs")
            options.docs = std::strtoull(value, nullptr, 10);
        else if (key == "--doc-size")
            options.docSize = std::strtoull(value, nullptr, 10);
        else if (key == "--chunk-mb")
            options.chunkMb = std::strtoull(value, nullptr, 10);
        else if (key == "--clients")
            options.clients = std::atoi(value);
        else if (key == "--ids")
            options.idsPerSearch = std::atoi(value);
        else if (key == "--seconds")
            options.seconds = std::atof(value);
        else if (key == "--server-pid")
            options.serverPid = std::atol(value);
        else if (key == "--api-key")
            options.apiKey = value;
        else if (key == "--min-bulk-mib")
            options.minBulkMib = std::atof(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    // Done while the program still has a single thread, before the first handle is created.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // Bulk indexing: chunks are generated into one reused buffer; only the requests are timed.
    Client bulkClient(options);
    std::string chunk;
    // The size check below comes before each append, so a chunk can pass the limit by one
    // document. The extra 64 KiB absorbs that at the default sizes without a reallocation.
    chunk.reserve(options.chunkMb << 20 | 65536);
    uint64_t sentBytes = 0;
    double bulkSeconds = 0;
    uint64_t peakRssKb = 0;
    for (uint64_t i = 0; i < options.docs;) {
        chunk.clear();
        // With the defaults a chunk holds about 15,700 documents, so 200000 documents take 13
        // requests, the last one shorter.
        while (i < options.docs && chunk.size() < (options.chunkMb << 20))
            appendDocument(chunk, i++, options.docSize);
        const auto t0 = std::chrono::steady_clock::now();
        const long status =
            bulkClient.post(options.url + "/docindexer/api/_index", "application/x-ndjson", chunk, nullptr);
        bulkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (status != 200) {
            std::fprintf(stderr, "bulk request failed with status %ld\n", status);
            return 1;
        }
        sentBytes += chunk.size();
        // Sampled after the clock has stopped, so reading /proc doesn't lower the bulk rate. VmRSS
        // is the current value, while VmHWM below is the kernel's own high-water mark and also
        // catches peaks inside a request.
        peakRssKb = std::max(peakRssKb, serverRssKb(options.serverPid, "VmRSS:"));
    }
    const double mib = static_cast<double>(sentBytes) / (1 << 20);
    std::printf("bulk: %llu docs, %.1f MiB of x-ndjson in %.2f s: %.1f MiB/s (%.0f docs/s)\n",
                static_cast<unsigned long long>(options.docs), mib, bulkSeconds, mib / bulkSeconds,
                static_cast<double>(options.docs) / bulkSeconds);
    if (options.serverPid > 0) {
        std::printf("server resident memory after bulk: %llu MiB (largest seen %llu MiB, peak %llu MiB)\n",
                    static_cast<unsigned long long>(serverRssKb(options.serverPid, "VmRSS:") >> 10),
                    static_cast<unsigned long long>(peakRssKb >> 10),
                    static_cast<unsigned long long>(serverRssKb(options.serverPid, "VmHWM:") >> 10));
    }
    kxbench::Targets targets;
    if (options.minBulkMib > 0) {
        targets.atLeast("bulk MiB/s", mib / bulkSeconds, options.minBulkMib);
    } else {
        targets.report("bulk MiB/s", mib / bulkSeconds);
    }
    if (options.seconds <= 0) return targets.exitCode();

    // Searches: each client asks for idsPerSearch random ids per request for the given time.
    std::atomic<uint64_t> docsReturned{0};
    std::atomic<uint64_t> searches{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration<double>(options.seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < options.clients; ++c) {
        // c is captured by value because the loop changes it; everything else is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, c] {
            Client client(options);
            // A fixed seed per client, 1 for client 0 and 7920 for client 1, gives each its own id
            // sequence that repeats from run to run.
            std::mt19937_64 random(static_cast<uint64_t>(c) * 7919 + 1);
            std::string body;
            std::string answer;
            // Checked only between requests, so a search begun before the deadline still finishes
            // and counts. One client's failure stops the others at their next check.
            while (std::chrono::steady_clock::now() < deadline && !failed.load()) {
                body = "{\"size\":" + std::to_string(options.idsPerSearch) +
                       ",\"query\":{\"bool\":{\"should\":[{\"bool\":{\"must\":[{\"ids\":{\"values\":[";
                for (int k = 0; k < options.idsPerSearch; ++k) {
                    char id[32];
                    // Must match the id format of appendDocument, or the searches find nothing.
                    // Ids are drawn independently and can repeat within a request.
                    std::snprintf(id, sizeof(id), "%s\"doc%08llu\"", k > 0 ? "," : "",
                                  static_cast<unsigned long long>(random() % options.docs));
                    body += id;
                }
                body += "]}}]}}]}}}";
                if (client.post(options.url + "/docindexer/api/_search", "application/json", body, &answer) !=
                    200) {
                    failed = true;
                    break;
                }
                // Takes the last "value": in the answer; the 8 added below is the length of that
                // text, so "value":100 adds 100 to the count.
                const size_t total = answer.rfind("\"value\":");
                if (total == std::string::npos) {
                    failed = true;
                    break;
                }
                docsReturned += std::strtoull(answer.c_str() + total + 8, nullptr, 10);
                ++searches;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Taken after the joins, so it includes requests that ran past the deadline and matches the
    // documents counted.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) {
        std::fprintf(stderr, "a search failed\n");
        return 1;
    }
    // Also catches a run with --clients 0, where no thread starts and failed stays false.
    if (searches.load() == 0) {
        std::fprintf(stderr, "no search completed in %.2f s\n", elapsed);
        return 1;
    }
    std::printf("search: %d clients, %llu searches of %d ids in %.2f s: %.0f docs/s (%.0f searches/s)\n",
                options.clients, static_cast<unsigned long long>(searches.load()), options.idsPerSearch,
                elapsed, static_cast<double>(docsReturned.load()) / elapsed,
                static_cast<double>(searches.load()) / elapsed);
    curl_global_cleanup();
    return targets.exitCode();
}
