// SQL-level tests of the foreign data wrapper: a real PostgreSQL 15 cluster (CTest fixture) and the
// search-engine double on loopback.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "generator/retrieval/tests/DocIndexServer.h"
#include "kxPgDatabase/testsupport/TestCluster.h"
#include "kxSystem/testsupport/TempFolder.h"

extern char** environ;

namespace {

using Rows = std::vector<std::vector<std::string>>;

struct Request {
    std::string method, path, contentType, body;
};

// Value of "key": "..." in one JSON line written by the double (json.dumps escapes).
std::string jsonField(const std::string& line, const std::string& key) {
    // Has the single space json.dumps puts after a colon. It can't match inside an earlier value,
    // where quotes are written with a backslash before them.
    const std::string marker = "\"" + key + "\": \"";
    size_t pos = line.find(marker);
    if (pos == std::string::npos) {
        return std::string();
    }
    pos += marker.size();
    std::string out;
    for (; pos < line.size() && line[pos] != '"'; ++pos) {
        if (line[pos] == '\\' && pos + 1 < line.size()) {
            const char next = line[++pos];
            if (next == 'u' && pos + 4 < line.size()) {
                const int cp = std::stoi(line.substr(pos + 1, 4), nullptr, 16);
                if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    out += static_cast<char>(0xC0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
                pos += 4;
            } else {
                out += next;
            }
        } else {
            out += line[pos];
        }
    }
    return out;
}

// Shares one database, one connection and one search-engine double among the tests of a suite. The
// members are static because the suite hooks run without a fixture object; SetUp restores a known
// state before each test.
class FdwSql : public ::testing::Test {
protected:
    static std::unique_ptr<kxtest::TempFolder> stateFolder;
    static std::string stateDir;
    static pid_t doublePid;
    static int doublePort;
    static PGconn* conn;
    static std::string conninfo;
    // The string before dbname is added, kept because a session can't drop the database it is
    // connected to.
    static std::string adminConninfo;
    static std::string database;

    // The order matters: the configuration is written before the double starts, the double reports
    // its port before the URLs are made, and the database exists before conn opens. An ASSERT that
    // fails before that leaves conn null, which SetUp reports.
    static void SetUpTestSuite() {
        conninfo = kxtest::ClusterConnectionInfo();
        ASSERT_FALSE(conninfo.empty()) << "KX_PG_CONNINFO_FILE names no connection string";

        stateFolder.reset(new kxtest::TempFolder("kxpgfdw"));
        stateDir = stateFolder->path();
        ASSERT_FALSE(stateDir.empty());
        writeConfig(stateDir + "/config.json");
        startDouble();

        PGconn* admin = PQconnectdb(conninfo.c_str());
        ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
        // CTest runs every test in a process of its own, possibly at the same time.
        database = "pgfdw_test_" + std::to_string(getpid());
        PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + database).c_str()));
        PGresult* created = PQexec(admin, ("CREATE DATABASE " + database).c_str());
        ASSERT_EQ(PQresultStatus(created), PGRES_COMMAND_OK) << PQerrorMessage(admin);
        PQclear(created);
        PQfinish(admin);
        adminConninfo = conninfo;
        conninfo += " dbname=" + database;
        conn = PQconnectdb(conninfo.c_str());
        ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);

        const std::string url = "http://127.0.0.1:" + std::to_string(doublePort);
        const std::string columns = "(docname text, doccontent bytea, score real, doctype text, param text)";
        auto table = [&](const char* name, const std::string& options) {
            return std::string("CREATE FOREIGN TABLE ") + name + " " + columns + " SERVER s OPTIONS (" +
                   options + ");";
        };
        // The tables pair up: ts and tc read 25 generated documents whole and in chunks, t and
        // tcstd do so for the four fixed ones, and tstall and tcancel stall with and without a
        // requesttimeout. t6 has a sixth column and twrong an int docname. The warning level set
        // first lasts for the session.
        const std::string setup =
            "SET client_min_messages = warning;"
            "CREATE EXTENSION perlanthpgfdw;"
            "CREATE SERVER s FOREIGN DATA WRAPPER perlanthpgfdw;" +
            table("t", "connectortype 'elasticsearch', baseurl '" + url + "', indexlist 'docs'") +
            table("tmany", "connectortype 'elasticsearch', baseurl '" + url + "', indexlist 'many'") +
            table("ts", "connectortype 'elasticsearchscroll', baseurl '" + url +
                            "', indexlist 'many', batchsize '10'") +
            table("tc", "connectortype 'elasticsearchscroll', baseurl '" + url +
                            "', indexlist 'chunked', batchsize '10'") +
            table("tcstd", "connectortype 'elasticsearch', baseurl '" + url + "', indexlist 'docschunked'") +
            table("tbig", "connectortype 'elasticsearch', baseurl '" + url + "', indexlist 'big'") +
            table("terr", "connectortype 'elasticsearch', baseurl '" + url + "', indexlist 'errindex'") +
            table("t500", "connectortype 'elasticsearch', baseurl '" + url + "', indexlist 'status500'") +
            table("tstall", "connectortype 'elasticsearch', baseurl '" + url +
                                "', indexlist 'stall', requesttimeout '1'") +
            table("tcancel", "connectortype 'elasticsearch', baseurl '" + url + "', indexlist 'stall'") +
            table("tcut", "connectortype 'elasticsearch', baseurl '" + url + "', indexlist 'cut'") +
            table("tnotype", "connectortype 'Elasticsearch', baseurl '" + url + "'") +
            table("tnourl", "connectortype 'elasticsearch'") +
            "CREATE FOREIGN TABLE t6 (docname text, doccontent bytea, score real, doctype text, param text, "
            "extra text) "
            "SERVER s OPTIONS (connectortype 'elasticsearch', baseurl '" +
            url + "', indexlist 'docs');" +
            "CREATE FOREIGN TABLE twrong (docname int, doccontent bytea, score real, doctype text, param "
            "text) SERVER s OPTIONS (connectortype "
            "'elasticsearch', baseurl '" +
            url + "', indexlist 'docs');";
        // PQexec runs the whole string as one transaction and returns the last result, or the
        // error that stopped it, so this one check covers all the statements.
        PGresult* result = PQexec(conn, setup.c_str());
        ASSERT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(conn);
        PQclear(result);
    }

    // Undoes the setup as far as it got. conn is closed before the drop, since PostgreSQL refuses
    // to drop a database that has sessions, and the double has ended before its state folder is
    // released.
    static void TearDownTestSuite() {
        if (conn != nullptr) {
            PQfinish(conn);
            conn = nullptr;
            PGconn* admin = PQconnectdb(adminConninfo.c_str());
            PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + database).c_str()));
            PQfinish(admin);
        }
        // The guard matters: kill with 0 or -1 would signal many processes instead of one child.
        if (doublePid > 0) {
            kill(doublePid, SIGTERM);
            waitpid(doublePid, nullptr, 0);
            doublePid = -1;
        }
        if (!stateDir.empty()) {
            stateFolder.reset();
        }
    }

    void SetUp() override {
        ASSERT_NE(conn, nullptr);
        // The plan cost in ExplainShowsTheFixedEstimates is far above PostgreSQL's default JIT
        // threshold, and EXPLAIN may then print JIT lines that the exact comparison would not
        // accept.
        exec("SET jit = off");
        // The connection outlives each test, so a forced plan mode or a prepared name such as
        // byany would carry over to the next test in this process.
        exec("RESET plan_cache_mode");
        exec("DEALLOCATE ALL");
        clearLog();
    }

    // Writes the double's indexes. The last document of docs has a quote and a non-ASCII letter in
    // its _id to exercise escaping. The 12 documents of big exceed the 10 asked for without a
    // LIMIT, which the batch-size error in RefusedQueries needs.
    static void writeConfig(const std::string& path) {
        const char* docs = R"([{"_id":"a","_score":1.5,"_source":{"type":"t1","title":"A"}},)"
                           R"({"_id":"b","_score":0.5,"_source":{"type":"t2","title":"B"}},)"
                           R"({"_id":"c","_score":2.0,"_source":{"type":"t1","title":"C","x":1}},)"
                           R"({"_id":"\u00e9\"q","_score":1.0,"_source":{"type":"t\"3","title":"E"}}])";
        std::ofstream out(path);
        out << R"({"indexes":{"docs":{"docs":)" << docs << R"(},"docschunked":{"docs":)" << docs
            << R"(,"behaviour":{"chunk":2}},"many":{"generate":25},"chunked":{"generate":25,"behaviour":{"chunk":3}},)"
            << R"("big":{"generate":12},"errindex":{"behaviour":{"error":"index exploded"}},)"
            << R"("status500":{"behaviour":{"status":500}},"stall":{"behaviour":{"stall":120}},)"
            << R"("cut":{"docs":)" << docs << R"(,"behaviour":{"truncate":40}}}})";
    }

    // Starts the double with its standard output on a pipe and waits for the line PORT n. That
    // wait is also the ready signal: no table is created and no query sent before it.
    static void startDouble() {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        const std::string state = stateDir + "/double";
        const std::string config = stateDir + "/config.json";
        // state and config have to be named variables, since argv points into them until
        // posix_spawnp returns. The closing nullptr ends the list.
        std::vector<const char*> argv{"python3",  KX_SEARCH_DOUBLE, "--state", state.c_str(),
                                      "--config", config.c_str(),   nullptr};
        ASSERT_EQ(
            posix_spawnp(&doublePid, "python3", &actions, nullptr, const_cast<char**>(argv.data()), environ),
            0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its own write end: while it is open, fgets would never see end of
        // file if the child exits without printing.
        close(pipeFds[1]);
        FILE* out = fdopen(pipeFds[0], "r");
        char line[128] = "";
        ASSERT_NE(fgets(line, sizeof(line), out), nullptr);
        fclose(out);
        ASSERT_EQ(std::sscanf(line, "PORT %d", &doublePort), 1) << line;
    }

    static void clearLog() { std::ofstream(stateDir + "/double/requests.log", std::ios::trunc); }

    static std::vector<Request> requests() {
        std::vector<Request> list;
        std::ifstream in(stateDir + "/double/requests.log");
        std::string line;
        while (std::getline(in, line)) {
            list.push_back({jsonField(line, "method"), jsonField(line, "path"),
                            jsonField(line, "content_type"), jsonField(line, "body")});
        }
        return list;
    }

    static void exec(const std::string& sql) {
        PGresult* result = PQexec(conn, sql.c_str());
        EXPECT_TRUE(PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK)
            << sql << ": " << PQerrorMessage(conn);
        PQclear(result);
    }

    // Copies the values out, so the caller may clear the result at once. A null becomes the text
    // NULL, as a column holding that word would.
    static Rows rowsOf(PGresult* result) {
        Rows rows;
        for (int r = 0; r < PQntuples(result); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < PQnfields(result); ++c) {
                row.push_back(PQgetisnull(result, r, c) ? "NULL" : PQgetvalue(result, r, c));
            }
            rows.push_back(row);
        }
        return rows;
    }

    static Rows query(const std::string& sql) {
        PGresult* result = PQexec(conn, sql.c_str());
        EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(conn);
        Rows rows = rowsOf(result);
        PQclear(result);
        return rows;
    }

    // Primary message of the error the statement raises ("" when it succeeds).
    static std::string errorOf(const std::string& sql) {
        PGresult* result = PQexec(conn, sql.c_str());
        std::string message;
        if (PQresultStatus(result) == PGRES_FATAL_ERROR) {
            const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
            message = primary != nullptr ? primary : "?";
        }
        PQclear(result);
        return message;
    }

    // A null value is sent as SQL NULL; the two null arrays and the final 0 ask for text format
    // both ways, as rowsOf expects.
    static Rows executePrepared(const char* name, const char* value) {
        const char* values[1] = {value};
        PGresult* result = PQexecPrepared(conn, name, 1, values, nullptr, nullptr, 0);
        EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << PQerrorMessage(conn);
        Rows rows = rowsOf(result);
        PQclear(result);
        return rows;
    }
};

