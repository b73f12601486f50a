// The 3.3-to-4.0 build database step on a generated 9.1 database (a root, one node per 100 leaves,
// the given instance and source-model counts) against a plain copy of the same tables on the server
// (CREATE TABLE ... AS SELECT of every table). Medians of 3 runs, the ratio of the medians (goal: 3
// or less). Exits 1 when a step fails, 3 when the goal is missed.
//   buildDatabaseBench <conninfo file> [instances, default 1000000] [source models, default 50000]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kxBenchTargets.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/kxPostgreConnectionPool.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from33to40/MigrationFerrylock.h"
#include "migration/from33to40/MigrationResources.h"

namespace {

using namespace tq::migration;
using namespace tq::migration::ferrylock;
using Clock = std::chrono::steady_clock;

// Builds one multi-statement SQL text for a whole 9.1 database. The counts are spliced in as
// decimal text, which needs no quoting because they are longs. The instance ids run without gaps:
// 1 is the root, 2 to nodes + 1 are the nodes, and nodes + 2 up to the instance count are the
// leaves.
std::string generationSql(long instances, long sourceModels) {
    // A node and its 100 leaves make 101 rows, hence the divisor: 1000000 instances give 9900
    // nodes and 990099 leaves, which with the root add up to 1000000 again. The lower bound of 1
    // matters because the leaf rows use g % nodes, which would otherwise divide by zero for fewer
    // than 101 instances.
    const long nodes = std::max(1L, instances / 101);
    const std::string n = std::to_string(nodes), i = std::to_string(instances),
                      s = std::to_string(sourceModels);
    // Ids must agree across the tables. Source model ids are multiples of 7, and the modulo gives
    // each model two geometries: with 50000 models, geometries 1 and 50001 both refer to id 7.
    // Instance g uses link 10000000 + g, which has a document of its own, and part ids stay within
    // 1 to nodes + 1. The leaf insert is positional: inherited columns come first, so its final 0
    // lands in hdtrlcount. ANALYZE comes last so that the planner statistics cover the filled
    // tables.
    return "CREATE SCHEMA \"Skimwave\"; CREATE SCHEMA \"Metadata\";"
           "CREATE TABLE \"Skimwave\".\"SourceModels\" AS SELECT g AS source_model_build_id, g * 7 AS "
           "source_model_id,"
           " 10 AS icount, 20 AS vcount, 1 AS highdef_version FROM generate_series(1, " +
           s +
           ") g;"
           "ALTER TABLE \"Skimwave\".\"SourceModels\" ADD UNIQUE (source_model_id);"
           "CREATE TABLE \"Skimwave\".\"Geometries\" AS SELECT g AS geom_id, ((g - 1) % " +
           s +
           " + 1) * 7 AS source_model_id"
           " FROM generate_series(1, " +
           s +
           " * 2) g;"
           "CREATE TABLE \"Skimwave\".\"Materials\" AS SELECT g AS material_build_id FROM generate_series(1, "
           "100) g;"
           "CREATE TABLE \"Skimwave\".\"BuildProperties\" (id serial, jsondata json NOT NULL);"
           "INSERT INTO \"Skimwave\".\"BuildProperties\" (jsondata) VALUES ('{\"buildversion\": \"9.1\", "
           "\"projectid\":"
           " \"prj_bench\", \"tags\": [\"a b\", \"c\"]}');"
           "CREATE TABLE \"Metadata\".\"JsonDocuments\" (docid int4, docname text, ts int8 DEFAULT 0, "
           "doctypeid int2);"
           "CREATE TABLE \"Metadata\".\"JsonExistingMetadataDocuments\" (subleavesmixedrange int4[]) INHERITS"
           " (\"Metadata\".\"JsonDocuments\");"
           "CREATE TABLE \"Metadata\".\"JsonUnknownMetadataDocuments\" () INHERITS "
           "(\"Metadata\".\"JsonDocuments\");"
           "CREATE TABLE \"Metadata\".\"JsonAllMetadataDocuments\" () INHERITS "
           "(\"Metadata\".\"JsonDocuments\");"
           "CREATE TABLE \"Metadata\".\"JsonConfDocuments\" () INHERITS (\"Metadata\".\"JsonDocuments\");"
           "CREATE TABLE \"Metadata\".\"JsonAttachedDocuments\" () INHERITS (\"Metadata\".\"JsonDocuments\");"
           "CREATE TABLE \"Metadata\".\"JsonProjectDocuments\" () INHERITS (\"Metadata\".\"JsonDocuments\");"
           // Part documents 1..nodes+1, link documents from 10000001 on.
           "INSERT INTO \"Metadata\".\"JsonExistingMetadataDocuments\" (docid, docname, ts, doctypeid)"
           " SELECT g, 'part_' || g, g, 3 FROM generate_series(1, " +
           n +
           " + 1) g;"
           "INSERT INTO \"Metadata\".\"JsonExistingMetadataDocuments\" (docid, docname, ts, doctypeid)"
           " SELECT 10000000 + g, 'link_' || g, g, 4 FROM generate_series(1, " +
           i +
           ") g;"
           "CREATE TABLE \"Metadata\".\"PartInstances\" (instanceid int4, partid int4, parentid int4, linkid "
           "int4,"
           " subleafmin int4, subleafmax int4, depth int2, statusbitfield int2, instanceclassid int4,"
           " geometryinstanceid int4, instancemdid int4);"
           "CREATE TABLE \"Metadata\".\"PartInstancesNodes\" () INHERITS (\"Metadata\".\"PartInstances\");"
           "CREATE TABLE \"Metadata\".\"PartInstancesLeaves\" (hdtrlcount int4) INHERITS "
           "(\"Metadata\".\"PartInstances\");"
           "INSERT INTO \"Metadata\".\"PartInstancesNodes\" VALUES (1, 1, 0, 10000001, " +
           n + " + 2, " + i +
           ", 0, 0, 0, 0, NULL);"
           "INSERT INTO \"Metadata\".\"PartInstancesNodes\" SELECT g, g, 1, 10000000 + g, 0, 0, 1, 0, 0, 0, "
           "NULL"
           " FROM generate_series(2, " +
           n +
           " + 1) g;"
           "INSERT INTO \"Metadata\".\"PartInstancesLeaves\" SELECT g, 1 + (g % " +
           n + ") + 1, 2 + (g % " + n +
           "),"
           " 10000000 + g, g, g, 2, CASE WHEN g % 13 = 0 THEN 8 ELSE 0 END, 1, g, NULL, 0"
           " FROM generate_series(" +
           n + " + 2, " + i +
           ") g;"
           "CREATE TABLE \"Metadata\".\"PartsChildsXform\" (partid int4, linkid int4, xform bytea);"
           "INSERT INTO \"Metadata\".\"PartsChildsXform\" SELECT 1 + (g % " +
           n +
           ") + 1, 10000000 + g,"
           " int4send(g % 1000) FROM generate_series(" +
           n + " + 2, " + i +
           ") g;"
           "CREATE TABLE \"Metadata\".\"PartInstances2AttachedDocuments\" (instanceid int4, attacheddocid "
           "int4);"
           "CREATE TABLE \"Metadata\".\"AnnotationViewTypes\" (typeid int4, typename text);"
           "CREATE TABLE \"Metadata\".\"AnnotationViews\" (annotationdocid int4, typeid int4, viewdata bytea,"
           " annotationcount int4);"
           "CREATE TABLE \"Metadata\".\"AnnotationDoc2Part\" (annotationdocid int4, partid int4);"
           "CREATE TABLE \"Metadata\".\"ConfiguredLinkIdHierarchyGroups\" (linkid int4, groupid int4);"
           "ANALYZE;";
}

// JsonDocuments and PartInstances hold no rows of their own. PostgreSQL reads inheriting tables
// along with their parent, so copying the parent covers documents, nodes and leaves, though only
// with the parent's columns. The position in this array also names the copy, copy_0 to copy_6.
const char* const kTables[] = {"\"Skimwave\".\"SourceModels\"",    "\"Skimwave\".\"Geometries\"",
                               "\"Skimwave\".\"Materials\"",       "\"Skimwave\".\"BuildProperties\"",
                               "\"Metadata\".\"JsonDocuments\"",   "\"Metadata\".\"PartInstances\"",
                               "\"Metadata\".\"PartsChildsXform\""};

// Takes its argument by value, so the caller's order of runs is kept. The list must not be empty;
// three values give index 1, the middle one.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <conninfo file> [instances] [source models]\n", argv[0]);
        return kxbench::kExitUsage;
    }
    std::string info;
    // Reads just the first line. A file that cannot be opened leaves info empty instead of ending
    // the run here.
    std::getline(std::ifstream(argv[1]), info);
    // Text that is not a number becomes 0 through atol, which still yields the root and one node
    // but no leaves.
    const long instances = argc > 2 ? std::atol(argv[2]) : 1000000;
    const long sourceModels = argc > 3 ? std::atol(argv[3]) : 50000;
    // msInstance is used on the next line, so the instance has to be created first.
    kx::kxLog::createInstance(false);
    kx::kxLog::msInstance->setEchoToConsole(true);
    registerMigrationResources();
    kx::pg::kxPgConnection admin;
    if (!admin.open(info)) {
        std::fprintf(stderr, "%s\n", admin.getErrorText().c_str());
        return 1;
    }
    // The process id keeps simultaneous runs on one machine apart. The name has only lower-case
    // letters, digits and underscores, so it works unquoted in SQL and in a connection string
    // alike.
    const std::string name = "bench_builddb_" + std::to_string(::getpid());
    std::vector<double> stepTimes, copyTimes;
    for (int round = 0; round < 3; ++round) {
        // Each round starts from a newly generated database, so no round sees tables that an
        // earlier one migrated. The admin connection is never the one to the bench database, as
        // PostgreSQL refuses to drop the database a session is connected to.
        admin.execute("DROP DATABASE IF EXISTS " + name);
        kx::pg::kxPgConnection db;
        // The short-circuit keeps the order: create, connect, fill. The dbname appended last
        // replaces one already in the connection string. Either connection may be the one that
        // failed, so both error texts are printed. None of this is timed.
        if (!admin.execute("CREATE DATABASE " + name) || !db.open(info + " dbname=" + name) ||
            !db.execute(generationSql(instances, sourceModels))) {
            std::fprintf(stderr, "%s %s\n", admin.getErrorText().c_str(), db.getErrorText().c_str());
            return 1;
        }
        // The copy runs before the step so that it reads the tables exactly as generated.
        Clock::time_point start = Clock::now();
        for (size_t t = 0; t < sizeof kTables / sizeof kTables[0]; ++t) {
            // Temporary tables belong to this session, so closing db below removes the copies
            // before the step starts.
            if (!db.execute("CREATE TEMPORARY TABLE copy_" + std::to_string(t) + " AS SELECT * FROM " +
                            kTables[t])) {
                std::fprintf(stderr, "%s\n", db.getErrorText().c_str());
                return 1;
            }
        }
        copyTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        db.close();

        kx::pg::kxPostgreConnectionPool pool;
        kx::kxVariant::kxVariantMapImpl properties;
        properties["sourcemodelmirrorversion"] =
            kx::kxVariant(std::string("1~00112233445566778899aabbccddeeff"));
        MigrationParameters parameters;
        // Parameters and context hold plain pointers to properties, pool and parameters, so these
        // locals must live until migrateBuildDatabase returns.
        parameters.buildProperties = &properties;
        const kxtest::TempFolder buildFolder(name);
        parameters.buildFolder = buildFolder.path();
        // Splits at whitespace, so pairs have to be written without spaces or quotes.
        // "host=localhost port=5433 user=bench" fills all three fields; other keywords are passed
        // over.
        std::istringstream words(info);
        // The pool takes parameters: the connection string's host, port and user.
        for (std::string word; words >> word;) {
            // Splits at the first '=', so a value may itself contain one.
            const size_t eq = word.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
            if (key == "host") parameters.connectionParameters.host = value;
            if (key == "port") parameters.connectionParameters.port = std::atoi(value.c_str());
            if (key == "user") parameters.connectionParameters.user = value;
        }
        // Points the step at the generated database, whatever dbname the connection string
        // carries.
        parameters.connectionParameters.dbname = name;
        MigrationContext context;
        context.connectionPool = &pool;
        context.parameters = &parameters;
        DocumentMigrationState state;
        std::vector<kx::kxByteArrayLowFootprint> ids;
        // Reuses the clock variable of the copy. The pool and the parameters are ready by now, so
        // the figure covers the migration call alone.
        start = Clock::now();
        const bool ok = MigrationFerrylock::migrateBuildDatabase(context, ids, state);
        stepTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // Connections left in the pool would make PostgreSQL refuse the DROP DATABASE of the next
        // round or of the final cleanup.
        pool.closeIdle();
        if (!ok) {
            std::fprintf(stderr, "the database step failed\n");
            return 1;
        }
    }
    // Removes the database of the last round; those of earlier rounds went at the start of the
    // following one.
    admin.execute("DROP DATABASE IF EXISTS " + name);
    const double step = median(stepTimes), copy = median(copyTimes);
    std::printf("instances %ld, source models %ld: database step %.3f s, plain copy %.3f s, ratio %.2f\n",
                instances, sourceModels, step, copy, step / copy);
    kxbench::Targets targets;
    // The ratio is taken between the two medians, not per round: 9.0 s against 3.6 s gives 2.5 and
    // meets the limit.
    targets.atMost("database step / plain copy", step / copy, 3.0);
    return targets.exitCode();
}
