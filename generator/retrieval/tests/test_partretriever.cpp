// The part retriever against the tool's own document index (started as "perlanth generator
// docindexer" on loopback) loaded with fixture projects, and against the search engine double for
// the failures before and of the configuration query.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "generator/retrieval/tests/DocIndexServer.h"
#include "generator/retrieval/tests/RetrievalTestSupport.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxTestPeer.h"
#include "wendrel/HttpHelpers.h"

namespace {

using namespace retrievaltest;

// A rotation of 90 degrees about z, column after column, as base64 of little-endian doubles.
std::string rotation90() {
    // The nine numbers form the columns (0,1,0), (-1,0,0) and (0,0,1). Row 0, column 1 is thus the
    // fourth number, -1, which the retrieval test looks up in the matrix of asm's link y. The
    // bytes are encoded as the host stores them, so the little-endian form comes from the
    // platform.
    const double numbers[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    return kx::base64Encode(numbers, sizeof(numbers));
}

// Each entry gives an id, a type, a number the tests read back as ts, and the inside of a JSON
// object without its braces. Several documents exist to provoke one refusal, drop or warning, so a
// change here has to be matched in kExpectedErrors and in the counts the tests expect.
std::vector<Doc> fixtureProject() {
    return {
        {"a", "conf", 1, R"("name": "A", "exclusion": {"model": ["Z"]})"},
        {"ab", "conf", 1, R"("effectivity": {"model": "A"}, "exclusion": {"serial": [1, 2]})"},
        {"b", "conf", 1, R"("effectivity": {"model": ["B"]}, "description": "bee")"},
        {"d", "conf", 1, R"("name": "no expressions")"},
        {"tagged", "conf", 1, R"("tags": ["elsewhere"], "effectivity": {})"},
        {"root", "structure", 1,
         R"("children": {"A": {"ref": "asm"}, "B": {"ref": "asm", "translation": [10, 0, 0]},
                         "C": {"ref": "leaf2", "effectivities": [{"model": "B"}]}, "D": {"ref": "broken"},
                         "E": {"ref": "leaf3"}},
            "partmetadatadocuments": [{"docid": "pm-root"}],
            "attacheddocuments": [{"docid": "att1"}, {"docid": "raster1"}])"},
        {"asm", "structure", 1,
         R"("children": {"x": {"ref": "leaf1", "linkmetadatadocuments": [{"docid": "lm1"}]},
                         "y": {"ref": "leaf2", "rotation": ")" +
             rotation90() + R"("}},
            "partmetadatadocuments": [{"docid": "pm-ctl"}])"},
        {"leaf1", "structure", 1,
         R"("sourcemodeluniqueid": "AQID", "partmetadatadocuments": [{"docid": "lm1"}])"},
        {"leaf2", "structure", 1,
         R"("sourcemodeluniqueid": "AQIE", "partmetadatadocuments": [{"docid": "reserved"}])"},
        {"leaf3", "structure", 1, R"("sourcemodeluniqueid": "AA")"},
        {"broken", "structure", 1, ""},
        {"pm-root", "partmetadata", 4, R"("metadata": {"name": "root"})"},
        {"pm-ctl", "partmetadata", 4, R"("metadata": {"t": "a\u0001b"})"},
        {"lm1", "linkmetadata", 4, R"("metadata": {})"},
        {"att1", "attacheddocument", 7, ""},
        {"raster1", "raster", 1, ""},
        {"reserved", "partmetadata", 4, R"("metadata": {"perlanth_generated": {}})"},
        {"com.vorlane:indexmapping", "projectdocument", 5, ""},
        {"com.vorlane:defaultsettings", "projectdocument", 6, ""},
    };
}

