// The real build's 3.3 form (written by migrationFixturePack from the fixture's build and pool:
// "data.cdb", the old pack "high_0.bin", "data.pg" of its database in the 9.1 layout, file version 2)
// through "zelvorix migrate" over both plug-ins to 4.1, checked against the real build's own database
// restored by psql (counts, ids by name, transforms, restriction sets, information_schema), the pack
// layer, the streaming readers and the brotli tool. Failing and cancelled runs answer 249 and leave the
// source as it was, no destination and no database behind. The pack's "ld.zqgeom" is checked against
// the build's static low-definition model read directly.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LauncherFixture.h"
#include "base/kxIoDeviceByteContainer.h"
#include "generator/instancegraph/XFormDeclaration.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "migration/from33to40/LowDefMigration.h"
#include "migrationCore/testsupport/MigrationTestPack.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqDirectoryBuildData.h"
#include "skimwaveCore/zqDynamicLowDef.h"
#include "zelvorix/tqZelvorix.h"

namespace fs = std::filesystem;

namespace {

using kxtest::readFile;
using kxtest::Result;

const std::string kPass = "amber-quarry-58";

class RealBuildMigration33 : public kxtest::Launcher {
protected:
    void SetUp() override {
        Launcher::SetUp();
        build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        // The fixture tool takes the password from this file, while the zelvorix commands get it
        // as an argument.
        kxtest::writeFile(root + "/pass", kPass + "\n");
        fs::create_directories(fs::path(userConf).parent_path());
        // Both plug-ins lie in that folder.
        kxtest::writeFile(
            userConf, "{\"migration\": {\"pluginfolder\": \"" + std::string(KX_FERRYLOCK_FOLDER) + "\"}}");
        // Created empty before any run, so the tests can require it to be empty again afterwards.
        tmp = root + "/tmpfolder";
        fs::create_directories(tmp);
        const kx::pg::kxPostgreConnectionParameters cluster = kxtest::ClusterConnectionParameters();
        url = "pg://" + cluster.user + ":unused-word@" + cluster.host + ":" + std::to_string(cluster.port);
        // A command prefix to which databases() adds its options. -X ignores a user's psqlrc,
        // which could change the output format that is parsed.
        psql = "psql -X -h '" + cluster.host + "' -p " + std::to_string(cluster.port) + " -U '" +
               cluster.user + "' -d postgres";
    }
    // Names of the cluster's databases, used as a snapshot before a run and again after it. The
    // options give bare rows with cells split by '|', the name first.
    std::set<std::string> databases() {
        std::istringstream lines(kxtest::shellOutput(psql + " -l -t -A -F '|' 2>/dev/null"));
        std::set<std::string> names;
        std::string line;
        while (std::getline(lines, line)) {
            // The access privileges cell can contain line breaks; its continuation lines hold no
            // '|' and are not database names.
            if (!line.empty() && line.find('|') != std::string::npos)
                names.insert(line.substr(0, line.find('|')));
        }
        return names;
    }

