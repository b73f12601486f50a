// The build's directory side against the directory double: the context's project read and
// registration, the log archive, the generated-document upload; the documents iterator's batches.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "generator/build/GeneratedDocUpload.h"
#include "generator/build/JsonDocIt.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "kxSystem/kxDirUtils.h"
#include "kxTestPeer.h"
#include "wendrel/HttpHelpers.h"

namespace {

using tq::server::instancegraph::GeneratedDocument;
using tq::server::instancegraph::tDocumentInfo;

// Pooled texts of the records: a length byte, the bytes, a zero.
std::vector<uint8_t> pooledId(const std::string& id) {
    // The vector starts zero-filled and is two bytes longer than the id, so the closing zero needs
    // no write. "d0" becomes 2, 'd', '0', 0. The length has a single byte, so an id must stay
    // within 255 characters.
    std::vector<uint8_t> bytes(id.size() + 2, 0);
    bytes[0] = uint8_t(id.size());
    for (size_t i = 0; i < id.size(); ++i) bytes[i + 1] = uint8_t(id[i]);
    return bytes;
}

using tq::server::JsonDocIt;

TEST(JsonDocIt, BatchesOfOneKindSkippingEmptyLists) {
    // The records keep raw pointers into these byte vectors, so ids has to outlive every read
    // through the iterator.
    std::vector<std::vector<uint8_t>> ids;
    for (int i = 0; i < 25; ++i) ids.push_back(pooledId("d" + std::to_string(i)));
    // Sized once and never grown, because the lists store addresses of its elements.
    std::vector<tDocumentInfo> records(27);
    JsonDocIt::Lists lists(9);
    for (int i = 0; i < 25; ++i) {
        records[i].id = ids[i].data();
        records[i].kind = 3;
        lists[3].push_back(&records[i]);
    }
    records[25].kind = 6;  // no name
    records[26].id = ids[0].data();
    records[26].kind = 6;
    // Two records of another kind, with empty lists before, between and after the two filled ones.
    // The second reuses the id "d0", so the same name turns up under both kinds.
    lists[6] = {&records[25], &records[26]};
    tq::server::JsonDocIt it(lists);
    EXPECT_TRUE(it.isValid());
    std::vector<std::string> names;
    uint32_t type = 99;
    // The 25 records of kind 3 come out as 10, 10 and 5. The short third batch is not topped up
    // from kind 6, since one type value has to hold for the whole batch.
    const std::vector<std::pair<size_t, uint32_t>> expected = {{10, 3}, {10, 3}, {5, 3}, {2, 6}};
    for (const auto& batch : expected) {
        ASSERT_TRUE(it.getNextBatch(names, 10, type));
        EXPECT_EQ(names.size(), batch.first);
        EXPECT_EQ(type, batch.second);
    }
    // names still holds the last batch. A record whose id was never set yields an empty string and
    // keeps its place, so positions in the batch match positions in the list.
    EXPECT_EQ(names[0], "");
    EXPECT_EQ(names[1], "d0");
    // The call past the end also resets its outputs, so a caller never sees the previous batch or
    // type again.
    EXPECT_FALSE(it.getNextBatch(names, 10, type));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(type, 0u);
    JsonDocIt::Lists empty(9);
    tq::server::JsonDocIt none(empty);
    EXPECT_FALSE(none.getNextBatch(names, 10, type));
}

TEST(GeneratedDocUpload, ProjectIdForm) {
    // The accepted form is "prj_" and 32 lowercase hexadecimal digits. The refused ones have an
    // uppercase D, path characters, 31 digits, nothing at all, or another prefix.
    const std::vector<std::pair<std::string, bool>> cases = {{"prj_091d232caeae2c0d2e4e63b031534c5b", true},
                                                             {"prj_091D232caeae2c0d2e4e63b031534c5b", false},
                                                             {"prj_../232caeae2c0d2e4e63b031534c5bxx", false},
                                                             {"prj_091d232caeae2c0d2e4e63b031534c5", false},
                                                             {"", false},
                                                             {"abc_091d232caeae2c0d2e4e63b031534c5b", false}};
    for (const auto& c : cases) EXPECT_EQ(tq::server::IsProjectIdForm(c.first), c.second) << c.first;
}

// Gives each test its own running directory double, with one project already registered there and
// a parser filled in to match. Contexts are built by the tests themselves, after SetUp, because
// they read the parser.
class DirectorySide : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes the framework skip the test body, so no test talks to a
        // directory that did not start.
        ASSERT_TRUE(directory.isRunning()) << directory.startError();
        folder = directory.stateDir() + "/work";
        parser.directoryUrl = kx::http::HttpUrl(directory.baseUrl() + "/directory");
        parser.buildId = "{0f0e0d0c-0b0a-4908-8706-050403020100}";
        parser.projectId = "prj_091d232caeae2c0d2e4e63b031534c5b";
        parser.baseWorkingFolder = folder;
        parser.logFolder = folder + "/gen_logs";
        parser.workerCount = 2;
        parser.buildParameters.tags = {"main"};
        // Only the log folder and its parents are made here; the tests can write logs at once, and
        // gen_tmp is left for the context to create.
        kx::kxDirUtils::MkpathUtf8(parser.logFolder);
        // Works on a copy, since the pushes below extend the URL and parser.directoryUrl must stay
        // the bare base.
        kx::http::HttpUrl project(parser.directoryUrl);
        project.pushEncodedPath("/api/manage/projects");
        project.pushNonEncodedPath(parser.projectId);
        kx::http::HttpConnection connection;
        const std::string body = "{\"projectcomment\": \"Sample\"}";
        // The double answers 201 for a project it creates. The comment sent here is the one the
        // registration test reads back.
        ASSERT_TRUE(kx::http::HttpHelpers::HttpPutJson(body.data(), body.size(), connection, project, 201));
    }
    // Reduces the request log to "METHOD path" strings by plain text search, so it depends on the
    // exact spacing after each colon. The offsets 11 and 9 are the lengths of the two search
    // texts: a line with "method": "PUT" and "path": "/a" gives "PUT /a". Lines lacking either
    // field are left out.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const std::string& line : directory.requestLog()) {
            const size_t m = line.find("\"method\": \"");
            const size_t p = line.find("\"path\": \"");
            if (m == std::string::npos || p == std::string::npos) continue;
            out.push_back(line.substr(m + 11, line.find('"', m + 11) - m - 11) + " " +
                          line.substr(p + 9, line.find('"', p + 9) - p - 9));
        }
        return out;
    }

    // Declared first, so it is destroyed last, after the other members.
    kxtest::TestPeer directory{"directory/directory_double.py"};
    std::string folder;
    tq::server::BackendParametersParser parser;
    kx::kxProgressNotifierCancelSupportOnly never;
};