// Rows as csvRows returns them, quotes included, in the order a single worker writes them. The
// leaf1 row spans two lines because the messages of one document are joined with a line feed:
// asm's link x has already requested lm1 as linkmetadata when leaf1 names it as part metadata.
const char* const kExpectedErrors[] = {
    R"("CRITICAL","d","invalid conf definition")",
    R"("CRITICAL","com.vorlane:scripts","Fail to retrieve document, error was : Document not found")",
    R"("CRITICAL","broken","A part should contain 'geometry' or 'children'")",
    R"("CRITICAL","raster1","unhandled 'type' 'raster'")",
    "\"CRITICAL\",\"leaf1\",\"Document 'lm1' with type partmetadata was already requested with an other type "
    "linkmetadata\nInvalid docid in partmetadatadocuments/items\"",
    R"("WARNING","lm1","metadata field is empty. Consider removing declaration and use of this document to improve overall performances.")",
    R"("WARNING","pm-ctl","ASCII forbidden characters were removed")",
    R"("CRITICAL","reserved","metadata.perlanth_generated field is reserved and cannot be set in metadata documents.")",
};

// Quotes stay in the returned rows, so expected texts must carry them. Text after the last line
// feed is not returned.
std::vector<std::string> csvRows(const std::string& text) {
    // Rows end with a line feed outside quotes.
    std::vector<std::string> rows;
    std::string row;
    bool quoted = false;
    for (const char c : text) {
        // A doubled quote inside a field flips the state twice and leaves it unchanged, so escaped
        // quotes need no case of their own.
        if (c == '"') quoted = !quoted;
        if (c == '\n' && !quoted) {
            rows.push_back(row);
            row.clear();
        } else {
            row += c;
        }
    }
    return rows;
}

// One index server is shared by the tests of this suite, which only read from it. What a run
// produces goes into the RetrievalSetup of the test, so the tests do not depend on their order.
class PartRetrieverServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sServer = new DocIndexServer(fixtureProject()); }
    static void TearDownTestSuite() {
        delete sServer;
        sServer = nullptr;
    }
    // A fatal failure in SetUp makes googletest skip the test body, so no retrieval is tried
    // against a server that did not load its documents.
    void SetUp() override { ASSERT_TRUE(sServer->ready()) << sServer->loadError(); }

    // Runs one whole retrieval and returns what initialize returns. The reports land in the log
    // folder of this setup, where the tests read them afterwards.
    static bool run(RetrievalSetup& setup) {
        kx::kxProgressNotifierCancelSupportOnly progress;
        kx::elasticsearch::ESConnectionParameters search(sServer->indexUrl());
        return setup.retriever->initialize(search, setup.parser.logFolder, progress);
    }

    static DocIndexServer* sServer;
};
DocIndexServer* PartRetrieverServer::sServer = nullptr;

// The worker count decides how a test may compare messages: with one worker their order is fixed,
// with several they have to be sorted first.
void rootParameters(tq::server::BackendParametersParser& parser, int workers) {
    parser.buildParameters.rootStructureDocId = "root";
    parser.workerCount = static_cast<int16_t>(workers);
}