    // Writes the 3.3 pack of the real build (fixture options extra) to source.
    void writePack(const std::string& extra, const std::string& source) {
        const std::string state = kxtest::realbuild::directoryState();
        // The tool gets the build's files, the pool's source models, the project's document store,
        // the password file and the target path, in that order, then the cluster for building the
        // old database. Its output goes to a log that is shown if it fails.
        const std::string command =
            "'" KX_MIGRATION_FIXTURE_PACK "' build33 '" + state + "/builds/" + build.build +
            "/staticfiles' '" + state + "/geometrypool/" + build.pool + "/sourcemodels' '" + state +
            "/docstore/" + build.project + ".json' '" + root + "/pass' '" + source + "' --pg \"" +
            kxtest::ClusterConnectionInfo() + "\" " + extra + " > '" + root + "/fixture.log' 2>&1";
        // A failing ASSERT leaves only this method, so callers check HasFatalFailure before they
        // use the pack.
        ASSERT_EQ(0, std::system(command.c_str())) << readFile(root + "/fixture.log");
    }
    // A failed run on source (written before as sourceBytes): 249, no destination, the source as it
    // was, the working folder empty, no database of the run left; the log holds expected.
    void expectNothingLeft(const Result& r, const std::string& source, const std::string& sourceBytes,
                           const std::set<std::string>& before, const std::string& destination,
                           const std::string& expected) {
        EXPECT_EQ(r.exitCode, 249) << r.out << r.err;
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_EQ(readFile(source), sourceBytes) << "the source pack is never touched";
        EXPECT_TRUE(fs::is_empty(tmp));
        std::vector<std::string> left;
        // Databases may take a moment to disappear after the command has ended, so this polls up
        // to 240 times at 500 ms, about two minutes, and stops as soon as none is left.
        for (int wait = 0; wait < 240; ++wait) {
            left.clear();
            for (const std::string& name : databases()) {
                // Counts only names that are new since the snapshot and start with "migration_",
                // so scratch databases made meanwhile by other tests are not blamed on this run.
                // rfind with position 0 is a prefix test.
                if (before.count(name) == 0 && name.rfind("migration_", 0) == 0) left.push_back(name);
            }
            if (left.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
        const std::string log = readFile(destination + ".log");
        EXPECT_NE(log.find(expected), std::string::npos) << log;
    }
    // The same for a pack written with the fixture options extra.
    void expectFailedRun(const std::string& extra, const std::string& expected) {
        const std::string source = root + "/build33.zelvorix", destination = root + "/build41.zelvorix";
        writePack(extra, source);
        // Without a pack there is nothing to run on; the fatal failure is already recorded.
        if (HasFatalFailure()) return;
        const std::string sourceBytes = readFile(source);
        // Taken after writePack, which uses the same cluster, and right before the run whose
        // leftovers are looked for.
        const std::set<std::string> before = databases();
        // Cases in a loop share the destination, and an old log could contain the text expected
        // now.
        fs::remove(destination + ".log");
        const Result r = run({"zelvorix", "migrate", source, kPass, destination, url, tmp});
        expectNothingLeft(r, source, sourceBytes, before, destination, expected);
    }
    void unpack(const std::string& pack, const std::string& folder) {
        kx::kxVariant::kxVariantMapImpl header, info;
        uint32_t version = 0;
        bool accepted = false;
        std::string error;
        kx::kxProgressNotifierCancelSupportOnly never;
        ASSERT_TRUE(tq::zelvorix::UnPackBuildFolderUtf8(pack, kPass, folder, nullptr, header, &info, &version,
                                                        &accepted, error, never))
            << error;
        // The unpacked file version must be 4, although the source pack is written as version 2.
        EXPECT_EQ(version, 4u);
    }

    kxtest::realbuild::Info build;
    // The working folder, the cluster URL given to the command, and the psql command prefix; SetUp
    // fills all three.
    std::string tmp, url, psql;
};

// Rows of a query as "a|b|..." lines, null as "<null>".
std::vector<std::string> lines(kxtest::ScratchDatabase& db, const std::string& sql) {
    // Turns rows into strings that can be compared as a whole and read in a failure: (7, null, 0)
    // becomes "7|<null>|0". The marker keeps null apart from an empty text.
    std::vector<std::string> out;
    for (const auto& row : db.query(sql)) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i].value_or("<null>");
        out.push_back(line);
    }
    return out;
}

// An int4[] in text form ("{1,-2147483647,5}").
std::vector<int64_t> intArray(const std::string& text) {
    std::vector<int64_t> values;
    std::string item;
    for (char c : text) {
        if (c == '{' || c == '}' || c == ',') {
            // A number ends at a comma or a brace. The empty check makes "{}" and an empty text
            // give no values and skips the opening brace.
            if (!item.empty()) values.push_back(std::stoll(item));
            item.clear();
        } else {
            item += c;
        }
    }
    return values;
}

// A mix array decoded here: the count, then single ids and (first | 0x80000000, last) runs; consistent
// tells whether the count matches.
std::set<int64_t> decodeMix(const std::vector<int64_t>& mix, bool& consistent) {
    // Example: {4, 7, -2147483638, 12} has count 4 and the single id 7; -2147483638 is 0x8000000A
    // as 32 bits, so a run from 10 to 12 follows. The ids are 7, 10, 11 and 12, and the count
    // matches.
    std::set<int64_t> ids;
    for (size_t i = 1; i < mix.size(); ++i) {
        const uint32_t word = static_cast<uint32_t>(mix[i]);
        // A run needs the word after it as its last id. A marked word at the very end has none and
        // is kept as a plain, negative value.
        if ((word & 0x80000000u) != 0 && i + 1 < mix.size()) {
            for (int64_t id = word & 0x7fffffffu; id <= mix[i + 1]; ++id) ids.insert(id);
            // Steps over the run's last id, which would otherwise be read again as a single id.
            ++i;
        } else {
            ids.insert(mix[i]);
        }
    }
    // The ids are kept in a set, so duplicates or overlapping runs make it smaller than the stored
    // count and show up as inconsistent. An empty array counts as consistent.
    consistent = mix.empty() ? ids.empty() : mix[0] == static_cast<int64_t>(ids.size());
    return ids;
}

// The byte length the transform encoding gives for its flags byte.
size_t xformSize(unsigned char flags) {
    // The matrix form is 1 flags byte plus 12 floats, 3 for the translation and 9 for the matrix:
    // 1 + 48 = 49. It overrides the other bits.
    if (flags & 0x08) return 49;
    // Flags 0x03, translation and quaternion, give 1 + 12 + 16 = 29 bytes; no flags give the
    // single byte.
    return 1 + ((flags & 0x01) ? 12 : 0) + ((flags & 0x02) ? 16 : 0) + ((flags & 0x04) ? 12 : 0);
}

// The floats of an encoding after its flags byte.
std::vector<float> xformFloats(const std::string& bytes) {
    // Needs at least the flags byte, as the size minus one would wrap around on an empty string.
    // The 29-byte example gives 28 / 4 = 7 floats.
    std::vector<float> values((bytes.size() - 1) / 4);
    // The floats start at offset 1 and so are not aligned; memcpy avoids reading them through a
    // misaligned pointer.
    if (!values.empty()) std::memcpy(values.data(), bytes.data() + 1, values.size() * 4);
    return values;
}

// An "XForms" value read back here (flags, then translation, unit quaternion w x y z, scale, or the
// translation and a row-major matrix), as the transformation the generator encodes.
kx::kxGenericTransformation<float> decodeXForm(const std::string& bytes) {
    // The values are indexed without range checks, so the caller must first have compared the
    // length with xformSize.
    const std::vector<float> values = xformFloats(bytes);
    const unsigned char flags = static_cast<unsigned char>(bytes[0]);
    kx::kxGenericTransformation<float> xform;
    // Index of the next unread float. Parts that are absent take no room, so the scale can start
    // at 0, 3, 4 or 7.
    size_t at = 0;
    if (flags & 0x08) {
        xform.SetTranslate(Wm4::Vector3<float>(values[0], values[1], values[2]));
        xform.SetMatrix(Wm4::Matrix3<float>(values[3], values[4], values[5], values[6], values[7], values[8],
                                            values[9], values[10], values[11]));
        return xform;
    }
    if (flags & 0x01) {
        xform.SetTranslate(Wm4::Vector3<float>(values[0], values[1], values[2]));
        at = 3;
    }
    if (flags & 0x02) {
        // The usual matrix of a unit quaternion. With w = z = 0.7071 and x = y = 0 the rows come
        // out as (0, -1, 0), (1, 0, 0), (0, 0, 1), a quarter turn about z.
        const float w = values[at], x = values[at + 1], y = values[at + 2], z = values[at + 3];
        xform.SetRotate(Wm4::Matrix3<float>(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                                            2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                                            2 * (x * z - w * y), 2 * (y * z + w * x),
                                            1 - 2 * (x * x + y * y)));
        at += 4;
    }
    if (flags & 0x04) xform.SetScale(Wm4::Vector3<float>(values[at], values[at + 1], values[at + 2]));
    return xform;
}

}  // namespace

