// The geometric export's writers on the shape of the scaled fixture project (buildtest::ScaledProject:
// 2,000 source models of the fixture's high-definition geometry, 100 groups of 20 leaves, the
// assembly copied 50 times: 100,000 leaf instances), triangles scaled down by --triangles:
//   glb   the exported tree through the mesh manager (tree to Assimp's scene, Assimp's exporter),
//         against Assimp's exporter writing the same prepared scene alone;
//   json  the JSON product structure (JsonDriver), one STL file per source model through the mesh
//         manager and the CSV bill of materials (BomDriver), against RapidJSON writing the same
//         document from plain arrays and Assimp's exporter writing the same STL scenes alone.
// Rounds alternate ours and the reference; medians, ratios (ours / reference) and step times.
// Usage: benchGeometricExport [--rounds 3] [--triangles 2000000] [--folder /tmp]. Exits 1 when a
// save fails.

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <assimp/Exporter.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/build/tests/FixtureProject.h"
#include "geomexport/BomDriver.h"
#include "geomexport/DataSessionRequests.h"
#include "geomexport/ExportTmpMetadata.h"
#include "geomexport/JsonDriver.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxXRefNode.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"

namespace {

using kx::kxPointer;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

kx::kxGenericTransformation<float> translation(float x, float y, float z) {
    kx::kxGenericTransformation<float> t;
    t.SetTranslate(Wm4::Vector3<float>(x, y, z));
    return t;
}

// The exported tree of the project and what the reference writers get instead.
struct Project {
    buildtest::ScaledProject shape;
    std::vector<kxPointer<kx::kxTriMesh>> meshes;  // per source model
    geomexport::ExportPartMap parts;               // 0..models-1 leaves, then groups, asm, root
    std::vector<std::unique_ptr<tq::solvers::HierarchyExportResult>> items;
    kxPointer<kx::kxNode> root;
    uint64_t leaves = 0;
    uint64_t triangles = 0;

    kx::kxNode* node(bool leaf, uint32_t part, const std::string& name,
                     const kx::kxGenericTransformation<float>& t, bool first) {
        kx::kxNode* created = leaf ? new kx::kxXRefNode() : new kx::kxNode();
        created->SetName(name);
        created->setLocalTransformation(t);
        items.emplace_back(new tq::solvers::HierarchyExportResult());
        items.back()->partInstanceId = uint32_t(items.size());
        items.back()->partId = part;
        kxPointer<tq::solvers::ExportTmpMetadata> exported(new tq::solvers::ExportTmpMetadata());
        exported->partEntry = &parts[part];
        exported->hierarchyItem = items.back().get();
        exported->isFirstVariant = first;
        created->setMetadata(exported.get());
        kxPointer<kx::kxInstanceMetaData> instance(new kx::kxInstanceMetaData());
        instance->setDefinition(parts[part].definition.get());
        created->setMetadata(instance.get());
        return created;
    }

