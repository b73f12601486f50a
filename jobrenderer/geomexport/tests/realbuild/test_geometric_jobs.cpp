// Geometric export jobs on the real build, run by `perlanth taskwell solver` with the real plug-in:
// the files of the uploaded zip read by programs of their own (Assimp's command-line tool, an Open
// CASCADE reader, Python's csv and json modules, xmllint), and the roads that refuse or fail a job.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "GeometricJobFixture.h"
#include "kxMeshFixtures.h"
#include "skimwaveCore/zqGeometricDbCache.h"

namespace {

using kxtest::contains;
using kxtest::shellOutput;
using Map = kx::kxVariant::kxVariantMapImpl;

// 32 hexadecimal digits per job; tests across the machine never share one.
std::string jobId(int n) {
    char text[33];
    std::snprintf(text, sizeof text, "e54b%028d", n);
    return text;
}

class GeometricJobRoads : public kxtest::GeometricJobs {};

// The numbers of `assimp info` ("Meshes:", "Faces:", ...).
std::map<std::string, long> assimpInfo(const std::string& path) {
    std::map<std::string, long> numbers;
    std::istringstream lines(shellOutput("assimp info '" + path + "' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 1 >= line.size()) continue;
        const std::string key = line.substr(0, colon);
        if (key.find_first_of(" (") != std::string::npos && key != "Textures (embed.)") continue;
        try {
            numbers[key] = std::stol(line.substr(colon + 1));
        } catch (const std::exception&) {
        }
    }
    return numbers;
}

class GeometricJobFiles : public kxtest::GeometricJobs {
protected:
    // The Khronos glTF validator's report of a file (validate_gltf.js).
    Map validate(const std::string& path) {
        return kxtest::parseJsonMap(shellOutput(std::string("node '") + KX_VALIDATE_GLTF + "' '" +
                                                KX_GLTF_VALIDATOR + "' '" + path + "'"));
    }
    // "build_<SHA-1 of the build id>_", the names' prefix of unique instance naming.
    std::string instancePrefix() const {
        return "build_" +
               shellOutput("printf '%s' '" + build.build + "' | sha1sum | cut -c1-40 | tr -d '\\n'") + "_";
    }
    // Python's reading of the unpacked result (read_result.py).
    Map readResult(const std::string& folder) {
        return kxtest::parseJsonMap(
            shellOutput(std::string(KX_PYTHON3) + " " + KX_READ_RESULT + " '" + folder + "'"));
    }
    const Map& file(const Map& result, const std::string& name) {
        static const Map none;
        const auto found = result.find(name);
        EXPECT_NE(found, result.end()) << name;
        return found != result.end() && found->second.isMap() ? *found->second.toMap() : none;
    }
    // Parts, instances, leaf instances with geometry, their source models and triangles.
    struct Expected {
        size_t parts = 0, leafParts = 0, instances = 0, leavesWithGeometry = 0;
        std::set<uint32_t> sourceModels;
        uint64_t instanceTriangles = 0, modelTriangles = 0;
    };
    Expected expected() const { return expected(hierarchy.instances); }
    Expected expected(const std::vector<kxtest::BuildHierarchy::Instance>& instances) const {
        Expected e;
        std::set<uint32_t> parts, leafParts;
        for (const kxtest::BuildHierarchy::Instance& instance : instances) {
            parts.insert(instance.part);
            if (instance.leaf) leafParts.insert(instance.part);
            ++e.instances;
            const auto model = hierarchy.sourceModelOfGeometry.find(uint32_t(std::max(instance.geometry, 0)));
            if (!instance.leaf || model == hierarchy.sourceModelOfGeometry.end()) continue;
            ++e.leavesWithGeometry;
            e.instanceTriangles += hierarchy.trianglesOfSourceModel.at(model->second);
            if (e.sourceModels.insert(model->second).second)
                e.modelTriangles += hierarchy.trianglesOfSourceModel.at(model->second);
        }
        e.parts = parts.size();
        e.leafParts = leafParts.size();
        return e;
    }
    int64_t stat(const Map& info, const char* key) {
        const kx::kxVariant* value = info.findPath((std::string("stats/") + key).c_str());
        return value != nullptr ? value->toInteger() : -1;
    }
};

TEST_F(GeometricJobRoads, RefusedJobsAndDataSessionFaults) {
    // A refused job: its code in the job's message, its text in the job's log lines.
    struct Refused {
        const char* payload;
        const char* text;
    } refused[] = {
        {R"([{"resultname": "../x", "outputs": [{"3dformat": "glb"}]}])",
         "Failed to load job export parameters"},
        {R"([{"outputs": [{"format": "png"}]}])", "Failed to load job export parameters"},
        {"[{\"outputs\": ", "Failed to load job export parameters"},
        {"[]", "An empty export job was scheduled"},
    };
    int n = 1;
    for (const Refused& r : refused) {
        const std::string id = jobId(n++);
        const size_t before = solverLog().size();
        ASSERT_TRUE(runJob(id, r.payload)) << r.payload << solverLog();
        const Map info = finalization(id);
        EXPECT_FALSE(info.at("succeeded").toBool()) << r.payload;
        EXPECT_EQ(info.textAt("msg"), "FailToParsePayload\nSolver return an error") << r.payload;
        EXPECT_TRUE(contains(solverLog().substr(before), "[job " + id + "] FailToParsePayload " + r.text))
            << r.payload << solverLog().substr(before);
    }
    EXPECT_TRUE(contains(solverLog(), "Received an incorrect job"));

    // Each fault of the data session fails its step; the job names the task.
    struct Fault {
        const char* hierarchy;
        const char* documents;
        const char* logged;
    } faults[] = {
        {R"({"truncate": true})", "", "Failed to parse hierarchy result: Truncated binary protocol"},
        {R"({"version": 1})", "", "Failed to parse hierarchy result: Invalid binary protocol version"},
        {R"({"extra": true})", "",
         "Failed to parse hierarchy result: Unexpected remaining data in binary protocol"},
        {R"({"error": "no such working set"})", "",
         "Failed to parse hierarchy result: backend error no such working set"},
        {"", R"({"error": "session expired"})",
         "Failed to retrieve metadata documents, got error: Backend error session expired"},
        {"", R"({"truncate": true})",
         "Failed to retrieve metadata documents, got error: Truncated binary protocol"},
    };
    for (const Fault& f : faults) {
        const std::string session = "fault" + std::to_string(n);
        writeDataSession(session, f.hierarchy, f.documents);
        const std::string id = jobId(n++);
        const size_t before = solverLog().size();
        ASSERT_TRUE(runJobOn(id, session, R"([{"outputs": [{"metadataformat": "bom-csv"}]}])"))
            << solverLog();
        const Map info = finalization(id);
        const std::string log = solverLog().substr(before);
        EXPECT_FALSE(info.at("succeeded").toBool()) << f.logged;
        EXPECT_EQ(info.textAt("msg"), "ProcessingError\nSolver return an error") << f.logged;
        EXPECT_TRUE(contains(log, "[job " + id + "] " + f.logged)) << f.logged << log;
        EXPECT_TRUE(contains(log, f.documents[0] != '\0' ? "Export error in retrievePartMetadata"
                                                         : "Export error in retrieveHierarchy"))
            << log;
        EXPECT_TRUE(contains(log, "Failed to process task #0, aborting")) << log;
    }
}

TEST_F(GeometricJobFiles, GlbWithCsvTwiceTheSecondTaskFromTheDiskCache) {
    const std::string id = jobId(101);
    const std::string output = R"({"3dformat": "glb", "metadataformat": "bom-csv"})";
    ASSERT_TRUE(
        runJob(id, "[{\"resultname\": \"first\", \"workingsets\": [{\"workingsetid\": 1}], \"outputs\": [" +
                       output + "]}, {\"resultname\": \"second\", \"outputs\": [" + output + "]}]"))
        << solverLog();
    const Map info = finalization(id);
    ASSERT_TRUE(info.at("succeeded").toBool()) << solverLog();
    const std::string folder = unpackResult(id);
    const Map result = readResult(folder);
    const Expected e = expected();
    for (const char* task : {"first", "second"}) {
        SCOPED_TRACE(task);
        const Map& csv = file(result, std::string(task) + "/" + task + ".csv");
        EXPECT_EQ(csv.textAt("delimiter"), ",");
        EXPECT_EQ(size_t(csv.at("rows").toInteger()), e.parts);
        EXPECT_EQ(size_t(csv.at("instances").toInteger()), e.instances);
        // Assimp counts the meshes once; placed in the nodes they are the instances' triangles.
        const std::map<std::string, long> glb = assimpInfo(folder + "/" + task + "/" + task + ".glb");
        EXPECT_GT(glb.count("Meshes") ? glb.at("Meshes") : 0, 0);
        EXPECT_GT(glb.count("Faces") ? uint64_t(glb.at("Faces")) : 0, 0u);
        EXPECT_LE(glb.count("Faces") ? uint64_t(glb.at("Faces")) : 0, e.modelTriangles);
        const Map& nodes = file(result, std::string(task) + "/" + task + ".glb");
        EXPECT_EQ(uint64_t(nodes.at("placedtriangles").toInteger()), e.instanceTriangles);
    }
    // Each source model downloaded once, then read from the disk cache by the second task.
    EXPECT_EQ(size_t(stat(info, "networksourcemodelfetchcount")), e.sourceModels.size())
        << kxtest::datasession::jsonText(kx::kxVariant(info));
    EXPECT_EQ(size_t(stat(info, "diskcachesourcemodelfetchcount")), e.sourceModels.size());
    EXPECT_EQ(stat(info, "networksourcemodelfetchbytes"), stat(info, "diskcachesourcemodelfetchbytes"));
}

TEST_F(GeometricJobFiles, StepWithXmlReadByOpenCascadeAndXmllint) {
    // One branch of the build: the STEP writer makes a face per triangle.
    const Expected e = expected(writeSmallSession("small"));
    const std::string id = jobId(102);
    ASSERT_TRUE(runJobOn(
        id, "small",
        R"([{"resultname": "cad", "outputs": [{"3dformat": "step", "metadataformat": "bom-xml"}]}])"))
        << solverLog();
    ASSERT_TRUE(finalization(id).at("succeeded").toBool()) << solverLog();
    const std::string folder = unpackResult(id);
    EXPECT_EQ(shellOutput("xmllint --noout '" + folder + "/cad.xml' 2>&1 && echo ok"), "ok\n");
    // One item per leaf part; the geometry nodes hung below the leaves are listed too, as non-leaves.
    const auto xpathCount = [&](const std::string& path) {
        return std::stol(shellOutput("xmllint --xpath 'count(" + path + ")' '" + folder + "/cad.xml'"));
    };
    EXPECT_EQ(size_t(xpathCount("/bom/item[@nb_leaf_instances]")), e.leafParts);
    EXPECT_GT(size_t(xpathCount("/bom/item[@nb_node_instances]")), e.parts - e.leafParts);
    std::istringstream facts(shellOutput(std::string(KX_STEP_READER) + " '" + folder + "/cad.step'"));
    std::string word;
    long shapes = 0, faces = 0, triangles = 0;
    double box[6] = {};
    facts >> word >> shapes >> word >> faces >> word >> triangles >> word;
    for (double& v : box) facts >> v;
    EXPECT_GE(shapes, 1);
    EXPECT_GT(faces, 0);
    EXPECT_GE(uint64_t(triangles), e.modelTriangles);
    // Inside the build's box (its "fullaabb": minimum and maximum per axis), with a margin.
    const kx::kxVariant* aabb = buildProperties.findPath("fullaabb");
    ASSERT_TRUE(aabb != nullptr && aabb->isList() && aabb->toList()->size() == 6);
    for (int axis = 0; axis < 3; ++axis) {
        const double low = aabb->toList()->at(size_t(2 * axis)).toReal();
        const double high = aabb->toList()->at(size_t(2 * axis + 1)).toReal();
        const double margin = (high - low) * 0.01 + 1.0;
        EXPECT_GE(box[axis], low - margin) << axis;
        EXPECT_LE(box[axis + 3], high + margin) << axis;
        EXPECT_LT(box[axis], box[axis + 3]) << axis;
    }
}

TEST_F(GeometricJobFiles, JsonProductStructureWithStlFilesAndCsvfr) {
    const std::string id = jobId(103);
    ASSERT_TRUE(runJob(id, R"([{"resultname": "ps", "outputs": [{"psformat": "json", "3dformat": "stl",
        "metadataformat": "bom-csvfr"}]}])"))
        << solverLog();
    ASSERT_TRUE(finalization(id).at("succeeded").toBool()) << solverLog();
    const std::string folder = unpackResult(id);
    EXPECT_TRUE(
        contains(shellOutput("python3 -m json.tool '" + folder + "/ps.json' > /dev/null && echo ok"), "ok"));
    const Map result = readResult(folder);
    const Map& ps = file(result, "ps.json");
    const Expected e = expected();
    EXPECT_TRUE(ps.at("valid").toBool());
    EXPECT_EQ(ps.at("roots").toInteger(), 1);
    EXPECT_EQ(size_t(ps.at("instances").toInteger()), e.instances);
    EXPECT_EQ(ps.textAt("buildid"), build.build);
    // One geometry file per definition, each a file of the zip that Assimp reads.
    ASSERT_TRUE(ps.at("geometries").isList());
    const auto& geometries = *ps.at("geometries").toList();
    EXPECT_GE(geometries.size(), e.sourceModels.size());
    EXPECT_LT(geometries.size(), e.leavesWithGeometry);
    uint64_t faces = 0;
    for (const kx::kxVariant& geometry : geometries) {
        // The files of the definitions are in the folder named after the result.
        const std::map<std::string, long> stl = assimpInfo(folder + "/ps/" + geometry.toString());
        EXPECT_GT(stl.count("Faces") ? stl.at("Faces") : 0, 0) << geometry.toString();
        faces += stl.count("Faces") ? uint64_t(stl.at("Faces")) : 0;
    }
    EXPECT_GE(faces, e.modelTriangles);
    const Map& csv = file(result, "ps.csv");
    EXPECT_EQ(csv.textAt("delimiter"), ";");
    EXPECT_EQ(size_t(csv.at("instances").toInteger()), e.instances);
}

