// The real-build fixture's program: the tool's own commands on CAD and mesh files, the build's
// database restored into the test cluster and the static files a job fetches written (see
// kxRealBuild.h for what it leaves). It prints its time.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ChainRun.h"
#include "kxCadFixtures.h"
#include "kxGeometricDbTables.h"
#include "kxMeshFixtures.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"
#include "kxRealBuild.h"
#include "skimwaveCore/zqDynamicLowDef.h"
#include "skimwaveCore/zqGeometricDbCache.h"

namespace {

namespace fs = std::filesystem;
using kxtest::Result;
using Row = kxtest::ScratchDatabase::Row;

constexpr const char* kRights = "fullaccess";
constexpr const char* kDatabase = "realbuild";

uint32_t u32Of(const Row& row, size_t column) { return uint32_t(std::stoul(row[column].value_or("0"))); }

// Text as a JSON string literal (quotes and backslashes escaped).
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The project's annotation document: one group of two views placed on the assembly's side, with
// framed shapes (a "border" rectangle), dashed strokes, texts with and without a length and a
// decoration, leaders with segments and arcs, dynamic points and an embedded PNG (2 x 2: red, green /
// blue, white). No geometry: the build's geometry, instance and source-model counts stay as they are.
std::string annotationDocumentMembers() {
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg">)";
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAE0lEQVR4nGP4z8DwHwyBNAg0AABJSQl4KKDbdwAAAABJRU5ErkJg"
        "gg==";
    const std::string framed =
        svg + R"(<rect id="border" x="0" y="0" width="40" height="16" fill="white" stroke="black"/>)"
              R"(<text x="2" y="11" font-size="8">R5 &#177;0.1</text></svg>)";
    const std::string dashed =
        svg + R"(<path d="M 0 0 L 30 0 L 30 10" fill="none" stroke="blue" stroke-dasharray="3 2"/>)"
              R"(<text x="0" y="20" font-size="6" textLength="30" text-decoration="underline">)"
              R"(Datum A</text></svg>)";
    const std::string picture = svg +
                                R"(<rect x="0" y="0" width="24" height="24" fill="yellow"/>)"
                                R"(<image x="2" y="2" width="20" height="20" href="data:image/png;base64,)" +
                                png + R"("/></svg>)";
    const std::string leaderDrawing = svg + R"(<path d="M 0 0 L 4 2 L 4 -2 Z" fill="black"/></svg>)";
    const std::string first =
        R"({"name": "note", "color": [230, 230, 200], "anchor": [0, 40, 0], "svg": )" + jsonString(framed) +
        R"(, "segments": [[40, 32, 0, 70, 10, 0]], "leaders": [{"origin": [70, 10, 0], "svg": )" +
        jsonString(leaderDrawing) + R"(}], "arcs": [[80, 10, 0, 6, 4.71238898, 1.57079633]]})";
    const std::string second =
        R"({"name": "datum", "color": [200, 220, 255], "anchor": [60, 60, 0], "angle": 0.2, )"
        R"("scale": 1.5, "svg": )" +
        jsonString(dashed) + R"(, "dynamicPoints": [[100, 100, 0, 10, -5], [0, 0, 0, 0, 0]]})";
    const std::string third =
        R"({"name": "picture", "color": [240, 240, 240], "anchor": [10, 100, 0], "svg": )" +
        jsonString(picture) + "}";
    const std::string view =
        R"({"name": "front", "origin": [0, 0, 0], "normal": [0, 0, 1], "xdirection": [1, 0, 0], )"
        R"("annotations": [)" +
        first + ", " + second + ", " + third + "]}";
    const std::string side =
        R"({"name": "side", "origin": [0, 0, 50], "normal": [1, 0, 0], "xdirection": [0, 1, 0], )"
        R"("annotations": [)" +
        third + ", " + first + "]}";
    return R"("groups": [{"name": "inspection", "type": "PMI", "views": [)" + view + ", " + side + "]}]";
}