TEST_F(RealBuildMigration33, MigratesToFourOneThroughBothModules) {
    const std::string source = root + "/build33.zelvorix", destination = root + "/build41.zelvorix";
    writePack("", source);
    ASSERT_FALSE(HasFatalFailure());
    const std::string sourceBytes = readFile(source);
    Result r = run({"zelvorix", "migrate", source, kPass, destination, url, tmp});
    // The log is added to the message because the command's own output may not name the step that
    // failed. Nothing below makes sense without a destination, hence ASSERT.
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << readFile(destination + ".log");
    EXPECT_EQ(readFile(source), sourceBytes);
    EXPECT_TRUE(fs::is_empty(tmp));
    r = run({"zelvorix", "checkintegrity", destination});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    const std::string after = root + "/migrated";
    const std::string uploaded =
        kxtest::realbuild::directoryState() + "/builds/" + build.build + "/staticfiles";
    // unpack asserts inside a helper, which would not stop this test by itself; the macro passes
    // the failure on.
    ASSERT_NO_FATAL_FAILURE(unpack(destination, after));
    // These names belong to the old form; finding one would mean that the working copy was packed
    // without clearing its converted inputs.
    for (const char* gone : {"data.cdb", "high_0.bin", "ld.zqgeom", "visiblers_1.vis.compressed"})
        EXPECT_FALSE(fs::exists(after + "/staticfiles/" + gone)) << gone;
    // "real" is restored from the build's own upload and is the reference; "migrated" is restored
    // from the new pack. psql fills both, so the tool's own restore code plays no part in the
    // comparison.
    kxtest::ScratchDatabase real, migrated;
    ASSERT_TRUE(real.create("real33") && migrated.create("migrated33"));
    ASSERT_TRUE(real.restoreBrotli(uploaded + "/data.pg")) << readFile(real.folder() + "/psql.log");
    ASSERT_TRUE(migrated.restoreBrotli(after + "/staticfiles/data.pg"))
        << readFile(migrated.folder() + "/psql.log");

    // Build properties: 11.0 through both modules, the pool named as the current generator names it.
    const std::string propertiesQuery = R"(SELECT jsondata::text FROM "Skimwave"."BuildProperties")";
    const auto realProperties = real.query(propertiesQuery);
    const auto migratedProperties = migrated.query(propertiesQuery);
    ASSERT_EQ(migratedProperties.size(), 1u);
    ASSERT_EQ(realProperties.size(), 1u);
    rapidjson::Document got, want;
    // A null cell is parsed as empty text, which gives no object, so the IsObject check below
    // stops the test before any member is read.
    got.Parse(migratedProperties[0][0].value_or("").c_str());
    want.Parse(realProperties[0][0].value_or("").c_str());
    ASSERT_TRUE(got.IsObject() && want.IsObject());
    EXPECT_EQ(std::string(got["buildversion"].GetString()), "11.0");
    // Presence is tested first because rapidjson's operator[] asserts on a missing member.
    ASSERT_TRUE(got.HasMember("geometrypoolid"));
    EXPECT_EQ(std::string(got["geometrypoolid"].GetString()), want["geometrypoolid"].GetString());
    EXPECT_FALSE(got.HasMember("sourcemodelmirrorversion"));
    EXPECT_FALSE(got.HasMember("compressionlevel"));
    ASSERT_TRUE(got.HasMember("migrationhistory") && got["migrationhistory"].IsArray());
    // One entry per plug-in in the order they ran: Ferrylock for 3.3 to 4.0, then Ferrygate for
    // 4.0 to 4.1.
    ASSERT_EQ(got["migrationhistory"].Size(), 2u);
    EXPECT_EQ(std::string(got["migrationhistory"][0]["module"].GetString()), "libFerrylock.mmp");
    EXPECT_EQ(std::string(got["migrationhistory"][1]["module"].GetString()), "libFerrygate.mmp");

    // Counts as in the real build's database.
    static const char* const kCounts[][2] = {
        {"instances", R"(SELECT count(*) FROM "Metadata"."PartInstances")"},
        {"leaves", R"(SELECT count(*) FROM "Metadata"."PartInstancesLeaves")"},
        {"nodes", R"(SELECT count(*) FROM "Metadata"."PartInstancesNodes")"},
        {"parts", R"(SELECT count(*) FROM "Metadata"."PartIds")"},
        {"links", R"(SELECT count(*) FROM "Metadata"."LinkIds")"},
        {"source models", R"(SELECT count(*) FROM "Skimwave"."SourceModels")"},
        {"geometries", R"(SELECT count(*) FROM "Skimwave"."Geometries")"},
    };
    for (const auto& count : kCounts) {
        SCOPED_TRACE(count[0]);
        EXPECT_EQ(lines(migrated, count[1]), lines(real, count[1]));
        // Two empty tables would also agree, so the real count must not be 0.
        EXPECT_NE(lines(real, count[1]), std::vector<std::string>{"0"});
    }
    // Per instance its part, parent, link and transform by name and bytes: the new ids differ, the
    // tree does not.
    static const char* const kByInstance[] = {
        R"(SELECT i.instanceid, p.partidstr, i.parentinstanceid, i.depth, i.subleafmin, i.subleafmax
           FROM "Metadata"."PartInstances" i LEFT JOIN "Metadata"."PartIds" p USING (partid) ORDER BY 1)",
        R"(SELECT i.instanceid, pp.partidstr FROM "Metadata"."PartInstances" i
           LEFT JOIN "Metadata"."PartIds" pp ON pp.partid = i.parentpartid ORDER BY 1)",
        R"(SELECT i.instanceid, l.linkidstr FROM "Metadata"."PartInstances" i
           LEFT JOIN "Metadata"."LinkIds" l USING (linkid) ORDER BY 1)",
        R"(SELECT i.instanceid, x.xform FROM "Metadata"."PartInstances" i
           LEFT JOIN "Metadata"."XForms" x USING (xformid) ORDER BY 1)",
        R"(SELECT xform FROM "Metadata"."XForms" ORDER BY 1)",
        R"(SELECT g.geom_id, g.source_model_build_id, g.xform, g.aabb, g.obb FROM "Skimwave"."Geometries" g
           ORDER BY 1)",
    };
    // The queries replace part and link ids, which migration numbers anew, by their names or
    // bytes. A fixed row order makes the results comparable line by line, and the query text in
    // the trace tells which one differs.
    for (const char* query : kByInstance) {
        SCOPED_TRACE(query);
        EXPECT_EQ(lines(migrated, query), lines(real, query));
    }
    // A leaf whose part id has no row in "PartIds" would appear here with a null part.
    EXPECT_EQ(lines(migrated, R"(SELECT count(*) FROM "Metadata"."PartInstancesLeaves" l
                                 LEFT JOIN "Metadata"."PartIds" p USING (partid) WHERE p.partid IS NULL)"),
              std::vector<std::string>{"0"});
    // Every stored transform has the length its flags give (the identity is 00 alone) and is what the
    // generator's encoder writes for the transformation it holds: the same bytes, the quaternion of a
    // rotation within rounding, up to its sign.
    size_t rotations = 0;
    for (const auto& row :
         migrated.query(R"(SELECT xformid, encode(xform, 'hex') FROM "Metadata"."XForms")")) {
        SCOPED_TRACE("xform " + row[0].value_or(""));
        const std::string hex = row[1].value_or("");
        ASSERT_GE(hex.size(), 2u);
        std::string bytes;
        // Two hex digits make one byte: "1d" becomes 29.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        const auto flags = static_cast<unsigned char>(bytes[0]);
        // Must hold before decodeXForm runs, which relies on the floats its flags announce.
        ASSERT_EQ(bytes.size(), xformSize(flags));
        // The row with id 1 has to be the identity, stored as the flags byte without any floats.
        if (row[0].value_or("") == "1") {
            EXPECT_EQ(hex, "00");
        }
        // Room for the longest encoding, the matrix form of 49 bytes.
        uint8_t encoded[49];
        // The 0x80 bit is not part of the transformation that decodeXForm returns, so it is handed
        // to the encoder separately.
        const uint8_t length =
            tq::server::instancegraph::encodeXForm(decodeXForm(bytes), (flags & 0x80) != 0, encoded);
        const std::string again(reinterpret_cast<const char*>(encoded), length);
        // Without a quaternion the values are copied with no arithmetic, so the second encoding
        // must match to the byte.
        if ((flags & 0x02) == 0) {
            EXPECT_EQ(again, bytes);
            continue;
        }
        ++rotations;
        ASSERT_EQ(again.size(), bytes.size());
        EXPECT_EQ(again[0], bytes[0]);
        const std::vector<float> stored = xformFloats(bytes), encodedAgain = xformFloats(again);
        // Position of the quaternion among the floats: behind the three of a translation,
        // otherwise at the start.
        const size_t q = (flags & 0x01) ? 3 : 0;
        // A quaternion and its negative describe the same rotation. If the encoder chose the other
        // one, the dot product is near -1 and the sign turns its four values back before they are
        // compared.
        const float dot = stored[q] * encodedAgain[q] + stored[q + 1] * encodedAgain[q + 1] +
                          stored[q + 2] * encodedAgain[q + 2] + stored[q + 3] * encodedAgain[q + 3];
        const float sign = dot < 0 ? -1.f : 1.f;
        for (size_t i = 0; i < stored.size(); ++i) {
            // Only the quaternion went through a matrix and back and so gets a tolerance;
            // translation and scale must be equal.
            if (i >= q && i < q + 4) {
                EXPECT_NEAR(encodedAgain[i] * sign, stored[i], 2e-6f) << "value " << i;
            } else {
                EXPECT_EQ(encodedAgain[i], stored[i]) << "value " << i;
            }
        }
    }
    // Makes sure that the quaternion branch was really used and did not pass for lack of data.
    EXPECT_GT(rotations, 0u);

    // Restriction group 1: each mix array decodes to its table's ids and to the real build's set.
    static const char* const kArrays[][3] = {
        {"srcmodelbuildidmixarray", "source_model_build_id", R"("Skimwave"."SourceModels")"},
        {"geomidmixarray", "geom_id", R"("Skimwave"."Geometries")"},
        {"materialbuildidmixarray", "material_build_id", R"("Skimwave"."Materials")"},
        {"partinstancenodesidmixarray", "instanceid", R"("Metadata"."PartInstancesNodes")"},
        {"partinstanceleavesidmixarray", "instanceid", R"("Metadata"."PartInstancesLeaves")"},
        {"partmddocidmixarray", "partmddocid", R"("Metadata"."AnchorsPartMdDocId")"},
        {"linkmddocidmixarray", "linkmddocid", R"("Metadata"."AnchorsLinkMdDocId")"},
        {"instancemddocidmixarray", "instancemddocid", R"("Metadata"."AnchorsInstanceMdDocId")"},
    };
    // Each entry names the mix array column, the id column it covers, and the table that holds
    // those ids.
    for (const auto& array : kArrays) {
        SCOPED_TRACE(array[0]);
        const std::string query =
            std::string("SELECT ") + array[0] + "::text FROM \"Metadata\".\"RestrictionGroups\"";
        const auto have = migrated.query(query), current = real.query(query);
        ASSERT_EQ(have.size(), 1u);
        ASSERT_EQ(current.size(), 1u);
        bool consistent = false, realConsistent = false;
        const std::set<int64_t> ids = decodeMix(intArray(have[0][0].value_or("")), consistent);
        EXPECT_TRUE(consistent) << have[0][0].value_or("");
        // The expected ids come from the migrated tables themselves; comparing only with the real
        // build would miss an array that disagrees with its own database. DISTINCT is used because
        // an id may occur in several rows.
        std::set<int64_t> table;
        for (const auto& row :
             migrated.query(std::string("SELECT DISTINCT ") + array[1] + " FROM " + array[2]))
            table.insert(std::stoll(row[0].value_or("0")));
        EXPECT_EQ(ids, table);
        EXPECT_EQ(ids, decodeMix(intArray(current[0][0].value_or("")), realConsistent));
    }

    // The (schema, table, column, type) rows against the current generator's, but for the
    // differences listed with their reasons in the checked-in file.
    const std::string columns = R"(SELECT table_schema || '.' || table_name || '.' || column_name || ' ' ||
        data_type FROM information_schema.columns WHERE table_schema IN ('Skimwave', 'Metadata') ORDER BY 1)";
    const std::vector<std::string> realColumns = lines(real, columns),
                                   migratedColumns = lines(migrated, columns);
    // Columns found only in the migrated database are listed first with "+ ", then those only in
    // the real one with "- ". The checked-in list has to keep this order, since the two vectors
    // are compared element by element.
    std::vector<std::string> differences;
    for (const std::string& column : migratedColumns) {
        if (!std::binary_search(realColumns.begin(), realColumns.end(), column))
            differences.push_back("+ " + column);
    }
    for (const std::string& column : realColumns) {
        if (!std::binary_search(migratedColumns.begin(), migratedColumns.end(), column))
            differences.push_back("- " + column);
    }
    std::vector<std::string> explained;
    std::istringstream listed(readFile(KX_SCHEMA_DIFFERENCES));
    for (std::string line; std::getline(listed, line);) {
        // Blank lines and '#' lines are skipped, and the reason after " -- " is cut off: "+ S.T.c
        // integer -- why" becomes "+ S.T.c integer". A line without a reason is kept whole.
        if (!line.empty() && line[0] != '#') explained.push_back(line.substr(0, line.find(" -- ")));
    }
    // Equality works both ways: an unlisted difference fails, and so does a listed one that no
    // longer occurs.
    EXPECT_EQ(differences, explained);

    // The files load with the same readers as the real build's.
    std::vector<size_t> dynamicRecords;
    // The real build comes first, so dynamicRecords[0] is the reference and dynamicRecords[1] the
    // migrated count.
    for (const std::string& folder : {uploaded, after + "/staticfiles"}) {
        SCOPED_TRACE(folder);
        zq::DirectoryBuildData data;
        std::string error;
        ASSERT_TRUE(zq::loadDirectoryBuildData(folder + "/directorybuilddata.bin.br", data, error)) << error;
        EXPECT_EQ(data.sourceModels.size(), 41u);
        kx::kxPointer<kx::kxObject> object;
        EXPECT_TRUE(
            zq::GeometryDriverHelper::loadData(folder + "/ld_static.bin.br", object, nullptr, true, &error))
            << error;
        std::vector<zq::DynamicLowDef::ClientConnexityData> records;
        EXPECT_TRUE(zq::DynamicLowDef::FileStreaming::LoadDynamicLowDefUtf8(folder + "/ld_dynamic.bin.br",
                                                                            records, true, &error))
            << error;
        dynamicRecords.push_back(records.size());
        // Unpacks just the first 4 bytes and prints them as one unsigned number; od pads it with
        // blanks, which the next check strips, leaving "4" and the line end.
        const std::string version =
            kxtest::shellOutput("brotli -dc '" + folder + "/visiblers.bin.br' | head -c 4 | od -An -tu4");
        EXPECT_EQ(version.substr(version.find_first_not_of(' ')), "4\n");
    }
    // "high.bin": every record with 4.1 feature metadata, the documents at database version 11.0.
    const std::string inspect = kxtest::shellOutput("'" KX_MIGRATION_FIXTURE_PACK "' inspect '" +
                                                    destination + "' '" + root + "/pass' 2>&1");
    EXPECT_NE(inspect.find(" high.bin records carry feature metadata; metadata.docs format 4, database 11.0"),
              std::string::npos)
        << inspect;
    // Fixed totals of the real build; they have to be updated here when the fixture's model
    // changes.
    EXPECT_NE(inspect.find(
                  "data.pg: buildversion 11.0, 236 instances (132 leaves, 104 nodes), 145 parts, 19 links, "
                  "41 source models"),
              std::string::npos)
        << inspect;
    ASSERT_EQ(dynamicRecords.size(), 2u);
    EXPECT_EQ(dynamicRecords[0], dynamicRecords[1]);
    // Records without features are those whose meshes have no feature edges, as the log's report counts.
    const std::string log = readFile(destination + ".log");
    const size_t report = log.find("| Normal conversion errors");
    ASSERT_NE(report, std::string::npos) << log;
    // From the heading, one find goes to the end of its line and the next to the end of the line
    // below it, so reading starts at the row of numbers.
    std::istringstream cells(log.substr(log.find('\n', log.find('\n', report) + 1) + 1));
    std::vector<long> counts;
    // Splitting at '|' also yields blank cells and, between table rows, cells with a line break;
    // neither is a number, and stol would throw on a blank one. Reading stops after six values.
    for (std::string cell; std::getline(cells, cell, '|') && counts.size() < 6;) {
        if (cell.find_first_not_of(' ') != std::string::npos && cell.find('\n') == std::string::npos)
            counts.push_back(std::stol(cell));
    }
    ASSERT_EQ(counts.size(), 6u) << log;
    EXPECT_EQ(counts[3], 0) << "errors";
    EXPECT_EQ(counts[5], 41) << "records";
    const size_t of = inspect.find(" of ");
    ASSERT_NE(of, std::string::npos) << inspect;
    // The output starts with the number of records that have features, before " of ", and
    // counts[4] is the report's number without them. For example 39 and 2 have to add up to 41.
    EXPECT_EQ(std::stol(inspect.substr(0, of)) + counts[4], counts[5]) << inspect;
}