std::unique_ptr<kxtest::TempFolder> FdwSql::stateFolder;
std::string FdwSql::stateDir;
pid_t FdwSql::doublePid = -1;
int FdwSql::doublePort = 0;
PGconn* FdwSql::conn = nullptr;
std::string FdwSql::conninfo;
std::string FdwSql::adminConninfo;
std::string FdwSql::database;

TEST_F(FdwSql, DocnameInFetchesNamesOnly) {
    const Rows rows = query("SELECT docname FROM t WHERE docname IN ('a', 'b') ORDER BY docname");
    const Rows expected{{"a"}, {"b"}};
    EXPECT_EQ(rows, expected);
    const std::vector<Request> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/docs/_search");
    EXPECT_EQ(sent[0].contentType, "application/json");
    // size is the number of names and track_total_hits one more, 2 and 3 here; _source is false
    // because no selected column needs the document.
    EXPECT_EQ(sent[0].body,
              R"({"query":{"ids":{"values":["a","b"]}},"size":2,"track_total_hits":3,"_source":false})");
}

TEST_F(FdwSql, NameShapesAndTypeFilter) {
    struct Case {
        const char* sql;
        Rows rows;
        const char* body;
    };
    // A nested array is flattened row by row, so {{a,b},{c,zz}} asks for four names. zz is in no
    // document but still counts towards size. Where doctype is selected, _source names just the
    // type field. jsonField has already undone the log's escaping, so the backslash in t\"3
    // belongs to the request itself.
    const Case cases[] = {
        {"SELECT docname FROM t WHERE docname = 'a' OR docname = 'c' ORDER BY 1",
         {{"a"}, {"c"}},
         R"({"query":{"ids":{"values":["a","c"]}},"size":2,"track_total_hits":3,"_source":false})"},
        {"SELECT docname FROM t WHERE docname = ANY('{c,zz}')",
         {{"c"}},
         R"({"query":{"ids":{"values":["c","zz"]}},"size":2,"track_total_hits":3,"_source":false})"},
        {"SELECT docname FROM t WHERE docname = ANY('{{a,b},{c,zz}}') ORDER BY 1",
         {{"a"}, {"b"}, {"c"}},
         R"({"query":{"ids":{"values":["a","b","c","zz"]}},"size":4,"track_total_hits":5,"_source":false})"},
        {"SELECT docname, doctype FROM t WHERE docname IN ('a', 'b', 'c') AND doctype = 't1' ORDER BY 1",
         {{"a", "t1"}, {"c", "t1"}},
         R"({"query":{"bool":{"filter":{"terms":{"type":[ "t1"]}},"must":{"ids":{"values":["a","b","c"]}}}},"size":3,"track_total_hits":4,"_source":"type"})"},
        {"SELECT docname, doctype FROM t WHERE docname = 'é\"q' AND doctype IN ('t\"3', 't2')",
         {{"é\"q", "t\"3"}},
         R"({"query":{"bool":{"filter":{"terms":{"type":[ "t\"3","t2"]}},"must":{"ids":{"values":["é\"q"]}}}},"size":1,"track_total_hits":2,"_source":"type"})"},
    };
    for (const Case& c : cases) {
        clearLog();
        EXPECT_EQ(query(c.sql), c.rows) << c.sql;
        const std::vector<Request> sent = requests();
        ASSERT_EQ(sent.size(), 1u) << c.sql;
        EXPECT_EQ(sent[0].body, c.body) << c.sql;
    }
}

