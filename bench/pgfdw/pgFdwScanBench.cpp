// Scan benchmark: 100,000 documents served by the search-engine double, read through a foreign table
// in scroll mode with batch size 1000, against the same pages fetched by a plain HTTP client.
//
// Usage: pgFdwScanBench <file holding a libpq connection string> [documents]
// The server must have the extension installed (the pgfdw_install build target) and be reachable;
// scripts/pgcluster start <dir> starts a throw-away one and writes <dir>/conninfo.

#include <curl/curl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kxBenchTargets.h"
#include "kxSystem/testsupport/TempFolder.h"

// Measures how fast a foreign table scan delivers documents compared with a bare libcurl client
// reading the same index. main writes a config for a Python search double, spawns it, learns its
// port from its standard output, then creates a foreign server and table pointing at that port.
// After a warm-up, each round runs plainClient and foreignTable one after the other, and both
// return a Run. The rates and their per-round ratios are kept only from complete rounds and
// printed as medians. The double has to stay alive until the last query, so it is stopped after
// the database connection is closed.
extern char** environ;

namespace {

// Used for the plain client's page size and for the table's batchsize option, so both sides ask
// for equally large pages.
constexpr int kBatchSize = 1000;
constexpr int kRuns = 5;

// libcurl may deliver one answer in several pieces, so each piece is appended. Returning anything
// other than size * count would make libcurl abort the transfer with a write error.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Sends a POST when body is given and a GET when it is null, replacing answer with the response.
// The result tells only whether the transfer worked: an HTTP error status still returns true, and
// callers notice it by the absence of hits.
bool fetch(CURL* curl, const std::string& url, const char* body, std::string& answer) {
    answer.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_slist* headers = nullptr;
    if (body != nullptr) {
        // libcurl keeps only the pointer here, so body has to stay valid until curl_easy_perform
        // returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
        headers = curl_slist_append(nullptr, "Content-Type:application/json");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    } else {
        // Options persist on a reused handle. A GET after a POST therefore has to switch the
        // method back and drop the header list, which the previous call has already freed.
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    return code == CURLE_OK;
}

// Counts hits by searching the text instead of parsing JSON, which keeps the client's own cost
// low. The opening quote in the pattern keeps "_scroll_id" from matching, and the request turns
// "_source" off, so document fields do not add matches.
size_t countHits(const std::string& answer) {
    size_t count = 0;
    for (size_t pos = answer.find("\"_id\":"); pos != std::string::npos;
         pos = answer.find("\"_id\":", pos + 1)) {
        ++count;
    }
    return count;
}

// Cuts the value out between the marker and the next quote. For {"_scroll_id":"abc"} the marker
// starts at 1 and is 14 characters long, so the value starts at 15, the closing quote is at 18 and
// the length is 18 - 1 - 14 = 3. Without the marker the result is empty.
std::string scrollIdOf(const std::string& answer) {
    const std::string marker = "\"_scroll_id\":\"";
    const size_t start = answer.find(marker);
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t end = answer.find('"', start + marker.size());
    return answer.substr(start + marker.size(), end - start - marker.size());
}

// One timed read of every document.
struct Run {
    bool complete = false;     // every document was read
    double rowsPerSecond = 0;  // rows read over the elapsed time
};

// The plain client: scroll start and continuations until every hit is read.
Run plainClient(int port, size_t documents) {
    CURL* curl = curl_easy_init();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string body =
        "{\"query\":{\"match_all\":{}},\"size\":" + std::to_string(kBatchSize) + ",\"_source\":false}";
    const auto start = std::chrono::steady_clock::now();
    std::string answer;
    size_t rows = 0;
    // The POST opens the scroll and already carries the first page. With 100,000 documents and
    // pages of 1000, 99 continuations follow.
    if (fetch(curl, base + "/bench/_search/?scroll=5m", body.c_str(), answer)) {
        rows += countHits(answer);
        while (rows < documents) {
            // The id goes into a query string, so reserved characters must be escaped. Length 0
            // lets libcurl measure the string itself.
            char* id = curl_easy_escape(curl, scrollIdOf(answer).c_str(), 0);
            const std::string url = base + "/_search/scroll?scroll=5m&scroll_id=" + id;
            curl_free(id);
            // A page without hits ends the loop; otherwise a scroll that runs dry early would be
            // requested forever.
            if (!fetch(curl, url, nullptr, answer) || countHits(answer) == 0) {
                break;
            }
            rows += countHits(answer);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_easy_cleanup(curl);
    if (rows != documents) {
        std::fprintf(stderr, "plain client read %zu of %zu documents\n", rows, documents);
    }
    // Completeness needs an exact match, so reading too many rows fails a run just as reading too
    // few does.
    return Run{rows == documents, rows / seconds};
}

// The foreign table, scanned in scroll mode.
Run foreignTable(PGconn* conn, size_t documents) {
    const auto start = std::chrono::steady_clock::now();
    // count(docname) needs the column's value from each row, yet returns a single row, so sending
    // rows to this client adds next to nothing to the time.
    PGresult* result =
        PQexec(conn, "SELECT count(docname) FROM bench WHERE param = 'query={\"match_all\":{}}'");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t rows = 0;
    if (PQresultStatus(result) == PGRES_TUPLES_OK) {
        // The text returned by PQgetvalue belongs to result, so it is parsed before PQclear.
        rows = std::strtoul(PQgetvalue(result, 0, 0), nullptr, 10);
    } else {
        std::fprintf(stderr, "foreign table scan failed: %s", PQerrorMessage(conn));
    }
    PQclear(result);
    if (rows != documents) {
        std::fprintf(stderr, "foreign table read %zu of %zu documents\n", rows, documents);
    }
    return Run{rows == documents, rows / seconds};
}

// Takes its argument by value, so sorting leaves the caller's run order intact for listOf. Five
// values give the one at index 2; four would give the mean of those at 1 and 2.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string listOf(const std::vector<double>& values) {
    std::string text;
    for (double v : values) {
        if (!text.empty()) text += " ";
        text += std::to_string(std::llround(v));
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <conninfo file> [documents]\n", argv[0]);
        return 2;
    }
    std::string conninfo;
    std::ifstream conninfoFile(argv[1]);
    std::getline(conninfoFile, conninfo);
    const size_t documents = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;

    const kxtest::TempFolder scratch("kxpgfdwbench");
    const std::string& dir = scratch.path();
    const std::string config = dir + "/config.json";
    // The temporary stream is closed at the end of this statement, so the config is completely on
    // disk before the double is started.
    std::ofstream(config) << "{\"indexes\":{\"bench\":{\"generate\":" << documents << "}}}";
    int fds[2];
    if (pipe(fds) != 0) {
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's write end becomes the child's standard output, which is how the port gets back
    // here.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string state = std::string(dir) + "/double";
    std::vector<const char*> args{"python3",  KX_SEARCH_DOUBLE, "--state", state.c_str(),
                                  "--config", config.c_str(),   nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char**>(args.data()), environ) != 0) {
        return 1;
    }
    // With the parent's copy of the write end closed, a child that exits without printing causes
    // end of file in fgets instead of an endless wait.
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[64] = "";
    int port = 0;
    // Blocks until the double prints its first line; "PORT 40123" gives port 40123.
    if (fgets(line, sizeof(line), out) == nullptr || std::sscanf(line, "PORT %d", &port) != 1) {
        return 1;
    }
    fclose(out);

    curl_global_init(CURL_GLOBAL_ALL);
    PGconn* conn = PQconnectdb(conninfo.c_str());
    int status = 0;
    kxbench::Targets targets;
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(conn));
        status = 1;
    } else {
        // PQexec runs the whole string as one transaction and stops at the first error, so the
        // single status check below covers every statement. Dropping the server with CASCADE also
        // removes a table left by an earlier run.
        const std::string setup =
            // The fixed plan costs are above every JIT threshold; compiling the plan is not the scan.
            "SET jit = off; SET client_min_messages = warning; CREATE EXTENSION IF NOT EXISTS perlanthpgfdw;"
            "DROP SERVER IF EXISTS benchsrv CASCADE; CREATE SERVER benchsrv FOREIGN DATA WRAPPER "
            "perlanthpgfdw;"
            "CREATE FOREIGN TABLE bench (docname text, doccontent bytea, score real, doctype text, param "
            "text) "
            "SERVER benchsrv OPTIONS (connectortype 'elasticsearchscroll', baseurl 'http://127.0.0.1:" +
            std::to_string(port) + "', indexlist 'bench', batchsize '" + std::to_string(kBatchSize) + "');";
        PGresult* prepared = PQexec(conn, setup.c_str());
        if (PQresultStatus(prepared) != PGRES_COMMAND_OK) {
            std::fprintf(stderr, "Fail to set up the foreign table: %s", PQerrorMessage(conn));
            status = 1;
        }
        PQclear(prepared);
        // Both sides once before timing: library loading and first connections are not measured.
        PQclear(PQexec(conn, "SELECT docname FROM bench WHERE param = 'query={\"match_all\":{}}' LIMIT 1"));
        plainClient(port, std::min<size_t>(documents, kBatchSize));
        // Alternating runs: the double shares the machine with both clients. Every run is kept; a run
        // that reads fewer documents fails the benchmark.
        std::vector<double> plain, fdw, ratios;
        for (int run = 0; run < kRuns && status == 0; ++run) {
            const Run p = plainClient(port, documents);
            const Run f = foreignTable(conn, documents);
            // Leaving before the push_back calls keeps the three vectors equally long and free of
            // partial runs.
            if (!p.complete || !f.complete) {
                status = 1;
                break;
            }
            plain.push_back(p.rowsPerSecond);
            fdw.push_back(f.rowsPerSecond);
            // Each ratio pairs neighbouring runs, so slow drift in machine load affects both sides
            // alike. At 50,000 against 100,000 rows per second it is 0.5.
            ratios.push_back(f.rowsPerSecond / p.rowsPerSecond);
        }
        if (status == 0) {
            std::printf("documents          %zu (batch size %d, %d runs)\n", documents, kBatchSize, kRuns);
            std::printf("plain client       rows/s per run: %s; median %.0f\n", listOf(plain).c_str(),
                        median(plain));
            std::printf("foreign table      rows/s per run: %s; median %.0f\n", listOf(fdw).c_str(),
                        median(fdw));
            std::printf("ratio              median %.2f (runs %.2f to %.2f)\n", median(ratios),
                        *std::min_element(ratios.begin(), ratios.end()),
                        *std::max_element(ratios.begin(), ratios.end()));
            targets.report("foreign table / plain client, median", median(ratios));
        }
        // Runs after a failed benchmark too, so the server and its table do not stay in the
        // database; the extension does.
        PQclear(PQexec(conn, "DROP SERVER IF EXISTS benchsrv CASCADE"));
    }
    // libpq requires PQfinish even when the connection attempt failed.
    PQfinish(conn);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return targets.exitCode(status);
}