TEST_F(DirectorySide, ProjectRegistrationAndLogArchive) {
    tq::server::GenerationUtils context(parser);
    EXPECT_TRUE(kx::kxDirUtils::DirExistsUtf8(folder + "/gen_tmp"));
    ASSERT_TRUE(context.downloadProjectProperties());
    EXPECT_EQ(context.getProjectComment(), "Sample");
    ASSERT_TRUE(context.registerBuild(never));
    EXPECT_FALSE(context.getProgressUpdater()->shouldCancel());
    { std::ofstream(parser.logFolder + "/build.log") << "line one\nline two\n"; }
    // The stream above was a temporary that closed at the end of its statement, so both lines are
    // on disk before the archive is made.
    ASSERT_TRUE(context.uploadBuildLogs(never));
    // The archive named after the build must not stay in the log folder, while the log itself
    // must.
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(parser.logFolder + "/log_" + parser.buildId + ".zip"));
    EXPECT_TRUE(kx::kxDirUtils::FileExistsUtf8(parser.logFolder + "/build.log"));
    EXPECT_FALSE(directory.readStateFile("builds/" + parser.buildId + "/generationreport.zip").empty());
    ASSERT_TRUE(context.getDirectoryUpdater()->endProcessing(true, context.buildProperties, ""));
    EXPECT_NE(directory.readStateFile("builds/" + parser.buildId + "/status.json").find("succeeded"),
              std::string::npos);
    EXPECT_TRUE(context.clearWorkingFolders(true));
    EXPECT_FALSE(kx::kxDirUtils::DirExistsUtf8(folder + "/gen_files"));
}