TEST_F(FdwSql, PreparedAnyAndNullParameters) {
    PGresult* prepared =
        PQprepare(conn, "byany", "SELECT docname FROM t WHERE docname = ANY($1) ORDER BY 1", 1, nullptr);
    ASSERT_EQ(PQresultStatus(prepared), PGRES_COMMAND_OK) << PQerrorMessage(conn);
    PQclear(prepared);
    const Rows ac{{"a"}, {"c"}};
    // The null element is dropped before the request is made: three elements give two ids and size
    // 2.
    EXPECT_EQ(executePrepared("byany", "{a,NULL,c}"), ac);
    EXPECT_EQ(requests().back().body,
              R"({"query":{"ids":{"values":["a","c"]}},"size":2,"track_total_hits":3,"_source":false})");

    // A generic plan keeps the clauses for the engine; a null value matches no row, as in SQL.
    exec("SET plan_cache_mode = force_generic_plan");
    prepared =
        PQprepare(conn, "bytwo", "SELECT docname FROM t WHERE docname = 'a' AND docname = $1", 1, nullptr);
    ASSERT_EQ(PQresultStatus(prepared), PGRES_COMMAND_OK) << PQerrorMessage(conn);
    PQclear(prepared);
    // Emptied here so that the check after both null executions proves neither sent a request.
    clearLog();
    EXPECT_TRUE(executePrepared("bytwo", nullptr).empty());
    EXPECT_TRUE(executePrepared("byany", nullptr).empty());
    EXPECT_TRUE(requests().empty());
    const Rows a{{"a"}};
    EXPECT_EQ(executePrepared("bytwo", "a"), a);
}