TEST_F(RealBuildMigration33, FailingRunsLeaveNothing) {
    // Each case gives the fixture option that makes the old pack unfit and the log text that
    // proves the run failed for that reason and not for another.
    const struct {
        const char* name;
        const char* extra;
        const char* expected;  // in the log
    } cases[] = {
        {"a 9.0 build", "--database-version 9.0", "No migration module applies"},
        {"a data.pg cut short", "--cut-data-pg", "Fail to restore the dump"},
        {"a schema script that fails", "--root-link-below", "NewLinkId"},
        {"a version-2 document dump", "--dump-version 2",
         "No migration module applies (TQ_PROJECT_DB 9.1, TQ_METADATA_DOC_PACK_FILE_VERSION 2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes a new pack for each case at the same path, so no case depends on the one before
        // it.
        expectFailedRun(c.extra, c.expected);
    }
}

TEST_F(RealBuildMigration33, CancelLeavesNothing) {
    // Interrupted once the build database step has written its file into the working copy.
    const std::string source = root + "/build33.zelvorix", destination = root + "/build41.zelvorix";
    writePack("", source);
    ASSERT_FALSE(HasFatalFailure());
    const std::string sourceBytes = readFile(source);
    // Taken once the pack is written, so that only databases created by the interrupted run count
    // as new.
    const std::set<std::string> before = databases();
    const pid_t pid =
        start({"zelvorix", "migrate", source, kPass, destination, url, tmp}, root + "/migrate.out");
    bool seen = false;
    // At most 6000 rounds of 5 ms, at least 30 seconds in all. The short pause is needed to catch
    // the file while the command is still working.
    for (int i = 0; i < 6000 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::error_code ec;
        // The command creates and deletes files during this walk, so errors go to ec instead of
        // being thrown; a broken walk simply ends and the next round starts again.
        for (auto it = fs::recursive_directory_iterator(tmp, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename() == "directorybuilddata.bin.br") seen = true;
        }
    }
    // Not an ASSERT, because the started process must still be finished below even when the file
    // was never seen.
    EXPECT_TRUE(seen) << "the build database step was not seen running";
    Result r;
    r.exitCode = finish(pid, SIGINT);
    r.out = readFile(root + "/migrate.out");
    // Leaving out the first letter lets the text match both "Cancel" and "cancel".
    expectNothingLeft(r, source, sourceBytes, before, destination, "ancel");
}

namespace {

// Parallel lists: the same index in all three belongs to one child node of the root.
struct ModelCounts {
    std::vector<std::string> names;
    std::vector<int> vertices, triangles;
};

// Adds up the meshes below each direct child of the root. Children keep their order, so two models
// are equal only if their nodes come in the same sequence.
ModelCounts countsOf(kx::kxNode& root) {
    ModelCounts counts;
    for (int i = 0; i < root.GetQuantity(); ++i) {
        kx::kxNode* node = kx::DynamicCast<kx::kxNode>(root.GetChild(i));
        // Children of another type than kxNode are left out of all three lists, which keeps the
        // indices in step.
        if (node == nullptr) continue;
        std::vector<kx::kxTriMesh*> meshes;
        kx::kxMeshUtils::GetMeshes(meshes, node, false);
        int vertices = 0, triangles = 0;
        for (kx::kxTriMesh* mesh : meshes) {
            // A mesh without a vertex buffer adds no vertices, but its triangles still count.
            vertices += mesh->getVBuffer() != nullptr ? mesh->getVBuffer()->GetVertexQuantity() : 0;
            triangles += mesh->GetTriangleQuantity();
        }
        counts.names.push_back(node->GetName());
        counts.vertices.push_back(vertices);
        counts.triangles.push_back(triangles);
    }
    return counts;
}

}  // namespace

TEST_F(RealBuildMigration33, WritesTheStaticLowDefinitionModelAsVersion3) {
    // The pack's "ld.zqgeom" (under zip) read by the plug-in's reader holds the source models, vertices
    // and triangles of the real build's "ld_static.bin.br" read by the scene object file reader.
    zq::RegisterStreamingCoreFactories();
    const std::string source = root + "/build33.zelvorix", folder = root + "/unpacked";
    writePack("", source);
    // writePack asserts in its own scope only, so the test has to leave by itself.
    if (HasFatalFailure()) return;
    kx::kxVariant::kxVariantMapImpl header, info;
    uint32_t version = 0;
    bool accepted = false;
    std::string error;
    kx::kxProgressNotifierCancelSupportOnly never;
    ASSERT_TRUE(tq::zelvorix::UnPackBuildFolderUtf8(source, kPass, folder, nullptr, header, &info, &version,
                                                    &accepted, error, never))
        << error;
    // The old form must not carry the current file as well, or the comparison below would not show
    // that "ld.zqgeom" replaces it.
    EXPECT_FALSE(fs::exists(folder + "/staticfiles/ld_static.bin.br"));

    const std::string zipped = readFile(folder + "/staticfiles/ld.zqgeom");
    ASSERT_FALSE(zipped.empty());
    std::string plain;
    {
        // The file is compressed on its own inside the pack, so after unpacking it needs a second
        // decompression before the plug-in's reader can take it.
        auto decompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(258, 1048576, UINT64_MAX);
        kx::kxIoDeviceByteContainerReadOnly input(zipped.data(), zipped.size());
        ASSERT_TRUE(decompressor && decompressor->beginDelegation(&input, kx::kxIoDevice::Read));
        char block[65536];
        // Reads until a call returns 0 bytes, appending the number actually read, which may be
        // less than a full block.
        for (size_t n; (n = decompressor->readBytes(block, sizeof block)) > 0;) plain.append(block, n);
        // The loop ends on 0 bytes whatever the cause, so the result of closing the stream is
        // checked too, with the device's message.
        EXPECT_TRUE(decompressor->endDelegation()) << decompressor->getDeviceErrorMsg();
    }
    kx::kxIoDeviceByteContainerReadOnly device(plain.data(), plain.size());
    kx::kxPointer<kx::kxNode> migrated;
    ASSERT_TRUE(tq::migration::ferrylock::GeometryFormatDriver().readGeometryStream(device, nullptr, migrated,
                                                                                    &error))
        << error;

    kx::kxPointer<kx::kxObject> object;
    const std::string staticPath =
        kxtest::realbuild::directoryState() + "/builds/" + build.build + "/staticfiles/ld_static.bin.br";
    ASSERT_TRUE(zq::GeometryDriverHelper::loadData(staticPath, object, nullptr, true, &error)) << error;
    // A plain pointer into the object that the smart pointer above holds; it is valid while that
    // one lives.
    kx::kxNode* original = kx::DynamicCast<kx::kxNode>(object.get());
    ASSERT_NE(nullptr, original);
    const ModelCounts want = countsOf(*original);
    // An empty reference would make the three comparisons pass without having compared anything.
    ASSERT_FALSE(want.names.empty()) << "the real build has a static low-definition model";
    // The reader can succeed and still leave the pointer empty. An empty node then stands in, so
    // the comparison fails with a readable list of names instead of a null dereference.
    if (!migrated) migrated = new kx::kxNode();
    const ModelCounts got = countsOf(*migrated);
    // Names are compared first because they show a missing or reordered source model, which would
    // shift the two lists of numbers as well.
    EXPECT_EQ(want.names, got.names);
    EXPECT_EQ(want.vertices, got.vertices);
    EXPECT_EQ(want.triangles, got.triangles);
}