TEST_F(GeometricJobFiles, SimplifiedObjUniqueNamesAndFieldList) {
    const std::string id = jobId(104);
    ASSERT_TRUE(runJob(id, R"([{"resultname": "m", "outputs": [{"3dformat": "obj"},
        {"3dformat": "obj", "simplification": 0.5},
        {"3dformat": "glb", "nodenaming": {"mode": "uniqueinstanceids"}, "metadataformat": "bom-csv",
         "metadatafields": ["Name"]}]}])"))
        << solverLog();
    ASSERT_TRUE(finalization(id).at("succeeded").toBool()) << solverLog();
    const std::string folder = unpackResult(id);
    const std::map<std::string, long> whole = assimpInfo(folder + "/output_1/m.obj");
    const std::map<std::string, long> simplified = assimpInfo(folder + "/output_2/m.obj");
    ASSERT_GT(whole.count("Faces") ? whole.at("Faces") : 0, 0);
    EXPECT_EQ(uint64_t(whole.at("Faces")), expected().instanceTriangles);
    EXPECT_LT(simplified.count("Faces") ? simplified.at("Faces") : 0, whole.at("Faces"));
    EXPECT_GT(simplified.count("Faces") ? simplified.at("Faces") : 0, 0);

    const Map result = readResult(folder);
    const Map& glb = file(result, "output_3/m.glb");
    const std::string prefix = instancePrefix();
    ASSERT_TRUE(glb.count("names") && glb.at("names").isList());
    // Each instance named after the build and its id; the writer's extra mesh nodes add a suffix.
    std::set<uint32_t> named, instances;
    for (const kx::kxVariant& name : *glb.at("names").toList()) {
        const std::string text = name.toString();
        if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) continue;
        const std::string digits = text.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") == std::string::npos) {
            EXPECT_TRUE(named.insert(uint32_t(std::stoul(digits))).second) << text;
        }
    }
    for (const kxtest::BuildHierarchy::Instance& instance : hierarchy.instances)
        instances.insert(instance.instance);
    EXPECT_EQ(named, instances);
    const Map& csv = file(result, "output_3/m.csv");
    ASSERT_TRUE(csv.at("header").isList());
    std::vector<std::string> header;
    for (const kx::kxVariant& column : *csv.at("header").toList()) header.push_back(column.toString());
    EXPECT_EQ(header, (std::vector<std::string>{"id", "nb_node_instances", "nb_leaf_instances", "Name"}));
}