TEST_F(FdwSql, QueryParamAndSourceFilters) {
    // The spaces inside the query are gone from the request body, and no _source is sent because
    // doccontent needs the whole document. param comes back null although the WHERE clause
    // compares it, so PostgreSQL does not check that condition again.
    Rows rows = query(R"(SELECT docname, convert_from(doccontent, 'UTF8'), score, doctype, param FROM t )"
                      R"(WHERE param = 'query= { "term" : { "title" : "A" } }')");
    const Rows expected{{"a", R"({"type":"t1","title":"A"})", "1.5", "t1", "NULL"}};
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(requests().back().body, R"({"query":{"term":{"title":"A"}},"size":10,"track_total_hits":11})");

    clearLog();
    // The include entries add up in the order given. x is on both lists and the exclusion wins, so
    // document c comes back with its title alone.
    rows = query(R"(SELECT docname, convert_from(doccontent, 'UTF8') FROM t WHERE param IN )"
                 R"(('query={"term":{"title":"C"}}', 'sourceincludefilter=title', 'sourceincludefilter=x', )"
                 R"('sourceexcludefilter=x'))");
    const Rows filtered{{"c", R"({"title":"C"})"}};
    EXPECT_EQ(rows, filtered);
    EXPECT_EQ(
        requests().back().body,
        R"({"query":{"term":{"title":"C"}},"size":10,"track_total_hits":11,"_source":{"includes":["title","x"],"excludes":["x"]}})");

    // A whole-row reference needs every column.
    clearLog();
    rows = query(R"(SELECT t FROM t WHERE param = 'query={"term":{"title":"B"}}')");
    ASSERT_EQ(rows.size(), 1u);
    // Record text: the bytea's backslash is doubled inside the quotes, and the null param leaves
    // nothing after the last comma.
    EXPECT_EQ(rows[0][0], R"((b,"\\x7b2274797065223a227432222c227469746c65223a2242227d",0.5,t2,))");
}

// Keeps a copy of the text only, as libpq frees the result after the receiver returns.
void collectNotice(void* arg, const PGresult* result) {
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    static_cast<std::vector<std::string>*>(arg)->push_back(primary != nullptr ? primary : "");
}

