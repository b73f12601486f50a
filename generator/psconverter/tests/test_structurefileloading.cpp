#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <STEPControl_Reader.hxx>
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "generator/psconverter/sourcemodel/StructureFileLoading.h"
#include "generator/psconverter/worker/ProductStructureUpdate.h"
#include "kxCadFixtures.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshFixtures.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "skimwaveCore/zqUnit.h"

namespace {

using namespace tq::server::structure;

const std::string kModels = "/usr/share/assimp/models/";

// Answers for the test extensions "two" (two top objects), "odd" (not a spatial) and, with 1, "obj".
class OddDriver : public kx::kxCoreMeshDriver {
public:
    int canLoad(const std::pair<kx::kxIoDevice*, std::string>& what,
                const kx::LoadMeshOptions&) const override {
        return what.second == "two" || what.second == "odd" ? 2 : what.second == "obj" ? 1 : 0;
    }
    bool loadMeshes(std::vector<kx::kxPointer<kx::kxObject>>& objects, const std::string& path,
                    kx::kxIoDevice*, const kx::LoadMeshOptions&) override {
        clearMessages();
        addMessage("odd driver was asked");
        if (path.size() > 3 && path.substr(path.size() - 3) == "two") {
            objects.emplace_back(new kx::kxNode());
            objects.emplace_back(new kx::kxNode());
        } else {
            objects.emplace_back(new kx::kxMaterialState());
        }
        return true;
    }
};

class StructureFileLoading : public ::testing::Test {
protected:
    void SetUp() override {
        kx::initializeKxMeshDrivers();
        kx::initializeCoreTechno("", true, true);
        kx::kxIoManager::registerDriver(kx::kxIoManager::msInstance->meshDrivers,
                                        static_cast<kx::kxCoreMeshDriver*>(&mOdd), false);  // consulted first
        mTemp = mTmp.path();
        job.tempFolder = mTemp;
        job.outputUnit = ipc::UnitMm;
        job.fixInvalidXFormsMode = ipc::FixXFormsNever;
        job.geometryLevel = GeometryLevelGeometry;
        job.extractmetadata = true;
        ipc::readGeometrySettingsDefault(job.geometrySettings);
    }
    void TearDown() override {
        kx::kxIoManager::unregisterDriver(kx::kxIoManager::msInstance->meshDrivers,
                                          static_cast<kx::kxCoreMeshDriver*>(&mOdd));
        kx::terminateCoreTechno();
        kx::terminateKxMeshDrivers();
    }

    bool run(const std::string& file) {
        job.file = file;
        parts.clear();
        models.clear();
        warnings.clear();
        errors.clear();
        timings.clear();
        return loadStructureFile(job, kToken, rootId, parts, models, warnings, errors, aabb, inputUnit,
                                 timings, tessellation, nullptr, pool, nullptr);
    }
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = mTemp + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    bool hasWarning(const std::string& text) const {
        for (const std::string& w : warnings)
            if (w == text) return true;
        return false;
    }
    // The first mesh of the only source model.
    const kx::kxTriMesh* firstMesh() const {
        if (models.empty() || models.begin()->second.objects.empty()) return nullptr;
        return kx::DynamicCast<kx::kxTriMesh>(models.begin()->second.objects[0].get());
    }

