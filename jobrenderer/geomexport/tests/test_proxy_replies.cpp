#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "jobrenderer/geomexport/DataSessionRequests.h"
#include "jobrenderer/geomexport/HierarchyReply.h"
#include "jobrenderer/geomexport/MetadataDocuments.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxTestPeer.h"

namespace {

class ProxyReplies : public ::testing::Test {
protected:
    static void SetUpTestSuite() { proxy = new kxtest::TestPeer("proxy/proxy_double.py"); }
    static void TearDownTestSuite() {
        delete proxy;
        proxy = nullptr;
    }

    // Checked before each test so that a peer that failed to start is reported with its own error
    // and not as a decoding failure.
    void SetUp() override { ASSERT_TRUE(proxy->isRunning()) << proxy->startError(); }

    static void writeState(const std::string& relative, const std::string& json) {
        const std::string path = proxy->stateDir() + "/" + relative;
        // The inner quotes keep a path with blanks in one piece; one of the sessions below has a
        // blank in its id.
        kxtest::shellOutput("mkdir -p \"$(dirname '" + path + "')\"");
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the next request is sent.
        std::ofstream(path, std::ios::trunc) << json;
    }

    // The reply body of a POST (curl, body from stdin).
    static std::string post(const std::string& session, const std::string& route, const std::string& body) {
        // The quoted 'EOF' stops the shell from expanding anything in the body. The session goes
        // into the URL unchanged, so this helper suits plain ids only, and the body must not
        // contain a line that reads EOF.
        return kxtest::shellOutput("curl -s --data-binary @- '" + proxy->baseUrl() +
                                   "/proxy/api/datasession/" + session + "/" + route + "' <<'EOF'\n" + body +
                                   "\nEOF");
    }

    static kxtest::TestPeer* proxy;
};

kxtest::TestPeer* ProxyReplies::proxy = nullptr;

TEST_F(ProxyReplies, HierarchyRecordsAndFaults) {
    const std::string records = R"([
        {"parent":0,"instance":1,"part":10,"geometry":0,"leaf":false,"partmetadata":["p1"]},
        {"parent":1,"instance":2,"part":11,"link":4,"geometry":7,"short":-5,"placementflags":1,
         "placement":[1.5,2,3],"linkmetadata":["l1"],"instancemetadata":["i2"]}])";
    writeState("datasessions/ds1/hierarchy.json", R"({"records":)" + records + "}");
    const std::string reply = post("ds1", "partinstanceleaveshierarchy", R"({"workingsetids":[3,7]})");
    std::vector<tq::solvers::HierarchyExportResult> decoded;
    std::string error;
    ASSERT_TRUE(geomexport::decodeHierarchyReply(reply.data(), reply.size(), decoded, error)) << error;
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].partId, 10u);
    EXPECT_FALSE(decoded[0].leafFlag);
    EXPECT_EQ(decoded[0].partMetadataDocIds, std::vector<std::string>{"p1"});
    EXPECT_EQ(decoded[1].parentPartInstanceId, 1u);
    EXPECT_EQ(decoded[1].linkId, 4);
    EXPECT_EQ(decoded[1].shortValue, -5);
    // 1.5 has an exact float form, so plain equality holds.
    EXPECT_EQ(decoded[1].transformation.GetTranslate()[0], 1.5f);
    EXPECT_EQ(decoded[1].instanceMetadataDocIds, std::vector<std::string>{"i2"});

    struct Fault {
        const char* fault;
        const char* error;
    };
    // The records stay the same as above and only the fault changes, so each error comes from the
    // fault. The hierarchy decoder writes "backend error" in lower case, whereas the document
    // decoder starts with a capital.
    const Fault faults[] = {
        {R"({"error":"data session closed"})", "backend error data session closed"},
        {R"({"truncate":true})", "Truncated binary protocol"},
        {R"({"extra":true})", "Unexpected remaining data in binary protocol"},
        {R"({"version":1})", "Invalid binary protocol version"},
    };
    for (const Fault& f : faults) {
        writeState("datasessions/ds2/hierarchy.json",
                   R"({"records":)" + records + R"(,"fault":)" + f.fault + "}");
        const std::string bad = post("ds2", "partinstanceleaveshierarchy", R"({"workingsetids":[]})");
        decoded.clear();
        EXPECT_FALSE(geomexport::decodeHierarchyReply(bad.data(), bad.size(), decoded, error)) << f.fault;
        EXPECT_EQ(error, f.error) << f.fault;
    }
}

