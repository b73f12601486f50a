/*
 * Drives the document index server through real HTTP calls on a loopback port and compares status,
 * headers and bodies with exact expected texts. A typical test starts a server, sends rows to the
 * bulk route, then searches or fetches; the order matters, because the first search or fetch
 * freezes the index and later bulks are refused. Settings reach the handlers through one
 * process-wide parameters object, so the tests run their servers one after another, each within
 * its scope. Other tests cover refusals, size caps, swapped documents, and a dump that is read
 * back by a second server.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "DocIndexTestUtils.h"
#include "base/kxIoDeviceByteContainer.h"
#include "cli/docindex/DocIndexerCommand.h"
#include "gravik/kxJsonParse.h"
#include "httpserver/HttpServer.h"
#include "httpserver/testsupport/HttpTestClient.h"
#include "httpserver/testsupport/HttpTestServer.h"
#include "kxCompress/kxCompressBuffer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/testsupport/PeakMemory.h"

namespace {

using kxtest::HttpAnswer;
using kxtest::httpCall;

// Pairs of rows, a command then its document. The data is chosen to tell orders apart: ids arrive
// as b, a, c but are listed sorted, "a" exists in both t1 and t2 with different texts, and one id
// holds a quote that answers must escape. The time stamps are 5, 6, 2, 9 and 7, so a filter "gt 5"
// keeps three documents.
const char* const kBulk =
    "{\"id\":\"b\",\"ts\":5,\"type\":\"t1\"}\n{\"name\":\"B\"}\n"
    "{\"id\":\"a\",\"ts\":6,\"type\":\"t1\"}\n{\"name\":\"A\"}\n"
    "{\"id\":\"c\",\"ts\":2,\"type\":\"t1\"}\n{\"name\":\"C\"}\n"
    "{\"id\":\"a\",\"ts\":9,\"type\":\"t2\"}\n{\"name\":\"A2\"}\n"
    "{\"id\":\"q\\\"uote\",\"ts\":7,\"type\":\"t2\"}\n{\"name\":\"Q\"}\n";

// A document index server on a free loopback port, in this process.
class DocIndexServer {
public:
    explicit DocIndexServer(tq::DocIndexerParameters params, const std::string& credential = std::string(),
                            tq::HttpServerSettings settings = tq::HttpServerSettings())
        : mServer(prepare(params, credential, settings), &tq::createDocIndexerRequestHandler, &mStop) {}

    // Stops (when the shutdown route did not) and waits for the end; the result of the run.
    bool stop() { return mServer.stop(); }
    // Waits without asking for a stop, so the shutdown route has to be called first, as the dump
    // tests do.
    bool waitForEnd() { return mServer.waitForEnd(); }

    std::string url(const std::string& path) const { return mServer.url(path); }
    // The extra headers follow the content type; tests use them for an Authorization or a
    // Content-Encoding header.
    HttpAnswer bulk(const std::string& body, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> headers = {"Content-Type: application/x-ndjson"};
        headers.insert(headers.end(), extra.begin(), extra.end());
        return httpCall("POST", url("/docindexer/api/_index"), body, headers);
    }
    HttpAnswer search(const std::string& body, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> headers = {"Content-Type: application/json"};
        headers.insert(headers.end(), extra.begin(), extra.end());
        return httpCall("POST", url("/docindexer/api/_search"), body, headers);
    }

private:
    // The parameters the handlers read, with the stop interface the shutdown route cancels.
    tq::HttpServerSettings prepare(tq::DocIndexerParameters& params, const std::string& credential,
                                   tq::HttpServerSettings settings) {
        // The pointer goes in before the parameters are copied to the shared object, otherwise the
        // handlers would read a copy without it.
        params.stop = &mStop;
        // This object is shared by the whole process, so a second server overwrites the parameters
        // of the first. A test that needs two servers ends the first one's scope before it builds
        // the next.
        tq::GetDocIndexerParameters() = params;
        settings.credential = credential;
        return settings;
    }

    // Has to stay declared before mServer: members are built in this order and destroyed in
    // reverse, so the stop interface exists when prepare() and the server take its address, and
    // outlives the server.
    kx::kxCancelInterfaceProxy mStop;
    kxtest::HttpTestServer mServer;
};

// gzip of prefix, count bytes of filler and suffix, made without holding the plain text.
std::string gzipOfLongText(const std::string& prefix, size_t count, char filler, const std::string& suffix) {
    std::string out;
    kx::kxIoDeviceByteContainer<std::string> sink(out);
    auto gzip = kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Gzip, 1, 1 << 16);
    EXPECT_TRUE(gzip->beginDelegation(&sink, kx::kxIoDevice::Write));
    // One block of 1 MiB is written again and again, with a shorter last piece when count is not a
    // multiple of it. For 64 << 20 the loop makes 64 full writes.
    const std::string chunk(1 << 20, filler);
    gzip->writeBytes(prefix.data(), prefix.size());
    for (size_t left = count; left > 0;) {
        const size_t n = std::min(left, chunk.size());
        gzip->writeBytes(chunk.data(), n);
        left -= n;
    }
    gzip->writeBytes(suffix.data(), suffix.size());
    // The gzip stream is complete only once the compressor has been ended, so out must not be used
    // before this call.
    EXPECT_TRUE(gzip->endDelegation()) << gzip->getDeviceErrorMsg();
    return out;
}

// Gives the text at error/message. Any body that is not a JSON object with an "error" member comes
// back inside a marker text, so the comparison in the test fails and shows the body instead of
// tripping over a missing member.
std::string errorMessage(const HttpAnswer& answer) {
    rapidjson::Document doc;
    doc.Parse(answer.body.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("error"))
        return "<no error answer: " + answer.body + ">";
    return doc["error"]["message"].GetString();
}

// Both arguments are pasted in as raw JSON. The ids bring their own quotes and commas, and extra
// must begin with a comma because it lands right after "size":10, as in ,"_source":false.
std::string idsQuery(const std::string& ids, const std::string& extra = std::string()) {
    return "{\"size\":10" + extra +
           ",\"query\":{\"bool\":{\"should\":[{\"bool\":{\"must\":[{\"ids\":{\"values\":[" + ids +
           "]}}]}}]}}}";
}

// Start of a successful search answer; with closing() it frames the expected hits. Bodies are
// compared byte for byte, so the space after "relation": counts too.
const std::string kOpen = "{\"hits\":{\"hits\":[";
// The total is the number of matches, not of hits listed: a search with size 1 over the five
// documents of kBulk lists one hit and closes with 5.
std::string closing(int total) {
    return "],\"total\":{\"relation\": \"eq\",\"value\":" + std::to_string(total) + "}}}";
}

TEST(DocIndexApi, BulkThenSearch) {
    DocIndexServer server{tq::DocIndexerParameters()};
    HttpAnswer answer = server.bulk(kBulk);
    ASSERT_EQ(answer.status, 200) << answer.body << answer.error;
    // A successful bulk has an empty body and therefore no content type either.
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(answer.headers.count("content-type"), 0u);

    // Hits are grouped by type in byte order, and within a type follow the given ids. For b, a, b,
    // zz type t1 gives b, a, b and t2 gives its own a, while zz matches nothing, hence four hits
    // ending with "A2".
    struct Case {
        const char* name;
        std::string query;
        std::string expected;
    } cases[] = {
        {"ids in the given order, twice listed twice", idsQuery("\"b\",\"a\",\"b\",\"zz\""),
         kOpen + R"({"_id":"b","_source":{"name":"B"}},{"_id":"a","_source":{"name":"A"}},)" +
             R"({"_id":"b","_source":{"name":"B"}},{"_id":"a","_source":{"name":"A2"}})" + closing(4)},
        {"without _source", idsQuery("\"c\"", ",\"_source\":false"), kOpen + R"({"_id":"c"})" + closing(1)},
        {"type filter",
         R"({"size":10,"query":{"bool":{"should":[{"bool":{"must":[{"ids":{"values":["a"]}}],"filter":{"term":{"type":"t2"}}}}]}}})",
         kOpen + R"({"_id":"a","_source":{"name":"A2"}})" + closing(1)},
        {"unknown type",
         R"({"size":10,"query":{"bool":{"should":[{"bool":{"filter":{"term":{"type":"none"}}}}]}}})",
         kOpen + closing(0)},
        {"time-stamp filter",
         R"({"size":10,"_source":false,"query":{"bool":{"should":[{"bool":{"must":[{"range":{"ts":{"gt":5}}}]}}]}}})",
         kOpen + R"({"_id":"a"},{"_id":"a"},{"_id":"q\"uote"})" + closing(3)},
        {"gt 0 filters nothing",
         R"({"size":0,"query":{"bool":{"should":[{"bool":{"must":[{"range":{"ts":{"gt":0}}}]}}]}}})",
         kOpen + closing(5)},
        {"size smaller than the total", R"({"size":1,"_source":false,"query":{"bool":{"should":[{}]}}})",
         kOpen + R"({"_id":"a"})" + closing(5)},
        {"two clauses count twice",
         R"({"size":3,"_source":false,"query":{"bool":{"should":[{"bool":{}},{}]}}})",
         kOpen + R"({"_id":"a"},{"_id":"b"},{"_id":"c"})" + closing(10)},
        {"no should", R"({"size":5})", kOpen + closing(0)},
    };
    // An empty clause {} matches every document, while a query without "should" matches none.
    // Clauses are added up without removing duplicates: two empty ones over five documents give a
    // total of 10, and size 3 cuts the list after a, b, c of the first clause.
    for (const Case& c : cases) {
        answer = server.search(c.query);
        EXPECT_EQ(answer.status, 200) << c.name;
        EXPECT_EQ(answer.headers["content-type"], "application/json; charset=utf-8") << c.name;
        EXPECT_EQ(answer.body, c.expected) << c.name;
    }

    // The first type in byte order wins.
    answer = httpCall("GET", server.url("/docindexer/api/_doc/a"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(answer.body, "{\"name\":\"A\"}");
    answer = httpCall("GET", server.url("/docindexer/api/_doc/missing"));
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(errorMessage(answer), "Doc id not found missing");

    // The very rows accepted at the start are refused now, because the searches above have frozen
    // the index.
    answer = server.bulk(kBulk);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(errorMessage(answer), "Could not index documents after call to _search");
}

// A fetch freezes the index even when it finds nothing: here the store is still empty and the
// answer is 404, yet the bulk after it is refused with the same message as after a search.
TEST(DocIndexApi, FetchAlsoFreezes) {
    DocIndexServer server{tq::DocIndexerParameters()};
    EXPECT_EQ(httpCall("GET", server.url("/docindexer/api/_doc/x")).status, 404);
    const HttpAnswer answer = server.bulk(kBulk);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(errorMessage(answer), "Could not index documents after call to _search");
}

// Commands are counted from 0, so "#1" is the second one, which lacks its "ts". Rows are indexed
// as they are read and not rolled back: "a" can be found although its request was answered with
// 400.
TEST(DocIndexApi, BulkErrorsKeepEarlierDocuments) {
    DocIndexServer server{tq::DocIndexerParameters()};
    HttpAnswer answer =
        server.bulk("{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{}\n{\"id\":\"b\",\"type\":\"t\"}\n{}\n");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(errorMessage(answer), "Invalid command #1");
    answer = server.search(R"({"size":9,"_source":false,"query":{"bool":{"should":[{}]}}})");
    EXPECT_EQ(answer.body, kOpen + R"({"_id":"a"})" + closing(1));
}

TEST(DocIndexApi, Redirects) {
    DocIndexServer server{tq::DocIndexerParameters()};
    // The locations are relative, so the last path segment is dropped before they apply:
    // "/docindexer/api" becomes "/docindexer/" and "./api/getversion" completes it, whereas
    // "/docindexer/api/" keeps its folder and needs just "./getversion". The three cases end at
    // one URL.
    struct Case {
        const char* path;
        const char* location;
    } cases[] = {
        {"/", "./docindexer/api/getversion"},
        {"/docindexer/api", "./api/getversion"},
        {"/docindexer/api/", "./getversion"},
    };
    for (const Case& c : cases) {
        HttpAnswer answer = httpCall("GET", server.url(c.path));
        EXPECT_EQ(answer.status, 302) << c.path;
        EXPECT_EQ(answer.headers["location"], c.location) << c.path;
        EXPECT_EQ(answer.body, "") << c.path;
        // The last argument makes the client follow the redirect, which proves that the relative
        // location resolves to a route that answers.
        answer = httpCall("GET", server.url(c.path), "", {}, true);
        EXPECT_EQ(answer.status, 200) << c.path;
        EXPECT_EQ(answer.headers["x-effective-url"], server.url("/docindexer/api/getversion")) << c.path;
        EXPECT_NE(answer.body.find("\"type\":\"docindexerapi\""), std::string::npos);
    }
    // The redirect routes pass the same checks as the others: a wrong method or a query parameter
    // is refused, but a GET that declares a length of 0 counts as having no body.
    HttpAnswer answer = httpCall("POST", server.url("/"), "x", {"Content-Type: text/plain"});
    EXPECT_EQ(answer.status, 405);
    EXPECT_EQ(errorMessage(answer), "reject http request with type POST");
    EXPECT_EQ(httpCall("GET", server.url("/?a=1")).status, 400);
    EXPECT_EQ(httpCall("GET", server.url("/"), "", {"Content-Length: 0"}).status, 302);
}

TEST(DocIndexApi, PipelineRefusals) {
    kxtest::TempFolder folder("static");
    std::filesystem::create_directories(folder.path("commonstatic/css"));
    // The static route maps the part after "/docindexer/static/" onto this folder, so the file is
    // requested as css/app.min.css near the end of the test.
    kxtest::writeFile(folder.path("commonstatic/css/app.min.css"), "body{}");
    tq::DocIndexerParameters params;
    params.staticFolder = folder.path("commonstatic");
    DocIndexServer server(params);
    const std::string json = "Content-Type: application/json";
    // Each case breaks one rule and expects the exact message. The content type must match to the
    // letter, so a charset suffix is already refused. With "x=1&a=2" the message names a, although
    // x comes first in the URL. The dot file and the tilde are refused with 400 for their
    // characters, before the question whether such a file exists, which would give 404.
    struct Case {
        const char* name;
        const char* method;
        std::string path;
        std::string body;
        std::vector<std::string> headers;
        long status;
        std::string message;
    } cases[] = {
        {"query parameter",
         "GET",
         "/docindexer/api/getversion?x=1&a=2",
         "",
         {},
         400,
         "unexpected Query parameter : a"},
        {"method",
         "POST",
         "/docindexer/api/getversion",
         "{}",
         {json},
         405,
         "reject http request with type POST"},
        {"method DELETE",
         "DELETE",
         "/docindexer/api/_doc/abc",
         "",
         {},
         405,
         "reject http request with type DELETE"},
        {"content type on GET",
         "GET",
         "/docindexer/api/getversion",
         "",
         {"Content-Type: text/plain"},
         400,
         "body should be empty, but received a Content-Type header text/plain"},
        {"body on GET",
         "GET",
         "/docindexer/api/getversion",
         "abcde",
         {"Content-Type:"},
         400,
         "body should be empty, but received a Content-Length 5"},
        {"search content type with charset",
         "POST",
         "/docindexer/api/_search",
         "{}",
         {"Content-Type: application/json; charset=utf-8"},
         400,
         "invalid Content-Type, got 'application/json; charset=utf-8'"},
        {"bulk content type",
         "POST",
         "/docindexer/api/_index",
         "{}",
         {json},
         400,
         "invalid Content-Type, got 'application/json'"},
        {"empty search body",
         "POST",
         "/docindexer/api/_search",
         "",
         {json, "Content-Length: 0"},
         400,
         "body is empty"},
        {"search not json", "POST", "/docindexer/api/_search", "{nope", {json}, 400, "fail to parse json"},
        {"docid bytes",
         "GET",
         "/docindexer/api/_doc/%80",
         "",
         {},
         400,
         "Failed to parse 'docid' : Invalid byte in string"},
        {"static dot file",
         "GET",
         "/docindexer/static/css/.env",
         "",
         {},
         400,
         "Invalid url, detect invalid char"},
        {"static tilde", "GET", "/docindexer/static/a~b", "", {}, 400, "Invalid url, detect invalid char"},
        {"static unknown", "GET", "/docindexer/static/a/b.css", "", {}, 404, "Unknown file a/b.css"},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = httpCall(c.method, server.url(c.path), c.body, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(errorMessage(answer), c.message) << c.name;
    }

    // The schema message quotes the schema, never the body.
    HttpAnswer answer = server.search(R"({"size":"secret-looking-value"})");
    // The "size" is a text here, so the body parses as JSON and fails at the schema, one step
    // after the "fail to parse json" case.
    EXPECT_EQ(answer.status, 400);
    const std::string message = errorMessage(answer);
    // rfind with position 0 looks at the start of the text only, so a result of 0 means "begins
    // with". The same form is used in later tests.
    EXPECT_EQ(message.rfind("invalid body, json is not compliant with schema : ", 0), 0u) << message;
    EXPECT_NE(message.find("\n\t{"), std::string::npos);
    EXPECT_EQ(message.find("secret-looking-value"), std::string::npos);

    // A body over the 64 MiB limit once inflated (sent deflated to keep the test fast).
    answer = server.search(gzipOfLongText("{\"size\":1,\"pad\":\"", 64 << 20, 'p', "\"}"),
                           {"Content-Encoding: gzip"});
    // The filler alone is exactly 64 MiB, so the few bytes around it push the body over the limit.
    // A search reports this as a parse failure with 400, while a bulk past its cap gets 413.
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(errorMessage(answer), "fail to parse json");

    answer = httpCall("GET", server.url("/docindexer/static/css/app.min.css"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "body{}");
    EXPECT_EQ(answer.headers["content-type"], "text/css; charset=utf-8");

    // A path outside the known routes gets the HTML page instead of a JSON error, with its
    // "BASE_URL" placeholder already replaced.
    answer = httpCall("GET", server.url("/docindexer/nothing"));
    EXPECT_EQ(answer.status, 404);
    EXPECT_NE(answer.body.find("<base href=\"/docindexer/\">"), std::string::npos);
}

TEST(DocIndexApi, CredentialIsRequiredButForTheVersion) {
    DocIndexServer server(tq::DocIndexerParameters(), "the-key");
    EXPECT_EQ(httpCall("GET", server.url("/docindexer/api/getversion")).status, 200);
    // Without the key, neither the bulk, the shutdown nor the redirect from "/" is served. The
    // shutdown must really be refused, since the rest of the test needs the server running.
    HttpAnswer answer = server.bulk(kBulk);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(errorMessage(answer), "Missing or invalid credential");
    EXPECT_EQ(server.bulk(kBulk, {"Authorization: Bearer wrong"}).status, 403);
    EXPECT_EQ(httpCall("PUT", server.url("/docindexer/api/shutdown")).status, 403);
    EXPECT_EQ(httpCall("GET", server.url("/")).status, 403);
    // Path checks come first.
    answer = httpCall("GET", server.url("/docindexer/api/_doc/%80"));
    // The same request gives 400 and not 403 although it has no credential, so a badly encoded
    // path is reported before the key is looked at.
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(server.bulk(kBulk, {"Authorization: Bearer the-key"}).status, 200);
    const std::string withUser = "http://x:the-key@" + server.url("/docindexer/api/_doc/b").substr(7);
    answer = httpCall("GET", withUser);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"name\":\"B\"}");
}

TEST(DocIndexApi, SwapWithZeroBudgetAndCompression) {
    kxtest::TempFolder folder("apiswap");
    // Both turns use the same swap folder; the server of the first turn is gone before the second
    // one starts.
    for (bool compress : {false, true}) {
        tq::DocIndexerParameters params;
        params.swapFolder = folder.path("swap");
        params.memoryBudget = 0;
        params.compress = compress;
        params.httpCompress = true;
        DocIndexServer server(params);
        ASSERT_EQ(server.bulk(kBulk).status, 200);
        // Without this sum the test could pass with every document kept in memory and no swap file
        // ever read.
        size_t swapBytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path("swap"))) {
            swapBytes += std::filesystem::file_size(entry.path());
        }
        EXPECT_GT(swapBytes, 0u);
        HttpAnswer answer = server.search(idsQuery("\"c\",\"b\""));
        EXPECT_EQ(
            answer.body,
            kOpen + R"({"_id":"c","_source":{"name":"C"}},{"_id":"b","_source":{"name":"B"}})" + closing(2));
        // The first search asked for no encoding and got plain text even though httpCompress is
        // on. This one offers gzip, and just the header of the answer is checked.
        answer = server.search(idsQuery("\"c\",\"b\""), {"Accept-Encoding: gzip"});
        EXPECT_EQ(answer.headers["content-encoding"], "gzip");
        answer = httpCall("GET", server.url("/docindexer/api/_doc/c"));
        EXPECT_EQ(answer.body, "{\"name\":\"C\"}");
    }
}

TEST(DocIndexApi, ConcurrentReadersOfTheFrozenStore) {
    kxtest::TempFolder folder("concurrent");
    tq::DocIndexerParameters params;
    params.swapFolder = folder.path("swap");
    // The five document texts add up to 61 bytes, more than this budget.
    params.memoryBudget = 20;
    DocIndexServer server(params);
    ASSERT_EQ(server.bulk(kBulk).status, 200);
    const std::string expected =
        kOpen + R"({"_id":"c","_source":{"name":"C"}},{"_id":"b","_source":{"name":"B"}})" + closing(2);
    // The threads only count matches, and the check is made once after they end: 4 clients with 10
    // searches each must give 40. The counter is atomic because they raise it at the same time.
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        // Everything is captured by reference, so the threads must be joined before the locals of
        // the test go away.
        clients.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                if (server.search(idsQuery("\"c\",\"b\"")).body == expected) ++good;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good.load(), 40);
}

TEST(DocIndexApi, UnreadableSwappedDocumentFailsTheAnswer) {
    kxtest::TempFolder folder("lostswap");
    tq::DocIndexerParameters params;
    params.swapFolder = folder.path("swap");
    params.memoryBudget = 0;
    DocIndexServer server(params);
    ASSERT_EQ(server.bulk(kBulk).status, 200);
    // The first fetch freezes the store; then the swapped bytes are lost.
    EXPECT_EQ(httpCall("GET", server.url("/docindexer/api/_doc/c")).status, 200);
    // Emptying the files under the running server makes each later read of a swapped document
    // fail, while the index in memory still knows ids and time stamps.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path("swap"))) {
        std::filesystem::resize_file(entry.path(), 0);
    }
    // A search must not drop the hit or send half an answer, so the whole request fails with 500.
    HttpAnswer answer = server.search(idsQuery("\"c\""));
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(errorMessage(answer), "Fail to read a document of the search answer");
    // Without documents in the answer nothing needs reading.
    answer = server.search(idsQuery("\"c\"", ",\"_source\":false"));
    EXPECT_EQ(answer.body, kOpen + R"({"_id":"c"})" + closing(1));
    // A fetch does not tell an unreadable document from an unknown one: both give 404 with the
    // same message.
    answer = httpCall("GET", server.url("/docindexer/api/_doc/c"));
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(errorMessage(answer), "Doc id not found c");
}

TEST(DocIndexApi, DumpRestartSameAnswers) {
    kxtest::TempFolder folder("apidump");
    const std::string query = R"({"size":10,"query":{"bool":{"should":[{}]}}})";
    // Declared outside the block so that the answer outlives the first server. The block ends that
    // server before the second one replaces the shared parameters.
    std::string first;
    {
        tq::DocIndexerParameters params;
        params.dumpOut = folder.path("dump.ndjson");
        params.compress = true;
        DocIndexServer server(params);
        ASSERT_EQ(server.bulk(kBulk).status, 200);
        first = server.search(query).body;
        // The route answers 202 with an empty body because the stop is only accepted at that
        // point. The dump file is looked for after waitForEnd() has returned.
        const HttpAnswer answer = httpCall("PUT", server.url("/docindexer/api/shutdown"));
        EXPECT_EQ(answer.status, 202);
        EXPECT_EQ(answer.body, "");
        EXPECT_TRUE(server.waitForEnd());
    }
    ASSERT_TRUE(std::filesystem::exists(folder.path("dump.ndjson")));
    // The second server runs without compression while the first one had it, so the dump must not
    // depend on that setting.
    tq::DocIndexerParameters params;
    params.dumpIn = folder.path("dump.ndjson");
    DocIndexServer server(params);
    EXPECT_EQ(server.search(query).body, first);
    // Guards the comparison above: two equal error answers would pass it, but would not hold the
    // escaped id.
    EXPECT_NE(first.find("\"_id\":\"q\\\"uote\""), std::string::npos) << first;
}

// Peak resident memory of this process since the last reset; resetPeakMemory starts a new peak.
using kxtest::peakGrowthKb;
using kxtest::peakMemoryKb;
using kxtest::resetPeakMemory;

// gzip of head followed by count times filler bytes, as concatenated members (small and quick).
std::string gzipBomb(const std::string& head, char filler, size_t count) {
    // Only one piece of 16 MiB is ever compressed. Its gzip member is then appended as often as
    // needed, since the gzip format allows members in a row: 1 << 30 bytes take 64 copies. A count
    // that is not a multiple of the piece is rounded up.
    const size_t piece = size_t(16) << 20;
    std::string member, error;
    const std::string block(piece, filler);
    EXPECT_TRUE(kx::compress::deflateBuffer(kx::compress::ZlibFormat::Gzip, 9, block.data(), block.size(),
                                            member, error));
    std::string out;
    // The head gets a member of its own at the front, so its rows are read before the filler.
    EXPECT_TRUE(
        kx::compress::deflateBuffer(kx::compress::ZlibFormat::Gzip, 9, head.data(), head.size(), out, error));
    for (size_t done = 0; done < count; done += piece) out += member;
    return out;
}

bool isJson(const std::string& text) {
    rapidjson::Document doc;
    return kx::json::ParseJsonDocument(doc, text.data(), text.size(), nullptr);
}

// Hostile bodies, each a fault class of its own: every one is refused, the server stays up, and the
// documents acknowledged before are still answered, in answers that stay valid JSON.
TEST(DocIndexApi, HostileBodiesAreRefusedAndTheServerStaysUp) {
    DocIndexServer server{tq::DocIndexerParameters()};
    // Each hostile body starts with this pair as well, so the faulty pair is number 1. Sending it
    // again does not add a document: the search at the end still counts one.
    const std::string good = "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{\"v\":1}\n";
    ASSERT_EQ(server.bulk(good).status, 200);
    // The brackets are balanced, so the text is well formed and can fail only for its depth. In
    // the document case {"a": takes offsets 0 to 4 and is level 1, the 511 brackets at offsets 5
    // to 515 reach level 512, and the one at 516 is the first too deep.
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    // The document that closes early would, if pasted after "_source": in an answer, end its own
    // hit and add a second one with the id "X". The byte ff cannot occur in UTF-8, and c3 needs a
    // continuation byte but is followed by a quote.
    struct Case {
        const char* name;
        std::string bulk;
        std::string messageStart;
    } cases[] = {
        {"command nested a million levels", good + deep + "\n{}\n", "Invalid command #1"},
        {"document nested a million levels",
         good + "{\"id\":\"x\",\"ts\":1,\"type\":\"t\"}\n{\"a\":" + deep + "}\n",
         "Not a json content #1, Fail to parse JSON at offset 516 : nesting deeper than 512 levels"},
        {"document that closes early and adds a hit",
         good + "{\"id\":\"x\",\"ts\":1,\"type\":\"t\"}\n{\"a\":1}},{\"_id\":\"X\",\"_source\":{}\n",
         "Not a json content #1, "},
        {"document not JSON", good + "{\"id\":\"x\",\"ts\":1,\"type\":\"t\"}\nnot json\n",
         "Not a json content #1, "},
        {"document not UTF-8", good + "{\"id\":\"x\",\"ts\":1,\"type\":\"t\"}\n{\"a\":\"\xff\"}\n",
         "Not a json content #1, "},
        {"id not UTF-8", good + "{\"id\":\"\xc3\",\"ts\":1,\"type\":\"t\"}\n{}\n", "Invalid command #1"},
        {"id not a text", good + "{\"id\":[\"x\"],\"ts\":1,\"type\":\"t\"}\n{}\n",
         "Invalid command #1, \"id\" is not a text"},
        {"ts that does not fit", good + "{\"id\":\"x\",\"ts\":1e30,\"type\":\"t\"}\n{}\n",
         "Invalid command #1, \"ts\" is not a 64-bit integer"},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = server.bulk(c.bulk);
        EXPECT_EQ(answer.status, 400) << c.name;
        EXPECT_EQ(errorMessage(answer).rfind(c.messageStart, 0), 0u)
            << c.name << ": " << errorMessage(answer);
    }
    HttpAnswer answer = server.search("{\"query\":" + deep + "}");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(errorMessage(answer), "fail to parse json");
    // None of the documents "x" came in, and "a" is still answered after the refusals.
    answer = server.search(R"({"size":10,"query":{"bool":{"should":[{}]}}})");
    EXPECT_EQ(answer.body, kOpen + R"({"_id":"a","_source":{"v":1}})" + closing(1));
    EXPECT_TRUE(isJson(answer.body));
}

// Ten thousand clauses are refused; the cap itself is served, and an id given twice still counts twice.
TEST(DocIndexApi, SearchClauseCountIsCapped) {
    DocIndexServer server{tq::DocIndexerParameters()};
    ASSERT_EQ(server.bulk(kBulk).status, 200);
    // Builds a search with count empty clauses. Size 0 keeps the answer short, so the total alone
    // shows that each clause was evaluated.
    auto clauses = [](size_t count) {
        std::string body = R"({"size":0,"query":{"bool":{"should":[)";
        for (size_t i = 0; i < count; ++i) body += i == 0 ? "{}" : ",{}";
        return body + "]}}}";
    };
    HttpAnswer answer = server.search(clauses(10000));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(errorMessage(answer), "Too many clauses in query/bool/should: 10000, at most 1024");
    answer = server.search(clauses(1024));
    EXPECT_EQ(answer.status, 200);
    // The cap is inclusive: 1024 clauses, each matching the five documents, give 5120.
    EXPECT_EQ(answer.body, kOpen + closing(1024 * 5));
    answer = server.search(idsQuery("\"c\",\"c\"", ",\"_source\":false"));
    EXPECT_EQ(answer.body, kOpen + R"({"_id":"c"},{"_id":"c"})" + closing(2));
}

// The request forms a search-engine client sends: those the index answers give their hits, the others
// a 400 that names the first member it does not answer, never an empty hit list.
TEST(DocIndexApi, SearchFormsAreAnsweredOrRefusedByName) {
    DocIndexServer server{tq::DocIndexerParameters()};
    ASSERT_EQ(server.bulk(kBulk).status, 200);
    // A query the index does answer. It replaces the %s mark in the table, so that in those cases
    // the other members of the body decide the result.
    const std::string should =
        R"("query":{"bool":{"should":[{"bool":{"must":[{"ids":{"values":["b"]}}]}}]}})";
    // A path names its clause by position from 0, as in should/1 for the second one. What is
    // accepted depends on the place: match_all is refused directly under "query", but inside the
    // "must" of a clause it restricts nothing, so id "a" still gives its two documents, one per
    // type. A "_source" of "type" or with "includes" gives the whole document.
    struct Case {
        const char* body;
        int status;
        std::string expected;  // the body (200) or the unanswered member (400)
    } cases[] = {
        {"{\"size\":2,\"track_total_hits\":3,\"_source\":false,%s}", 200,
         kOpen + R"({"_id":"b"})" + closing(1)},
        {"{%s,\"size\":10,\"track_total_hits\":11,\"_source\":\"type\"}", 200,
         kOpen + R"({"_id":"b","_source":{"name":"B"}})" + closing(1)},
        {"{%s,\"size\":10,\"_source\":{\"includes\":[\"type\"]}}", 200,
         kOpen + R"({"_id":"b","_source":{"name":"B"}})" + closing(1)},
        {R"({"query":{"ids":{"values":["a","b"]}},"size":2,"track_total_hits":3,"_source":false})", 400,
         "query/ids"},
        {R"({"query":{"match_all":{}},"size":10})", 400, "query/match_all"},
        {R"({"query":{"bool":{"filter":{"terms":{"type":[ "t1"]}},"must":{"match_all":{}}}},"size":10})", 400,
         "query/bool/filter"},
        {"{%s,\"from\":10,\"size\":10}", 400, "from"},
        {"{%s,\"aggs\":{}}", 400, "aggs"},
        {R"({"query":{"bool":{"should":[{"match":{"name":"A"}}]}}})", 400, "query/bool/should/0/match"},
        {R"({"query":{"bool":{"should":[{},{"bool":{"must_not":[]}}]}}})", 400,
         "query/bool/should/1/bool/must_not"},
        {R"({"size":5,"_source":false,"query":{"bool":{"should":[{"bool":{"must":[{"ids":{"values":["a"]}},{"match_all":{}}]}}]}}})",
         200, kOpen + R"({"_id":"a"},{"_id":"a"})" + closing(2)},
        {R"({"query":{"bool":{"should":[{"bool":{"must":[{"ids":{"values":["a"],"type":"x"}}]}}]}}})", 400,
         "query/bool/should/0/bool/must/0/ids/type"},
        {R"({"query":{"bool":{"should":[{"bool":{"must":[{"range":{"ts":{"gte":1}}}]}}]}}})", 400,
         "query/bool/should/0/bool/must/0/range/ts/gte"},
        {R"({"query":{"bool":{"should":[{"bool":{"filter":{"terms":{"type":["t1"]}}}}]}}})", 400,
         "query/bool/should/0/bool/filter/terms"},
    };
    // Refusals first: a refused search does not freeze the index.
    for (const int status : {400, 200}) {
        for (const Case& c : cases) {
            if (c.status != status) continue;
            std::string body = c.body;
            const size_t mark = body.find("%s");
            if (mark != std::string::npos) body.replace(mark, 2, should);
            const HttpAnswer answer = server.search(body);
            EXPECT_EQ(answer.status, c.status) << body << "\n" << answer.body;
            if (c.status == 200) {
                EXPECT_EQ(answer.body, c.expected) << body;
            } else {
                // The ": " after the path makes the match exact: a message about a deeper member,
                // such as query/ids/values, would not pass for query/ids.
                EXPECT_EQ(errorMessage(answer).rfind("Unsupported search clause " + c.expected + ": ", 0), 0u)
                    << body << "\n"
                    << errorMessage(answer);
            }
        }
        // This bulk proves that none of the refused searches froze the index. It repeats the same
        // documents, and the totals of the second round show that they are not counted twice.
        if (status == 400) {
            EXPECT_EQ(server.bulk(kBulk).status, 200);
        }
    }
}

// A small gzip body that inflates to a gigabyte: refused with 413 past the row cap or the body cap,
// without the memory it would take.
TEST(DocIndexApi, BulkBodiesPastTheirCapsAre413WithFlatMemory) {
    tq::DocIndexerParameters params;
    // 8 << 20 is the 8388608 of the first message, and the 64 << 20 below is the 67108864 of the
    // second.
    params.maxBulkRowBytes = 8 << 20;
    tq::HttpServerSettings settings;
    settings.maxDecompressedBodyBytes = 64 << 20;
    DocIndexServer server(params, std::string(), settings);
    const std::string good = "{\"id\":\"a\",\"ts\":1,\"type\":\"t\"}\n{\"v\":1}\n";
    ASSERT_EQ(server.bulk(good).status, 200);
    // Each body hits a different cap. The line of x has no newline, so it passes the 8 MiB row cap
    // long before the 64 MiB body cap. The newlines make rows of no length, which the row cap
    // cannot stop, so the body cap has to.
    struct Case {
        const char* name;
        std::string body;
        std::string messageEnd;
    } cases[] = {
        {"one row of a gigabyte",
         gzipBomb(good + "{\"id\":\"b\",\"ts\":1,\"type\":\"t\"}\n", 'x', size_t(1) << 30),
         "Row too long: more than 8388608 bytes"},
        {"a gigabyte of blank rows", gzipBomb(good, '\n', size_t(1) << 30),
         "Request body larger than 67108864 bytes once decompressed"},
    };
    for (const Case& c : cases) {
        // Under 2 MiB as sent, so it is the inflated size that leads to the refusal.
        ASSERT_LT(c.body.size(), size_t(2) << 20) << c.name;
        // The peak restarts after the bodies were built, so the 16 MiB blocks used for them do not
        // count.
        resetPeakMemory();
        const uint64_t before = peakMemoryKb();
        const HttpAnswer answer = server.bulk(c.body, {"Content-Encoding: gzip"});
        EXPECT_EQ(answer.status, 413) << c.name << " " << answer.error;
        const std::string message = errorMessage(answer);
        EXPECT_NE(message.find(c.messageEnd), std::string::npos) << c.name << ": " << message;
        // The growth is in KiB, so the bound is 100 MiB, about a tenth of what the inflated body
        // would take. Client and server share this process, so it covers both.
        EXPECT_LT(peakGrowthKb(before), uint64_t(100) << 10) << c.name << ": memory stays flat";
    }
    const HttpAnswer answer =
        server.search(R"({"size":10,"_source":false,"query":{"bool":{"should":[{}]}}})");
    EXPECT_EQ(answer.body, kOpen + R"({"_id":"a"})" + closing(1));
}

// A plain body held in memory is read in place: past the decompressed cap it is refused as a
// compressed one is, below it every row is indexed, the last one without its final newline too.
TEST(DocIndexApi, PlainBulkBodiesAgainstTheDecompressedCap) {
    tq::HttpServerSettings settings;
    // Applies although these bodies are sent without any compression.
    settings.maxDecompressedBodyBytes = 1 << 20;
    DocIndexServer server(tq::DocIndexerParameters(), std::string(), settings);
    const auto rows = [](const std::string& prefix, int count) {
        std::string body;
        for (int n = 0; n < count; ++n) {
            const std::string id = prefix + std::to_string(n);
            body += "{\"id\":\"" + id + "\",\"ts\":1,\"type\":\"t\"}\n{\"p\":\"" + std::string(200, 'p') +
                    "\"}\n";
        }
        return body;
    };
    // A pair of rows takes about 240 bytes, so 5000 pairs come to some 1.2 million bytes, above
    // the cap of 1048576. The assertion below keeps this true if the rows are changed.
    const std::string over = rows("o", 5000);
    ASSERT_GT(over.size(), size_t(1) << 20);
    HttpAnswer answer = server.bulk(over);
    EXPECT_EQ(answer.status, 413) << answer.error;
    EXPECT_NE(errorMessage(answer).find("Request body larger than 1048576 bytes once decompressed"),
              std::string::npos)
        << errorMessage(answer);
    std::string within = rows("w", 3);
    // Drops the final newline, so the last document ends with the body itself and must still be
    // indexed as w2.
    within.pop_back();
    ASSERT_EQ(server.bulk(within).status, 200);
    answer = server.search(idsQuery("\"w0\",\"w1\",\"w2\"", ",\"_source\":false"));
    EXPECT_EQ(answer.body, kOpen + R"({"_id":"w0"},{"_id":"w1"},{"_id":"w2"})" + closing(3));
}

// Over the real server: what a bulk acknowledged is answered again after a dump and a restart from
// it, in each dump format; what the dump could not write back is refused.
TEST(DocIndexApi, AcknowledgedDocumentsSurviveARestartInEachDumpFormat) {
    kxtest::TempFolder folder("apiroundtrip");
    // The documents repeat their own id, type and ts, which the "dataonly" format requires to
    // match the command. The other values test exact return: an escaped character in the text, a
    // quote in an id, a negative time stamp and members in another order.
    const std::string bulk =
        "{\"id\":\"b\",\"ts\":5,\"type\":\"t\"}\n{\"id\":\"b\",\"ts\":5,\"type\":\"t\",\"n\":\"\\u00e9\"}\n"
        "{\"id\":\"a\\\"q\",\"ts\":-2,\"type\":\"t\"}\n{\"type\":\"t\",\"ts\":-2,\"id\":\"a\\\"q\"}\n";
    // The bound of -5 lies below both time stamps, -2 and 5, so the filter runs with a negative
    // value and still keeps each document.
    const std::string query =
        R"({"size":10,"query":{"bool":{"should":[{"bool":{"must":[{"range":{"ts":{"gt":-5}}}]}}]}}})";
    for (const char* format : {"_index", "dataonly"}) {
        const int32_t code = std::string(format) == "_index" ? 0 : 1;
        std::string first;
        {
            tq::DocIndexerParameters params;
            params.dumpOut = folder.path("dump.ndjson");
            params.dumpFormat = code;
            DocIndexServer server(params);
            ASSERT_EQ(server.bulk(bulk).status, 200) << format;
            // In "dataonly" format a document whose own id differs from its command is refused.
            const HttpAnswer refused = server.bulk(
                "{\"id\":\"c\",\"ts\":1,\"type\":\"t\"}\n{\"id\":\"other\",\"ts\":1,\"type\":\"t\"}\n");
            // The accepted document "c" is part of the first answer in the "_index" format and
            // must come back too, so the two formats compare different hit lists.
            EXPECT_EQ(refused.status, code == 0 ? 200 : 400) << format;
            first = server.search(query).body;
            EXPECT_TRUE(isJson(first)) << first;
            EXPECT_EQ(httpCall("PUT", server.url("/docindexer/api/shutdown")).status, 202);
            EXPECT_TRUE(server.waitForEnd());
        }
        tq::DocIndexerParameters params;
        params.dumpIn = folder.path("dump.ndjson");
        // The dump is read with the format it was written in. The path is the same in both turns,
        // so the second turn has to replace the file of the first.
        params.dumpFormat = code;
        DocIndexServer server(params);
        // The whole body is compared, so order, escapes and document texts must all survive the
        // restart.
        EXPECT_EQ(server.search(query).body, first) << format;
    }
}

}  // namespace