TEST_F(FdwSql, ColumnsNeededByTheQueryAreFetched) {
    // A condition that stays with PostgreSQL sees the real score.
    const Rows rows = query("SELECT docname FROM t WHERE docname IN ('a', 'b') AND score > 1");
    const Rows a{{"a"}};
    EXPECT_EQ(rows, a);
    // b qualifies by 0.5 < 1, while a with 1.5 meets neither side, although score is not in the
    // select list.
    EXPECT_EQ(query("SELECT docname FROM t WHERE docname IN ('a', 'b') AND (score > 9 OR score < 1)"),
              (Rows{{"b"}}));

    std::vector<std::string> notices;
    // The receiver gets a pointer to a local vector, so the previous one has to be back before the
    // test ends, or a later message on conn would write to dead memory.
    PQnoticeReceiver previous = PQsetNoticeReceiver(conn, collectNotice, &notices);
    const Rows extra = query("SELECT docname, extra FROM t6 WHERE docname = 'a'");
    PQsetNoticeReceiver(conn, previous, nullptr);
    EXPECT_EQ(extra, (Rows{{"a", "NULL"}}));
    // One statement reports the column two times, and the comparison fixes that number. Setup
    // limited messages to warning level, so these come at that level or above.
    const std::vector<std::string> expected{"unhandled column extra", "unhandled column extra"};
    EXPECT_EQ(notices, expected);
}

TEST_F(FdwSql, ExplainShowsTheFixedEstimates) {
    const Rows plan = query("EXPLAIN SELECT docname FROM t WHERE docname IN ('a', 'b')");
    const Rows expected{{"Foreign Scan on t  (cost=10000000.00..20000000.00 rows=250000 width=32)"}};
    EXPECT_EQ(plan, expected);
    // Plain EXPLAIN plans without running the scan; the empty log shows that the estimates come
    // without asking the engine.
    EXPECT_TRUE(requests().empty());
}

// Checks errors by their exact text: spelling and trailing blanks count, so a change in the
// wrapper's wording has to be made here too.
TEST_F(FdwSql, RefusedQueries) {
    struct Case {
        const char* sql;
        const char* message;
    };
    // An * in a message stands for any text. The EXPLAIN case shows that a missing docname or
    // query clause is refused without running the scan. The CREATE cases show options checked when
    // the object is created: batchsize refuses 0 and trailing text, and a server does not accept
    // baseurl.
    const Case cases[] = {
        {"SELECT * FROM t", "need docname or query clause"},
        {"EXPLAIN SELECT * FROM t", "need docname or query clause"},
        {"SELECT * FROM t WHERE doctype = 'x'", "need docname or query clause"},
        {"SELECT * FROM t WHERE docname = 'a' OR doctype = 'x'", "inconsistant OR clause"},
        {"SELECT * FROM t WHERE docname = 'a' OR docname LIKE 'b%'", "inconsistant OR clause"},
        {"SELECT * FROM t WHERE docname = 'a' AND param = 'query={}'",
         "docname and query clause not supported on same select"},
        {"SELECT * FROM t WHERE param = 'query'", "Malformed fdw param query "},
        {"SELECT * FROM t WHERE param = 'size=5'", "Unknown fdw param size=5 "},
        {"SELECT * FROM t WHERE param = 'query={}' AND param IN ('sourceincludefilter=a', "
         "'sourceexcludefilter=b')",
         "need only one param clause"},
        {R"(SELECT * FROM t WHERE param = 'query={"match_all":{}},"size":10000')",
         R"(Malformed fdw param query={"match_all":{}},"size":10000 )"},
        {"SELECT * FROM t WHERE param = 'query='", "Malformed fdw param query= "},
        {"SELECT * FROM t WHERE docname = upper(doctype)", "fail to extract clause of type * for docname"},
        {"SELECT * FROM tnotype WHERE docname = 'a'", "unsupported connector type"},
        {"SELECT * FROM tnourl WHERE docname = 'a'", "missing options on elastic search table"},
        {"SELECT * FROM twrong WHERE docname = 1", "need docname or query clause"},
        {"SELECT docname FROM twrong WHERE param = 'query={}'",
         "Fail to scan foreign table: column 1 (\"docname\") must be of type text"},
        {R"(SELECT * FROM tbig WHERE param = 'query={"match_all":{}}')",
         "es search result bigger than batch size, use a scroll"},
        {"CREATE FOREIGN TABLE tbad (docname text) SERVER s OPTIONS (batchsize '0')",
         "invalid value for option \"batchsize\": \"0\""},
        {"CREATE FOREIGN TABLE tbad (docname text) SERVER s OPTIONS (batchsize '10rows')",
         "invalid value for option \"batchsize\": \"10rows\""},
        {"CREATE FOREIGN TABLE tbad (docname text) SERVER s OPTIONS (batchsze '10')",
         "invalid option \"batchsze\""},
        {"CREATE SERVER s2 FOREIGN DATA WRAPPER perlanthpgfdw OPTIONS (baseurl 'http://x')",
         "invalid option \"baseurl\""},
    };
    for (const Case& c : cases) {
        const std::string message = errorOf(c.sql);
        const std::string expected = c.message;
        const size_t star = expected.find('*');
        if (star == std::string::npos) {
            EXPECT_EQ(message, expected) << c.sql;
            continue;
        }
        // The node tag number differs between server versions.
        const std::string head = expected.substr(0, star);
        const std::string tail = expected.substr(star + 1);
        EXPECT_EQ(message.rfind(head, 0), 0u) << c.sql << ": " << message;
        // The length is tested first because a tail longer than the message would make the start
        // position wrap around and compare throw.
        EXPECT_TRUE(message.size() >= tail.size() &&
                    message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
            << c.sql << ": " << message;
    }
    // The row limit fits the batch: no error, the request asks for the limit.
    clearLog();
    EXPECT_EQ(query(R"(SELECT docname FROM tbig WHERE param = 'query={"match_all":{}}' LIMIT 5)").size(), 5u);
    EXPECT_EQ(requests().back().body,
              R"({"query":{"match_all":{}},"size":5,"track_total_hits":6,"_source":false})");
}

TEST_F(FdwSql, ScrollPagesAndRelease) {
    Rows rows = query(R"(SELECT docname FROM ts WHERE param = 'query={"match_all":{}}')");
    ASSERT_EQ(rows.size(), 25u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], "doc" + std::to_string(i));
    }
    std::vector<Request> sent = requests();
    // 25 documents at batchsize 10 take three pages, of 10, 10 and 5: the POST opens the scroll
    // and two GETs continue it. Nothing follows the last page, neither a fourth fetch nor a
    // DELETE.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/many/_search/?scroll=5m");
    EXPECT_EQ(sent[0].body, R"({"query":{"match_all":{}},"size":10,"_source":false})");
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(sent[i].method, "GET");
        // The characters +, / and = in the scroll id have to be percent-encoded in the URL. The
        // comparison covers the beginning of the path alone, leaving the rest of the id open.
        EXPECT_EQ(sent[i].path.rfind("/_search/scroll?scroll=5m&scroll_id=scroll%2Bid%2F%3D", 0), 0u)
            << sent[i].path;
    }

    clearLog();
    rows = query(R"(SELECT docname FROM ts WHERE param = 'query={"match_all":{}}' LIMIT 5)");
    EXPECT_EQ(rows.size(), 5u);
    sent = requests();
    // The LIMIT lowers size to 5, so one page is enough; the scroll is then still open on the
    // engine and the DELETE releases it.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, R"({"query":{"match_all":{}},"size":5,"_source":false})");
    EXPECT_EQ(sent[1].method, "DELETE");
    EXPECT_EQ(sent[1].path.rfind("/_search/scroll?&scroll_id=scroll%2Bid%2F%3D", 0), 0u) << sent[1].path;
}