// Follows one retrieval from the message reports through configurations, product structure and
// source models to the table dump and the statistics. The run succeeds although several rows are
// CRITICAL: a refused or absent document costs that document, not the retrieval.
TEST_F(PartRetrieverServer, RetrievesTheFixtureProject) {
    kxtest::LogCapture log;
    RetrievalSetup setup([](tq::server::BackendParametersParser& p) { rootParameters(p, 1); });
    ASSERT_TRUE(run(setup));

    // Every expected message row, in the order one worker meets the documents.
    const std::vector<std::string> rows =
        csvRows(readFile(setup.parser.logFolder + "/get_document_errors.csv"));
    // Has to be fatal, since rows[0] and rows.begin() + 1 below need at least the header row.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], R"("severity","docid","description")");
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 1, rows.end()),
              std::vector<std::string>(std::begin(kExpectedErrors), std::end(kExpectedErrors)));
    EXPECT_EQ(readFile(setup.parser.logFolder + "/get_document_infos.csv"),
              "\"severity\",\"docid\",\"description\"\n");

    // Configurations numbered by document id; the untagged-by-the-build and the empty one dropped.
    const std::vector<tConfDef>& confs = setup.instantiation->configurations;
    // Entry 0 has an empty document id and comes before the retrieved ones, so a, ab and b get 1,
    // 2 and 3. Document d is refused with a message, while tagged is left out without one.
    ASSERT_EQ(confs.size(), 4u);
    EXPECT_EQ(confs[0].documentId, "");
    EXPECT_EQ(confs[1].documentId, "a");
    EXPECT_EQ(confs[2].documentId, "ab");
    EXPECT_EQ(confs[3].documentId, "b");
    // The id equals the index in the vector; the effectivity ids of the links checked below refer
    // to these numbers.
    for (int16_t i = 0; i < 4; ++i) EXPECT_EQ(confs[i].confId, i);
    EXPECT_EQ(confs[1].name, "A");
    EXPECT_EQ(confs[3].description, "bee");
    // The text is rebuilt in compact form: the spaces of the fixture are gone, and just the two
    // expressions remain.
    EXPECT_EQ(confs[2].definitionText, R"({"effectivity":{"model":"A"},"exclusion":{"serial":[1,2]}})");

    // The product structure.
    Part* root = setup.instantiation->rootPart;
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->isDefined);
    // All five links are kept, even D, whose target broken is refused. A link stays in place and
    // its target remains undefined.
    ASSERT_EQ(root->childLinkCount, 5u);
    const ChildLink& c = root->childLinks[2];
    // Link C is effective for model B. Configuration 1 excludes just model Z and accepts it, 2
    // demands model A and drops out, 3 demands B and accepts it, which leaves 1 and 3. Entry 0 is
    // not among the ids.
    ASSERT_EQ(ConfIdCount(c.effectivityConfIds), 2u);
    EXPECT_EQ(ConfIdValues(c.effectivityConfIds)[0], 1);
    EXPECT_EQ(ConfIdValues(c.effectivityConfIds)[1], 3);
    Part* assembly = root->childLinks[0].targetPart;
    // Links A and B both refer to asm and share a single Part record; the translation of B belongs
    // to the link and not to the part.
    EXPECT_EQ(assembly, root->childLinks[1].targetPart);
    ASSERT_TRUE(assembly->isDefined);
    ASSERT_EQ(assembly->childLinkCount, 2u);
    ASSERT_NE(assembly->childLinks[1].xform, nullptr);
    // Reading the rotation row after row instead of column after column would give 1 here.
    EXPECT_EQ(assembly->childLinks[1].xform->GetMatrix()(0, 1), -1.0);
    // The record exists because link x needs a target, but the document was refused over the type
    // of lm1, so the part was not defined.
    EXPECT_FALSE(assembly->childLinks[0].targetPart->isDefined) << "leaf1 was refused";
    // leaf2 stays defined although its metadata document reserved was refused: a bad metadata
    // document does not take the structure document down with it.
    EXPECT_TRUE(root->childLinks[2].targetPart->isDefined);
    EXPECT_FALSE(root->childLinks[3].targetPart->isDefined);
    EXPECT_EQ(DocRefAt<tDocumentInfo>(root->partMetadataDocRefs, 0)->ts, 4);
    EXPECT_EQ(DocRefAt<tDocumentInfo>(root->attachedDocRefs, 0)->ts, 7);
    // A refused document keeps its reference in the list, and -1 tells that no ts was taken from
    // it.
    EXPECT_EQ(DocRefAt<tDocumentInfo>(root->attachedDocRefs, 1)->ts, -1) << "the raster was refused";
    const tDocumentInfo* linkMetadata =
        DocRefAt<tDocumentInfo>(assembly->childLinks[0].linkMetadataDocRefs, 0);
    // The flag goes with the warning row for lm1, whose metadata object is empty.
    EXPECT_EQ(linkMetadata->flags & tDocumentInfo::kEmptyMetadata, tDocumentInfo::kEmptyMetadata);

    // Source models sorted by id, the shorter first (leaf1 was refused before its source model);
    // the tables of the retrieval emptied.
    ASSERT_EQ(setup.generation->sourceModels.size(), 2u);
    EXPECT_EQ(IdText(setup.generation->sourceModels[0]->id), "AA");
    EXPECT_EQ(IdText(setup.generation->sourceModels[1]->id), "AQIE");
    // The parts outlive this table, as the checks on root above show; the table serves the lookups
    // during retrieval. The project documents stay, without com.vorlane:scripts, which the index
    // does not hold.
    EXPECT_EQ(setup.retriever->parts.size(), 0u);
    EXPECT_EQ(setup.retriever->projectDocuments.size(), 2u);

    // The project documents' table: rows numbered from 1, in table order.
    const std::string dump = setup.dumpText(true);
    const size_t copy = dump.find("COPY \"Metadata\".\"JsonProjectDocuments\"");
    ASSERT_NE(copy, std::string::npos) << dump;
    // Skips the rest of the COPY line, so that rowsText starts with the first data row.
    const std::string rowsText = dump.substr(dump.find('\n', copy) + 1);
    // Takes the first two lines as a set, so their order in the dump does not matter.
    const std::set<std::string> projectRows = {
        rowsText.substr(0, rowsText.find('\n')),
        rowsText.substr(rowsText.find('\n') + 1,
                        rowsText.find('\n', rowsText.find('\n') + 1) - rowsText.find('\n') - 1)};
    const std::string first = "1\tcom.vorlane:defaultsettings\t6\t1\t1\t1";
    const std::set<std::string> settingsFirst = {first, "2\tcom.vorlane:indexmapping\t5\t1\t1\t1"};
    const std::set<std::string> mappingFirst = {"2\tcom.vorlane:defaultsettings\t6\t1\t1\t1",
                                                "1\tcom.vorlane:indexmapping\t5\t1\t1\t1"};
    // The table order is not fixed, so either document may be row 1. The row found for the default
    // settings picks the expected pair, and both pairs demand that the numbers 1 and 2 are each
    // used once.
    EXPECT_EQ(projectRows, projectRows.count(first) == 1 ? settingsFirst : mappingFirst);
    EXPECT_EQ(setup.generation->retrievedDocumentsByKind[tq::DocType_ProjectDocument].size(), 2u);

    // Statistics and the statistics table.
    const kx::kxVariant* duplicated = setup.statistics.findPath("product structure.duplicated children", '.');
    ASSERT_NE(duplicated, nullptr);
    // That root refers to asm twice, under the names A and B, does not count as a duplicate.
    EXPECT_EQ(duplicated->toInteger(), 0);
    ASSERT_NE(setup.statistics.findPath("annotation.text size / group type (B).entry_count", '.'), nullptr);
    bool table = false;
    for (const std::string& line : log.lines()) {
        table = table || line.find("Document cache build statistics") != std::string::npos;
    }
    EXPECT_TRUE(table);
}

