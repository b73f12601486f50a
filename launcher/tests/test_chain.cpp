// The whole chain as a user runs it: CAD and mesh files converted into a project's geometry pool on
// the directory double, their documents in the document index, synchronised into the project's
// store, the project built from them, and the stored build packed and checked.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ChainAssembly.h"
#include "ChainRun.h"
#include "kxCadFixtures.h"
#include "kxMeshFixtures.h"
#include "kxPgDatabase/testsupport/ScratchDatabase.h"

namespace {

using kxtest::contains;
using kxtest::membersOf;
using kxtest::Result;
using kxtest::writeFile;
using Map = kx::kxVariant::kxVariantMapImpl;

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

// An instance's world placement (rotation and translation of each row) and world box (minimum x,
// y, z, then maximum x, y, z).
struct Placement {
    std::string what;
    double matrix[12];
    double box[6];
};

// The little-endian binary32 numbers of a bytea column encoded as hexadecimal text.
std::vector<double> floatsOf(const std::string& hex) {
    std::vector<double> values;
    for (size_t i = 0; i + 8 <= hex.size(); i += 8) {
        uint32_t bits = 0;
        for (int byte = 3; byte >= 0; --byte) {
            bits = (bits << 8) | uint32_t(std::stoul(hex.substr(i + 2 * size_t(byte), 2), nullptr, 16));
        }
        float value;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
    }
    return values;
}

std::string describe(const Placement& p) {
    std::string text = p.what + " matrix";
    for (double v : p.matrix) text += " " + std::to_string(v);
    text += " box";
    for (double v : p.box) text += " " + std::to_string(v);
    return text;
}

class Chain : public kxtest::ChainRun {};

TEST_F(Chain, ConvertedFilesAreSynchronisedBuiltPackedAndChecked) {
    // Conversion: a STEP assembly of two parts (two instances each) and two mesh files.
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeCadAssembly(work + "/assembly.step", kx::testsupport::CadFormat::Step,
                                                  2, 2, error))
        << error;
    const std::vector<std::string> files = {work + "/assembly.step", "/usr/share/assimp/models/OBJ/box.obj",
                                            "/usr/share/assimp/models/STL/Spider_ascii.stl"};
    ASSERT_NO_FATAL_FAILURE(convert(files, ""));
    ASSERT_NO_FATAL_FAILURE(startIndex());

    // The synchronisation refreshes every listed document from the index.
    Result r = run({"generator", "syncmetadata", indexUrl, "nick", kProject, "-w", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const Map synced = kxtest::parseJsonMap(kxtest::readFile(storePath()));
    EXPECT_EQ(synced.size(), store.size());
    for (const retrievaltest::Doc& doc : docs) {
        if (!synced.count(doc.id)) continue;
        Map content = kxtest::parseJsonMap(synced.at(doc.id).toMap()->at("content").toString());
        EXPECT_EQ(membersOf(content), doc.members) << doc.id;
    }

    // The build: every source model of the pool is instantiated (the assembly's two twice).
    const size_t models =
        entriesOf(directory->stateDir() + "/geometrypool/" + std::string(kPool) + "/sourcemodels").size();
    ASSERT_GE(models, 4u);
    r = build();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Found " + std::to_string(models + 2) + " geometric instances from " +
                                            std::to_string(models) + " source models"))
        << r.out << r.err;
    const std::vector<std::string> builds = entriesOf(directory->stateDir() + "/builds");
    ASSERT_EQ(builds.size(), 1u);
    const std::string buildFolder = directory->stateDir() + "/builds/" + builds[0];
    EXPECT_EQ(kxtest::parseJsonMap(kxtest::readFile(buildFolder + "/status.json")).at("state").toString(),
              "succeeded");
    EXPECT_FALSE(entriesOf(buildFolder + "/staticfiles").empty());

    // The stored build packed and checked.
    r = run({"zelvorix", "dump", work + "/build.zelvorix", "-", "nick", builds[0]}, "chain pass phrase\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = run({"zelvorix", "checkintegrity", work + "/build.zelvorix"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Zelvorix integrity check: OK")) << r.out << r.err;
}