TEST_F(ProxyReplies, DocumentsMergedPerKind) {
    writeState("datasessions/ds1/documents.json", R"({"documents":{
        "p1":{"id":"p1","type":"partmetadata","metadata":{"Name":"bolt","Mass":2}},
        "p2":{"id":"p2","type":"partmetadata","metadata":{"Name":"other","Finish":"zinc"}},
        "l1":{"id":"l1","type":"linkmetadata","metadata":{"Count":1}},
        "bad":"[1]"}})");
    const std::string reply =
        post("ds1", "documents", R"({"partmetadata":["p1","p2","bad"],"linkmetadata":["l1","p1"]})");
    geomexport::DocumentMap documents;
    std::string error;
    ASSERT_TRUE(geomexport::decodeDocumentsReply(reply.data(), reply.size(), documents, error)) << error;
    // p1 is requested under both kinds but is stored once, so the three are p1, p2 and l1.
    EXPECT_EQ(documents.size(), 3u);  // the array document is dropped with a warning
    kx::kxVariant::kxVariantMapImpl part;
    // "bad" is still in the id list although its document was dropped. The merge passes over
    // unknown ids, so a dropped document does not fail the part. Name comes from p1, the first in
    // the list, and Finish from p2.
    ASSERT_TRUE(geomexport::mergeMetadataDocuments(part, {"p1", "p2", "bad"}, documents, 3, error)) << error;
    EXPECT_EQ(part.at("Name").toString(), "bolt");
    EXPECT_EQ(part.at("Finish").toString(), "zinc");
    kx::kxVariant::kxVariantMapImpl link;
    EXPECT_FALSE(geomexport::mergeMetadataDocuments(link, {"l1"}, documents, 3, error));
    EXPECT_EQ(error,
              "Unexpected document type after merge during export, expected partmetadata got linkmetadata");

    writeState("datasessions/ds2/documents.json", R"({"documents":{},"fault":{"error":"expired"}})");
    const std::string bad = post("ds2", "documents", "{}");
    EXPECT_FALSE(geomexport::decodeDocumentsReply(bad.data(), bad.size(), documents, error));
    EXPECT_EQ(error, "Backend error expired");
}

TEST_F(ProxyReplies, RequestsOverHttpEncodeTheDataSession) {
    // A data-session id that is not a plain path segment reaches its own folder.
    const std::string session = "ds 3?x#y";
    writeState("datasessions/" + session + "/hierarchy.json",
               R"({"records":[{"parent":0,"instance":9,"part":2,"partmetadata":["p"]}]})");
    writeState("datasessions/" + session + "/documents.json",
               R"({"documents":{"p":{"id":"p","type":"partmetadata","metadata":{"Name":"n"}}}})");
    kx::http::HttpConnectionPool pool;
    const kx::http::HttpUrl url(proxy->baseUrl() + "/proxy");
    std::vector<tq::solvers::HierarchyExportResult> records;
    std::string error;
    ASSERT_TRUE(geomexport::retrieveHierarchy(pool, url, session, {3, 7}, records, error, nullptr)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].partInstanceId, 9u);
    const std::vector<std::string> log = proxy->requestLog();
    ASSERT_FALSE(log.empty());
    // The last log entry shows that the request did reach the peer by the expected route.
    EXPECT_NE(log.back().find("partinstanceleaveshierarchy"), std::string::npos) << log.back();

    kx::kxVariant::kxVariantMapImpl body;
    kx::kxVariant::kxVariantListImpl partIds;
    partIds.push_back(kx::kxVariant("p"));
    body["partmetadata"] = kx::kxVariant(partIds);
    geomexport::DocumentMap documents;
    ASSERT_TRUE(geomexport::fetchDocuments(pool, url, session, body, documents, error, nullptr)) << error;
    EXPECT_EQ(documents.count("p"), 1u);

    // No state was written for this session. A reply without records counts as a failure, so
    // callers need not handle an empty hierarchy as a success.
    EXPECT_FALSE(geomexport::retrieveHierarchy(pool, url, "empty", {1}, records, error, nullptr));
    EXPECT_EQ(error, "Export hierarchy result is empty!");
    writeState("datasessions/cut/hierarchy.json",
               R"({"records":[{"instance":1}],"fault":{"truncate":true}})");
    EXPECT_FALSE(geomexport::retrieveHierarchy(pool, url, "cut", {1}, records, error, nullptr));
    EXPECT_EQ(error, "Failed to parse hierarchy result: Truncated binary protocol");
    // The list is not emptied by the failure, so a caller must go by the return value and not by
    // the size of the list.
    EXPECT_EQ(records.size(), 1u);
    // Percent-encoding leaves dots as they are, so ".." can't be turned into a plain path segment
    // and the call must fail. The check asks whether the error starts with this text, since what
    // follows is left open.
    EXPECT_FALSE(geomexport::retrieveHierarchy(pool, url, "..", {1}, records, error, nullptr));
    EXPECT_EQ(error.rfind("Failed to retrieve partinstance leaves hierarchy ", 0), 0u) << error;
    EXPECT_FALSE(geomexport::fetchDocuments(pool, url, "..", body, documents, error, nullptr));
    EXPECT_EQ(error.rfind("Failed to retrieve documents: ", 0), 0u) << error;
}