    void build() {
        zq::RegisterStreamingCoreFactories();
        for (uint32_t i = 0; i < shape.models; ++i) {
            gendatatest::FixtureModel model;
            model.index = i;
            model.triangles = shape.trianglesOf(i);
            const std::string bytes = gendatatest::fixtureHighDefData(model);
            kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
            kxPointer<kx::kxNode> loaded;
            if (!zq::GeometryDriverHelper::loadData(device, loaded, nullptr, true) ||
                loaded->GetQuantity() != 1) {
                std::fprintf(stderr, "fixture model %u does not load\n", i);
                std::exit(1);
            }
            meshes.push_back(kx::DynamicCast<kx::kxTriMesh>(loaded->GetChild(0)));
            meshes.back()->SetName("sm" + std::to_string(i));
            triangles += uint64_t(meshes.back()->GetTriangleQuantity());
            parts[i] = {new kx::kxInstanceDefId(), "leaf" + std::to_string(i), true};
            parts[i].definition->metadata["Name"] = kx::kxVariant("leaf" + std::to_string(i));
            parts[i].definition->metadata["Mass"] = kx::kxVariant(0.25 * i);
        }
        const uint32_t groups = (shape.models + buildtest::ScaledProject::kGroupLeaves - 1) /
                                buildtest::ScaledProject::kGroupLeaves;
        for (uint32_t g = 0; g <= groups + 1; ++g) {
            parts[shape.models + g] = {new kx::kxInstanceDefId(), "grp" + std::to_string(g), false};
        }
        const uint32_t asmPart = shape.models + groups, rootPart = asmPart + 1;
        root = node(false, rootPart, "root", kx::kxGenericTransformation<float>(), true);
        for (uint32_t c = 0; c < shape.copies; ++c) {
            kx::kxNode* copy = node(false, asmPart, "asm", translation(0, 0, 2.0f * c), c == 0);
            root->AttachChild(copy);
            for (uint32_t g = 0; g < groups; ++g) {
                kx::kxNode* group = node(false, shape.models + g, "grp" + std::to_string(g),
                                         translation(0, 2.0f * g, 0), c == 0);
                copy->AttachChild(group);
                for (uint32_t i = g * buildtest::ScaledProject::kGroupLeaves;
                     i < std::min(shape.models, (g + 1) * buildtest::ScaledProject::kGroupLeaves); ++i) {
                    auto* leaf = static_cast<kx::kxXRefNode*>(node(
                        true, i, "leaf" + std::to_string(i),
                        translation(2.0f * (i - g * buildtest::ScaledProject::kGroupLeaves), 0, 0), c == 0));
                    leaf->setXRef("leaf" + std::to_string(i) + ".stl");
                    kxPointer<kx::kxTriMesh> use(
                        new kx::kxTriMesh(meshes[i]->getVBuffer(), meshes[i]->getIBuffer()));
                    use->SetName(meshes[i]->GetName());
                    leaf->AttachChild(use.get());
                    group->AttachChild(leaf);
                    ++leaves;
                }
            }
        }
        root->UpdateWorldData();
    }
};

aiMesh* assimpMesh(const kx::kxTriMesh& source) {
    aiMesh* mesh = new aiMesh();
    mesh->mName = aiString(source.GetName());
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    const kx::kxVertexBuffer& v = *source.getVBuffer();
    mesh->mNumVertices = unsigned(v.GetVertexQuantity());
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    mesh->mNormals = new aiVector3D[mesh->mNumVertices];
    for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
        mesh->mVertices[i] =
            aiVector3D(v.Position3(int(i))[0], v.Position3(int(i))[1], v.Position3(int(i))[2]);
        mesh->mNormals[i] = aiVector3D(v.Normal3(int(i))[0], v.Normal3(int(i))[1], v.Normal3(int(i))[2]);
    }
    const unsigned faces = unsigned(source.GetTriangleQuantity());
    mesh->mNumFaces = faces;
    mesh->mFaces = new aiFace[faces];
    for (unsigned f = 0; f < faces; ++f) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices = new unsigned[3];
        for (int k = 0; k < 3; ++k) mesh->mFaces[f].mIndices[k] = source.getIBuffer()->GetData()[3 * f + k];
    }
    return mesh;
}

aiNode* placedNode(const std::string& name, float x, float y, float z) {
    aiNode* node = new aiNode(name);
    node->mTransformation = aiMatrix4x4(1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1);
    return node;
}

void adopt(aiNode* parent, std::vector<aiNode*> children) {
    parent->mNumChildren = unsigned(children.size());
    parent->mChildren = new aiNode*[children.size()];
    for (size_t i = 0; i < children.size(); ++i) {
        children[i]->mParent = parent;
        parent->mChildren[i] = children[i];
    }
}

// The same tree and meshes as an Assimp scene, prepared before the clock starts.
aiScene* referenceScene(const Project& p) {
    aiScene* scene = new aiScene();
    scene->mNumMeshes = unsigned(p.meshes.size());
    scene->mMeshes = new aiMesh*[p.meshes.size()];
    for (size_t i = 0; i < p.meshes.size(); ++i) scene->mMeshes[i] = assimpMesh(*p.meshes[i]);
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial* [1] { new aiMaterial() };
    scene->mRootNode = new aiNode("root");
    const uint32_t per = buildtest::ScaledProject::kGroupLeaves;
    const uint32_t groups = (p.shape.models + per - 1) / per;
    std::vector<aiNode*> copies;
    for (uint32_t c = 0; c < p.shape.copies; ++c) {
        aiNode* copy = placedNode("asm", 0, 0, 2.0f * c);
        std::vector<aiNode*> groupNodes;
        for (uint32_t g = 0; g < groups; ++g) {
            aiNode* group = placedNode("grp" + std::to_string(g), 0, 2.0f * g, 0);
            std::vector<aiNode*> leafNodes;
            for (uint32_t i = g * per; i < std::min(p.shape.models, (g + 1) * per); ++i) {
                aiNode* leaf = placedNode("leaf" + std::to_string(i), 2.0f * (i - g * per), 0, 0);
                aiNode* use = new aiNode(p.meshes[i]->GetName());
                use->mNumMeshes = 1;
                use->mMeshes = new unsigned[1]{i};
                adopt(leaf, {use});
                leafNodes.push_back(leaf);
            }
            adopt(group, leafNodes);
            groupNodes.push_back(group);
        }
        adopt(copy, groupNodes);
        copies.push_back(copy);
    }
    adopt(scene->mRootNode, copies);
    return scene;
}