class RealBuild : public kxtest::ChainRun {
protected:
    // "metadatainstances": the geometry id of each leaf part instance.
    void writeInstanceTable(kxtest::ScratchDatabase& db, const std::string& path) {
        uint32_t highest = 0, bound = 0;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        for (const Row& row :
             db.query(R"(SELECT instanceid, geometryinstanceid FROM "Metadata"."PartInstancesLeaves")"
                      R"( WHERE geometryinstanceid > 0)")) {
            pairs.emplace_back(u32Of(row, 0), u32Of(row, 1));
            highest = std::max(highest, pairs.back().first);
            bound = std::max(bound, pairs.back().second + 1);
        }
        ASSERT_FALSE(pairs.empty());
        std::vector<uint32_t> table(size_t(highest) + 1, 0);
        for (const auto& pair : pairs) table[pair.first] = pair.second;
        std::string bytes;
        for (uint32_t v : {2u, bound, highest}) bytes.append(reinterpret_cast<const char*>(&v), 4);
        bytes.append(reinterpret_cast<const char*>(table.data()), table.size() * 4);
        kxtest::writeFile(path, bytes);
    }

    static void copyFile(const std::string& from, const std::string& to) {
        std::error_code error;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
        ASSERT_FALSE(error) << from << ": " << error.message();
    }
};