    static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
    OddDriver mOdd;
    kxtest::TempFolder mTmp{"kxload"};
    std::string mTemp;
    ipc::Job job;
    std::string rootId;
    PsPartMap parts;
    SourceModelMap models;
    std::list<std::string> warnings, errors;
    Wm4::Box3<float> aabb;
    uint32_t inputUnit = 99;
    kx::kxVariant::kxVariantMapImpl timings;
    kx::kxCtMeshDriver::TesselationParameters tessellation;
    kx::http::HttpConnectionPool httpPool;
    kx::http::HttpConnectionPool* pool = &httpPool;  // null: no request leaves the loader
};

TEST_F(StructureFileLoading, RealModels) {
    struct Case {
        const char* file;
        uint32_t unit;
        size_t minModels;
    };
    const Case cases[] = {
        {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb", ipc::UnitM, 10},
        {"OBJ/box.obj", ipc::UnitMm, 1},
        {"STL/Spider_binary.stl", ipc::UnitMm, 1},
        {"Collada/duck.dae", ipc::UnitM, 1},
        {"FBX/box.fbx", ipc::UnitM, 1},
        {"WRL/Wuson.wrl", ipc::UnitM, 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(run(kModels + c.file)) << c.file << " " << (errors.empty() ? "" : errors.front());
        EXPECT_TRUE(errors.empty()) << c.file;
        EXPECT_EQ(inputUnit, c.unit) << c.file;
        EXPECT_EQ(hasWarning("Fail to deduce input unit, default to millimeter"), c.unit == ipc::UnitMm)
            << c.file;
        EXPECT_GE(models.size(), c.minModels) << c.file;
        ASSERT_EQ(parts.count(rootId), 1u) << c.file;
        EXPECT_TRUE(parts.at(rootId).hasNodeType(PsNodeRoot));
        EXPECT_EQ(timings.count("1- load"), 1u);
        EXPECT_EQ(timings.count("2- post-load"), 1u);
        EXPECT_EQ(timings.count("0-z copy before load"), 0u);
    }
    // Nodes of the engine that use one mesh share its part and its source model.
    ASSERT_TRUE(run(kModels + cases[0].file));
    size_t meshParts = 0;
    for (const auto& entry : parts) meshParts += entry.second.hasNodeType(PsNodeGeometry) ? 1 : 0;
    EXPECT_EQ(meshParts, models.size());
}

TEST_F(StructureFileLoading, FailuresAreReportedAsTexts) {
    struct Case {
        std::string file;
        std::string error;
        std::string reason;  // the next error, when it is checked
    };
    const std::string missing = mTemp + "/missing.stl";
    const Case cases[] = {
        {kModels + "glTF2/RecursiveNodes/RecursiveNodes.gltf", "Error while loading file", ""},
        {write("model.xyz", "?"), "Driver missing for extension xyz", ""},
        {write("model", "?"), "Driver missing for extension ", ""},
        {write("model.two", "?"), "Error while loading file", "The driver returned 2 root objects"},
        {write("model.odd", "?"), "Unexpected object returned by the driver", ""},
        {missing, "Error while loading file", "Cannot open " + missing + " : No such file or directory"},
        // A case-sensitive prefix: a local path.
        {"HTTPS://host/x.stl", "Error while loading file",
         "Cannot open HTTPS://host/x.stl : No such file or directory"},
        {"http://", "Fail to parse file url", ""},
        {"http://127.0.0.1:1/", "Fail to extract file name from file url", ""},
        {"http://user:pw@127.0.0.1:1/files/box.obj", "File url should not contain credentials", ""},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(run(c.file)) << c.file;
        ASSERT_FALSE(errors.empty()) << c.file;
        EXPECT_EQ(errors.front(), c.error) << c.file;
        // A load failure says why, in the error after it.
        if (c.error == "Error while loading file") {
            ASSERT_GE(errors.size(), 2u) << c.file;
            if (!c.reason.empty()) {
                EXPECT_EQ(*std::next(errors.begin()), c.reason) << c.file;
            }
        }
    }
    EXPECT_TRUE(run(kModels + "OBJ/box.obj"));  // the odd driver's 1 loses to the OBJ driver's 2
}

// A model that is a FIFO without writer or a device fails its job at once with an error naming it,
// whatever reads it: each load runs in a child killed if it waits.
TEST_F(StructureFileLoading, ModelsThatAreNoRegularFilesFailTheJobAtOnce) {
    const struct {
        const char* extension;
        const char* kind;  // the CAD reader's, whose reason is pinned; else Assimp's
    } readers[] = {{"step", "STEP"}, {"igs", "IGES"},  {"brep", "BREP"}, {"wrl", "VRML"},
                   {"obj", nullptr}, {"stl", nullptr}, {"gltf", nullptr}};
    for (const auto& reader : readers) {
        for (const char* special : {"fifo", "/dev/zero"}) {
            SCOPED_TRACE(std::string(reader.extension) + " " + special);
            const std::string path =
                mTemp + "/" + (special[0] == '/' ? "zero" : special) + "." + reader.extension;
            ASSERT_EQ(special[0] == '/' ? ::symlink(special, path.c_str()) : ::mkfifo(path.c_str(), 0600), 0);
            const kxtest::ChildRun child = kxtest::runInChild(
                [&] {
                    if (run(path)) return 1;
                    for (const std::string& error : errors) std::fprintf(stderr, "%s\n", error.c_str());
                    if (errors.size() != 2 || errors.front() != "Error while loading file") return 2;
                    const std::string& reason = errors.back();
                    if (reader.kind != nullptr)
                        return reason == std::string("Fail to open ") + reader.kind + " file '" + path +
                                             "' : not a regular file"
                                   ? 0
                                   : 3;
                    return reason.find(path) != std::string::npos ? 0 : 4;
                },
                20);
            EXPECT_FALSE(child.killed);
            EXPECT_EQ(child.exitCode, 0);
        }
    }
}

// A model's external references stay in its folder: one that leaves it fails the job with an error
// naming it, and nothing of what it names reaches a source model; the same buffer in a sub-folder
// makes the model.
TEST_F(StructureFileLoading, ReferencesLeavingTheModelsFolderFailTheJob) {
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeReferenceFolders(mTemp, error)) << error;
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    struct Case {
        const char* what;
        std::string name, content;
        std::string refused;  // empty: the job succeeds
    };
    const Case cases[] = {
        {"buffer in a sibling folder", "a.gltf", kx::testsupport::referencingGltf("../secret/x.bin", ""),
         "../secret/x.bin"},
        {"buffer up to the system's files", "b.gltf",
         kx::testsupport::referencingGltf("../../../../../etc/passwd", ""), "../../../../../etc/passwd"},
        {"buffer through a symlink", "c.gltf", kx::testsupport::referencingGltf("link.bin", ""), "link.bin"},
        {"image outside", "d.gltf", kx::testsupport::referencingGltf("sub/x.bin", "../secret/t.png"),
         "../secret/t.png"},
        {"material library up to the system's files", "e.obj", "mtllib ../../etc/passwd\n" + triangle,
         "../../etc/passwd"},
        {"material library through a linked folder", "f.obj",
         "mtllib linkdir/x.mtl\nusemtl Secret\n" + triangle, "linkdir/x.mtl"},
        {"buffer in a sub-folder", "g.gltf", kx::testsupport::referencingGltf("sub/x.bin", ""), ""},
    };
    job.outputUnit = ipc::UnitM;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = mTemp + "/model/" + c.name;
        std::ofstream(path, std::ios::binary) << c.content;
        const bool loaded = run(path);
        if (!c.refused.empty()) {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(errors, (std::list<std::string>{
                                  "Error while loading file",
                                  "External reference '" + c.refused + "' is outside the model's folder"}));
            EXPECT_TRUE(models.empty());
            EXPECT_TRUE(parts.empty());
            continue;
        }
        ASSERT_TRUE(loaded) << (errors.empty() ? "" : errors.front());
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(models.size(), 1u);
        const kx::kxTriMesh* mesh = firstMesh();
        ASSERT_NE(mesh, nullptr);
        std::set<std::array<float, 3>> corners, expected;
        for (int v = 0; v < mesh->getVBuffer()->GetVertexQuantity(); ++v) {
            const Wm4::Vector3<float> p = mesh->getVBuffer()->Position3(v);
            corners.insert({{p[0], p[1], p[2]}});
        }
        for (int v = 0; v < 3; ++v) {
            const float* corner = kx::testsupport::kReferenceTriangle + 3 * v;
            expected.insert({{corner[0], corner[1], corner[2]}});
        }
        EXPECT_EQ(corners, expected);  // the buffer's own numbers, in metres as the file's
    }
}

TEST_F(StructureFileLoading, UnitsColourAndBox) {
    const std::string obj = write("tri.obj", "v 0.001 2 -3\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    job.inputUnit = ipc::UnitM;
    job.computeaabb = true;
    job.overrideColor = "#FF8000";
    ASSERT_TRUE(run(obj)) << errors.front();
    EXPECT_TRUE(warnings.empty());
    const kx::kxTriMesh* mesh = firstMesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->getVBuffer()->Position3(0), Wm4::Vector3<float>(1, 2000, -3000));
    ASSERT_NE(mesh->getMaterialState(), nullptr);
    EXPECT_EQ(mesh->getMaterialState()->Diffuse, Wm4::ColorRGB(1.0f, 128 / 255.0f, 0.0f));
    // The box keeps the file's numbers: (0, 0, -3) to (1, 2, 0).
    EXPECT_FLOAT_EQ(aabb.Center[1], 1.0f);
    EXPECT_FLOAT_EQ(aabb.Center[2], -1.5f);
    EXPECT_FLOAT_EQ(aabb.Extent[2], 1.5f);
    EXPECT_EQ(aabb.Axis[0], Wm4::Vector3<float>::UNIT_X);

    job.inputUnit = ipc::UnitCm;
    ASSERT_TRUE(run(kModels + "Collada/duck.dae"));
    EXPECT_TRUE(hasWarning("File unit does not match declared input unit"));
    EXPECT_EQ(inputUnit, ipc::UnitCm);
}

// The box is the file's, in the unit the loader reports (not the output unit): checked against the
// numbers of the OBJ and glTF texts and against Open CASCADE's own reading of the STEP file.
TEST_F(StructureFileLoading, BoxIsInTheFilesUnit) {
    const std::string obj =
        write("part.obj", "v -40 10 5\nv 80 10 5\nv 80 70 5\nv -40 70 -25\nf 1 2 3\nf 1 3 4\n");
    const std::string gltf = write("part.gltf", R"({"asset":{"version":"2.0"},"scene":0,
      "scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"translation":[3,-2,0.5]}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
      "buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],
      "bufferViews":[{"buffer":0,"byteLength":36}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}]})");
    const std::string step = mTemp + "/pair.step";
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeCadAssembly(step, kx::testsupport::CadFormat::Step, 1, 2, error))
        << error;
    // Open CASCADE's reading of the STEP file, in its session unit (millimetres).
    double cad[6] = {0, 0, 0, 0, 0, 0};
    {
        STEPControl_Reader reader;
        ASSERT_EQ(reader.ReadFile(step.c_str()), IFSelect_RetDone);
        ASSERT_GT(reader.TransferRoots(), 0);
        Bnd_Box box;
        BRepBndLib::AddOptimal(reader.OneShape(), box, false, false);
        box.Get(cad[0], cad[1], cad[2], cad[3], cad[4], cad[5]);
    }
    struct Case {
        const char* what;
        std::string file;
        uint32_t declared, output, reported;
        float low[3], high[3];  // in the reported unit
        float meshHighX;        // largest x of the meshes, in their own frame, in the reported unit
    };
    const Case cases[] = {
        {"obj in metres", obj, ipc::UnitM, ipc::UnitMm, ipc::UnitM, {-40, 10, -25}, {80, 70, 5}, 80},
        {"obj in millimetres", obj, ipc::UnitMm, ipc::UnitM, ipc::UnitMm, {-40, 10, -25}, {80, 70, 5}, 80},
        {"obj in inches", obj, ipc::UnitInch, ipc::UnitCm, ipc::UnitInch, {-40, 10, -25}, {80, 70, 5}, 80},
        {"gltf, its unit", gltf, ipc::UnitAuto, ipc::UnitMm, ipc::UnitM, {3, -2, 0.5f}, {4, -1, 0.5f}, 1},
        {"step, the kit's unit",
         step,
         ipc::UnitAuto,
         ipc::UnitM,
         ipc::UnitMm,
         {float(cad[0]), float(cad[1]), float(cad[2])},
         {float(cad[3]), float(cad[4]), float(cad[5])},
         10},  // the 10 mm side of the part
    };
    job.computeaabb = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        job.inputUnit = c.declared;
        job.outputUnit = c.output;
        const Wm4::Vector3<float> zero(0.0f, 0.0f, 0.0f);
        aabb = Wm4::Box3<float>(zero, zero, zero, zero, 0.0f, 0.0f, 0.0f);
        ASSERT_TRUE(run(c.file)) << errors.front();
        EXPECT_EQ(inputUnit, c.reported);
        const float size = std::max(c.high[0] - c.low[0], c.high[1] - c.low[1]);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(aabb.Center[axis] - aabb.Extent[axis], c.low[axis], 1e-5f * size) << axis;
            EXPECT_NEAR(aabb.Center[axis] + aabb.Extent[axis], c.high[axis], 1e-5f * size) << axis;
            EXPECT_EQ(aabb.Axis[axis][axis], 1.0f) << axis;
        }
        // The geometry itself went into the output unit.
        float highest = -FLT_MAX;
        for (const auto& model : models) {
            for (const auto& object : model.second.objects) {
                const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(object.get());
                if (mesh == nullptr) continue;
                for (int v = 0; v < mesh->getVBuffer()->GetVertexQuantity(); ++v)
                    highest = std::max(highest, mesh->getVBuffer()->Position3(v)[0]);
            }
        }
        const float factor = float(zq::zqUnit::GetMulFactorToConvertUnit(c.reported, c.output));
        EXPECT_NEAR(highest, c.meshHighX * factor, 1e-4f * c.meshHighX * factor);
    }
}

