// The real-build fixture's project built again, by one worker and twice by eight: the files a job
// or a viewer reads are the same whatever the worker count and the timing of the download workers.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChainRun.h"
#include "kxGeometricDbTables.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxRealBuild.h"
#include "skimwaveCore/zqGeometricDbCache.h"

namespace {

namespace fs = std::filesystem;
using kxtest::readFile;
using kxtest::Result;

// The documents of an "_index" body: each a header line then its body line.
std::vector<retrievaltest::Doc> parseDocuments(const std::string& ndjson) {
    std::vector<retrievaltest::Doc> docs;
    std::istringstream in(ndjson);
    std::string header, body;
    while (std::getline(in, header) && std::getline(in, body)) {
        kx::kxVariant::kxVariantMapImpl head = kxtest::parseJsonMap(header);
        const kx::kxVariant::kxVariantMapImpl doc = kxtest::parseJsonMap(body);
        docs.push_back(
            {head["id"].toString(), head["type"].toString(), head["ts"].toInteger(), kxtest::membersOf(doc)});
    }
    return docs;
}

// Where a and b first differ, line by line.
std::string firstDifference(const std::string& a, const std::string& b) {
    std::istringstream ia(a), ib(b);
    std::string la, lb;
    for (size_t line = 1;; ++line) {
        const bool ga = bool(std::getline(ia, la)), gb = bool(std::getline(ib, lb));
        if (!ga && !gb) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
        if (ga != gb || la != lb) {
            return "line " + std::to_string(line) + ":\n  " + (ga ? la.substr(0, 400) : "(end)") + "\n  " +
                   (gb ? lb.substr(0, 400) : "(end)");
        }
    }
}

// What differs between two builds of one project by nature or by the order in which their workers
// reach a step, made the same: the build's identity and date go; the material build ids (handed out
// as the download jobs reach their materials) and the transformation ids (as the instancing workers
// meet the placements) become the rank of the material's or the placement's bytes.
const char* const kCanonicalIds[] = {
    R"(UPDATE "Skimwave"."BuildProperties" SET jsondata = (jsondata::jsonb - 'buildid' - 'generationdate')::json)",
    R"(CREATE TEMP TABLE material_rank AS SELECT material_build_id AS old,
         (row_number() OVER (ORDER BY material_data))::int AS rank FROM "Skimwave"."Materials")",
    R"(UPDATE "Skimwave"."Materials" t SET material_build_id = -r.rank FROM material_rank r
         WHERE t.material_build_id = r.old)",
    R"(UPDATE "Skimwave"."Materials" SET material_build_id = -material_build_id)",
    R"(UPDATE "Skimwave"."SourceModelsMaterials" s SET materials = ARRAY(SELECT r.rank FROM
         unnest(s.materials) WITH ORDINALITY u(id, n) JOIN material_rank r ON r.old = u.id ORDER BY u.n))",
    R"(CREATE TEMP TABLE xform_rank AS SELECT xformid AS old,
         (row_number() OVER (ORDER BY xform))::int AS rank FROM "Metadata"."XForms")",
    R"(UPDATE "Metadata"."XForms" t SET xformid = -r.rank FROM xform_rank r WHERE t.xformid = r.old)",
    R"(UPDATE "Metadata"."XForms" SET xformid = -xformid)",
    R"(UPDATE "Metadata"."PartInstancesLeaves" t SET xformid = r.rank FROM xform_rank r WHERE t.xformid = r.old)",
    R"(UPDATE "Metadata"."PartInstancesNodes" t SET xformid = r.rank FROM xform_rank r WHERE t.xformid = r.old)",
};