TEST_F(RealBuild, Make) {
    const auto start = std::chrono::steady_clock::now();
    const std::string out = kxtest::realbuild::folder();
    fs::remove_all(out);
    ASSERT_TRUE(fs::create_directories(out + "/jobcache"));

    // A STEP assembly (three parts used twice each), a glTF file whose one mesh six nodes use (one
    // mirrored) and three mesh files.
    kx::testsupport::CadAssembly assembly = kx::testsupport::gridAssembly(2, 2);
    kx::testsupport::addBracketPart(assembly);
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeCadAssembly(work + "/assembly.step", kx::testsupport::CadFormat::Step,
                                                  assembly, error))
        << error;
    ASSERT_TRUE(kx::testsupport::writeInstancedGltf(work + "/shared.gltf", error, true)) << error;
    const std::vector<std::string> files = {work + "/assembly.step", work + "/shared.gltf",
                                            "/usr/share/assimp/models/Collada/duck.dae",
                                            "/usr/share/assimp/models/STL/Spider_binary.stl",
                                            "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/"
                                            "2CylinderEngine.glb"};
    // Small objects join the low-definition models: the CAD parts and the shared glTF box the static
    // one only (a box fills its volume, which would give it to the dynamic one), the mesh files both.
    // Cull modes: none for the CAD parts, clockwise for the glTF box (its mirrored use included),
    // counter-clockwise for the duck. The CAD parts keep their edges as feature lines. The engine's
    // file is in millimetres.
    const std::string staticOnly =
        R"(,"geometrysettings":{"minobjsizeforstaticlowdef":1,"allowdynamiclowdef":false,)";
    const std::string both =
        R"(,"geometrysettings":{"minobjsizeforstaticlowdef":1,"minobjsizefordynamiclowdef":1,)"
        R"("minheuristicfordynamiclowdef":0,)";
    ASSERT_NO_FATAL_FAILURE(convert(
        files, "",
        {staticOnly + R"("backfaceculling":"none"},"extractfeatures":true)",
         staticOnly + R"("backfaceculling":"cw"})", both + R"("backfaceculling":"ccw"})",
         both + R"("backfaceculling":"auto"})", both + R"("backfaceculling":"auto"},"inputunit":"mm")"}));
    // The STEP file's top part carries the annotation document.
    bool referenced = false;
    for (auto& doc : docs) {
        if (doc.id != tops[0]) continue;
        ASSERT_EQ(doc.members.find("\"annotationdocuments\""), std::string::npos) << doc.members;
        doc.members += std::string(doc.members.empty() ? "" : ", ") +
                       R"("annotationdocuments": [{"docid": "realbuild_annotations"}])";
        referenced = true;
    }
    ASSERT_TRUE(referenced);
    docs.push_back({"realbuild_annotations", "annotation", 1, annotationDocumentMembers()});
    ASSERT_NO_FATAL_FAILURE(startIndex());
    Result r = run({"generator", "syncmetadata", indexUrl, "nick", kProject, "-w", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = build(kxtest::realbuild::kBuildParameters);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    kxtest::writeFile(kxtest::realbuild::documentsPath(), retrievaltest::ndjson(docs));

    // The build's uploaded files.
    std::vector<std::string> builds;
    for (const auto& entry : fs::directory_iterator(directory->stateDir() + "/builds")) {
        builds.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(builds.size(), 1u);
    kxtest::realbuild::Info built;
    built.project = kProject;
    built.pool = kPool;
    built.build = builds[0];
    built.rights = kRights;
    built.database = kDatabase;
    const std::string uploaded = directory->stateDir() + "/builds/" + built.build + "/staticfiles/";
    std::vector<zq::DynamicLowDef::ClientConnexityData> dynamic;
    ASSERT_TRUE(zq::DynamicLowDef::FileStreaming::LoadDynamicLowDefUtf8(uploaded + "ld_dynamic.bin.br",
                                                                        dynamic, true, &error))
        << error;
    EXPECT_FALSE(dynamic.empty()) << "no dynamic low-definition records";

    // The database restored into the cluster, kept for the tests.
    kxtest::ScratchDatabase db;
    ASSERT_TRUE(db.createNamed(kDatabase));
    ASSERT_TRUE(db.restoreBrotli(uploaded + "data.pg")) << kxtest::readFile(db.folder() + "/psql.log");
    db.keep();

    // The static files a job fetches, served by the double and as a job stores them.
    const std::string served = directory->stateDir() + "/" + kxtest::realbuild::staticPath(built);
    const std::string cache = kxtest::realbuild::jobCacheFolder();
    ASSERT_TRUE(fs::create_directories(served));
    zq::zqGeometricDbTables tables;
    ASSERT_TRUE(kxtest::readGeometricDbTables(db.connection(), tables, error)) << error;
    ASSERT_FALSE(tables.geometries.empty());
    ASSERT_FALSE(tables.sourceModels.empty());
    ASSERT_TRUE(zq::zqGeometricDbCache::writeGeometricDbFiles(tables, served, "", error)) << error;
    ASSERT_TRUE(zq::zqGeometricDbCache::writeGeometricDbFiles(tables, cache, ".bin", error)) << error;
    ASSERT_NO_FATAL_FAILURE(writeInstanceTable(db, served + "/metadatainstances"));
    const std::vector<Row> properties = db.query(R"(SELECT jsondata FROM "Skimwave"."BuildProperties")");
    ASSERT_EQ(properties.size(), 1u);
    kxtest::writeFile(served + "/confandstaticinfo",
                      "{\"buildproperties\": " + properties[0][0].value_or("{}") + "}");
    for (const char* name : {"visiblers", "ld_static", "ld_dynamic"}) {
        ASSERT_NO_FATAL_FAILURE(copyFile(uploaded + name + ".bin.br", served + "/" + name));
    }
    for (const char* name : {"visiblers", "ld_static", "ld_dynamic", "metadatainstances"}) {
        ASSERT_NO_FATAL_FAILURE(copyFile(served + "/" + name, cache + "/" + name + ".bin"));
    }
    ASSERT_NO_FATAL_FAILURE(copyFile(served + "/confandstaticinfo", cache + "/confandstaticinfo.json"));

    // The double's state, then the record that says the fixture is complete.
    ASSERT_EQ(
        std::system(
            ("cp -a '" + directory->stateDir() + "' '" + kxtest::realbuild::directoryState() + "'").c_str()),
        0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kxtest::writeFile(out + "/realbuild.txt", "project=" + built.project + "\npool=" + built.pool +
                                                  "\nbuild=" + built.build + "\nrights=" + built.rights +
                                                  "\ndatabase=" + built.database +
                                                  "\nseconds=" + std::to_string(seconds) + "\n");
    std::printf("Real build made in %.1f s: %zu geometries, %zu source models, %zu dynamic records\n",
                seconds, tables.geometries.size(), tables.sourceModels.size(), dynamic.size());
}

}  // namespace