aiScene* oneMeshScene(const kx::kxTriMesh& mesh) {
    aiScene* scene = new aiScene();
    scene->mNumMeshes = 1;
    scene->mMeshes = new aiMesh* [1] { assimpMesh(mesh) };
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial* [1] { new aiMaterial() };
    scene->mRootNode = new aiNode("root");
    scene->mRootNode->mNumMeshes = 1;
    scene->mRootNode->mMeshes = new unsigned[1]{0};
    return scene;
}

// The JSON document from plain arrays: what RapidJSON alone costs for the same content.
struct PlainInstance {
    std::string id, part;
    float world[3], local[3];
    std::vector<std::string> children;
    std::string geometry;
};

void plainTransform(rapidjson::Writer<rapidjson::StringBuffer>& w, const float* t) {
    w.StartObject();
    w.Key("translation");
    w.StartArray();
    for (int i = 0; i < 3; ++i) w.Double(double(t[i]));
    w.EndArray();
    w.Key("rotation");
    w.StartArray();
    for (int i = 0; i < 9; ++i) w.Double(i % 4 == 0 ? 1.0 : 0.0);
    w.EndArray();
    w.EndObject();
}

size_t writePlainJson(const std::vector<PlainInstance>& instances, const Project& p,
                      const std::string& path) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("buildid");
    w.String("");
    w.Key("roots");
    w.StartArray();
    w.String(instances.front().id.c_str());
    w.EndArray();
    w.Key("partmetadata");
    w.StartObject();
    for (const auto& [id, part] : p.parts) {
        w.Key(("partid_" + std::to_string(id)).c_str());
        w.StartObject();
        for (const auto& entry : part.definition->metadata) {
            w.Key(entry.first.c_str());
            if (entry.second.isString()) {
                w.String(entry.second.toStringPtr()->c_str());
            } else {
                w.Double(entry.second.toReal());
            }
        }
        w.EndObject();
    }
    w.EndObject();
    w.Key("instances");
    w.StartObject();
    for (const PlainInstance& instance : instances) {
        w.Key(instance.id.c_str());
        w.StartObject();
        w.Key("worldxform");
        plainTransform(w, instance.world);
        w.Key("xform");
        plainTransform(w, instance.local);
        w.Key("partmetadata");
        w.String(instance.part.c_str());
        if (instance.geometry.empty()) {
            w.Key("children");
            w.StartArray();
            for (const std::string& child : instance.children) w.String(child.c_str());
            w.EndArray();
        } else {
            w.Key("geometry");
            w.String(instance.geometry.c_str());
        }
        w.EndObject();
    }
    w.EndObject();
    w.EndObject();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    const size_t written = std::fwrite(buffer.GetString(), 1, buffer.GetSize(), file);
    std::fclose(file);
    return written;
}

void plainInstances(const kx::kxSpatial& node, std::vector<PlainInstance>& out) {
    const auto* exported = node.getMetadata<tq::solvers::ExportTmpMetadata>();
    if (exported == nullptr) return;
    PlainInstance instance;
    instance.id = "instance_" + std::to_string(exported->hierarchyItem->partInstanceId);
    instance.part = "partid_" + std::to_string(exported->hierarchyItem->partId);
    for (int i = 0; i < 3; ++i) {
        instance.world[i] = node.getWorldTransformation().GetTranslate()[i];
        instance.local[i] = node.getLocalTransformation().GetTranslate()[i];
    }
    const size_t at = out.size();
    out.push_back(instance);
    if (exported->partEntry->isLeaf) {
        out[at].geometry = static_cast<const kx::kxXRefNode&>(node).getXRef();
        return;
    }
    const auto& group = static_cast<const kx::kxNode&>(node);
    for (int i = 0; i < group.GetQuantity(); ++i) {
        const auto* child = group.GetChild(i)->getMetadata<tq::solvers::ExportTmpMetadata>();
        if (child != nullptr)
            out[at].children.push_back("instance_" + std::to_string(child->hierarchyItem->partInstanceId));
        plainInstances(*group.GetChild(i), out);
    }
}