TEST_F(StructureFileLoading, FixInvalidXFormsNeverAutoAlways) {
    // A mesh under a node scaled by 0.5: fixed in modes auto and always, not in never.
    const std::string gltf =
        write("scaled.gltf", R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
      "nodes":[{"scale":[0.5,0.5,0.5],"children":[1]},{"mesh":0,"translation":[4,0,0]}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
      "buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],
      "bufferViews":[{"buffer":0,"byteLength":36}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}]})");
    job.inputUnit = ipc::UnitMm;
    struct Case {
        uint32_t mode;
        float x;  // position of vertex 1 in the source model's buffer
    };
    const Case cases[] = {
        {ipc::FixXFormsNever, 1.0f}, {ipc::FixXFormsAuto, 2.5f}, {ipc::FixXFormsAlways, 2.5f}};
    for (const Case& c : cases) {
        job.fixInvalidXFormsMode = c.mode;
        ASSERT_TRUE(run(gltf)) << (errors.empty() ? "" : errors.front());
        const kx::kxTriMesh* mesh = firstMesh();
        ASSERT_NE(mesh, nullptr);
        EXPECT_FLOAT_EQ(mesh->getVBuffer()->Position3(1)[0], c.x) << c.mode;
    }
}

TEST_F(StructureFileLoading, StepAssemblyPartsLinksKindsAndLevels) {
    const std::string path = mTemp + "/engine.step";
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeCadAssembly(path, kx::testsupport::CadFormat::Step, 1, 2, error))
        << error;
    job.outputUnit = ipc::UnitM;
    job.computeaabb = true;
    ASSERT_TRUE(run(path)) << errors.front();
    EXPECT_EQ(inputUnit, ipc::UnitMm);
    ASSERT_EQ(parts.size(), 4u);  // file, assembly, bolt, the bolt's mesh
    const PsPartDefinition& file = parts.at(rootId);
    ASSERT_EQ(file.childLinks.size(), 1u);
    const PsPartDefinition& assembly = parts.at(file.childLinks[0].ref);
    EXPECT_EQ(assembly.kind, uint32_t(PsKindAssembly));
    EXPECT_EQ(assembly.metadata.at("psconverter:type").toString(), "assembly");
    ASSERT_EQ(assembly.childLinks.size(), 2u);
    EXPECT_EQ(assembly.childLinks[0].ref, assembly.childLinks[1].ref);
    EXPECT_FLOAT_EQ(assembly.childLinks[1].transformation.GetTranslate()[0], 0.1f);  // 100 mm in metres
    const PsPartDefinition& bolt = parts.at(assembly.childLinks[0].ref);
    EXPECT_EQ(bolt.kind, uint32_t(PsKindPart));
    EXPECT_EQ(bolt.metadata.at("Name").toString(), "Bolt");
    ASSERT_EQ(bolt.childLinks.size(), 1u);
    EXPECT_TRUE(parts.at(bolt.childLinks[0].ref).hasNodeType(PsNodeGeometry));
    EXPECT_EQ(models.size(), 1u);
    EXPECT_NEAR(aabb.Extent[0], 55.0f, 1e-3f);  // two boxes of 10 mm, 100 mm apart, in millimetres

    struct Level {
        uint32_t mask;
        size_t parts, models;
    };
    const Level levels[] = {{GeometryLevelNoGeometry, 4, 1},
                            {GeometryLevelRoot, 1, 1},
                            {GeometryLevelAssembly, 2, 1},
                            {GeometryLevelPart, 3, 1},
                            {GeometryLevelGeometryParent, 3, 1}};
    for (const Level& level : levels) {
        ASSERT_TRUE(run(path));
        job.geometryLevel = level.mask;
        updateProductStructure(parts, models, job, errors, warnings);
        EXPECT_TRUE(errors.empty()) << level.mask;
        EXPECT_EQ(parts.size(), level.parts) << level.mask;
        EXPECT_EQ(models.size(), level.models) << level.mask;
    }
}