// A box, minimum then maximum, grown by a point.
void grow(double box[6], const double point[3]) {
    for (int a = 0; a < 3; ++a) {
        box[a] = std::min(box[a], point[a]);
        box[3 + a] = std::max(box[3 + a], point[a]);
    }
}

double srgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// The diffuse colour and alpha of a build material record (50 bytes: a version byte 1, then
// little-endian floats: emissive at 1, diffuse at 13, specular at 25, level at 37, alpha at 41).
bool recordColour(const std::string& record, double rgba[4]) {
    if (record.size() != 50 || record[0] != 1) return false;
    const auto f32 = [&record](size_t at) {
        float value;
        std::memcpy(&value, record.data() + at, 4);
        return double(value);
    };
    rgba[0] = f32(13), rgba[1] = f32(17), rgba[2] = f32(21), rgba[3] = f32(41);
    return true;
}

TEST_F(GeometricJobFiles, GlbInMetresYUpWithSourceColoursAndJsonStlPlacingMirrorsAlike) {
    const std::string id = jobId(105);
    ASSERT_TRUE(runJob(id, R"([{"resultname": "v", "outputs": [
        {"3dformat": "glb", "nodenaming": {"mode": "uniqueinstanceids"}},
        {"psformat": "json", "3dformat": "stl"}]}])"))
        << solverLog();
    ASSERT_TRUE(finalization(id).at("succeeded").toBool()) << solverLog();
    const std::string folder = unpackResult(id);
    const std::string glbPath = folder + "/output_1/v.glb";
    const Map report = validate(glbPath);
    EXPECT_EQ(report.count("errors") ? report.at("errors").toInteger() : -1, 0)
        << kxtest::datasession::jsonText(kx::kxVariant(report));

    // The build's own boxes (millimetres, +Z up), materials and mirrored placements.
    zq::zqGeometricDbCache db;
    ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder())) << db.getLastError();
    std::map<uint32_t, std::string> records;
    for (const auto& material : db.getMaterials()) records[material.buildId] = material.record;

    // Assimp's reading of the GLB: every mesh use under its instance node.
    kx::testsupport::AssimpFacts facts;
    std::string error;
    ASSERT_TRUE(kx::testsupport::readAssimpFacts(glbPath, facts, error)) << error;
    const std::string prefix = instancePrefix();
    const auto instanceOf = [&prefix](const kx::testsupport::AssimpMeshUse& use) -> uint32_t {
        std::vector<std::string> names = use.ancestors;
        names.push_back(use.node);
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            if (name->rfind(prefix, 0) != 0 || name->size() == prefix.size()) continue;
            const std::string digits = name->substr(prefix.size());
            if (digits.find_first_not_of("0123456789") == std::string::npos)
                return uint32_t(std::stoul(digits));
        }
        return 0;
    };
    std::map<uint32_t, std::array<double, 6>> glbBoxes;
    std::map<uint32_t, std::vector<const kx::testsupport::AssimpMeshUse*>> usesOf;
    for (const auto& use : facts.uses) {
        const uint32_t instance = instanceOf(use);
        ASSERT_NE(instance, 0u) << use.node;
        auto found = glbBoxes.find(instance);
        if (found == glbBoxes.end())
            found = glbBoxes
                        .emplace(instance, std::array<double, 6>{HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL,
                                                                 -HUGE_VAL, -HUGE_VAL})
                        .first;
        grow(found->second.data(), use.worldBox);
        grow(found->second.data(), use.worldBox + 3);
        usesOf[instance].push_back(&use);
        // Unit normals, as glTF requires.
        EXPECT_NEAR(use.normalLength[0], 1.0, 1e-5) << use.node;
        EXPECT_NEAR(use.normalLength[1], 1.0, 1e-5) << use.node;
    }

    const Map result = readResult(folder);
    const Map& ps = file(result, "output_2/v.json");
    ASSERT_TRUE(ps.count("worldboxes") && ps.at("worldboxes").isMap());
    const Map& jsonBoxes = *ps.at("worldboxes").toMap();

    size_t compared = 0, mirrored = 0;
    std::set<std::array<long, 4>> sourceColours, glbColours;
    for (const kxtest::BuildHierarchy::Instance& instance : hierarchy.instances) {
        const auto model = hierarchy.sourceModelOfGeometry.find(uint32_t(std::max(instance.geometry, 0)));
        if (!instance.leaf || model == hierarchy.sourceModelOfGeometry.end()) continue;
        SCOPED_TRACE("instance " + std::to_string(instance.instance));
        const float* built = db.getGeometryBox(uint32_t(instance.geometry));
        const float* xform = db.getGeometryTransformation(uint32_t(instance.geometry));
        ASSERT_TRUE(built != nullptr && xform != nullptr);
        const float* m = xform + 3;  // row by row
        const double det = double(m[0]) * (double(m[4]) * m[8] - double(m[5]) * m[7]) -
                           double(m[1]) * (double(m[3]) * m[8] - double(m[5]) * m[6]) +
                           double(m[2]) * (double(m[3]) * m[7] - double(m[4]) * m[6]);
        const double size = std::max({built[3] - built[0], built[4] - built[1], built[5] - built[2]});
        const double tolerance = 1e-4 * size + 1e-3;
        // The JSON structure with its STL files: the build's box, in millimetres.
        const auto json = jsonBoxes.find(prefix + "instance_" + std::to_string(instance.instance));
        ASSERT_NE(json, jsonBoxes.end());
        ASSERT_TRUE(json->second.isList() && json->second.toList()->size() == 6);
        for (int a = 0; a < 6; ++a)
            EXPECT_NEAR(json->second.toList()->at(a).toReal(), built[a], tolerance) << a;
        // The GLB: the same box in metres with +Y up, (x, y, z) becoming (x, z, -y).
        const auto glb = glbBoxes.find(instance.instance);
        ASSERT_NE(glb, glbBoxes.end());
        const double turned[6] = {built[0], built[2], -double(built[4]),
                                  built[3], built[5], -double(built[1])};
        for (int a = 0; a < 6; ++a) EXPECT_NEAR(glb->second[a], turned[a] * 0.001, tolerance * 0.001) << a;
        ++compared;
        if (det < 0.0) ++mirrored;
        // Each mesh's base colour is one of its source model's colours, linear as glTF defines it.
        std::vector<std::array<double, 4>> allowed;
        for (uint32_t material : db.getSourceModelMaterialTable(model->second)) {
            double rgba[4];
            if (!recordColour(records[material], rgba)) continue;
            allowed.push_back({srgbToLinear(rgba[0]), srgbToLinear(rgba[1]), srgbToLinear(rgba[2]), rgba[3]});
            sourceColours.insert({std::lround(allowed.back()[0] * 1e4), std::lround(allowed.back()[1] * 1e4),
                                  std::lround(allowed.back()[2] * 1e4), std::lround(rgba[3] * 1e4)});
        }
        for (const auto* use : usesOf[instance.instance]) {
            ASSERT_TRUE(use->hasBaseColour) << use->node;
            glbColours.insert({std::lround(use->baseColour[0] * 1e4), std::lround(use->baseColour[1] * 1e4),
                               std::lround(use->baseColour[2] * 1e4), std::lround(use->baseColour[3] * 1e4)});
            const bool known =
                std::any_of(allowed.begin(), allowed.end(), [&](const std::array<double, 4>& c) {
                    return std::fabs(c[0] - use->baseColour[0]) < 1e-5 &&
                           std::fabs(c[1] - use->baseColour[1]) < 1e-5 &&
                           std::fabs(c[2] - use->baseColour[2]) < 1e-5 &&
                           std::fabs(c[3] - use->baseColour[3]) < 1e-5;
                });
            EXPECT_TRUE(known) << use->node << " " << use->baseColour[0] << " " << use->baseColour[1] << " "
                               << use->baseColour[2];
        }
    }
    EXPECT_GT(compared, 0u);
    EXPECT_GT(mirrored, 0u) << "the build has no mirrored instance";
    EXPECT_EQ(glbColours, sourceColours);
    EXPECT_GT(glbColours.size(), 1u);
}