// With four workers the documents are met in varying order, but the set of messages must not
// change. The conflict over lm1 stays the same too, as leaf1 can be reached just through asm, the
// document that names lm1 as link metadata.
TEST_F(PartRetrieverServer, SeveralWorkersMeetTheSameMessages) {
    RetrievalSetup setup([](tq::server::BackendParametersParser& p) { rootParameters(p, 4); });
    ASSERT_TRUE(run(setup));
    std::vector<std::string> rows = csvRows(readFile(setup.parser.logFolder + "/get_document_errors.csv"));
    // The header is not part of kExpectedErrors and has to go before the sort mixes it with the
    // other rows.
    rows.erase(rows.begin());
    std::vector<std::string> expected(std::begin(kExpectedErrors), std::end(kExpectedErrors));
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(setup.instantiation->configurations.size(), 4u);
}

TEST_F(PartRetrieverServer, ListedConfigurationsAndTraceReports) {
    kxtest::LogCapture log;
    // The log instance is shared by the whole process, so trace is switched on for this run and
    // off again right after it.
    kx::kxLog::msInstance->setEnabled(kx::kxLogTrace, true);
    RetrievalSetup setup([](tq::server::BackendParametersParser& p) {
        rootParameters(p, 2);
        kx::kxVariant::kxVariantListImpl list;
        // The ids are listed out of order and one has no document, to show that the result is
        // sorted and that an absent configuration does not stop the retrieval.
        for (const char* id : {"b", "a", "absent"}) list.emplace_back(id);
        p.buildParameters.applicableConfigurations = kx::kxVariant(list);
    });
    const bool ok = run(setup);
    // Comes before the assertion on ok, because a fatal failure returns at once and would leave
    // trace enabled for the tests that follow.
    kx::kxLog::msInstance->setEnabled(kx::kxLogTrace, false);
    ASSERT_TRUE(ok);
    // Entry 0, a and b. The index also holds ab, but it is not listed and so is not taken.
    ASSERT_EQ(setup.instantiation->configurations.size(), 3u);
    EXPECT_EQ(readFile(setup.parser.logFolder + "/retrieved_conf_documents.csv"),
              "\"docid\"\n\"a\"\n\"b\"\n");
    const std::string project = readFile(setup.parser.logFolder + "/retrieved_project_documents.csv");
    // The header and the two project documents that exist.
    EXPECT_EQ(csvRows(project).size(), 3u) << project;
    // A structure document whose definition was refused is still listed as retrieved, unlike the
    // refused metadata document checked below.
    EXPECT_NE(readFile(setup.parser.logFolder + "/retrieved_structure_documents.csv").find("\"broken\""),
              std::string::npos);
    const std::string metadata = readFile(setup.parser.logFolder + "/retrieved_metadata_documents.csv");
    EXPECT_NE(metadata.find("\"pm-root\",\"partmetadata\",4"), std::string::npos) << metadata;
    EXPECT_EQ(metadata.find("\"reserved\""), std::string::npos) << "refused documents stay unretrieved";
    EXPECT_NE(
        readFile(setup.parser.logFolder + "/get_document_errors.csv")
            .find("\"CRITICAL\",\"absent\",\"Fail to retrieve document, error was : Document not found\""),
        std::string::npos);
}