// The CAD kit reads the job's tessellation settings: each part's sag is its diagonal / 1000 clamped to
// [sag/min, sag/max], its angle angle/max. The flat IGES part holds both boxes: 110 x 20 x 30 mm.
TEST_F(StructureFileLoading, IgesThroughTheCadKitWithTheJobsTessellation) {
    const std::string path = mTemp + "/pair.igs";
    std::string error;
    ASSERT_TRUE(kx::testsupport::writeCadAssembly(path, kx::testsupport::CadFormat::Iges, 1, 2, error))
        << error;
    job.outputUnit = ipc::UnitM;
    job.computeaabb = true;
    struct Case {
        double sagMin, sagMax, angleMax;
        double sag;  // chosen
    };
    const double diagonal = std::sqrt(110.0 * 110.0 + 20.0 * 20.0 + 30.0 * 30.0);
    const Case cases[] = {
        {0.3, 2.0, 20.0, 0.3}, {0.001, 0.02, 7.5, 0.02}, {0.01, 1.0, 30.0, diagonal / 1000}};
    for (const Case& c : cases) {
        job.geometrySettings.clear();
        kx::kxVariant::kxVariantMapImpl sag, angle, tesselation;
        sag["min"] = c.sagMin;
        sag["max"] = c.sagMax;
        angle["min"] = 1.0;
        angle["max"] = c.angleMax;
        tesselation["sag"] = sag;
        tesselation["angle"] = angle;
        job.geometrySettings["tesselation"] = tesselation;
        ipc::readGeometrySettingsDefault(job.geometrySettings);
        ASSERT_TRUE(run(path)) << (errors.empty() ? "" : errors.front());
        EXPECT_TRUE(errors.empty());
        EXPECT_NEAR(tessellation.sag, c.sag, 1e-6) << c.sagMin;
        EXPECT_DOUBLE_EQ(tessellation.angle, c.angleMax) << c.sagMin;
        EXPECT_EQ(inputUnit, ipc::UnitMm);  // the kit's geometry is in millimetres
        // IGES comes back flat: the file, one part holding both boxes, its mesh.
        ASSERT_EQ(parts.size(), 3u);
        const PsPartDefinition& file = parts.at(rootId);
        EXPECT_TRUE(file.hasNodeType(PsNodeRoot));
        ASSERT_EQ(file.childLinks.size(), 1u);
        const PsPartDefinition& part = parts.at(file.childLinks[0].ref);
        EXPECT_EQ(part.kind, uint32_t(PsKindPart));
        ASSERT_EQ(part.childLinks.size(), 1u);
        const PsPartDefinition& geometry = parts.at(part.childLinks[0].ref);
        EXPECT_TRUE(geometry.hasNodeType(PsNodeGeometry));
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(models.count(geometry.sourceModelId), 1u);
        const kx::kxTriMesh* mesh = firstMesh();
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->GetTriangleQuantity(), 24);
        EXPECT_NEAR(aabb.Extent[0], 55.0f, 1e-3f);  // 0 to 110 mm, in the kit's millimetres
    }
}

