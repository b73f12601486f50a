// The build database step of the 3.3-to-4.0 plug-in on the test cluster: golden/v33/build_db.sql
// restored with psql, the step run, the tables read back with plain SQL and the directory build data
// file decoded by the streaming core's reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/kxIdArrays.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxAnnotation/kxCadAnnotationView.h"
#include "kxPgDatabase/kxPostgreBinaryQuery.h"
#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "migration/from33to40/MigrationFerrylock.h"
#include "migration/from33to40/MigrationResources.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqDirectoryBuildData.h"

namespace {

namespace fs = std::filesystem;
using namespace tq::migration;
using namespace tq::migration::ferrylock;

// Version 12, then the 16 mirror bytes; both come back in the ids built by newId.
const std::string kMirror = "12~00112233445566778899AABBCCDDEEFF";

// Reads PostgreSQL's text form of an integer array. A number is stored when the next other
// character arrives, so the closing brace delivers the last one: "{1,-5}" gives 1 and -5, and "{}"
// gives nothing.
std::vector<int32_t> parseIntArray(const std::string& text) {
    std::vector<int32_t> values;
    std::string number;
    for (char c : text) {
        if (c == '-' || (c >= '0' && c <= '9')) {
            number += c;
        } else if (!number.empty()) {
            values.push_back(std::stoi(number));
            number.clear();
        }
    }
    return values;
}

// Turns a stored mix array back into plain ids, so expectations can be written as sets instead of
// their encoding. A decoding error is recorded with the array text, but the test goes on.
std::vector<int32_t> decodedSet(const std::string& text) {
    std::vector<int32_t> ids;
    EXPECT_TRUE(kx::decodeIdMixArray(parseIntArray(text), ids)) << text;
    return ids;
}

// Looks for the text anywhere in a line, since some expected messages are given only by their
// beginning.
bool logged(const kxtest::LogCapture& log, const std::string& text) {
    return std::any_of(log.lines().begin(), log.lines().end(),
                       [&text](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Gives each test its own restored database, build folder and migration state. The step gets them
// through pointers to the members, so a test may still change a member after SetUp and before
// run().
class FerrylockDatabaseStepTest : public ::testing::Test {
protected:
    // Also called by hand from FailuresStopAtTheirPhase, so it has to work on a fixture that has
    // been used before.
    void SetUp() override {
        ASSERT_TRUE(db.create("ferrylock_db"));
        ASSERT_TRUE(db.restore(KX_MIGRATION_TEST_DIR "/golden/v33/build_db.sql"))
            << db.folder() << "/psql.log";
        parameters.connectionParameters = kxtest::ClusterConnectionParameters();
        // The cluster parameters lead to the server; the name has to be replaced so that the step
        // works on the scratch database.
        parameters.connectionParameters.dbname = db.name();
        parameters.buildFolder = db.folder() + "/build";
        fs::create_directories(parameters.buildFolder);
        properties["sourcemodelmirrorversion"] = kx::kxVariant(kMirror);
        // Only the address is handed over, so a later write to the map reaches the step.
        parameters.buildProperties = &properties;
        context.connectionPool = &pool;
        context.parameters = &parameters;
        registerMigrationResources();
        // Read as conf_b then conf_a: indices 1 and 2, while the table numbers conf_a 1 and conf_b 2.
        state.configurations["conf_b"].document["name"] = kx::kxVariant(std::string("Config B"));
        state.configurations["conf_b"].document["effectivity"] = kx::kxVariant(std::string("e1"));
        state.configurations["conf_b"].index = 1;
        state.configurations["conf_a"].document["description"] = kx::kxVariant(std::string("first"));
        state.configurations["conf_a"].index = 2;
        // These are reading indices, not table numbers: link_b1 is limited to conf_b and link_a
        // allows both. Leaf 3, under link_b1 and link_a, therefore ends up in conf_b alone, leaf 4
        // in both through link_a, and leaf 5, whose links carry no set, in the unrestricted group.
        state.linkEffectivities["link_b1"].configurationIndices = {1};
        state.linkEffectivities["link_a"].configurationIndices = {1, 2};
        // Has to reappear as "modelframe" in the migrated BuildProperties row.
        state.buildProperties["modelframe"] = kx::kxVariant(std::string("Z up"));
    }
    // An ordinary DROP DATABASE is refused while sessions are connected, so the pool's idle
    // connections are closed before the scratch database goes.
    void TearDown() override {
        unregisterMigrationResources();
        pool.closeIdle();
    }

    // Runs the step under test; its results are in the database, the build folder and
    // sourceModels.
    bool run() { return MigrationFerrylock::migrateBuildDatabase(context, sourceModels, state); }
    void expectGroupsNumberedInRowOrder(uint32_t workers);
    std::string one(const std::string& sql) {
        const auto rows = db.query(sql);
        return rows.size() == 1 && rows[0].size() == 1 && rows[0][0] ? *rows[0][0] : std::string("<none>");
    }
    bool tableExists(const std::string& schema, const std::string& table) {
        return one("SELECT count(*) FROM pg_tables WHERE schemaname = '" + schema + "' AND tablename = '" +
                   table + "'") == "1";
    }

    // Declared ahead of the pool, so it is destroyed after it and the pool's connections do not
    // outlive the database.
    kxtest::ScratchDatabase db;
    kx::pg::kxPostgreConnectionPool pool;
    MigrationParameters parameters;
    MigrationContext context;
    kx::kxVariant::kxVariantMapImpl properties;
    DocumentMigrationState state;
    std::vector<kx::kxByteArrayLowFootprint> sourceModels;
};

// Builds the 22-byte id expected for an old integer id: byte 0 is 1, then come four bytes for the
// old id, the version 12 and the 16 mirror bytes. The casts are needed where char is signed,
// because values above 0x7F would be narrowing in a braced list.
std::string newId(uint32_t oldId) {
    std::string id = {1,
                      0,
                      0,
                      0,
                      0,
                      12,
                      0x00,
                      0x11,
                      0x22,
                      0x33,
                      0x44,
                      0x55,
                      0x66,
                      0x77,
                      static_cast<char>(0x88),
                      static_cast<char>(0x99),
                      static_cast<char>(0xAA),
                      static_cast<char>(0xBB),
                      static_cast<char>(0xCC),
                      static_cast<char>(0xDD),
                      static_cast<char>(0xEE),
                      static_cast<char>(0xFF)};
    // The old id goes in with its lowest byte first: 1000 is 0x3E8 and becomes E8 03 00 00, the
    // 01e8030000 seen at the start of the table's hexadecimal text.
    for (int i = 0; i < 4; ++i) id[1 + i] = static_cast<char>((oldId >> (8 * i)) & 0xFF);
    return id;
}

// One run over the golden build, read back from every place the step writes to. The ids are
// compared in the returned vector, the table and the directory file, because all three have to
// agree.
TEST_F(FerrylockDatabaseStepTest, MigratesTheBuildTo40) {
    kxtest::LogCapture log;
    ASSERT_TRUE(run());

    // New ids: vector by build id, table, directory build data.
    ASSERT_EQ(sourceModels.size(), 3u);
    // The vector is indexed by build id and build ids start at 1, so slot 0 exists but stays
    // empty.
    EXPECT_TRUE(sourceModels[0].isEmpty());
    EXPECT_EQ(std::string(sourceModels[1].toStringView()), newId(1000));
    EXPECT_EQ(std::string(sourceModels[2].toStringView()), newId(77));
    EXPECT_EQ(one("SELECT string_agg(source_model_build_id || ':' || encode(source_model_id, 'hex') || ':' "
                  "|| icount "
                  "|| ':' || vcount, ',' ORDER BY source_model_build_id) FROM \"Skimwave\".\"SourceModels\""),
              "1:01e80300000c00112233445566778899aabbccddeeff:10:20,2:"
              "014d0000000c00112233445566778899aabbccddeeff:5:6");
    EXPECT_EQ(one("SELECT string_agg(geom_id || ':' || source_model_build_id, ',' ORDER BY geom_id) FROM "
                  "\"Skimwave\".\"Geometries\""),
              "1:1,2:2,3:1");
    // Read through the streaming core's own loader, so the file has to be acceptable to its real
    // consumer and not just to this test.
    zq::DirectoryBuildData data;
    std::string error;
    ASSERT_TRUE(
        zq::loadDirectoryBuildData(parameters.buildFolder + "/directorybuilddata.bin.br", data, error))
        << error;
    ASSERT_EQ(data.tagGroups.size(), 1u);
    EXPECT_EQ(data.tagGroups[0].id, 1);
    // One tag set that holds no tags, which is different from having no tag set.
    EXPECT_EQ(data.tagGroups[0].tagSets, std::vector<std::vector<std::string>>{{}});
    EXPECT_EQ(data.sourceModelIdSize, 22u);
    ASSERT_EQ(data.sourceModels.size(), 2u);
    EXPECT_EQ(data.sourceModels[0].id, newId(1000));
    EXPECT_EQ(data.sourceModels[1].buildId, 2);
    std::vector<std::string> names;
    for (const auto& document : data.documents)
        names.push_back(document.name + ":" + std::to_string(document.kind));
    // A sorted copy is compared because the order of names within one type is left open; the
    // file's own order is checked only at its two ends.
    std::vector<std::string> sortedNames = names;
    std::sort(sortedNames.begin(), sortedNames.end());
    // Types ascending, no configuration document, none without a time stamp.
    EXPECT_EQ(sortedNames, (std::vector<std::string>{"att:7", "inst_x:6", "link_a:4", "link_b1:4",
                                                     "link_b2:4", "link_c:4", "link_root:4", "part_a:3",
                                                     "part_b:3", "part_c:3", "part_root:3", "proj:1"}));
    EXPECT_EQ(names.front(), "proj:1");
    EXPECT_EQ(names.back(), "att:7");

    // Instances: parts by their documents, links after the parts, the root link first.
    const auto instances = db.query(
        "SELECT i.instanceid, pp.partidstr, i.parentinstanceid, coalesce(ppar.partidstr, '-'), "
        "coalesce(l.linkidstr, 'null'), encode(x.xform, 'hex'), i.statusbitfield, i.taggroupid, "
        "i.restrictiongroupid, i.geometryinstanceid FROM \"Metadata\".\"PartInstances\" i "
        "JOIN \"Metadata\".\"PartIds\" pp ON pp.partid = i.partid "
        "LEFT JOIN \"Metadata\".\"PartIds\" ppar ON ppar.partid = i.parentpartid "
        "LEFT JOIN \"Metadata\".\"LinkIds\" l ON l.linkid = i.linkid "
        "JOIN \"Metadata\".\"XForms\" x ON x.xformid = i.xformid ORDER BY i.instanceid");
    std::vector<std::string> rows;
    for (const auto& row : instances) {
        std::string text;
        // Each value is followed by a blank, which is why the expected rows end in one.
        for (const auto& value : row) text += (value ? *value : std::string("NULL")) + " ";
        rows.push_back(text);
    }
    // The seventh column shows the status bits moving up: leaf 3 has 2 and leaf 4 has 8, so part_a
    // takes 4 for the first and 32 for the second, 36 in all, and the root takes the same 36 from
    // part_a.
    EXPECT_EQ(rows,
              (std::vector<std::string>{
                  "1 part_root 0 - null 00 36 1 1 0 ", "2 part_a 1 part_root link_a 01020304 36 1 1 0 ",
                  "3 part_b 2 part_a link_b1 01020304 2 1 1 11 ", "4 part_b 2 part_a link_b2 00 8 1 1 12 ",
                  "5 part_c 1 part_root link_c 00 0 1 1 13 "}));
    EXPECT_EQ(one("SELECT string_agg(partid::text, ',' ORDER BY partid) FROM \"Metadata\".\"PartIds\""),
              "1,2,3,4");
    // The link numbers continue after the four part numbers instead of starting again at 1.
    EXPECT_EQ(one("SELECT min(linkid) || ':' || max(linkid) FROM \"Metadata\".\"LinkIds\""), "5:9");
    // ONLY keeps inherited tables out of the count, so the three leaves must be stored in this
    // very table.
    EXPECT_EQ(one("SELECT count(*) FROM ONLY \"Metadata\".\"PartInstancesLeaves\""), "3");
    EXPECT_EQ(one("SELECT count(*) FROM \"Metadata\".\"XForms\""), "3");
    // The part is found by its name and not by its number, so the anchor must have followed the
    // part to its new id.
    EXPECT_EQ(
        one("SELECT count(*) FROM \"Metadata\".\"AnchorsAttachedDocId\" a JOIN \"Metadata\".\"PartIds\" p "
            "USING (partid) WHERE p.partidstr = 'part_b' AND a.attacheddocid = 501"),
        "1");
    EXPECT_EQ(
        one("SELECT p.partidstr FROM \"Metadata\".\"AnnotationDoc2Part\" a JOIN \"Metadata\".\"PartIds\" p "
            "USING (partid)"),
        "part_b");
    EXPECT_EQ(one("SELECT string_agg(instancemddocid || ':' || instanceid, ',') FROM "
                  "\"Metadata\".\"AnchorsInstanceMdDocId\""),
              "301:3");

    // Configurations numbered by sorted names.
    EXPECT_EQ(one("SELECT string_agg(confid || ':' || docname || ':' || name || ':' || description || ':' || "
                  "effectivityandexclusion::text, ',' ORDER BY confid) FROM \"Metadata\".\"Configurations\""),
              "1:conf_a:n/a:first:{},2:conf_b:Config B::{\"effectivity\":\"e1\"}");
    // Groups: leaf 3 under link_b1 (conf_b) and link_a (both) is in conf_b only, by its confid 2.
    EXPECT_EQ(one("SELECT string_agg(coalesce(confidrangearray::text, 'null') || '=' || "
                  "instanceleafmixarray::text, "
                  "' ' ORDER BY confidrangearray) FROM \"Metadata\".\"ConfGroups\""),
              "{}={1,5} {1,2}={1,4} {2,2}={1,3}");
    // All columns are taken by position: the first is the group id and the next eight are encoded
    // id sets, in the order of expectedSets.
    const auto group = db.query("SELECT * FROM \"Metadata\".\"RestrictionGroups\"");
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(*group[0][0], "1");
    const std::vector<std::vector<int32_t>> expectedSets = {
        {1, 2}, {1, 2, 3}, {}, {1, 2}, {3, 4, 5}, {101, 102, 103, 104}, {201, 202, 203, 204, 205}, {301}};
    for (size_t k = 0; k < expectedSets.size(); ++k)
        EXPECT_EQ(decodedSet(*group[0][k + 1]), expectedSets[k]) << k;
    // The third set is the empty one. It is stored as {0} and not as {}, a form that decoding
    // alone would not reveal.
    EXPECT_EQ(*group[0][3], "{0}");

    // Build properties and tags.
    EXPECT_EQ(
        one("SELECT jsondata::jsonb::text FROM \"Skimwave\".\"BuildProperties\""),
        "{\"keep\": 1, \"tags\": [\"Team_A\", \"Z__rich\"], \"extratags\": [], \"projectid\": \"prj_abc\", "
        "\"modelframe\": \"Z up\", \"buildversion\": \"10.0\", \"geometrypoolid\": \"geom_abc\"}");
    EXPECT_TRUE(logged(log,
                       "WARNING:Some tags have been changed during migration because of the new character "
                       "restrictions. A conflict happened"));

    // The tables of the old layout have to be gone, or a reader could still find data that was not
    // migrated.
    for (const char* gone :
         {"AnnotationViews", "JsonConfDocuments", "JsonExistingMetadataDocuments", "PartsChildsXform",
          "ConfiguredLinkIdHierarchyGroups", "PartInstances2AttachedDocuments"}) {
        EXPECT_FALSE(tableExists("Metadata", gone)) << gone;
    }
    for (const char* made : {"AnnotationGroups", "AnnotationGroupsData", "AnnotationGroupTypes", "TagGroups",
                             "JsonMetadataDocuments", "AnchorsLinkMdDocId", "AnchorsPartMdDocId"}) {
        EXPECT_TRUE(tableExists("Metadata", made)) << made;
    }
    EXPECT_EQ(one("SELECT count(*) FROM \"Metadata\".\"JsonMetadataDocuments\" WHERE taggroupid = 1"), "10");
}

// Status bits on a deeper random tree under the root (nodes to depth 4, childless ones among them,
// leaves at every depth): each instance's bits against a recursion over the rows read before the
// step. The four recomputed bits are cleared, then a node takes from each child 4 for bit 2 or 4, 1
// for bit 1 and 32 for bit 8, 16 or 32.
TEST_F(FerrylockDatabaseStepTest, StatusBitsPropagateUpADeepTree) {
    // A fixed seed gives the same tree on every run, since the standard defines the sequence of
    // mt19937.
    std::mt19937 random(7);
    std::string nodes, leaves;
    // New instances are numbered from 100, clear of the five restored ones; the tree hangs under
    // instance 1, the root.
    int32_t next = 100;
    std::vector<std::pair<int32_t, int>> parents = {{1, 0}};  // instance, depth
    // The list grows while it is walked, which makes this a breadth-first build. Hence the index
    // instead of an iterator, and the copy of the entry below: push_back may move the elements.
    for (size_t k = 0; k < parents.size(); ++k) {
        const auto [parent, depth] = parents[k];
        if (depth == 4) continue;
        // The root always gets three child nodes, so the tree cannot end at the first level; other
        // nodes get 0 to 3 and may stay childless.
        const int childNodes = parent == 1 ? 3 : static_cast<int>(random() % 4);
        const int childLeaves = static_cast<int>(random() % 4);
        for (int c = 0; c < childNodes + childLeaves; ++c) {
            const int32_t id = next++;
            // The row text is left open because a leaf takes one more column than a node. The
            // status is random over nine bits, so the bits that the step must clear are set in
            // many rows too.
            const std::string row = "(" + std::to_string(id) + ", " + (c < childNodes ? "102" : "103") +
                                    ", " + std::to_string(parent) + ", " + std::to_string(1000 + id) + ", " +
                                    std::to_string(c < childNodes ? -1 : id) + ", " + std::to_string(id) +
                                    ", " + std::to_string(depth + 1) + ", " + std::to_string(random() % 512) +
                                    ", 1, 0, NULL";
            if (c < childNodes) {
                nodes += (nodes.empty() ? "" : ", ") + row + ")";
                parents.push_back({id, depth + 1});
            } else {
                leaves += (leaves.empty() ? "" : ", ") + row + ", 0)";
            }
        }
    }
    ASSERT_TRUE(db.connection().execute("INSERT INTO \"Metadata\".\"PartInstancesNodes\" VALUES " + nodes +
                                        "; INSERT INTO \"Metadata\".\"PartInstancesLeaves\" VALUES " +
                                        leaves))
        << db.connection().getErrorText();

    struct Instance {
        int32_t parent;
        int bits;
        bool leaf;
    };
    std::map<int32_t, Instance> before;
    // The parent table returns the rows of both child tables, and tableoid tells which of them a
    // row is stored in, which is the only leaf mark used here.
    for (const auto& row : db.query("SELECT instanceid, parentid, statusbitfield, tableoid = "
                                    "'\"Metadata\".\"PartInstancesLeaves\"'::regclass FROM "
                                    "\"Metadata\".\"PartInstances\"")) {
        // The mask 0x1C1 is 1 + 64 + 128 + 256, the four bits that are recomputed: 511 becomes 62.
        before[std::stoi(*row[0])] = {std::stoi(*row[1]), std::stoi(*row[2]) & ~0x1C1, *row[3] == "t"};
    }
    std::map<int32_t, std::vector<int32_t>> children;
    for (const auto& [id, instance] : before) children[instance.parent].push_back(id);
    std::map<int32_t, int> expected;
    // Children are worked out before their parent is stored, so a bit climbs as far as the root. A
    // leaf keeps its own cleared bits. Entries that children[id] adds during the recursion do not
    // disturb the loops, since a std::map keeps its references valid.
    std::function<int(int32_t)> bitsOf = [&](int32_t id) {
        int bits = before.at(id).bits;
        if (!before.at(id).leaf) {
            for (int32_t child : children[id]) {
                const int c = bitsOf(child);
                // A child with 2 and 8 set, 10, gives its parent 4 and 32, 36. Because 4 and 32
                // count as sources as well, that parent passes 36 on to the next level.
                bits |= ((c & 6) != 0 ? 4 : 0) | (c & 1) | ((c & 56) != 0 ? 32 : 0);
            }
        }
        expected[id] = bits;
        return bits;
    };
    bitsOf(1);
    // The recursion starts at the root, so equal sizes prove that every row read hangs under it
    // and has an expected value.
    ASSERT_EQ(expected.size(), before.size());
    // Guards the test itself: a tree that came out small would prove little about propagation.
    ASSERT_GT(before.size(), 40u);

    ASSERT_TRUE(run());
    std::map<int32_t, int> migrated;
    for (const auto& row : db.query("SELECT instanceid, statusbitfield FROM \"Metadata\".\"PartInstances\""))
        migrated[std::stoi(*row[0])] = std::stoi(*row[1]);
    EXPECT_EQ(migrated, expected);
}

// Views that share document and type are joined into one group, and their annotation counts are
// added up.
TEST_F(FerrylockDatabaseStepTest, AnnotationViewsBecomeOneGroupPerDocumentAndType) {
    kx::RegisterAnnotationFactories();
    // Stores one serialised view as a row of the old table. A failed ASSERT leaves only this
    // lambda and not the test, which goes on with the failure recorded.
    const auto insertView = [this](int32_t document, int32_t type, int32_t count) {
        std::vector<uint8_t> bytes;
        kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(bytes);
        kx::kxPointer<kx::kxCadAnnotationView> view(new kx::kxCadAnnotationView());
        ASSERT_TRUE(zq::GeometryDriverHelper::saveData(device, *view));
        kx::pg::kxPostgreSynchronousBinaryQuery insert(db.connection());
        insert.addParameter(document);
        insert.addParameter(type);
        insert.addByteaParameter(bytes.data(), bytes.size());
        insert.addParameter(count);
        ASSERT_TRUE(insert.exec("INSERT INTO \"Metadata\".\"AnnotationViews\" VALUES ($1, $2, $3, $4)"))
            << insert.getLastErrorMsg();
    };
    // Two views of document 701 and type 1 must make one group with 2 + 3 = 5 annotations and a
    // view count of 2.
    insertView(701, 1, 2);
    insertView(701, 1, 3);
    insertView(702, 9, 4);  // a type the type table does not list
    ASSERT_TRUE(run());
    EXPECT_EQ(
        one("SELECT string_agg(annotationgroupid || ':' || annotationdocid || ':' || coalesce(groupname, "
            "'null') "
            "|| ':' || typeid || ':' || annotationcount || ':' || viewcount || ':' || capturecount || ':' || "
            "taggroupid || ':' || restrictiongroupid, ' ' ORDER BY annotationgroupid) FROM "
            "\"Metadata\".\"AnnotationGroups\""),
        "1:701:dimensions:1:5:1:0:1:1 2:702:null:9:4:1:0:1:1");
    // The streams are read through a binary query, as they contain arbitrary bytes that have to
    // reach the loader unchanged.
    kx::pg::kxPostgreSynchronousBinaryQuery groups(db.connection());
    ASSERT_TRUE(
        groups.exec("SELECT annotationgroupid, uncompressedsize, annotationgroupdata FROM "
                    "\"Metadata\".\"AnnotationGroupsData\" ORDER BY annotationgroupid"));
    ASSERT_EQ(groups.getRowCount(), 2);
    for (int r = 0; r < 2; ++r) {
        const std::string data = groups.getText(r, 2);
        kx::kxIoDeviceByteContainerReadOnly device(data.data(), data.size());
        kx::kxPointer<kx::kxNode> node;
        ASSERT_TRUE(zq::GeometryDriverHelper::loadData(device, node, nullptr, true));
        auto* metadata = node->getMetadata<kx::kxCadAnnotationMetadata>();
        ASSERT_NE(metadata, nullptr);
        // Loading the stream shows that both views of the first group were really written, beyond
        // the count kept in its row.
        EXPECT_EQ(metadata->getViews().size(), r == 0 ? 2u : 1u);
        EXPECT_GT(groups.getInt32(r, 1), 0);
    }
    EXPECT_FALSE(tableExists("Metadata", "AnnotationViews"));
}

// Many groups converted on a pool of workers threads (0: the process-wide pool) are numbered in the
// order of their documents, each stream holding its views, whatever the order in which their jobs
// end; the two tuples of a group are appended together, so both tables store the groups in one
// order.
void FerrylockDatabaseStepTest::expectGroupsNumberedInRowOrder(uint32_t workers) {
    kx::RegisterAnnotationFactories();
    parameters.workerCount = workers;
    // One serialised view serves all rows, so the groups differ only in document, annotation count
    // and number of views.
    std::vector<uint8_t> bytes;
    kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(bytes);
    kx::kxPointer<kx::kxCadAnnotationView> view(new kx::kxCadAnnotationView());
    ASSERT_TRUE(zq::GeometryDriverHelper::saveData(device, *view));
    constexpr int kGroups = 60;
    std::string expected;
    for (int g = 0; g < kGroups; ++g) {
        // Group g gets g % 3 + 1 views, one to three, so neighbouring groups differ in size and a
        // swapped stream shows in its view count.
        for (int v = 0; v <= g % 3; ++v) {
            kx::pg::kxPostgreSynchronousBinaryQuery insert(db.connection());
            insert.addParameter(int32_t(1000 + g));
            insert.addByteaParameter(bytes.data(), bytes.size());
            insert.addParameter(int32_t(g));
            ASSERT_TRUE(insert.exec("INSERT INTO \"Metadata\".\"AnnotationViews\" VALUES ($1, 1, $2, $3)"))
                << insert.getLastErrorMsg();
        }
        // Each view of group g counts g annotations. For g = 5 there are three views, so the entry
        // is "6:1005:15": group id, document and sum.
        expected += (g ? " " : "") + std::to_string(g + 1) + ":" + std::to_string(1000 + g) + ":" +
                    std::to_string(g * (g % 3 + 1));
    }
    ASSERT_TRUE(run());
    EXPECT_EQ(
        one("SELECT string_agg(annotationgroupid || ':' || annotationdocid || ':' || annotationcount, ' ' "
            "ORDER BY annotationgroupid) FROM \"Metadata\".\"AnnotationGroups\""),
        expected);
    // The data table must hold every id from 1 to 60 exactly once, with no gap and no repeat.
    EXPECT_EQ(
        one("SELECT string_agg(annotationgroupid::text, ',' ORDER BY annotationgroupid) FROM "
            "\"Metadata\".\"AnnotationGroupsData\""),
        one("SELECT string_agg(g::text, ',') FROM generate_series(1, " + std::to_string(kGroups) + ") g"));
    // Rows as the COPY stored them, without ORDER BY.
    EXPECT_EQ(
        one("SELECT string_agg(annotationgroupid::text, ',') FROM \"Metadata\".\"AnnotationGroupsData\""),
        one("SELECT string_agg(annotationgroupid::text, ',') FROM \"Metadata\".\"AnnotationGroups\""));
    kx::pg::kxPostgreSynchronousBinaryQuery groups(db.connection());
    ASSERT_TRUE(
        groups.exec("SELECT annotationgroupdata FROM \"Metadata\".\"AnnotationGroupsData\" "
                    "ORDER BY annotationgroupid"));
    ASSERT_EQ(groups.getRowCount(), kGroups);
    for (int r = 0; r < kGroups; ++r) {
        const std::string data = groups.getText(r, 0);
        kx::kxIoDeviceByteContainerReadOnly in(data.data(), data.size());
        kx::kxPointer<kx::kxNode> node;
        ASSERT_TRUE(zq::GeometryDriverHelper::loadData(in, node, nullptr, true));
        auto* metadata = node->getMetadata<kx::kxCadAnnotationMetadata>();
        ASSERT_NE(metadata, nullptr);
        // The view count ties stream r to the document it was made from; a stream stored under
        // another group's id would mostly differ here.
        EXPECT_EQ(metadata->getViews().size(), size_t(r % 3 + 1)) << "group " << r + 1;
    }
}

TEST_F(FerrylockDatabaseStepTest, GroupsOnFourWorkersAreNumberedInRowOrder) {
    expectGroupsNumberedInRowOrder(4);
}

TEST_F(FerrylockDatabaseStepTest, GroupsOnTheProcessPoolAreNumberedInRowOrder) {
    expectGroupsNumberedInRowOrder(0);
}

// Groups whose streams pass the COPY buffers' memory part (10 MiB) go on through their swap files:
// every group reaches the table whole.
TEST_F(FerrylockDatabaseStepTest, AnnotationGroupsBeyondTheMemoryPartOfTheBuffers) {
    kx::RegisterAnnotationFactories();
    parameters.workerCount = 3;
    // Twelve names of 1 MiB each come to 12 MiB, above the 10 MiB kept in memory, while no single
    // group reaches that limit alone.
    constexpr int kGroups = 12;
    constexpr size_t kNameBytes = size_t(1) << 20;  // random, so the compressed streams stay as large
    std::mt19937 random(7);
    // The names are kept so that each stream can be compared byte for byte after the migration.
    std::vector<std::string> names;
    for (int g = 0; g < kGroups; ++g) {
        std::string name(kNameBytes, '\0');
        for (char& c : name) c = static_cast<char>(random() & 0xFF);
        kx::kxPointer<kx::kxCadAnnotationView> view(new kx::kxCadAnnotationView());
        view->SetName(name);
        std::vector<uint8_t> bytes;
        kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(bytes);
        ASSERT_TRUE(zq::GeometryDriverHelper::saveData(device, *view));
        kx::pg::kxPostgreSynchronousBinaryQuery insert(db.connection());
        insert.addParameter(int32_t(2000 + g));
        insert.addByteaParameter(bytes.data(), bytes.size());
        ASSERT_TRUE(insert.exec("INSERT INTO \"Metadata\".\"AnnotationViews\" VALUES ($1, 1, $2, 1)"))
            << insert.getLastErrorMsg();
        names.push_back(std::move(name));
    }
    ASSERT_TRUE(run());
    // Makes sure that the stored streams really exceed 10 MiB after compression; otherwise the
    // test would pass without reaching the swap files.
    EXPECT_GT(
        std::stoll(one("SELECT sum(length(annotationgroupdata)) FROM \"Metadata\".\"AnnotationGroupsData\"")),
        10ll << 20);
    kx::pg::kxPostgreSynchronousBinaryQuery groups(db.connection());
    ASSERT_TRUE(groups.exec(
        "SELECT g.annotationdocid, d.annotationgroupdata FROM \"Metadata\".\"AnnotationGroups\" g JOIN "
        "\"Metadata\".\"AnnotationGroupsData\" d USING (annotationgroupid) ORDER BY annotationgroupid"));
    ASSERT_EQ(groups.getRowCount(), kGroups);
    for (int r = 0; r < kGroups; ++r) {
        // Groups are numbered in document order here too, so row r belongs to document 2000 + r
        // and can be compared with names[r].
        EXPECT_EQ(groups.getInt32(r, 0), 2000 + r);
        const std::string data = groups.getText(r, 1);
        kx::kxIoDeviceByteContainerReadOnly in(data.data(), data.size());
        kx::kxPointer<kx::kxNode> node;
        ASSERT_TRUE(zq::GeometryDriverHelper::loadData(in, node, nullptr, true)) << "group " << r + 1;
        auto* metadata = node->getMetadata<kx::kxCadAnnotationMetadata>();
        ASSERT_NE(metadata, nullptr);
        ASSERT_EQ(metadata->getViews().size(), 1u);
        // Compared inside EXPECT_TRUE, so that a failure does not print two names of a megabyte
        // each.
        EXPECT_TRUE(metadata->getViews()[0]->GetName() == names[size_t(r)]) << "group " << r + 1;
    }
}

// The directory build data file is opened before any query: a build folder that cannot take it
// stops the step with "Fail to open directorybuilddata.bin.br " before the database is read, and a
// failing query leaves the file begun.
TEST_F(FerrylockDatabaseStepTest, DirectoryBuildDataFileComesBeforeTheQueries) {
    // With the table renamed, a query on it must fail, so the logged message tells whether the
    // file or the database was reached first.
    ASSERT_TRUE(db.connection().execute("ALTER TABLE \"Skimwave\".\"SourceModels\" RENAME TO \"Gone\""))
        << db.connection().getErrorText();
    const std::string path = parameters.buildFolder + "/directorybuilddata.bin.br";
    // A folder in the file's place makes the open fail even for a user whom file permissions would
    // not stop.
    fs::create_directory(path);
    {
        kxtest::LogCapture log;
        EXPECT_FALSE(run());
        // A single line means that the step ended at the file; a failed query would have added a
        // second one.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("CRITICAL:Fail to open directorybuilddata.bin.br ", 0), 0u)
            << log.lines()[0];
    }
    // With the folder gone the file can be created, so the second run gets as far as the query on
    // the missing table.
    fs::remove(path);
    kxtest::LogCapture log;
    EXPECT_FALSE(run());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("SourceModels"), std::string::npos) << log.lines()[0];
    // The file was opened before the query failed, and it stays behind after the failure.
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_FALSE(tableExists("Metadata", "AnnotationGroups"));
    EXPECT_FALSE(tableExists("Metadata", "Configurations"));
}

// Each case breaks one thing and then establishes from the message and from the tables how far the
// step got.
TEST_F(FerrylockDatabaseStepTest, FailuresStopAtTheirPhase) {
    struct Case {
        const char* name;
        std::string setup;    // SQL run before the step
        std::string mirror;   // "sourcemodelmirrorversion"
        bool dropConfA;       // no definition for conf_a
        const char* message;  // logged
        bool scriptRan;       // SourceModels re-keyed
        bool configurations;  // "Configurations" created
    };
    // The two flags place a failure in the sequence. With neither set, the step ended before
    // "Configurations" was made; with only the second, the table exists but the script refused the
    // build's version; with both, the script ran and the build properties failed afterwards.
    const std::vector<Case> cases = {
        {"version 9.0",
         "UPDATE \"Skimwave\".\"BuildProperties\" SET jsondata = '{\"buildversion\": \"9.0\", \"tags\": []}'",
         kMirror, false, "Invalid input version", false, true},
        {"no version", "UPDATE \"Skimwave\".\"BuildProperties\" SET jsondata = '{\"tags\": []}'", kMirror,
         false, "Invalid input version", false, true},
        {"no properties row", "DELETE FROM \"Skimwave\".\"BuildProperties\"", kMirror, false,
         "Invalid input version", false, true},
        {"bad mirror digit", "", "12~00G12233445566778899AABBCCDDEEFF", false,
         "Invalid sourcemodelmirrorversion 12~00G1", false, false},
        {"build ids 1, 2, 4",
         "UPDATE \"Skimwave\".\"SourceModels\" SET source_model_build_id = 4 WHERE source_model_id = 77",
         kMirror, false, "Unexpected source model build id", false, false},
        {"annotation view", "INSERT INTO \"Metadata\".\"AnnotationViews\" VALUES (701, 2, '\\x00', 3)",
         kMirror, false, "1 annotation group(s) could not be migrated", false, false},
        {"missing definition", "", kMirror, true, "Missing required conf definition conf_a", false, false},
        {"tags a string",
         "UPDATE \"Skimwave\".\"BuildProperties\" SET jsondata = (jsondata::jsonb || '{\"tags\": "
         "\"x\"}')::json",
         kMirror, false, "Expected string list in 'tags' in build properties pg table", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs an untouched database, so the fixture is rebuilt by hand: the pool is
        // emptied first, then the database is dropped and restored. The framework's own TearDown
        // serves the last case.
        TearDown();
        db.drop();
        SetUp();
        if (!c.setup.empty()) {
            ASSERT_TRUE(db.connection().execute(c.setup)) << db.connection().getErrorText();
        }
        // Overwrites the value from SetUp; the step sees it because its parameters point to this
        // map.
        properties["sourcemodelmirrorversion"] = kx::kxVariant(c.mirror);
        // The removal lasts for one case, since the next SetUp writes conf_a back into the state.
        if (c.dropConfA) state.configurations.erase("conf_a");
        // Capturing starts after the setup SQL, so the lines searched come from the step and the
        // reads that follow it.
        kxtest::LogCapture log;
        EXPECT_FALSE(run());
        EXPECT_TRUE(logged(log, c.message));
        // The script changes source_model_id from integer to bytea, so the column type shows
        // whether its changes are in the database.
        EXPECT_EQ(one("SELECT data_type FROM information_schema.columns WHERE table_schema = 'Skimwave' AND "
                      "table_name = 'SourceModels' AND column_name = 'source_model_id'"),
                  c.scriptRan ? "bytea" : "integer");
        EXPECT_EQ(tableExists("Metadata", "Configurations"), c.configurations);
        // The old view table goes together with the script's other changes, so it must still exist
        // exactly when the script did not take effect.
        EXPECT_EQ(tableExists("Metadata", "AnnotationViews"), !c.scriptRan);
    }
}

}  // namespace