long fileSize(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::string folder = "/tmp";
    Project project;
    project.shape.triangles = 2000000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--triangles") project.shape.triangles = std::strtoull(argv[i + 1], nullptr, 10);
        if (option == "--folder") folder = argv[i + 1];
    }
    const kxtest::TempFolder scratch("kxgeomexportbench", folder);
    const std::string& work = scratch.path();
    kx::initializeKxMeshDrivers();

    auto start = Clock::now();
    project.build();
    const double buildSeconds = seconds(start);
    std::unique_ptr<aiScene> reference(referenceScene(project));
    std::vector<std::unique_ptr<aiScene>> stlScenes;
    for (const auto& mesh : project.meshes) stlScenes.emplace_back(oneMeshScene(*mesh));
    std::vector<PlainInstance> plain;
    plainInstances(*project.root, plain);
    std::printf(
        "project: %u source models, %llu leaf instances, %zu instances in all, %llu distinct triangles "
        "(tree built in %.2f s)\n",
        project.shape.models, (unsigned long long)project.leaves, plain.size(),
        (unsigned long long)project.triangles, buildSeconds);

    tq::solvers::JsonDriver json;
    tq::solvers::BomDriver bom;
    const std::vector<kxPointer<kx::kxObject>> tree{kxPointer<kx::kxObject>(project.root.get())};
    std::map<std::string, std::vector<double>> times;
    long glbBytes = 0, refGlbBytes = 0, jsonBytes = 0, refJsonBytes = 0, csvBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        std::list<std::string> messages;
        const std::function<void()> oursGlb = [&] {
            start = Clock::now();
            check(kx::kxMeshManager::saveMesh(project.root.get(), work + "/ours.glb", nullptr,
                                              kx::SaveMeshOptions(), &messages),
                  "glb save");
            times["glb ours"].push_back(seconds(start));
        };
        const std::function<void()> referenceGlb = [&] {
            start = Clock::now();
            Assimp::Exporter exporter;
            check(exporter.Export(reference.get(), "glb2", work + "/ref.glb") == AI_SUCCESS, "reference glb");
            times["glb assimp alone"].push_back(seconds(start));
        };
        const std::function<void()> oursJson = [&] {
            start = Clock::now();
            check(json.saveMeshes(tree, work + "/ours.json", nullptr, kx::SaveMeshOptions()), "json save");
            times["json ours"].push_back(seconds(start));
        };
        const std::function<void()> referenceJson = [&] {
            start = Clock::now();
            check(writePlainJson(plain, project, work + "/ref.json") > 0, "reference json");
            times["json rapidjson alone"].push_back(seconds(start));
        };
        const std::function<void()> oursStl = [&] {
            start = Clock::now();
            for (size_t i = 0; i < project.meshes.size(); ++i) {
                check(kx::kxMeshManager::saveMesh(project.meshes[i].get(),
                                                  work + "/o" + std::to_string(i) + ".stl", nullptr,
                                                  kx::SaveMeshOptions(), &messages),
                      "stl save");
            }
            times["stl files ours"].push_back(seconds(start));
        };
        const std::function<void()> referenceStl = [&] {
            start = Clock::now();
            for (size_t i = 0; i < stlScenes.size(); ++i) {
                Assimp::Exporter exporter;
                check(exporter.Export(stlScenes[i].get(), "stlb", work + "/r" + std::to_string(i) + ".stl") ==
                          AI_SUCCESS,
                      "reference stl");
            }
            times["stl files assimp alone"].push_back(seconds(start));
        };
        // Rounds alternate which of the two goes first.
        for (const auto& pair :
             {std::make_pair(oursGlb, referenceGlb), std::make_pair(oursJson, referenceJson),
              std::make_pair(oursStl, referenceStl)}) {
            if (round % 2 == 0) {
                pair.first();
                pair.second();
            } else {
                pair.second();
                pair.first();
            }
        }

        kx::SaveMeshOptions csv;
        csv.options["csv"] = kx::kxVariant(true);
        start = Clock::now();
        check(bom.saveMeshes(tree, work + "/bom.csv", nullptr, csv), "bom save");
        times["bom csv"].push_back(seconds(start));
        glbBytes = fileSize(work + "/ours.glb");
        refGlbBytes = fileSize(work + "/ref.glb");
        jsonBytes = fileSize(work + "/ours.json");
        refJsonBytes = fileSize(work + "/ref.json");
        csvBytes = fileSize(work + "/bom.csv");
    }
    std::printf("%-24s %10s\n", "step (median)", "seconds");
    for (const auto& [name, values] : times) std::printf("%-24s %10.3f\n", name.c_str(), median(values));
    const double glbRatio = median(times["glb ours"]) / median(times["glb assimp alone"]);
    const double jsonRatio = median(times["json ours"]) / median(times["json rapidjson alone"]);
    const double stlRatio = median(times["stl files ours"]) / median(times["stl files assimp alone"]);
    const double psTotal =
        median(times["json ours"]) + median(times["stl files ours"]) + median(times["bom csv"]);
    const double psReference =
        median(times["json rapidjson alone"]) + median(times["stl files assimp alone"]);
    std::printf("ratios (ours / reference): glb %.2f, json %.2f, stl files %.2f, json + stl + bom %.2f\n",
                glbRatio, jsonRatio, stlRatio, psTotal / psReference);
    std::printf("bytes: glb %ld (reference %ld), json %ld (reference %ld), bom csv %ld\n", glbBytes,
                refGlbBytes, jsonBytes, refJsonBytes, csvBytes);
    kx::terminateKxMeshDrivers();
    return 0;
}