class RealBuildRepeated : public kxtest::ChainRun {
protected:
    void SetUp() override {
        ChainRun::SetUp();
        ASSERT_TRUE(kxtest::realbuild::info().loaded) << "the real-build fixture did not run";
        ASSERT_TRUE(kxtest::realbuild::copyDirectoryState(directory->stateDir()));
        for (const auto& entry : fs::directory_iterator(directory->stateDir() + "/builds"))
            seen.insert(entry.path().filename().string());
        docs = parseDocuments(readFile(kxtest::realbuild::documentsPath()));
        ASSERT_FALSE(docs.empty());
        index.reset(new retrievaltest::DocIndexServer(docs));
        ASSERT_TRUE(index->ready()) << index->loadError();
        indexUrl = index->indexUrl().toDisplayableUrl();
    }

    // The project built by workers workers: its uploaded static files as they are, its database
    // restored and listed table by table (rows sorted), and the geometry tables a job reads.
    void buildWith(int workers, std::map<std::string, std::string>& files) {
        const Result r = build(kxtest::realbuild::kBuildParameters, workers);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::string id;
        for (const auto& entry : fs::directory_iterator(directory->stateDir() + "/builds")) {
            const std::string name = entry.path().filename().string();
            if (seen.insert(name).second) id = name;
        }
        ASSERT_FALSE(id.empty());
        const std::string uploaded = directory->stateDir() + "/builds/" + id + "/staticfiles/";
        for (const char* name : {"visiblers.bin.br", "ld_static.bin.br", "ld_dynamic.bin.br"}) {
            files[name] = readFile(uploaded + name);
            ASSERT_FALSE(files[name].empty()) << name;
        }
        kxtest::ScratchDatabase db;
        ASSERT_TRUE(db.create("realbuild_w" + std::to_string(workers) + "_" + std::to_string(seen.size())));
        ASSERT_TRUE(db.restoreBrotli(uploaded + "data.pg")) << readFile(db.folder() + "/psql.log");
        for (const char* statement : kCanonicalIds)
            ASSERT_TRUE(db.connection().execute(statement)) << db.connection().getErrorText() << "\n"
                                                            << statement;
        files["data.pg"] = db.tableContents();
        zq::zqGeometricDbTables tables;
        std::string error;
        ASSERT_TRUE(kxtest::readGeometricDbTables(db.connection(), tables, error)) << error;
        // Rows come in storage order, which the canonical ids above rewrote.
        const auto byId = [](auto& rows, auto key) {
            std::sort(rows.begin(), rows.end(),
                      [key](const auto& a, const auto& b) { return a.*key < b.*key; });
        };
        byId(tables.geometries, &zq::zqGeometricDbTables::Geometry::geomId);
        byId(tables.sourceModels, &zq::zqGeometricDbTables::SourceModel::buildId);
        byId(tables.materials, &zq::zqGeometricDbTables::Material::buildId);
        byId(tables.sourceModelsMaterials, &zq::zqGeometricDbTables::SourceModelMaterials::buildId);
        const std::string folder = work + "/geometricdb_" + id;
        ASSERT_TRUE(fs::create_directories(folder));
        ASSERT_TRUE(zq::zqGeometricDbCache::writeGeometricDbFiles(tables, folder, ".bin", error)) << error;
        for (const auto& entry : fs::directory_iterator(folder))
            files["geometric db " + entry.path().filename().string()] = readFile(entry.path().string());
    }

    std::set<std::string> seen;  // build folders of the double
};

TEST_F(RealBuildRepeated, BuildsByOneAndByEightWorkersWriteTheSameFiles) {
    std::map<std::string, std::string> one, eight, again;
    ASSERT_NO_FATAL_FAILURE(buildWith(1, one));
    ASSERT_NO_FATAL_FAILURE(buildWith(8, eight));
    ASSERT_NO_FATAL_FAILURE(buildWith(8, again));
    ASSERT_EQ(one.size(), 7u);  // three static files, the database, three geometry tables
    for (const auto& [name, bytes] : one) {
        EXPECT_TRUE(eight[name] == bytes)
            << name << ", 1 and 8 workers: " << firstDifference(bytes, eight[name]);
        EXPECT_TRUE(again[name] == bytes)
            << name << ", 1 and 8 workers again: " << firstDifference(bytes, again[name]);
    }
}

}  // namespace