TEST_F(Chain, EveryInstanceIsPlacedAsOpenCascadeAndAssimpPlaceIt) {
    // A STEP assembly with a turned sub-assembly and a tilted part used three times, and a glTF file
    // whose one mesh six nodes use (turned, scaled, tilted, grouped and mirrored), in metres.
    const std::string step = work + "/turned.step", gltf = work + "/shared.gltf";
    std::string error;
    ASSERT_TRUE(chaintest::writeTurnedAssembly(step, error)) << error;
    ASSERT_TRUE(kx::testsupport::writeInstancedGltf(gltf, error, true)) << error;

    // The expected placements in the build's millimetres, file i moved by (0, 1000 i, 0).
    std::vector<Placement> expected;
    std::vector<chaintest::PlacedPart> parts;
    ASSERT_TRUE(chaintest::readStepPlacements(step, parts, error)) << error;
    ASSERT_EQ(parts.size(), chaintest::kTurnedAssemblyInstances);
    for (const chaintest::PlacedPart& part : parts) {
        Placement p{"STEP " + part.name, {}, {}};
        std::copy(part.matrix, part.matrix + 12, p.matrix);
        std::copy(part.box, part.box + 6, p.box);
        expected.push_back(p);
    }
    kx::testsupport::AssimpFacts facts;
    ASSERT_TRUE(kx::testsupport::readAssimpFacts(gltf, facts, error)) << error;
    ASSERT_EQ(facts.uses.size(), 6u);
    // A scaled use cannot be written as translation, rotation and reflection: its placement is baked
    // into a source model of its own, which the file's placement alone places.
    const double metre = 1000.0;
    size_t baked = 0;
    for (const kx::testsupport::AssimpMeshUse& use : facts.uses) {
        Placement p{"glTF " + use.node, {}, {}};
        const double* m = use.placement;
        const double determinant = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                                   m[2] * (m[4] * m[9] - m[5] * m[8]);
        const bool scaled = std::fabs(std::fabs(determinant) - 1.0) > 1e-3;
        baked += scaled ? 1 : 0;
        for (int k = 0; k < 12; ++k) {
            p.matrix[k] = scaled ? (k % 5 == 0 ? 1.0 : 0.0) : m[k] * (k % 4 == 3 ? metre : 1.0);
        }
        p.matrix[7] += kFileStep;
        for (int k = 0; k < 6; ++k) p.box[k] = use.worldBox[k] * metre + (k % 3 == 1 ? kFileStep : 0.0);
        expected.push_back(p);
    }
    ASSERT_NO_FATAL_FAILURE(convert({step, gltf}, R"(,"outputunit":"mm")"));
    ASSERT_NO_FATAL_FAILURE(startIndex());
    Result r = build();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    // The build's database restored, and its instances read back.
    std::string dump;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(directory->stateDir() + "/builds")) {
        if (entry.path().filename() == "data.pg") dump = entry.path().string();
    }
    ASSERT_FALSE(dump.empty());
    kxtest::ScratchDatabase db;
    ASSERT_TRUE(db.create("chainplacements"));
    ASSERT_TRUE(db.restoreBrotli(dump)) << kxtest::readFile(db.folder() + "/psql.log");
    std::vector<Placement> built;
    for (const kxtest::ScratchDatabase::Row& row : db.query(
             R"(SELECT geom_id, encode(xform, 'hex'), encode(aabb, 'hex') FROM "Skimwave"."Geometries")")) {
        ASSERT_EQ(row.size(), 3u);
        const std::vector<double> xform = floatsOf(row[1].value_or("")), aabb = floatsOf(row[2].value_or(""));
        ASSERT_EQ(xform.size(), 12u);
        ASSERT_EQ(aabb.size(), 6u);
        // The translation, then the matrix row by row.
        Placement p{"instance " + row[0].value_or(""), {}, {}};
        for (int line = 0; line < 3; ++line) {
            for (int c = 0; c < 3; ++c) p.matrix[4 * line + c] = xform[size_t(3 + 3 * line + c)];
            p.matrix[4 * line + 3] = xform[size_t(line)];
        }
        std::copy(aabb.begin(), aabb.end(), p.box);
        built.push_back(p);
    }

    // Each expected placement is one instance's, matrix and box.
    EXPECT_EQ(built.size(), expected.size());
    std::vector<bool> used(built.size(), false);
    for (const Placement& want : expected) {
        // 1e-4 of the instance's box size, for its box and translation.
        const double* b = want.box;
        const double tolerance =
            1e-4 * std::sqrt((b[3] - b[0]) * (b[3] - b[0]) + (b[4] - b[1]) * (b[4] - b[1]) +
                             (b[5] - b[2]) * (b[5] - b[2]));
        size_t found = built.size();
        for (size_t i = 0; i < built.size() && found == built.size(); ++i) {
            bool same = !used[i];
            for (int k = 0; k < 12 && same; ++k) {
                same = std::fabs(built[i].matrix[k] - want.matrix[k]) <= (k % 4 == 3 ? tolerance : 1e-4);
            }
            for (int k = 0; k < 6 && same; ++k) same = std::fabs(built[i].box[k] - want.box[k]) <= tolerance;
            if (same) found = i;
        }
        if (found < built.size()) {
            used[found] = true;
            continue;
        }
        std::string instances;
        for (size_t i = 0; i < built.size(); ++i) {
            if (!used[i]) instances += "\n  " + describe(built[i]);
        }
        ADD_FAILURE() << "No instance placed as " << describe(want) << "; unmatched:" << instances;
    }

    // Each mesh is stored once, a baked use once more: the parts' and the glTF mesh's triangles.
    EXPECT_EQ(baked, 1u);
    const std::vector<kxtest::ScratchDatabase::Row> stored =
        db.query(R"(SELECT sum(icount) / 3 FROM "Skimwave"."SourceModels")");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0].value_or(""),
              std::to_string(2 * 12 + (1 + baked) * kx::testsupport::kInstancedGltfTriangles));
}

}  // namespace