// 4 x 4 matrices by rows, acting on column vectors.
using Matrix = std::array<double, 16>;

Matrix product(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) m[size_t(4 * r + c)] += a[size_t(4 * r + k)] * b[size_t(4 * k + c)];
    return m;
}

// The inverse of an affine matrix (last row 0, 0, 0, 1).
Matrix affineInverse(const Matrix& m) {
    const auto at = [&m](int r, int c) { return m[size_t(4 * r + c)]; };
    const double det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                       at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                       at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
    Matrix inverse{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The cofactor of (c, r) over the determinant.
            const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
            inverse[size_t(4 * r + c)] = (at(r0, c0) * at(r1, c1) - at(r0, c1) * at(r1, c0)) / det;
        }
    }
    for (int r = 0; r < 3; ++r) {
        double t = 0;
        for (int k = 0; k < 3; ++k) t -= inverse[size_t(4 * r + k)] * at(k, 3);
        inverse[size_t(4 * r + 3)] = t;
    }
    inverse[15] = 1;
    return inverse;
}

// matrix (a list of 16 numbers column after column) by rows; the zero matrix when it is not one.
Matrix fromColumns(const kx::kxVariant& matrix) {
    Matrix m{};
    const kx::kxVariant::kxVariantListImpl* list = matrix.toList();
    if (list == nullptr || list->size() != 16) return m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[size_t(4 * r + c)] = (*list)[size_t(4 * c + r)].toReal();
    return m;
}