TEST_F(StructureFileLoading, PlmXmlReferencesAndLinkMetadata) {
    const std::string path = write("product.plmxml", R"(<PLMXML><InstanceGraph rootRefs="a"/>
        <ProductRevisionView id="a" name="Top" instanceRefs="i"/>
        <ProductInstance id="i" name="Sub.1" partRef="#b"><UserData><UserValue title="pos" value="A1"/></UserData>
        </ProductInstance>
        <ProductRevisionView id="b" name="Sub"><Representation format="JT" location="sub.jt"/></ProductRevisionView>
        </PLMXML>)");
    job.extractlinkmetadata = true;
    ASSERT_TRUE(run(path)) << errors.front();
    EXPECT_TRUE(hasWarning("Fail to deduce input unit, default to millimeter"));
    size_t xrefs = 0;
    const PsChildLink* linkWithMetadata = nullptr;
    for (const auto& entry : parts) {
        if (entry.second.hasNodeType(PsNodeXRef)) {
            ++xrefs;
            EXPECT_EQ(entry.second.xrefPath, "sub.jt");
        }
        for (const PsChildLink& link : entry.second.childLinks) {
            if (!link.metadata.empty()) linkWithMetadata = &link;
        }
    }
    EXPECT_EQ(xrefs, 1u);
    ASSERT_NE(linkWithMetadata, nullptr);
    EXPECT_EQ(linkWithMetadata->metadata.at("pos").toString(), "A1");
    EXPECT_TRUE(models.empty());
}

