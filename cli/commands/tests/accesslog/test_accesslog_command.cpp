/*
 * Tests the access log analysis from outside, by running the program on fixture or generated logs
 * and reading the files it writes, and from inside, by calling the command class and the file
 * search directly. The fixture gives each test its own temporary folder; analyse() runs the
 * program, report() loads the resulting stats.json and figure() picks one number out of it. Tests
 * that call the command class initialize the library before they build the parser and terminate it
 * at the end. Paths are put between single quotes in shell lines, so they must not contain one.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "cli/commands/CliDiagCommandsImpl.h"
#include "cli/commands/CliLibrary.h"
#include "cli/diag/AccessLogAnalyzer.h"
#include "cli/diag/AccessLogFiles.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

const std::string kFixtures = KX_ACCESSLOG_FIXTURES;

// A file that cannot be opened reads as an empty string, just like an empty file; FileExistsUtf8
// is what tells the two apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a shell command line; exit code, output (both streams) in output.
int run(const std::string& commandLine, std::string* output = nullptr) {
    std::string text;
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    // The same -1 is returned below for a shell ended by a signal, so neither case can be taken
    // for an exit code, which lies between 0 and 255.
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, got);
    // The output is read to its end first, as a child blocked on a full pipe would never exit and
    // pclose() would wait for it.
    const int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CommandFixture : public ::testing::Test {
protected:
    // Returns the exit code of the program. Four workers are asked for, so results that depend on
    // the order of work would show up in the comparisons.
    int analyse(const std::string& logs, const std::string& out, std::string* output = nullptr) {
        return run(std::string(KX_PERLANTH_PROGRAM) + " diag httpapi accesslog '" + out + "' stats -f '" +
                       logs + "' --noauto -w 4",
                   output);
    }

    kx::kxVariant report(const std::string& out) {
        kx::kxVariant value;
        std::string error;
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one. After a failed load the test goes on with whatever value
        // holds.
        EXPECT_TRUE(kx::json::Json2Variant::LoadFromFile(out + "/stats.json", value, error)) << error;
        return value;
    }

    // mTmp must stay declared before tmp, whose initializer reads its path.
    kxtest::TempFolder mTmp{"accesslog"};
    std::string tmp = mTmp.path();
};

// Path parts are separated by '|' because the keys themselves contain slashes, dots and spaces. A
// missing path gives -1, so it cannot pass for an expected count of 0. The document must be a map,
// as the result of toMap() is used without a test.
int64_t figure(const kx::kxVariant& document, const std::string& path) {
    const kx::kxVariant* value = document.toMap()->findPath(path.c_str(), '|');
    return value != nullptr ? value->toInteger(-1) : -1;
}

TEST_F(CommandFixture, ReportTotalsTablesAndErrors) {
    // Neither folder of this path exists yet, so the program has to create both.
    const std::string out = tmp + "/out/nested";
    ASSERT_EQ(analyse(kFixtures + "/logs", out), 0);
    const kx::kxVariant document = report(out);
    struct Case {
        std::string path;
        int64_t value;
    };
    // The figures check each other: the 3 GET requests split into 2 for one flow type and 1 for
    // the other. The DELETE route, which was not requested, must be present with 0 instead of
    // being left out.
    const Case cases[] = {
        {"endpoints|/directory/api/manage/projects [GET]|count|total", 3},
        {"endpoints|/directory/api/manage/projects [GET]|304_not_modified|sum", 1},
        {"endpoints|/directory/api/manage/projects [POST]|count|total", 1},
        {"endpoints|/directory/api/manage/projects/{projectid} [PUT]|count|total", 1},
        {"endpoints|/directory/api/manage/projects/{projectid} [PUT]|40x_error|sum", 1},
        {"endpoints|/directory/api/manage/projects/{projectid} [DELETE]|count|total", 0},
        {"endpoints|#unknown []|count|analyze_error", 1},
        {"endpoints|/directory/api/manage/projects [GET]|response_compression_type|gzip", 3},
        {"endpointsperflowtype|/directory/api/manage/projects [GET] (app.admin)|count|total", 2},
        {"endpointsperflowtype|/directory/api/manage/projects [GET] (app.admin back.admin)|count|total", 1},
        // Bytes per second: 1200 bytes in 10 ms.
        {"endpoints|/directory/api/manage/projects "
         "[POST]|response_header_and_body_transfer_speed_B_per_sec|max",
         120000},
    };
    for (const Case& c : cases) EXPECT_EQ(figure(document, c.path), c.value) << c.path;
    const kx::kxVariant* from =
        document.toMap()->findPath("endpoints|/directory/api/manage/projects [GET]|date|from", '|');
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(from->toString(), "2024-01-05");

    // The single error row has three quoted cells: the reason, the log file and the line that did
    // not match.
    EXPECT_EQ(readFile(out + "/stats_analyze_errors.csv"),
              "\"Fail to match an access log line !! \";\"" + kFixtures +
                  "/logs/access.log\";\"INFO(access_http) =cmd|' /C calc'!A0\"\r\n");
    // Tables are numbered in the order the workers open them; the rotated file is one of them.
    std::vector<std::string> tables;
    kx::kxDirUtils::GlobFileAndFolderUtf8(out, &tables, nullptr, {"stats_[0-9]*_*.csv"}, 0);
    ASSERT_EQ(tables.size(), 2u);
    // The table is found by the end of its name, since its number can differ from run to run.
    std::string accessTable;
    for (const std::string& table : tables) {
        if (table.find("_access_log.csv") != std::string::npos) accessTable = table;
    }
    EXPECT_EQ(readFile(accessTable), readFile(kFixtures + "/golden_access_log.csv"));
    EXPECT_NE(readFile(out + "/stats.html").find("<td>/directory/api/manage/projects [GET]</td><td>3</td>"),
              std::string::npos);
}

TEST_F(CommandFixture, SplitFilesMergeToTheSingleFileResult) {
    ASSERT_EQ(analyse(kFixtures + "/logs", tmp + "/whole"), 0);
    ASSERT_EQ(analyse(kFixtures + "/split", tmp + "/split"), 0);
    // The reports are compared as text, so the order of keys and the number format must agree as
    // well as the figures.
    EXPECT_EQ(readFile(tmp + "/whole/stats.json"), readFile(tmp + "/split/stats.json"));
}

TEST_F(CommandFixture, NoLogFileStillListsTheRouteTable) {
    run("mkdir -p '" + tmp + "/empty'");
    ASSERT_EQ(analyse(tmp + "/empty", tmp + "/out"), 0);
    const kx::kxVariant document = report(tmp + "/out");
    // Expecting 0 also proves that the route is listed, because figure() would give -1 for a
    // missing one.
    EXPECT_EQ(figure(document, "endpoints|/directory/api/manage/projects [GET]|count|total"), 0);
    const kx::kxVariant* allowed =
        document.toMap()->findPath("endpoints|/directory/api/manage/projects [GET]|allowedflowtypes", '|');
    ASSERT_NE(allowed, nullptr);
    ASSERT_NE(allowed->toList(), nullptr);
    EXPECT_EQ(allowed->toList()->size(), 2u);
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(tmp + "/out/stats_analyze_errors.csv"));
}

// Bad access lines (bytes that are not UTF-8, matching that backtracks beyond its budget) are counted
// and skipped: the report is written with their count under "skippedlines", each has an error row.
TEST_F(CommandFixture, BadLinesAreCountedAndSkipped) {
    const std::string good =
        "INFO(access_http) PID 1 Fri Jan 5 10:11:12+01 2024 s => GET (d)/directory/api/manage/projects (r) "
        "[200]| 1s [0ms/0ms] | 1B (+1B) in 1ms -> 1B (+1B) in 1ms | app.admin |t\n";
    // Builds 24 copies of " {a}" to follow the status, and the x after them stands where the good
    // line has its bar. The test expects the matcher to give up on such a line as too costly.
    std::string groups;
    for (int i = 0; i < 24; ++i) groups += " {a}";
    const std::string crafted =
        "INFO(access_http) PID 1 Fri Jan 5 10:11:12+01 2024 s => GET (d)/directory/api/manage/projects (r) "
        "[200]" +
        groups + "x| 1s [0ms/0ms] | 1B (+1B) in 1ms -> 1B (+1B) in 1ms | app.admin |t\n";
    struct Case {
        const char* name;
        std::string log;
        int64_t total;
        int64_t skipped;
        std::string reason;
    };
    std::string many;
    for (int i = 0; i < 500; ++i) many += crafted;
    // In the first case, cutting 5 characters off the good line removes "n |t" and the line end,
    // so the bad bytes directly follow "app.admi" inside the flow type. In the second, 1 good line
    // before and 2 after the 500 crafted ones give a total of 3, which shows that analysis goes on
    // after the skipped lines.
    const Case cases[] = {
        {"ff fe in a flow type", good + good.substr(0, good.size() - 5) + "\xff\xfe |t\n" + good, 2, 1,
         "Skip access log line not in UTF-8 "},
        {"backtracking", good + many + good + good, 3, 500, "Skip access log line too costly to match "},
        {"none", good, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index of the case, computed from its address, names the folder; this works only
        // while c is a reference into the array.
        const std::string logs = tmp + "/logs-" + std::to_string(&c - cases), out = logs + "-out";
        run("mkdir -p '" + logs + "'");
        // The temporary stream is closed at the end of this statement, so the log is complete on
        // disk before the program starts.
        std::ofstream(logs + "/access.log", std::ios::binary) << c.log;
        ASSERT_EQ(analyse(logs, out), 0);
        const kx::kxVariant document = report(out);
        ASSERT_TRUE(document.isMap());
        EXPECT_EQ(figure(document, "skippedlines"), c.skipped);
        EXPECT_EQ(figure(document, "endpoints|/directory/api/manage/projects [GET]|count|total"), c.total);
        // Skipped lines are counted for the whole report and must not be charged to the endpoint
        // as analysis errors.
        EXPECT_EQ(figure(document, "endpoints|/directory/api/manage/projects [GET]|count|analyze_error"), 0);
        EXPECT_NE(readFile(out + "/stats.html")
                      .find("<span id=\"skippedlines\">" + std::to_string(c.skipped) + "<"),
                  std::string::npos);
        // One error row per skipped line, naming why; no error file when nothing went wrong.
        const std::string errors = readFile(out + "/stats_analyze_errors.csv");
        size_t rows = 0;
        // Counts the cells that hold exactly this reason, followed by the separator. Searching on
        // from at + 1 moves past the row just counted, and an empty reason counts no rows.
        for (size_t at = errors.find("\"" + c.reason + "\";"); !c.reason.empty() && at != std::string::npos;
             at = errors.find("\"" + c.reason + "\";", at + 1))
            ++rows;
        EXPECT_EQ(rows, static_cast<size_t>(c.skipped));
        EXPECT_EQ(kx::kxDirUtils::FileExistsUtf8(out + "/stats_analyze_errors.csv"), c.skipped != 0);
    }
}

TEST_F(CommandFixture, BadArgumentsExit252) {
    struct Case {
        std::string arguments;
        std::string message;
    };
    // Covers missing and surplus arguments, switches without their value, and values of the wrong
    // form. "--Noauto" is refused although "--noauto" is accepted, so switch names depend on case.
    const Case cases[] = {
        {"", "Not enough arguments"},
        {"/tmp/x", "Not enough arguments"},
        {"/tmp/x ''", ""},
        {"/tmp/x b extra", "unexpected switch extra"},
        {"/tmp/x b --Noauto", "unexpected switch --Noauto"},
        {"/tmp/x b --date-min", "missing value for switch --date-min"},
        {"/tmp/x b -f", "missing value for switch -f"},
        {"/tmp/x b --date-min 2024-1-5", ""},
        {"/tmp/x b -w many", ""},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(run(std::string(KX_PERLANTH_PROGRAM) + " diag httpapi accesslog " + c.arguments, &output),
                  252)
            << c.arguments;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.arguments << "\n" << output;
    }
}

struct AlwaysCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return true; }
};
struct NeverCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// A log of one file whose lines vary in length and kind: requests of three endpoints, unknown paths,
// lines of other loggers, "\r\n" ends and lines that are not UTF-8; no line end after the last line.
// Each request has its own time of day, so the table's rows show their order.
struct GeneratedLog {
    // The expected figures are recorded while the text is built, so they do not depend on the
    // parser under test.
    std::string text;
    std::map<std::string, int64_t> counts;         // requests per endpoint key
    std::map<std::string, int64_t> responseBytes;  // response body bytes per endpoint key
    std::vector<std::string> times;                // of the requests, in line order
    int64_t skipped = 0;                           // lines that are not UTF-8
};

// The kind of a line is its index modulo 7: 0 to 3 choose a row of kRequests, 4 is a line of
// another logger, 5 is a GET ending in "\r\n" and 6 is a GET with bytes that are not UTF-8. The
// argument must be at least 1, since the last character is removed at the end.
GeneratedLog generateLog(int lines) {
    GeneratedLog log;
    log.text = "\xEF\xBB\xBF";
    for (int i = 0; i < lines; ++i) {
        char time[16];
        // One second per line: index 3661 gives "01:01:01+01". Times repeat only from 86400 lines
        // on, so the 40000 used here stay distinct.
        std::snprintf(time, sizeof(time), "%02d:%02d:%02d+01", i / 3600 % 24, i / 60 % 60, i % 60);
        const int kind = i % 7;
        if (kind == 4) {
            log.text += "DEBUG(http) request " + std::string(size_t(i % 300), 'x') + "\n";
            continue;
        }
        static const char* const kRequests[4][3] = {
            {"GET", "/directory/api/manage/projects", "/directory/api/manage/projects [GET]"},
            {"POST", "/directory/api/manage/projects", "/directory/api/manage/projects [POST]"},
            {"PUT", "/directory/api/manage/projects/prj_0123456789abcdef0123456789abcd",
             "/directory/api/manage/projects/{projectid} [PUT]"},
            {"GET", "/directory/api/nosuch/", "#unknown [GET]"}};
        const int request = kind == 5 || kind == 6 ? 0 : kind;
        std::string path = kRequests[request][1];
        // Two digits, 10 to 99, complete the 30 characters after "prj_" to 32, so the identifier
        // has the same length on each line.
        if (request == 2) path += std::to_string(10 + i % 90);
        if (request == 3) path += std::to_string(i);
        // From 1000 to 1499. Only this body size enters the expected sum, not the "(+3B)" written
        // after it.
        const int64_t bytes = 1000 + i % 500;
        log.text += "INFO(access_http) PID 7 TID " + std::to_string(i % 13) + " Fri Jan 5 " + time +
                    " 2024 s => " + kRequests[request][0] + " (d" + std::string(size_t(i % 97), 'v') + ")" +
                    path + " (r" + std::to_string(i) + ") [200]| 1s [0ms/0ms] | 10B (+2B) in 1ms -> " +
                    std::to_string(bytes) + "B (+3B) in 2ms | app.admin" + (kind == 6 ? " \xff\xfe" : "") +
                    " |t" + (kind == 5 ? "\r\n" : "\n");
        // Such a line counts as skipped only; it adds nothing to counts, responseBytes or times,
        // as it must not reach the request table.
        if (kind == 6) {
            ++log.skipped;
            continue;
        }
        const std::string key = kRequests[request][2];
        // An unknown path fails before the bytes are read.
        log.responseBytes[key] += request == 3 ? 0 : bytes;
        ++log.counts[key];
        // Requests with an unknown path are recorded too, because they also have a row in the
        // table.
        log.times.push_back(std::string("2024-01-05T") + time);
    }
    log.text.pop_back();
    return log;
}

// The date cells of a request table, in row order.
std::vector<std::string> tableDates(const std::string& table) {
    std::vector<std::string> dates;
    size_t row = table.find("\r\n");  // after the header
    while (row != std::string::npos && row + 2 < table.size()) {
        const size_t end = table.find("\r\n", row + 2);
        const size_t open = table.rfind(";\"", end);
        // The date is the last cell of its row. If ;" starts at 10 and the row ends at 15, the
        // text starts at 12 and is 15 - 10 - 3 = 2 long, which leaves out the closing quote.
        dates.push_back(table.substr(open + 2, end - open - 3));
        row = end;
    }
    return dates;
}

// One file larger than a range is read by several workers; the report, the request table and the
// error table are those of one worker, and the counts are those the log was written with.
TEST_F(CommandFixture, OneFileGivesOneReportWhateverTheWorkers) {
    const GeneratedLog log = generateLog(40000);
    // Guards the purpose of the test: should the range size grow, a log that no longer spans more
    // than two ranges fails here instead of passing without any division of work.
    ASSERT_GT(int64_t(log.text.size()), 2 * tq::AccessLogAnalyzer::kRangeBytes);
    run("mkdir -p '" + tmp + "/logs'");
    std::ofstream(tmp + "/logs/access.log", std::ios::binary) << log.text;

    tq::initializePerlanthCliLibrary();
    tq::CommandLineParser parser({"perlanth"});
    tq::CliDiagCommandsImpl commands(parser);
    std::string outputs[2];
    // The command can overwrite the worker count it is given, so each round passes a copy and
    // keeps given for choosing the output slot.
    for (int64_t given : {int64_t(1), int64_t(4)}) {
        std::string out = tmp + "/out" + std::to_string(given), base = "stats", dateMin = "1970-01-31",
                    logs = tmp + "/logs";
        bool noAuto = true, noRecurse = false;
        int64_t workers = given;
        NeverCancel cancel;
        ASSERT_EQ(
            commands.DiagHttpapiAccesslogImpl(out, base, dateMin, noAuto, logs, noRecurse, workers, cancel),
            tq::PRC_Success);
        outputs[given == 1 ? 0 : 1] = out;
    }
    tq::terminatePerlanthCliLibrary();

    // Agreement between the two runs is checked first. It would not reveal an error common to
    // both, so the loop below compares each run with the figures of the generator.
    EXPECT_EQ(readFile(outputs[0] + "/stats.json"), readFile(outputs[1] + "/stats.json"));
    EXPECT_EQ(readFile(outputs[0] + "/stats_0_access_log.csv"),
              readFile(outputs[1] + "/stats_0_access_log.csv"));
    EXPECT_EQ(readFile(outputs[0] + "/stats_analyze_errors.csv"),
              readFile(outputs[1] + "/stats_analyze_errors.csv"));
    for (const std::string& out : outputs) {
        SCOPED_TRACE(out);
        const kx::kxVariant document = report(out);
        ASSERT_TRUE(document.isMap());
        EXPECT_EQ(figure(document, "skippedlines"), log.skipped);
        for (const auto& count : log.counts) {
            EXPECT_EQ(figure(document, "endpoints|" + count.first + "|count|total"), count.second)
                << count.first;
            // The key of unknown paths begins with '#', and its body size is not compared.
            if (count.first[0] != '#') {
                EXPECT_EQ(figure(document, "endpoints|" + count.first + "|response_body_size|sum"),
                          log.responseBytes.at(count.first))
                    << count.first;
            }
        }
        // Comparing the whole list checks the order as well: rows must follow the lines of the
        // log, whichever worker read them.
        EXPECT_EQ(tableDates(readFile(out + "/stats_0_access_log.csv")), log.times);
        const std::string errors = readFile(out + "/stats_analyze_errors.csv");
        // Each error row has one line end and there is no header. With 40000 lines, kinds 3 and 6
        // occur 5714 times each, which gives 11428 rows.
        EXPECT_EQ(size_t(std::count(errors.begin(), errors.end(), '\n')),
                  size_t(log.skipped + log.counts.at("#unknown [GET]")));
    }
}

TEST_F(CommandFixture, NoRecurseSearchesTheGivenFolderOnly) {
    run("mkdir -p '" + tmp + "/logs/sub'");
    for (const char* name : {"/logs/a.log", "/logs/b.log_2.back", "/logs/sub/c.log", "/logs/sub/d.txt",
                             "/logs/vorlane-perlanth-directory.log"}) {
        std::ofstream(tmp + name) << "\n";
    }
    // The text file and the last log in the list are left out on purpose: neither may be collected
    // in this mode, with or without subfolders.
    const std::vector<std::string> top = {tmp + "/logs/a.log", tmp + "/logs/b.log_2.back"};
    EXPECT_EQ(tq::collectAccessLogFiles(tmp + "/logs", true, true), top);
    std::vector<std::string> all = top;
    all.push_back(tmp + "/logs/sub/c.log");
    // The lists are compared element by element, so the files of the folder itself must come
    // before those of its subfolder.
    EXPECT_EQ(tq::collectAccessLogFiles(tmp + "/logs", true, false), all);
}

TEST_F(CommandFixture, WorkerCountIsReplacedByTheOneUsed) {
    tq::initializePerlanthCliLibrary();
    tq::CommandLineParser parser({"perlanth"});
    tq::CliDiagCommandsImpl commands(parser);
    const int64_t ideal = kx::kxSystemUtils::GetIdealThreadCount();
    struct Case {
        int64_t given;
        int64_t used;
    };
    // With 8 ideal threads, -3 and 0 become 8, 1 stays 1, 8 stays 8 and 13 is cut to 8.
    const Case cases[] = {{-3, ideal}, {0, ideal}, {1, 1}, {ideal, ideal}, {ideal + 5, ideal}};
    for (const Case& c : cases) {
        std::string out = tmp + "/out", base = "stats", dateMin = "1970-01-31", logs = kFixtures + "/logs";
        bool noAuto = true, noRecurse = false;
        int64_t workers = c.given;
        NeverCancel cancel;
        EXPECT_EQ(
            commands.DiagHttpapiAccesslogImpl(out, base, dateMin, noAuto, logs, noRecurse, workers, cancel),
            tq::PRC_Success)
            << c.given;
        // The command writes the count it really used back into its argument, and that is what is
        // checked here.
        EXPECT_EQ(workers, c.used) << c.given;
    }
    tq::terminatePerlanthCliLibrary();
}

TEST_F(CommandFixture, CancelledRunExits250WithEmptyReports) {
    tq::initializePerlanthCliLibrary();
    tq::CommandLineParser parser({"perlanth"});
    tq::CliDiagCommandsImpl commands(parser);
    std::string out = tmp + "/out", base = "stats", dateMin = "1970-01-31", logs = kFixtures + "/logs";
    bool noAuto = true, noRecurse = false;
    int64_t workers = 2;
    // Reports cancellation from the first query on, so the outcome does not depend on timing.
    AlwaysCancel cancel;
    EXPECT_EQ(commands.DiagHttpapiAccesslogImpl(out, base, dateMin, noAuto, logs, noRecurse, workers, cancel),
              tq::PRC_Cancelled);
    EXPECT_EQ(readFile(out + "/stats.html"), "");
    EXPECT_EQ(readFile(out + "/stats.json"), "");
    tq::terminatePerlanthCliLibrary();
}

// chromium comes with the module's packages (scripts/packages/accesslog.txt): a missing or failing
// browser fails the test. No host name resolves, so the page could load nothing from the network.
TEST_F(CommandFixture, BrowserShowsTheEndpointTable) {
    // The shell's own lookup returns 0 only if the browser is found, which keeps a missing
    // installation apart from a failing page.
    ASSERT_EQ(run("command -v chromium"), 0) << "chromium is not installed";
    const std::string out = tmp + "/out";
    ASSERT_EQ(analyse(kFixtures + "/logs", out), 0);
    std::string dom;
    const int rc =
        run("timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
            "--disable-component-update --disable-sync --no-first-run "
            "--host-resolver-rules='MAP * ~NOTFOUND' --user-data-dir='" +
                tmp + "/profile' --dump-dom 'file://" + out + "/stats.html'",
            &dom);
    ASSERT_EQ(rc, 0) << dom;
    // run() merges both output streams, so dom may hold browser messages besides the page; the
    // checks therefore search for fragments and do not compare the whole text.
    ASSERT_NE(dom.find("<html"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td>/directory/api/manage/projects [GET]</td><td>3</td>"), std::string::npos);
    EXPECT_NE(dom.find("<td>#unknown []</td><td>1</td><td>1</td>"), std::string::npos);
    // Looks at the written file instead of dom, where browser messages could contain such text. A
    // report without these fragments has no script or link element and names no web address.
    for (const char* remote : {"http://", "https://", "<script", "<link"}) {
        EXPECT_EQ(readFile(out + "/stats.html").find(remote), std::string::npos) << remote;
    }
}

}  // namespace