// A database placement: translation, then the matrix row by row.
Matrix fromPlacement(const float* p) {
    return {p[3], p[4], p[5], p[0], p[6], p[7], p[8], p[1], p[9], p[10], p[11], p[2], 0, 0, 0, 1};
}

void expectNear(const Matrix& actual, const Matrix& expected, const std::string& what) {
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], i % 4 == 3 ? 1e-4 : 1e-5)
            << what << " entry " << i / 4 << ", " << i % 4;
}

// The working sets of a task reach the exported scene as the node of each leaf composes them: its
// working-set transformation, then its own placement, in its parent's frame. One leaf is turned a
// quarter about z, moved and given a colour, another exploded from a centre, a third left alone; a
// second task exports the same sets untouched. The glTF file's own nodes (read_result.py) give each
// leaf the world matrix of the build's placement (metres, +Y up) so moved, Assimp's reading places
// the leaf's meshes by the same motion against the untouched task, and the file's material factors
// give the turned leaf the working set's colour, the others their sources'.
TEST_F(GeometricJobFiles, WorkingSetTransformExplodedViewAndColourReachTheGlb) {
    zq::zqGeometricDbCache db;
    ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder())) << db.getLastError();
    // Three leaves of distinct geometries.
    std::vector<kxtest::BuildHierarchy::Instance> leaves;
    std::set<int32_t> geometries;
    for (const kxtest::BuildHierarchy::Instance& instance : hierarchy.instances) {
        if (!instance.leaf || instance.geometry <= 0 ||
            db.getGeometryBox(uint32_t(instance.geometry)) == nullptr ||
            !geometries.insert(instance.geometry).second)
            continue;
        leaves.push_back(instance);
        if (leaves.size() == 3) break;
    }
    ASSERT_EQ(leaves.size(), 3u);
    const std::string sets = proxy->stateDir() + "/datasessions/ds1/workingsets";
    kx::kxDirUtils::MkpathUtf8(sets);
    for (int k = 0; k < 3; ++k)
        kxtest::writeFile(sets + "/" + std::to_string(11 + k) + ".json",
                          "{\"ids\": [" + std::to_string(leaves[size_t(k)].instance) + "]}");
    const std::string output =
        R"("outputs": [{"3dformat": "glb", "metadataformat": "bom-csv", "nodenaming": {"mode": "uniqueinstanceids"}}])";
    const std::string id = jobId(106);
    ASSERT_TRUE(runJob(id, R"([{"resultname": "ws", "workingsets": [
        {"workingsetid": 11, "colormodifier": "#FF8000", "transforms": [{"components":
            {"translation": [40, -25, 10], "rotation": [0, -1, 0, 1, 0, 0, 0, 0, 1]}}]},
        {"workingsetid": 12, "transforms": [{"explodedviewcenter": [5, 7, -3],
            "explodedviewmatrix": [0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5]}]},
        {"workingsetid": 13}], )" +
                               output +
                               R"(}, {"resultname": "ref", "workingsets": [{"workingsetid": 11},
        {"workingsetid": 12}, {"workingsetid": 13}], )" +
                               output + "}]"))
        << solverLog();
    ASSERT_TRUE(finalization(id).at("succeeded").toBool()) << solverLog();
    const std::string folder = unpackResult(id);

    // The working-set motions in the build's frame (millimetres, +Z up): the quarter turn and its
    // move, the exploded view's move of the box centre.
    Matrix motions[3] = {{0, -1, 0, 40, 1, 0, 0, -25, 0, 0, 1, 10, 0, 0, 0, 1}};
    const float* exploded = db.getGeometryBox(uint32_t(leaves[1].geometry));
    const double centre[3] = {5, 7, -3};
    motions[1] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int a = 0; a < 3; ++a)
        motions[1][size_t(4 * a + 3)] = 0.5 * ((double(exploded[a]) + exploded[3 + a]) * 0.5 - centre[a]);
    motions[2] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Millimetres, +Z up to metres, +Y up: (x, y, z) becomes (x, z, -y) / 1000.
    const Matrix toGltf = {0.001, 0, 0, 0, 0, 0, 0.001, 0, 0, -0.001, 0, 0, 0, 0, 0, 1};

    kx::testsupport::AssimpFacts moved, untouched;
    std::string error;
    ASSERT_TRUE(kx::testsupport::readAssimpFacts(folder + "/ws/ws.glb", moved, error)) << error;
    ASSERT_TRUE(kx::testsupport::readAssimpFacts(folder + "/ref/ref.glb", untouched, error)) << error;
    const Map result = readResult(folder);
    const Map& glb = file(result, "ws/ws.glb");
    const Map& reference = file(result, "ref/ref.glb");
    ASSERT_TRUE(glb.count("colours") && glb.count("worlds") && reference.count("worlds"));
    const Map& colours = *glb.at("colours").toMap();
    const Map& worlds = *glb.at("worlds").toMap();
    const Map& referenceWorlds = *reference.at("worlds").toMap();
    std::map<uint32_t, std::string> records;
    for (const auto& material : db.getMaterials()) records[material.buildId] = material.record;
    const std::string prefix = instancePrefix();
    const auto usesUnder = [](const kx::testsupport::AssimpFacts& facts, const std::string& name) {
        std::vector<const kx::testsupport::AssimpMeshUse*> uses;
        for (const auto& use : facts.uses)
            if (use.node == name ||
                std::find(use.ancestors.begin(), use.ancestors.end(), name) != use.ancestors.end())
                uses.push_back(&use);
        return uses;
    };
    for (int k = 0; k < 3; ++k) {
        const kxtest::BuildHierarchy::Instance& leaf = leaves[size_t(k)];
        SCOPED_TRACE("instance " + std::to_string(leaf.instance));
        const std::string name = prefix + std::to_string(leaf.instance);
        ASSERT_TRUE(worlds.count(name) && referenceWorlds.count(name));
        const Map& node = *worlds.at(name).toMap();
        const Matrix parent = fromColumns(node.at("parent"));
        // The motion in the file's world: the working set's, in the parent's frame.
        const Matrix motion = product(product(parent, motions[k]), affineInverse(parent));
        const Matrix placed =
            product(toGltf, fromPlacement(db.getGeometryTransformation(uint32_t(leaf.geometry))));
        expectNear(fromColumns(referenceWorlds.at(name).toMap()->at("world")), placed, "untouched");
        expectNear(fromColumns(node.at("world")), product(motion, placed), "moved");

        // Assimp: each mesh of the leaf placed by the motion against the untouched task.
        const auto movedUses = usesUnder(moved, name), untouchedUses = usesUnder(untouched, name);
        ASSERT_GT(movedUses.size(), 0u);
        ASSERT_EQ(movedUses.size(), untouchedUses.size());
        for (size_t u = 0; u < movedUses.size(); ++u) {
            Matrix before, after;
            std::copy(untouchedUses[u]->placement, untouchedUses[u]->placement + 16, before.begin());
            std::copy(movedUses[u]->placement, movedUses[u]->placement + 16, after.begin());
            expectNear(after, product(motion, before), "mesh " + movedUses[u]->node);
        }

        // The file's own material factors of the leaf's meshes.
        const auto found = colours.find(name);
        ASSERT_NE(found, colours.end());
        ASSERT_TRUE(found->second.isList() && !found->second.toList()->empty());
        std::vector<std::array<double, 3>> allowed;
        if (k == 0) {
            allowed.push_back({1.0, srgbToLinear(128.0 / 255.0), 0.0});
        } else {
            for (uint32_t material : db.getSourceModelMaterialTable(
                     hierarchy.sourceModelOfGeometry.at(uint32_t(leaf.geometry)))) {
                double rgba[4];
                if (recordColour(records[material], rgba))
                    allowed.push_back({srgbToLinear(rgba[0]), srgbToLinear(rgba[1]), srgbToLinear(rgba[2])});
            }
        }
        ASSERT_FALSE(allowed.empty());
        for (const kx::kxVariant& factor : *found->second.toList()) {
            ASSERT_TRUE(factor.isList() && factor.toList()->size() == 4) << name;
            const kx::kxVariant::kxVariantListImpl& c = *factor.toList();
            const bool known =
                std::any_of(allowed.begin(), allowed.end(), [&c](const std::array<double, 3>& a) {
                    return std::fabs(a[0] - c[0].toReal()) < 1e-4 && std::fabs(a[1] - c[1].toReal()) < 1e-4 &&
                           std::fabs(a[2] - c[2].toReal()) < 1e-4;
                });
            EXPECT_TRUE(known) << c[0].toReal() << " " << c[1].toReal() << " " << c[2].toReal();
        }
    }
}