TEST_F(DirectorySide, EmptyLogFolderSendsNothing) {
    tq::server::GenerationUtils context(parser);
    // Drops the project PUT of SetUp, so whatever is logged afterwards comes from the upload.
    directory.clearRequestLog();
    EXPECT_FALSE(context.uploadBuildLogs(never));
    EXPECT_TRUE(paths().empty());
}

TEST_F(DirectorySide, GeneratedDocumentsSkipWhatTheStoreHolds) {
    tq::server::GenerationUtils context(parser);
    ASSERT_TRUE(context.registerBuild(never));
    kx::MemoryAndCpuWatcher watcher;
    kx::kxVariant::kxVariantMapImpl statistics;
    tq::server::instancegraph::GenerationCache cache(watcher, statistics);
    // The index is the kind, so nine lists cover kinds 0 to 8 and the documents below go into the
    // last one.
    cache.generatedDocumentsByKind.assign(9, {});
    std::vector<std::vector<uint8_t>> ids;
    std::vector<std::vector<uint32_t>> contents;
    std::vector<GeneratedDocument> documents(3);
    for (int i = 0; i < 3; ++i) {
        const std::string id = "gen" + std::to_string(i);
        ids.push_back(pooledId(id));
        const std::string json = "{\"id\":\"" + id + "\",\"v\":" + std::to_string(i) + "}";
        // Word 0 holds the byte length and the text follows. Adding 4 before dividing leaves at
        // least one zero byte after the text: 19 characters take 5 words, 20 take 6.
        std::vector<uint32_t> words(1 + (json.size() + 4) / 4, 0);
        words[0] = uint32_t(json.size());
        char* text = reinterpret_cast<char*>(words.data() + 1);
        for (size_t c = 0; c < json.size(); ++c) text[c] = json[c];
        contents.push_back(words);
        // Pointers are taken from the stored copies, not from the loop's locals. Later push_backs
        // may move the inner vectors, but a moved vector keeps its heap buffer, so earlier
        // pointers stay valid.
        documents[i].id = ids.back().data();
        documents[i].kind = 8;
        documents[i].content = contents.back().data();
        cache.generatedDocumentsByKind[8].push_back(&documents[i]);
    }
    ASSERT_TRUE(tq::server::UploadGeneratedDoc(context, cache));
    // The upload empties the lists, which is why they are filled again before the second call. The
    // records themselves are still usable.
    EXPECT_TRUE(cache.generatedDocumentsByKind.empty());
    const std::string store = directory.readStateFile("docstore/" + parser.projectId + ".json");
    EXPECT_NE(store.find("gen2"), std::string::npos);
    // A second upload asks, finds every document held and sends nothing.
    cache.generatedDocumentsByKind.assign(9, {});
    for (GeneratedDocument& document : documents) cache.generatedDocumentsByKind[8].push_back(&document);
    directory.clearRequestLog();
    ASSERT_TRUE(tq::server::UploadGeneratedDoc(context, cache));
    size_t puts = 0, asks = 0;
    for (const std::string& request : paths()) {
        if (request.find("/api/docstore/") == std::string::npos) continue;
        (request.rfind("PUT", 0) == 0 ? puts : asks)++;
    }
    // One request asks about all three documents together.
    EXPECT_EQ(asks, 1u);
    EXPECT_EQ(puts, 0u);
}

}  // namespace