TEST_F(FdwSql, ChunkedAnswersGiveTheSameRows) {
    const std::string columns = "docname, doctype, score, convert_from(doccontent, 'UTF8')";
    const Rows plain = query("SELECT " + columns + R"( FROM ts WHERE param = 'query={"match_all":{}}')");
    const Rows chunked = query("SELECT " + columns + R"( FROM tc WHERE param = 'query={"match_all":{}}')");
    EXPECT_EQ(plain.size(), 25u);
    // Neither statement sorts, so equality covers the order of the rows as well as their content.
    EXPECT_EQ(chunked, plain);
    // Serves as the snprintf format below, so %s has to stay its only percent sign; a LIKE pattern
    // added here would need %%.
    const std::string names =
        "SELECT " + columns + " FROM %s WHERE docname IN ('a', 'b', 'c', 'é\"q') ORDER BY 1";
    char sql[512];
    std::snprintf(sql, sizeof(sql), names.c_str(), "t");
    const Rows whole = query(sql);
    std::snprintf(sql, sizeof(sql), names.c_str(), "tcstd");
    EXPECT_EQ(query(sql), whole);
    EXPECT_EQ(whole.size(), 4u);
}

TEST_F(FdwSql, NamesAreRequestedInBatches) {
    std::string in;
    for (int i = 0; i < 25; ++i) {
        in += (i ? ",'doc" : "'doc") + std::to_string(i) + "'";
    }
    EXPECT_EQ(query("SELECT docname FROM tmany WHERE docname IN (" + in + ")").size(), 25u);
    const std::vector<Request> sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    // 25 names are sent as batches of 10, 10 and 5, and the last body carries its own size of 5
    // instead of the full batch.
    EXPECT_NE(sent[2].body.find(R"("size":5,"track_total_hits":6)"), std::string::npos) << sent[2].body;
}

TEST_F(FdwSql, RescanSendsTheSearchAgain) {
    // The lateral reference makes the scan the inner side, rescanned for each outer row.
    const Rows rows = query(
        "SELECT v.i, x.docname FROM (VALUES (1), (2)) v(i) CROSS JOIN LATERAL "
        "(SELECT docname FROM t WHERE docname = 'a' AND v.i > 0) x ORDER BY 1");
    const Rows expected{{"1", "a"}, {"2", "a"}};
    EXPECT_EQ(rows, expected);
    // One request per outer row: a rescan does not reuse the rows of the scan before it.
    EXPECT_EQ(requests().size(), 2u);
}

