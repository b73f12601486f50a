// The metadata synchronisation and the search-index dump as a user runs them: "generator syncmetadata"
// from the tool's document index into the directory double's document store, and "generator
// elasticsearch dump" from the search double, loaded back by the tool's document index.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "DirectoryLauncherFixture.h"
#include "generator/retrieval/tests/DocIndexServer.h"

namespace {

using kxtest::contains;
using kxtest::Result;
using kxtest::writeFile;
using Map = kx::kxVariant::kxVariantMapImpl;

const std::string kProject = "prj_091d232caeae2c0d2e4e63b031534c5b";
// The last identifier of the first page: its "fromexcluded" must reach the double intact.
const std::string kPageEnd = "m09999&x=+ \xc3\xa9";
const std::string kPageEndEncoded = "m09999%26x%3D%2B%20%C3%A9";

std::string docId(int i) {
    if (i == 9999) return kPageEnd;
    char text[16];
    std::snprintf(text, sizeof(text), "m%05d", i);
    return text;
}

std::string jsonText(const std::string& text) {
    std::string out;
    kx::json::Json2Variant::Convert(kx::kxVariant(text), out, false);
    return out;
}

class MetadataCommands : public kxtest::DirectoryLauncher {
protected:
    // The index holds documents 0 to count - 1 ("n" is the number); the store lists their ids
    // without content.
    std::unique_ptr<retrievaltest::DocIndexServer> prepare(int count) {
        std::vector<retrievaltest::Doc> docs;
        std::string store = "{";
        for (int i = 0; i < count; ++i) {
            docs.push_back({docId(i), "partmetadata", i + 1, "\"n\": " + std::to_string(i)});
            store +=
                (i == 0 ? "" : ",") + jsonText(docId(i)) + R"(:{"ts":0,"type":"partmetadata","content":""})";
        }
        ::mkdir((directory->stateDir() + "/docstore").c_str(), 0700);
        writeFile(storePath(), store + "}");
        auto index = std::make_unique<retrievaltest::DocIndexServer>(docs);
        EXPECT_TRUE(index->ready()) << index->loadError();
        return index;
    }
    std::string storePath() const { return directory->stateDir() + "/docstore/" + kProject + ".json"; }
    // Paths (with query) of the listing requests, in order.
    std::vector<std::string> listingRequests() const {
        std::vector<std::string> paths;
        for (const std::string& line : directory->requestLog()) {
            const Map entry = kxtest::parseJsonMap(line);
            const std::string path = entry.count("path") ? entry.at("path").toString() : "";
            if (contains(path, "/river/getordereddocidfromid")) paths.push_back(path);
        }
        return paths;
    }
};

TEST_F(MetadataCommands, SyncLoadsEveryListedDocumentOverThreePages) {
    const int count = 25000;
    auto index = prepare(count);
    const Result r =
        run({"generator", "syncmetadata", index->indexUrl().toDisplayableUrl(), "nick", kProject, "-w", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    const Map store = kxtest::parseJsonMap(kxtest::readFile(storePath()));
    ASSERT_EQ(store.size(), static_cast<size_t>(count));
    int filled = 0;
    for (int i = 0; i < count; ++i) {
        auto found = store.find(docId(i));
        ASSERT_NE(found, store.end()) << docId(i);
        const kx::kxVariant* content = found->second.toMap()->findPath("content", '/');
        const Map document = kxtest::parseJsonMap(content != nullptr ? content->toString() : "{}");
        filled += document.count("n") && document.at("n").toInteger() == i ? 1 : 0;
    }
    EXPECT_EQ(filled, count);

    const std::vector<std::string> paths = listingRequests();
    ASSERT_EQ(paths.size(), 4u) << "three pages and the end";
    const std::string base = "/directory/api/backend/docstore/" + kProject +
                             "/river/getordereddocidfromid?limit=10000&returntype=true&fromexcluded=";
    EXPECT_EQ(paths[0], base);
    EXPECT_EQ(paths[1], base + kPageEndEncoded);
    EXPECT_EQ(paths[2], base + "m19999");
    EXPECT_EQ(paths[3], base + "m24999");
}

TEST_F(MetadataCommands, ABadListingFailsTheSync) {
    struct Case {
        const char* faults;  // docstore/<prj>.river.json
        const char* line;
        size_t requests;
    } cases[] = {
        {R"({"shortpage": 2})", "Bad replication page : 1 entries announced in 5 bytes", 2},
        {R"({"version": 2})", "Bad replication protocol version", 1},
    };
    auto index = prepare(10001);
    for (const Case& c : cases) {
        writeFile(directory->stateDir() + "/docstore/" + kProject + ".river.json", c.faults);
        std::system(("rm -f '" + directory->stateDir() + "/requests.log'").c_str());
        const Result r =
            run({"generator", "syncmetadata", index->indexUrl().toDisplayableUrl(), "nick", kProject});
        EXPECT_EQ(r.exitCode, 249) << c.faults;
        EXPECT_TRUE(contains(r.out + r.err, c.line)) << r.out << r.err;
        EXPECT_EQ(listingRequests().size(), c.requests) << c.faults;
    }
}

TEST_F(MetadataCommands, SyncOfAnEmptyStoreAndUnknownNickname) {
    auto index = prepare(0);
    Result r = run({"generator", "syncmetadata", index->indexUrl().toDisplayableUrl(), "nick", kProject});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(listingRequests().size(), 1u);
    r = run({"generator", "syncmetadata", index->indexUrl().toDisplayableUrl(), "other", kProject});
    EXPECT_EQ(r.exitCode, 232);
}

TEST_F(MetadataCommands, ACancelledSyncEndsWithSuccess) {
    auto index = prepare(3);
    // The first page comes at once, the end of the listing never.
    directory->setFaults(R"([{"path": "getordereddocidfromid.*fromexcluded=m", "delay": 60}])");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        const std::string url = index->indexUrl().toDisplayableUrl();
        ::execl(KX_PERLANTH_PROGRAM, KX_PERLANTH_PROGRAM, "generator", "syncmetadata", url.c_str(), "nick",
                kProject.c_str(), static_cast<char*>(nullptr));
        _exit(122);
    }
    // The double logs a request before it waits to answer: the command then waits for its second page.
    for (int i = 0; i < 2000 && listingRequests().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(listingRequests().size(), 2u);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The hits of one search, by identifier, as compact source texts.
std::map<std::string, std::string> searchHits(const kx::http::HttpUrl& searchUrl, const std::string& query) {
    kx::http::HttpConnection connection(false);
    kx::http::HttpResult result;
    kx::http::HttpHeaders headers;
    headers.setHeaderValue("Content-Type", "application/json");
    EXPECT_TRUE(
        kx::http::HttpHelpers::HttpPostJson(query, connection, searchUrl, 200, &result, nullptr, &headers))
        << connection.getLastErrorMsg();
    const Map answer = kxtest::parseJsonMap(result.getResponseText());
    std::map<std::string, std::string> hits;
    const kx::kxVariant* list = answer.findPath("hits/hits", '/');
    if (list == nullptr || !list->isList()) return hits;
    for (const kx::kxVariant& hit : *list->toList()) {
        const kx::kxVariant* source = hit.toMap()->findPath("_source", '/');
        std::string text;
        if (source != nullptr) kx::json::Json2Variant::Convert(*source, text, false);
        hits[hit.toMap()->findPath("_id", '/')->toString()] = text;
    }
    return hits;
}

TEST_F(MetadataCommands, SearchIndexDumpLoadsBackWithTheSameAnswers) {
    writeFile(root + "/search.json", R"({"indexes": {"idx": {"generate": 12000,
        "behaviour": {"new_scroll_id": true, "chunk": 4000}}, "empty": {"docs": []}}})");
    kxtest::TestPeer search("search/search_double.py", {"--config", root + "/search.json"});
    ASSERT_TRUE(search.isRunning()) << search.startError();
    const std::string dump = root + "/dumps/sub/idx.dump";
    Result r = run({"generator", "elasticsearch", "dump", dump, search.baseUrl() + "/idx"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Elasticsearch index dump done. Retrieved 12000 documents")) << r.out;
    const std::vector<std::string> requests = search.requestLog();
    ASSERT_EQ(requests.size(), 4u) << "the search, two more pages, the empty page";
    EXPECT_TRUE(contains(requests[0], "\"/idx/_search?scroll=10m\""));
    EXPECT_TRUE(contains(requests[3], "\"/idx/_search/scroll\""));
    const std::string text = kxtest::readFile(dump);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 24000);
    EXPECT_EQ(text.substr(0, text.find('\n')), R"({"id":"doc0","ts":1,"type":"t0"})");

    retrievaltest::DocIndexServer index({}, KX_PERLANTH_PROGRAM, {"--dump-in", dump});
    ASSERT_TRUE(index.ready());
    kx::http::HttpUrl doubleUrl(search.baseUrl() + "/idx");
    doubleUrl.pushEncodedPath("_search");
    const std::vector<std::string> queries = {
        R"({"size": 20, "query": {"bool": {"should": [{"bool": {"must": [{"ids": {"values":
            ["doc11999", "doc0", "doc5000", "doc4999", "nothere"]}}]}}]}}})",
        R"({"size": 20, "query": {"bool": {"should": [{"bool": {"must": [{"ids": {"values":
            ["doc7", "doc8", "doc9"]}}], "filter": {"term": {"type": "t1"}}}}]}}})",
    };
    const std::vector<size_t> sizes = {4, 1};
    for (size_t q = 0; q < queries.size(); ++q) {
        const auto expected = searchHits(doubleUrl, queries[q]);
        EXPECT_EQ(expected.size(), sizes[q]);
        EXPECT_EQ(searchHits(index.url("_search"), queries[q]), expected) << queries[q];
    }

    // An empty index: one request and an empty file.
    const size_t before = search.requestLog().size();
    r = run({"generator", "elasticsearch", "dump", root + "/empty.dump", search.baseUrl() + "/empty"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Retrieved 0 documents"));
    EXPECT_EQ(search.requestLog().size(), before + 1);
    EXPECT_EQ(kxtest::readFile(root + "/empty.dump"), "");
}

TEST_F(MetadataCommands, SearchIndexDumpFailures) {
    writeFile(root + "/search.json", R"({"indexes": {"broken": {"generate": 3, "behaviour": {"status": 500}},
        "cut": {"generate": 3, "behaviour": {"truncate": 40}}}})");
    kxtest::TestPeer search("search/search_double.py", {"--config", root + "/search.json"});
    ASSERT_TRUE(search.isRunning()) << search.startError();
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* line;
    } cases[] = {
        {{search.baseUrl() + "/broken"}, 249, "Fail to init ES scroll "},
        {{search.baseUrl() + "/cut"}, 249, "Fail to init ES scroll "},
        {{search.baseUrl() + "/missing"}, 249, "Fail to init ES scroll "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"generator", "elasticsearch", "dump", root + "/out.dump"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(args);
        EXPECT_EQ(r.exitCode, c.code) << c.args[0];
        EXPECT_TRUE(contains(r.out + r.err, c.line)) << r.out << r.err;
    }
    writeFile(root + "/file", "");
    const Result r =
        run({"generator", "elasticsearch", "dump", root + "/file/out.dump", search.baseUrl() + "/cut"});
    EXPECT_EQ(r.exitCode, 236);
    EXPECT_TRUE(contains(r.out + r.err, "Fail to open output file " + root + "/file/out.dump"))
        << r.out << r.err;
}

}  // namespace