TEST_F(ProxyReplies, PartLinkAndInstanceMetadataInBatches) {
    writeState("datasessions/meta/documents.json", R"({"documents":{
        "p1":{"id":"p1","type":"partmetadata","metadata":{"Name":"bolt"}},
        "p9":{"id":"p9","type":"partmetadata","metadata":{"Name":"never"}},
        "l1":{"id":"l1","type":"linkmetadata","metadata":{"Qty":2}},
        "i1":{"id":"i1","type":"instancemetadata","metadata":{"Tag":"A"}},
        "i2":{"id":"i2","type":"instancemetadata","metadata":{"Tag":"B"}},
        "x":{"id":"x","type":"linkmetadata"}}})");
    std::vector<tq::solvers::HierarchyExportResult> records(3);
    records[0].partInstanceId = 1;
    records[0].partId = 5;
    records[0].linkId = 7;
    records[0].partMetadataDocIds = {"p1"};
    records[0].linkMetadataDocIds = {"l1"};
    records[0].instanceMetadataDocIds = {"i1"};
    records[1].partInstanceId = 2;
    records[1].partId = 5;  // the same part: its second list is not requested
    records[1].linkId = 7;  // the same link as instance 1
    // The first record of a part decides its documents. Were p9 used, the part's Name could become
    // "never".
    records[1].partMetadataDocIds = {"p9"};
    records[1].linkMetadataDocIds = {"l1"};
    records[1].instanceMetadataDocIds = {"i2"};
    // This record has no documents, but its part and its instance must still get entries, with
    // empty metadata.
    records[2].partInstanceId = 3;
    records[2].partId = 6;
    kx::http::HttpConnectionPool pool;
    const kx::http::HttpUrl url(proxy->baseUrl() + "/proxy");
    // The log also holds the requests of earlier tests, so the check below works with the
    // difference.
    const size_t before = proxy->requestLog().size();
    // The threshold sets how much is gathered before a request goes out. Both values must give the
    // same tables; just the number of requests may differ.
    for (const size_t threshold : {size_t(5000), size_t(1)}) {
        geomexport::ExportPartMap parts;
        geomexport::ExportInstanceMap instances;
        std::string error;
        ASSERT_TRUE(geomexport::retrievePartMetadata(pool, url, "meta", records, parts, &instances, error,
                                                     nullptr, threshold))
            << error;
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts.at(5).definition->metadata.at("Name").toString(), "bolt");
        EXPECT_TRUE(parts.at(6).definition->metadata.empty());
        ASSERT_EQ(instances.size(), 3u);
        EXPECT_EQ(instances.at(1).instanceMetadata.at("Tag").toString(), "A");
        EXPECT_EQ(instances.at(2).instanceMetadata.at("Tag").toString(), "B");
        EXPECT_EQ(instances.at(1).linkMetadata.at("Qty").toInteger(), 2);
        // Both instances carry the link's data although they name the same link and document, also
        // when the records go out in separate requests.
        EXPECT_EQ(instances.at(2).linkMetadata.at("Qty").toInteger(), 2);
        EXPECT_EQ(instances.at(2).linkId, 7);
    }
    // One request for the first run, one per record for the second.
    EXPECT_EQ(proxy->requestLog().size() - before, 1u + 3u);

    // i1 exists but has the type instancemetadata, so using it as link metadata passes the fetch
    // and fails in the merge. The start of the error names the kind being merged.
    records[2].linkMetadataDocIds = {"i1"};
    geomexport::ExportPartMap parts;
    geomexport::ExportInstanceMap instances;
    std::string error;
    EXPECT_FALSE(
        geomexport::retrievePartMetadata(pool, url, "meta", records, parts, &instances, error, nullptr));
    EXPECT_EQ(error.rfind("Error while retrieving link metadata documents: Unexpected document type", 0), 0u)
        << error;
    // The ".." session makes the fetch itself fail. Two prefixes then stand one after the other,
    // because the outer call puts its own text before the error of the document request.
    EXPECT_FALSE(geomexport::retrievePartMetadata(pool, url, "..", records, parts, nullptr, error, nullptr));
    EXPECT_EQ(
        error.rfind("Failed to retrieve metadata documents, got error: Failed to retrieve documents: ", 0),
        0u)
        << error;
}

}  // namespace