// Failures of the engine or the connection have to surface as SQL errors that carry the cause.
// Messages with the double's port in them, which can differ between runs, are compared by their
// beginning.
TEST_F(FdwSql, EngineFailuresAreErrors) {
    EXPECT_EQ(
        errorOf("SELECT * FROM terr WHERE docname = 'a'"),
        R"(ElasticSearch error, query was '{"query":{"ids":{"values":["a"]}},"size":1,"track_total_hits":2}', )"
        R"(error was 'Receive an error msg index exploded')");
    const std::string status = errorOf("SELECT * FROM t500 WHERE docname = 'a'");
    EXPECT_EQ(status.rfind("ElasticSearch answered with HTTP status 500, query on http://127.0.0.1:", 0), 0u)
        << status;
    const std::string cut = errorOf("SELECT * FROM tcut WHERE docname = 'a'");
    // 18 is libcurl's code for a transfer that ended before the announced length.
    EXPECT_EQ(cut.rfind("Curl error (18), query on http://127.0.0.1:", 0), 0u) << cut;
    const std::string stalled = errorOf("SELECT * FROM tstall WHERE docname = 'a'");
    // 28 is libcurl's time-out: the table's requesttimeout ends the wait while the double is still
    // stalling.
    EXPECT_EQ(stalled.rfind("Curl error (28), query on http://127.0.0.1:", 0), 0u) << stalled;
    // Port 1 is expected to have no listener, which gives libcurl's 7, no connection. The change
    // to t500 stays for later statements, so the status check above has to come first.
    exec("ALTER FOREIGN TABLE t500 OPTIONS (SET baseurl 'http://127.0.0.1:1')");
    const std::string refused = errorOf("SELECT * FROM t500 WHERE docname = 'a'");
    EXPECT_EQ(refused.rfind("Curl error (7), query on http://127.0.0.1:1/status500/_search was ", 0), 0u)
        << refused;
}

// Needs a second session: PQexec on conn would block this thread until the statement ends, while
// PQsendQuery returns at once and leaves the thread free to cancel.
TEST_F(FdwSql, QueryCancelInterruptsAStalledEngine) {
    PGconn* other = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK) << PQerrorMessage(other);
    ASSERT_EQ(PQsendQuery(other, "SELECT * FROM tcancel WHERE docname = 'a'"), 1);
    // Wait until the engine holds the request, then cancel.
    for (int i = 0; i < 2000 && requests().empty(); ++i) {
        // 2000 rounds of 5 ms give the request about ten seconds to show up in the log. A cancel
        // sent sooner could hit the statement before it waits on the engine.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(requests().empty());
    PGcancel* cancel = PQgetCancel(other);
    char error[256];
    // A result of 1 says the cancel request was sent, not that the statement has stopped; that
    // shows in the result read below.
    EXPECT_EQ(PQcancel(cancel, error, sizeof(error)), 1) << error;
    PQfreeCancel(cancel);
    PGresult* result = PQgetResult(other);
    EXPECT_EQ(PQresultStatus(result), PGRES_FATAL_ERROR);
    // 57014 is PostgreSQL's query_canceled, so the statement ended by the cancel and not by an
    // error of the transfer.
    EXPECT_STREQ(PQresultErrorField(result, PG_DIAG_SQLSTATE), "57014");
    PQclear(result);
    // PQgetResult has to be called until it returns null before the command counts as finished.
    while ((result = PQgetResult(other)) != nullptr) {
        PQclear(result);
    }
    PQfinish(other);

    // A statement time-out cancels the same way.
    exec("SET statement_timeout = '300ms'");
    PGresult* timedOut = PQexec(conn, "SELECT * FROM tcancel WHERE docname = 'a'");
    EXPECT_STREQ(PQresultErrorField(timedOut, PG_DIAG_SQLSTATE), "57014");
    EXPECT_STREQ(PQresultErrorField(timedOut, PG_DIAG_MESSAGE_PRIMARY),
                 "canceling statement due to statement timeout");
    PQclear(timedOut);
    // SetUp does not reset this setting, so left in place it would limit later tests on conn.
    exec("RESET statement_timeout");
}

// The same wrapper over the tool's own document index on loopback: the request forms the index
// answers give the documents' rows, the others the index's 400 naming the form.
class FdwOverDocIndex : public FdwSql {
protected:
    static std::unique_ptr<retrievaltest::DocIndexServer> docIndex;