TEST_F(GeometricJobRoads, GeometryFaultsAndFormatsWithoutWriter) {
    // A source model the pool answers with an error item: step 4 fails with the retriever's reason.
    const std::string faults = proxy->stateDir() + "/geometrypool/" + build.pool + "/faults.json";
    kx::kxDirUtils::MkpathUtf8(proxy->stateDir() + "/geometrypool/" + build.pool);
    kxtest::writeFile(faults, R"({"*": {"error": "pool unavailable"}})");
    std::string id = jobId(201);
    size_t before = solverLog().size();
    ASSERT_TRUE(runJob(id, R"([{"outputs": [{"3dformat": "glb"}]}])")) << solverLog();
    EXPECT_FALSE(finalization(id).at("succeeded").toBool());
    std::string log = solverLog().substr(before);
    EXPECT_TRUE(contains(log, "Export error in retrieve3dData")) << log;
    EXPECT_TRUE(contains(log, "Network error: failed to retrieve geometry for sourcemodel ")) << log;
    std::remove(faults.c_str());

    // No writer for jt: the save fails with the mesh manager's reason.
    id = jobId(202);
    before = solverLog().size();
    ASSERT_TRUE(runJob(id, R"([{"outputs": [{"3dformat": "jt"}]}])")) << solverLog();
    EXPECT_FALSE(finalization(id).at("succeeded").toBool());
    log = solverLog().substr(before);
    EXPECT_TRUE(contains(log, "No mesh driver found for extension ")) << log;
    EXPECT_TRUE(contains(log, "Failed to process task #0, aborting")) << log;
}