// The document cfg has type conf but is named as part metadata. A wrong type such as that of
// raster1 costs one row; a configuration turning up in this phase makes initialize return false.
// The test has its own server because such a document would spoil the shared fixture.
TEST(PartRetrieverConfigurations, AConfigurationInTheStructurePhaseFailsTheRetrieval) {
    DocIndexServer server({
        {"cfg", "conf", 1, R"("effectivity": {"model": "A"})"},
        {"root", "structure", 1, R"("children": {}, "partmetadatadocuments": [{"docid": "cfg"}])"},
    });
    ASSERT_TRUE(server.ready()) << server.loadError();
    kxtest::LogCapture log;
    RetrievalSetup setup([](tq::server::BackendParametersParser& p) { rootParameters(p, 1); });
    kx::kxProgressNotifierCancelSupportOnly progress;
    EXPECT_FALSE(setup.retriever->initialize(kx::elasticsearch::ESConnectionParameters(server.indexUrl()),
                                             setup.parser.logFolder, progress));
    EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), "CRITICAL:Error during document retrieval"),
              log.lines().end());
    // The message row reaches the report even when the retrieval fails, so the cause can be read
    // there.
    EXPECT_NE(readFile(setup.parser.logFolder + "/get_document_errors.csv")
                  .find("\"CRITICAL\",\"cfg\",\"Receive a configuration during structure retrieval\""),
              std::string::npos);
}

// Failures met before any document is fetched, against the search double.
class PartRetrieverRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string config = mFolder.path("search.json");
        // The stream is a temporary and is closed at the end of this statement, so the file is
        // complete before the double is started with it.
        std::ofstream(config)
            << R"({"indexes": {"idx": {"docs": [{"_id": "c", "_source": {"type": "conf"}}]}}})";
        mPeer = std::make_unique<kxtest::TestPeer>("search/search_double.py",
                                                   std::vector<std::string>{"--config", config});
        ASSERT_TRUE(mPeer->isRunning()) << mPeer->startError();
    }
    // CRITICAL lines of one initialize with parameters configured.
    std::vector<std::string> failure(
        const std::function<void(tq::server::BackendParametersParser&)>& configure) {
        kxtest::LogCapture log;
        RetrievalSetup setup(configure);
        kx::kxProgressNotifierCancelSupportOnly progress;
        EXPECT_FALSE(setup.retriever->initialize(
            kx::elasticsearch::ESConnectionParameters(kx::http::HttpUrl(mPeer->baseUrl() + "/idx")),
            setup.parser.logFolder, progress));
        std::vector<std::string> critical;
        for (const std::string& line : log.lines()) {
            // Nine is the length of "CRITICAL:", so the callers compare the bare message.
            if (line.rfind("CRITICAL:", 0) == 0) critical.push_back(line.substr(9));
        }
        return critical;
    }

    // Declared before mPeer and so destroyed after it: the folder with the configuration file
    // outlives the process that was given it.
    TempFolder mFolder{"refusals"};
    std::unique_ptr<kxtest::TestPeer> mPeer;
};