    // Hides the base hook, and GoogleTest calls the hook of this class alone, so the base one is
    // called by hand. Its ASSERTs return from it and not from here, which is why conn is tested
    // before going on.
    static void SetUpTestSuite() {
        FdwSql::SetUpTestSuite();
        if (conn == nullptr) return;
        // The third value appears as ts in the document, so the range test above 15 takes p2 (20)
        // and a1 (30) and leaves out p1 (10).
        const std::vector<retrievaltest::Doc> docs = {
            {"p1", "part", 10, R"("name": "Pump")"},
            {"p2", "part", 20, R"("name": "Valve")"},
            {"a1", "assembly", 30, R"("name": "Skid")"},
        };
        docIndex = std::make_unique<retrievaltest::DocIndexServer>(docs);
        ASSERT_TRUE(docIndex->ready()) << docIndex->loadError();
        // URLs are baseurl + "/" + indexlist + "/_search...": the index's API folder splits in two.
        std::string base = docIndex->indexUrl().toEncodedUrl(false);
        // Drops the last path segment, which indexlist 'api' puts back: a base ending in
        // /docindexer gives /docindexer/api/_search.
        base = base.substr(0, base.rfind('/'));
        const std::string columns = "(docname text, doccontent bytea, score real, doctype text, param text)";
        const std::string setup = "CREATE FOREIGN TABLE di " + columns +
                                  " SERVER s OPTIONS (connectortype 'elasticsearch', baseurl '" + base +
                                  "', indexlist 'api');" + "CREATE FOREIGN TABLE dis " + columns +
                                  " SERVER s OPTIONS (connectortype 'elasticsearchscroll', baseurl '" + base +
                                  "', indexlist 'api', batchsize '2');";
        PGresult* result = PQexec(conn, setup.c_str());
        ASSERT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(conn);
        PQclear(result);
    }
    static void TearDownTestSuite() {
        docIndex.reset();
        FdwSql::TearDownTestSuite();
    }

    // Primary message and detail of the error the statement raises ("" when it succeeds).
    static std::string errorAndDetailOf(const std::string& sql) {
        PGresult* result = PQexec(conn, sql.c_str());
        std::string message;
        if (PQresultStatus(result) == PGRES_FATAL_ERROR) {
            const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
            const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
            // Message and detail are joined so that a single text can be searched for both the
            // HTTP status and the clause the index names.
            message =
                std::string(primary != nullptr ? primary : "?") + " | " + (detail != nullptr ? detail : "");
        }
        PQclear(result);
        return message;
    }
};

std::unique_ptr<retrievaltest::DocIndexServer> FdwOverDocIndex::docIndex;

// Builds a quoted SQL literal for param. ids is the inside of a JSON list, such as "p2","p1".
// filter goes into the inner bool right after the must array, so it has to begin with its own
// comma. A single quote in either would end the literal.
std::string shouldIds(const std::string& ids, const std::string& filter = std::string()) {
    return R"('query={"bool":{"should":[{"bool":{"must":[{"ids":{"values":[)" + ids + "]}}]" + filter +
           "}}]}}'";
}

TEST_F(FdwOverDocIndex, StandardAndScrollTablesGiveRowsOrTheClearError) {
    struct Case {
        std::string sql;
        Rows rows;
        const char* error;  // part of the error's text; rows are expected when empty
        // The scroll case overrides this, since a missing route answers 404 and not 400.
        const char* status = "HTTP status 400";
    };
    const std::string typeFilter = R"(,"filter":{"term":{"type":"assembly"}})";
    // The index accepts ids within bool, should and must but refuses them at the top, the form a
    // docname condition produces. A doctype condition adds a filter to the outer bool and is
    // refused too, while typeFilter in the inner bool is accepted and keeps a1 out of a1 and p1.
    // zz has no document and just gives no row.
    const Case cases[] = {
        {"SELECT docname, doctype FROM di WHERE param = " + shouldIds(R"("p2","p1","zz")") + " ORDER BY 1",
         {{"p1", "part"}, {"p2", "part"}},
         ""},
        {"SELECT docname, convert_from(doccontent, 'UTF8') FROM di WHERE param = " + shouldIds(R"("a1")"),
         {{"a1", R"({"type": "assembly", "ts": 30, "name": "Skid"})"}},
         ""},
        {R"(SELECT docname FROM di WHERE param = 'query={"bool":{"should":[{"bool":{"must":[{"range":{"ts":{"gt":15}}}]}}]}}' ORDER BY 1)",
         {{"a1"}, {"p2"}},
         ""},
        {"SELECT docname FROM di WHERE param = " + shouldIds(R"("a1","p1")", typeFilter), {{"a1"}}, ""},
        {"SELECT docname FROM di WHERE docname IN ('p1', 'p2')", {}, "Unsupported search clause query/ids: "},
        {R"(SELECT docname FROM di WHERE param = 'query={"match_all":{}}')",
         {},
         "Unsupported search clause query/match_all: "},
        {"SELECT docname FROM di WHERE param = " + shouldIds(R"("p1")") + " AND doctype = 'part'",
         {},
         "Unsupported search clause query/bool/filter: "},
        // The index has no scroll route.
        {"SELECT docname FROM dis WHERE param = " + shouldIds(R"("p1","p2","a1")"),
         {},
         "/docindexer/api/_search/?scroll=5m was ",
         "HTTP status 404"},
    };
    for (const Case& c : cases) {
        if (std::string(c.error).empty()) {
            EXPECT_EQ(query(c.sql), c.rows) << c.sql;
        } else {
            // Status and text must both be present, as the status alone would also accept a
            // refusal for another reason.
            const std::string error = errorAndDetailOf(c.sql);
            EXPECT_NE(error.find(c.status), std::string::npos) << c.sql << "\n" << error;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.sql << "\n" << error;
        }
    }
}

}  // namespace