// "geometryinstances" sizes the job's tables by its largest geometry id: one id of the build's file
// changed to 2^24 - 1 (beyond its geometries), 2^24 - 2 + 2^32 and 2^32 - 1 (past 2^24) fails the job
// at its start, cleanly, naming the file, and so does a float of a placement or a box that is not
// finite (NaN, infinity), naming the geometry; each worker ends cleanly (exit code 0, no finding of
// a sanitizer build); the next job on the build's own file runs.
TEST_F(GeometricJobRoads, GeometryIdsOfTheStaticFileBoundTheJob) {
    const std::string file =
        directory->stateDir() + "/" + kxtest::realbuild::staticPath(build) + "/geometryinstances";
    std::string bytes;
    std::string error;
    ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(file, bytes, error)) << error;
    ASSERT_GT(bytes.size(), 12u + 80u);
    uint32_t count = 0, last = 0;
    std::memcpy(&count, bytes.data() + 8, 4);
    ASSERT_EQ(bytes.size(), 12u + 80u * count);
    std::memcpy(&last, bytes.data() + 12 + 80 * (count - 1), 4);
    struct Case {
        uint32_t offset;  // in the last record: 0 its id, 8 + 4k the placement's float k, 56 + 4k the box's
        uint32_t value;
        std::string logged;
    };
    const std::string geometry = "Geometry " + std::to_string(last) + " with a ";
    const Case cases[] = {
        {0, (1u << 24) - 1, "Geometry id 16777215 beyond the " + std::to_string(count) + " geometries of "},
        {0, 0xFFFFFFFEu, "Geometry id 4294967294 of 2^24 or more in "},
        {0, 0xFFFFFFFFu, "Geometry id 4294967295 of 2^24 or more in "},
        {8 + 4 * 5, 0x7fc00000u, geometry + "placement that is not finite in "},
        {56 + 4 * 4, 0xff800000u, geometry + "box that is not finite in "},
    };
    int n = 301;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        std::string crafted = bytes;
        std::memcpy(&crafted[12 + 80 * (count - 1) + c.offset], &c.value, 4);
        kxtest::writeFile(file, crafted);
        const std::string id = jobId(n++);
        const size_t before = solverLog().size();
        ASSERT_TRUE(runJob(id, R"([{"outputs": [{"metadataformat": "bom-csv"}]}])", 30000)) << solverLog();
        const Map info = finalization(id);
        const std::string log = solverLog().substr(before);
        EXPECT_FALSE(info.at("succeeded").toBool());
        EXPECT_EQ(info.textAt("msg").substr(0, info.textAt("msg").find('\n')), "FailToRetrieveResources");
        EXPECT_TRUE(contains(log, "[job " + id + "] " + c.logged)) << log;
        EXPECT_TRUE(contains(log, "geometryinstances.bin")) << log;
        EXPECT_TRUE(
            contains(log, "[job " + id + "] FailToRetrieveResources Failed to load geometric db cache"))
            << log;
        ASSERT_TRUE(workersEnded()) << solverLog();
        const std::string ended = solverLog().substr(before);
        EXPECT_FALSE(contains(ended, "Taskwell " + id + " failed")) << ended;
        EXPECT_FALSE(contains(ended, "LeakSanitizer") || contains(ended, "AddressSanitizer") ||
                     contains(ended, "runtime error:"))
            << ended;
    }
    kxtest::writeFile(file, bytes);
    const std::string id = jobId(n);
    ASSERT_TRUE(runJob(id, R"([{"outputs": [{"metadataformat": "bom-csv"}]}])")) << solverLog();
    EXPECT_TRUE(finalization(id).at("succeeded").toBool()) << solverLog();
}

}  // namespace