TEST_F(StructureFileLoading, CopyBeforeLoad) {
    std::string content(3 * 1048576 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i % 251);
    const std::string source = write("source.bin", content);
    struct Case {
        uint64_t start, count;
        bool ok;
        size_t size;
        const char* message;
    };
    const Case cases[] = {
        {0, 0, true, content.size(), ""},
        {100, 0, true, content.size() - 100, ""},
        {5, 1048576 + 3, true, 1048576 + 3, ""},
        {content.size(), 0, true, 0, ""},
        {content.size() - 10, 20, false, 10, "Fail to copy requested bytes count, not enough data"},
        {content.size() + 1, 0, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        const std::string target = mTemp + "/copy.bin";
        std::string message;
        EXPECT_EQ(copyBeforeLoad(source, target, c.start, c.count, message), c.ok)
            << c.start << " " << message;
        std::ifstream in(target, std::ios::binary);
        const std::string copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(copied.size(), c.size) << c.start;
        EXPECT_EQ(copied, content.substr(size_t(std::min<uint64_t>(c.start, content.size())), copied.size()));
        if (c.message != nullptr) {
            EXPECT_EQ(message, c.message) << c.start;
        }
    }
    std::string message;
    EXPECT_FALSE(copyBeforeLoad(mTemp + "/none", mTemp + "/copy.bin", 1, 0, message));
    EXPECT_EQ(message, "Fail to open source file : " + mTemp + "/none");
    EXPECT_FALSE(copyBeforeLoad(source, mTemp + "/no/such/folder", 1, 0, message));
    EXPECT_EQ(message, "Fail to open tmp file : " + mTemp + "/no/such/folder");

    // Through the loader: the copy is named after the token and loaded from the temporary folder.
    job.copyBeforeLoadFlag = true;
    ASSERT_TRUE(run(kModels + "OBJ/box.obj"));
    EXPECT_EQ(timings.count("0-z copy before load"), 1u);
    std::ifstream copy(mTemp + "/" + kToken + ".obj");
    EXPECT_TRUE(copy.good());
    job.copyBeforeLoadStartIdx = 1u << 30;
    EXPECT_FALSE(run(kModels + "OBJ/box.obj"));
    EXPECT_EQ(errors.front().rfind("Fail to seek source file", 0), 0u);
}

TEST_F(StructureFileLoading, SanitizedExtensions) {
    const std::pair<const char*, const char*> cases[] = {
        {"box.OBJ", "obj"},  {"a.b.StL", "stl"}, {"x.o%2Fbj", "o2fbj"}, {"x.g l-b", "glb"},
        {"noextension", ""}, {"x.", ""},         {"x.\xC3\xA9t", "t"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizedExtension(c.first), c.second) << c.first;
}

TEST_F(StructureFileLoading, DownloadWithBasicCredentials) {
    kxtest::TestPeer files("files/file_double.py", {"--user", "alice", "--password", "s3cret"});
    ASSERT_TRUE(files.isRunning()) << files.startError();
    std::system(("cp " + kModels + "OBJ/box.obj " + files.stateDir() + "/files/box.obj").c_str());
    const std::string url = files.baseUrl() + "/files/box.obj";

    unsetenv("PSCONVERTER_HTTP_SOURCE_LOGIN");
    unsetenv("PSCONVERTER_HTTP_SOURCE_PWD");
    EXPECT_FALSE(run(url));
    EXPECT_EQ(errors.front(), "Fail to retrieve file from url, HTTP GET error 401");

    setenv("PSCONVERTER_HTTP_SOURCE_LOGIN", "alice", 1);
    EXPECT_FALSE(run(url));  // one of the two alone: no credentials
    setenv("PSCONVERTER_HTTP_SOURCE_PWD", "s3cret", 1);
    ASSERT_TRUE(run(url)) << errors.front();
    EXPECT_EQ(timings.count("0-z http GET"), 1u);
    EXPECT_EQ(parts.at(rootId).name, "box.obj");  // renamed from the temporary file's name
    std::ifstream downloaded(mTemp + "/" + kToken + ".obj");
    EXPECT_TRUE(downloaded.good());

    EXPECT_FALSE(run(files.baseUrl() + "/files/missing.obj"));
    EXPECT_EQ(errors.front(), "Fail to retrieve file from url, HTTP GET error 404");
    // Credentials in the URL are refused before any request, even with the environment set.
    const size_t requests = files.requestLog().size();
    EXPECT_FALSE(run("http://alice:s3cret@127.0.0.1:" + url.substr(url.rfind(':') + 1)));
    EXPECT_EQ(errors.front(), "File url should not contain credentials");
    EXPECT_EQ(files.requestLog().size(), requests);
    for (const std::string& w : warnings) EXPECT_EQ(w.find("s3cret"), std::string::npos);
    unsetenv("PSCONVERTER_HTTP_SOURCE_LOGIN");
    unsetenv("PSCONVERTER_HTTP_SOURCE_PWD");
}

TEST_F(StructureFileLoading, PlainHttpToAnotherHostGetsNoCredentials) {
    setenv("PSCONVERTER_HTTP_SOURCE_LOGIN", "alice", 1);
    setenv("PSCONVERTER_HTTP_SOURCE_PWD", "s3cret", 1);
    const std::string refused = "Source credentials are not sent over plain http to ";
    struct Case {
        const char* url;
        bool credentials;
    };
    const Case cases[] = {
        {"http://192.0.2.1:9/files/box.obj", false},
        {"http://127.example.com/files/box.obj", false},
        {"http://127.0.0.1.example.com/files/box.obj", false},
        {"http://localhost.example.com/files/box.obj", false},
        {"http://128.0.0.1/files/box.obj", false},
        {"http://127.1/files/box.obj", false},
        {"http://[::2]/files/box.obj", false},
        {"http://127.0.0.1%00.example.com/files/box.obj", false},
        {"http://127.0.0.1:9/files/box.obj", true},
        {"http://127.3.2.1/files/box.obj", true},
        {"http://LOCALHOST/files/box.obj", true},
        {"http://[::1]:9/files/box.obj", true},
        {"https://anywhere.example/files/box.obj", true},
    };
    pool = nullptr;  // the decision is taken before any request
    for (const Case& c : cases) {
        EXPECT_FALSE(run(c.url)) << c.url;
        bool warned = false;
        for (const std::string& w : warnings) {
            warned = warned || w.rfind(refused, 0) == 0;
            EXPECT_EQ(w.find("s3cret"), std::string::npos) << c.url;
        }
        EXPECT_EQ(warned, !c.credentials) << c.url;
    }
    EXPECT_FALSE(run(cases[1].url));
    EXPECT_TRUE(hasWarning(refused + "127.example.com"));
    unsetenv("PSCONVERTER_HTTP_SOURCE_LOGIN");
    unsetenv("PSCONVERTER_HTTP_SOURCE_PWD");
}

}  // namespace