// The overlong id has 256 characters, one more than the longest id a part may have.
TEST_F(PartRetrieverRefusals, RootIdsAreCheckedBeforeAnyRequest) {
    const std::string longId(256, 'r');
    EXPECT_EQ(failure([&](tq::server::BackendParametersParser& p) {
                  p.buildParameters.rootStructureDocId = longId;
              }),
              std::vector<std::string>{"Invalid root docid '" + longId + "'"});
    EXPECT_EQ(
        failure([](tq::server::BackendParametersParser& p) { p.buildParameters.rootStructureDocId = ""; }),
        std::vector<std::string>{"Invalid root docid ''"});
    // An empty log shows that both refusals came before the first request and not from an answer
    // of the search.
    EXPECT_TRUE(mPeer->requestLog().empty());
}

TEST_F(PartRetrieverRefusals, ApplicableConfigurationsAndTheQuery) {
    const auto listed = [](std::vector<kx::kxVariant> values) {
        // The values are captured by copy, since the returned function runs after the argument of
        // listed is gone.
        return [values](tq::server::BackendParametersParser& p) {
            p.buildParameters.rootStructureDocId = "root";
            kx::kxVariant::kxVariantListImpl list;
            for (const kx::kxVariant& value : values) list.push_back(value);
            p.buildParameters.applicableConfigurations = kx::kxVariant(list);
        };
    };
    // Three ways for the list to be wrong: a repeated id, an entry that is not a string, and a
    // plain string where a list is expected. Each gives a single message.
    EXPECT_EQ(failure(listed({kx::kxVariant("a"), kx::kxVariant("a")})),
              std::vector<std::string>{"applicableconf list contains duplicated values"});
    EXPECT_EQ(failure(listed({kx::kxVariant("a"), kx::kxVariant(3)})),
              std::vector<std::string>{"Invalid entry for array buildparameters/applicableconfigurations"});
    EXPECT_EQ(failure([](tq::server::BackendParametersParser& p) {
                  p.buildParameters.rootStructureDocId = "root";
                  p.buildParameters.applicableConfigurations = kx::kxVariant("a");
              }),
              std::vector<std::string>{"Invalid value for field buildparameters/applicableconfigurations"});
    EXPECT_TRUE(mPeer->requestLog().empty());

    // Without a list of applicable configurations the retriever has to search for them, so this
    // setup reaches the query.
    const auto queried = [](tq::server::BackendParametersParser& p) {
        p.buildParameters.rootStructureDocId = "root";
    };
    // The request itself succeeds with status 200, so the failure comes from parsing the body; the
    // 500 below fails one step earlier, at the POST.
    mPeer->setFaults(R"([{"path": "_search", "status": 200, "body": "not json"}])");
    std::vector<std::string> lines = failure(queried);
    ASSERT_EQ(lines.size(), 1u);
    // Just the start of the message is compared; what follows it is left open.
    EXPECT_EQ(lines[0].rfind("Fail to retrieve conf Fail to parse JSON", 0), 0u) << lines[0];
    mPeer->setFaults(R"([{"path": "_search", "status": 500}])");
    lines = failure(queried);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Fail to retrieve conf Fail to POST", 0), 0u) << lines[0];
    // The query itself, as the double received it.
    const std::vector<std::string> requests = mPeer->requestLog();
    ASSERT_FALSE(requests.empty());
    // The last request is the one answered with 500. That it is the search shows that no document
    // was asked for after the query failed.
    const kx::kxVariant entry = parseJson(requests.back());
    EXPECT_EQ(entry.toMap()->at("path").toString(), "/idx/_search");
    // The body is compared as text, so the order of the keys and the absence of spaces count as
    // well. With _source false the hits carry ids without document contents.
    EXPECT_EQ(
        entry.toMap()->at("body").toString(),
        R"({"_source":false,"query":{"bool":{"should":[{"bool":{"filter":{"term":{"type":"conf"}},"must":[{"match_all":{}}]}}]}},"size":10000,"track_total_hits":false})");
}

}  // namespace
