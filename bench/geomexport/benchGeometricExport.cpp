// The geometric export's writers on the shape of the scaled fixture project (buildtest::ScaledProject:
// 2,000 source models of the fixture's high-definition geometry, 100 groups of 20 leaves, the
// assembly copied 50 times: 100,000 leaf instances; 2,000,000 distinct triangles by default):
//   glb         the exported tree through the mesh manager, against `assimp export` (Assimp's
//               command-line tool) writing the same meshes and tree to GLB from a GLB of its own;
//   json + stl  the JSON product structure (JsonDriver) and one STL file per source model through
//               the mesh manager, against the same STL files written by a plain loop.
// Rounds alternate ours and the reference; medians and ratios (ours / reference) against their goals
// (at most 1.5 and 1.3).
// Usage: benchGeometricExport [--rounds 3] [--triangles 2000000] [--folder /tmp] [--keep]. Exits 1
// when a save fails, 3 when a goal is missed.

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Exporter.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/build/tests/FixtureProject.h"
#include "jobrenderer/geomexport/BomDriver.h"
#include "jobrenderer/geomexport/DataSessionRequests.h"
#include "jobrenderer/geomexport/ExportTmpMetadata.h"
#include "jobrenderer/geomexport/JsonDriver.h"
#include "kxBenchTargets.h"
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

// Takes a copy because sorting reorders it. For an even count the upper middle value is returned:
// of four values, the third smallest. An empty list gives 0.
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
    // The position in this list is the source model's index, which is also its part number and its
    // mesh index in the reference scene.
    std::vector<kxPointer<kx::kxTriMesh>> meshes;  // per source model
    geomexport::ExportPartMap parts;               // 0..models-1 leaves, then groups, asm, root
    // Owns the hierarchy entries that the nodes' metadata point to with raw pointers, so it must
    // live as long as the tree is used. Each entry is allocated separately, so its address stays
    // the same when the vector grows.
    std::vector<std::unique_ptr<tq::solvers::HierarchyExportResult>> items;
    kxPointer<kx::kxNode> root;
    // Counts placed leaves, once per copy of the assembly, while triangles counts each source
    // model's geometry once.
    uint64_t leaves = 0;
    uint64_t triangles = 0;

    // Creates one tree node with two metadata objects: the export entry, which links it to its
    // part and hierarchy item, and the instance data with the part's definition. parts[part] must
    // be filled before the call, because its address and definition are taken here. The new node
    // has no owner yet; the caller has to attach it or store it in a kxPointer.
    kx::kxNode* node(bool leaf, uint32_t part, const std::string& name,
                     const kx::kxGenericTransformation<float>& t, bool first) {
        kx::kxNode* created = leaf ? new kx::kxXRefNode() : new kx::kxNode();
        created->SetName(name);
        created->setLocalTransformation(t);
        items.emplace_back(new tq::solvers::HierarchyExportResult());
        // The size is read after the entry was added, so ids start at 1 and follow creation order:
        // root is 1, the first assembly copy 2, its first group 3 and that group's first leaf 4.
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

    // Works in three stages that depend on each other: load the meshes and leaf parts, add the
    // group, assembly and root parts, then create the nodes, which refer to both. Call it once, as
    // it appends to meshes and items and adds to the counters.
    void build() {
        zq::RegisterStreamingCoreFactories();
        for (uint32_t i = 0; i < shape.models; ++i) {
            gendatatest::FixtureModel model;
            model.index = i;
            model.triangles = shape.trianglesOf(i);
            const std::string bytes = gendatatest::fixtureHighDefData(model);
            kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
            kxPointer<kx::kxNode> loaded;
            // Exactly one child is demanded, since the next step takes child 0 as the whole
            // geometry of the model.
            if (!zq::GeometryDriverHelper::loadData(device, loaded, nullptr, true) ||
                loaded->GetQuantity() != 1) {
                std::fprintf(stderr, "fixture model %u does not load\n", i);
                std::exit(1);
            }
            // The mesh gets its own reference here, because loaded goes out of scope at the end of
            // each iteration.
            meshes.push_back(kx::DynamicCast<kx::kxTriMesh>(loaded->GetChild(0)));
            meshes.back()->SetName("sm" + std::to_string(i));
            triangles += uint64_t(meshes.back()->GetTriangleQuantity());
            parts[i] = {new kx::kxInstanceDefId(), "leaf" + std::to_string(i), true};
            parts[i].definition->metadata["Name"] = kx::kxVariant("leaf" + std::to_string(i));
            // The mass differs from part to part, for instance 1.0 for part 4, so the definitions
            // do not all carry the same values.
            parts[i].definition->metadata["Mass"] = kx::kxVariant(0.25 * i);
        }
        // Rounds up so that leftover models get a group of their own: with 20 leaves per group,
        // 2000 models make 100 groups and 2001 make 101.
        const uint32_t groups = (shape.models + buildtest::ScaledProject::kGroupLeaves - 1) /
                                buildtest::ScaledProject::kGroupLeaves;
        // The two extra rounds add the assembly and the root after the groups. With 2000 models
        // the groups are parts 2000 to 2099, the assembly 2100 and the root 2101.
        for (uint32_t g = 0; g <= groups + 1; ++g) {
            parts[shape.models + g] = {new kx::kxInstanceDefId(), "grp" + std::to_string(g), false};
        }
        const uint32_t asmPart = shape.models + groups, rootPart = asmPart + 1;
        root = node(false, rootPart, "root", kx::kxGenericTransformation<float>(), true);
        // Each copy gets new nodes but refers to the same parts, so one part has as many instances
        // as there are copies. Copies are spread along z, groups along y and leaves along x, 2
        // units apart.
        for (uint32_t c = 0; c < shape.copies; ++c) {
            kx::kxNode* copy = node(false, asmPart, "asm", translation(0, 0, 2.0f * c), c == 0);
            root->AttachChild(copy);
            for (uint32_t g = 0; g < groups; ++g) {
                kx::kxNode* group = node(false, shape.models + g, "grp" + std::to_string(g),
                                         translation(0, 2.0f * g, 0), c == 0);
                copy->AttachChild(group);
                for (uint32_t i = g * buildtest::ScaledProject::kGroupLeaves;
                     i < std::min(shape.models, (g + 1) * buildtest::ScaledProject::kGroupLeaves); ++i) {
                    // The cast holds because node creates a kxXRefNode whenever its first argument
                    // is true.
                    auto* leaf = static_cast<kx::kxXRefNode*>(node(
                        true, i, "leaf" + std::to_string(i),
                        translation(2.0f * (i - g * buildtest::ScaledProject::kGroupLeaves), 0, 0), c == 0));
                    leaf->setXRef("leaf" + std::to_string(i) + ".stl");
                    // Each leaf has a mesh object of its own around the source model's vertex and
                    // index buffers, so 100,000 leaves add no copies of the geometry.
                    kxPointer<kx::kxTriMesh> use(
                        new kx::kxTriMesh(meshes[i]->getVBuffer(), meshes[i]->getIBuffer()));
                    use->SetName(meshes[i]->GetName());
                    leaf->AttachChild(use.get());
                    group->AttachChild(leaf);
                    ++leaves;
                }
            }
        }
        // World transformations are computed once the tree is complete; plainInstances reads them,
        // and attaching nodes later would need another update.
        root->UpdateWorldData();
    }
};

// Copies positions, normals and triangles into arrays made with new, because the aiMesh destructor
// releases them with delete[]. The material index keeps its default of 0, which is the single
// material of the reference scene.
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
        // Each face owns its index array, which the aiFace destructor frees.
        mesh->mFaces[f].mIndices = new unsigned[3];
        // Corners lie consecutively in the index buffer: face 2 reads entries 6, 7 and 8.
        for (int k = 0; k < 3; ++k) mesh->mFaces[f].mIndices[k] = source.getIBuffer()->GetData()[3 * f + k];
    }
    return mesh;
}

aiNode* placedNode(const std::string& name, float x, float y, float z) {
    aiNode* node = new aiNode(name);
    // Assimp's matrices take their arguments row by row and keep the translation in the last
    // column.
    node->mTransformation = aiMatrix4x4(1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1);
    return node;
}

// Sets the links in both directions and hands the children to the parent, whose destructor deletes
// them. Call it once per parent with the complete list, since the array has a fixed size and a
// second call would replace it.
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
    // Meshes keep the order of p.meshes, so leaf i can refer to its geometry by the index i.
    for (size_t i = 0; i < p.meshes.size(); ++i) scene->mMeshes[i] = assimpMesh(*p.meshes[i]);
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial* [1] { new aiMaterial() };
    scene->mRootNode = new aiNode("root");
    const uint32_t per = buildtest::ScaledProject::kGroupLeaves;
    // The grouping, names and offsets repeat those of Project::build. Change them together, or the
    // two writers no longer get the same tree.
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
                // The mesh hangs on a child of the leaf and not on the leaf itself, matching the
                // mesh node under each kxXRefNode.
                aiNode* use = new aiNode(p.meshes[i]->GetName());
                use->mNumMeshes = 1;
                // Only the index is stored, so all copies of a leaf share one mesh in the scene.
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

// The instances of the tree (their count is printed).
struct PlainInstance {
    std::string id, part;
    // Translations only, which describe these placements fully because the tree contains no
    // rotation or scale.
    float world[3], local[3];
    std::vector<std::string> children;
    std::string geometry;
};

// Walks the tree depth first and appends each parent before its children. A node without export
// metadata is left out with everything below it. With 2000 models in 100 groups and 50 copies the
// list has 1 + 50 + 5,000 + 100,000 = 105,051 entries.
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
    // The entry is addressed by index because the recursive calls append to the same vector, which
    // may move its elements and would invalidate a reference.
    const size_t at = out.size();
    out.push_back(instance);
    // A leaf ends the walk, so the mesh nodes below it are never listed.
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

// Returns -1 when the file cannot be opened.
long fileSize(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size;
}

// Ends the process at the first failure, so no time is recorded for a save that did not succeed.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

// The same STL files as the mesh manager writes them (binary, each facet's normal from its corners'
// normals), with a plain loop over the buffers.
bool writePlainStl(const kx::kxTriMesh& mesh, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const kx::kxVertexBuffer& v = *mesh.getVBuffer();
    const uint32_t* index = mesh.getIBuffer()->GetData();
    const uint32_t facets = uint32_t(mesh.GetTriangleQuantity());
    // Binary STL has an 80-byte header, a 4-byte facet count and 50 bytes per facet: 12 for the
    // normal, 36 for three corners and 2 for attributes. 1000 facets give 50,084 bytes. The zero
    // fill already supplies the header and attribute bytes.
    std::vector<char> bytes(84 + size_t(facets) * 50, 0);
    // The count and the floats are copied in host byte order, which equals the format's
    // little-endian order on little-endian machines.
    std::memcpy(bytes.data() + 80, &facets, 4);
    char* out = bytes.data() + 84;
    for (uint32_t f = 0; f < facets; ++f, out += 50) {
        // Corner normals are added and the sum normalized: (0,0,1), (0,0,1) and (0,1,0) give about
        // (0, 0.447, 0.894).
        Wm4::Vector3<float> normal(0, 0, 0);
        for (int k = 0; k < 3; ++k) normal += v.Normal3(int(index[3 * f + k]));
        normal.Normalize();
        std::memcpy(out, &normal, 12);
        // The corners start at bytes 12, 24 and 36 of the facet. Copying 12 bytes relies on a
        // vector being three adjacent floats.
        for (int k = 0; k < 3; ++k) std::memcpy(out + 12 + 12 * k, &v.Position3(int(index[3 * f + k])), 12);
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; an error while
    // flushing also makes the result false.
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::string folder = "/tmp";
    bool keep = false;
    Project project;
    project.shape.triangles = 2000000;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--keep") keep = true;
        // The options below need a value, so the last argument can only be --keep. A value is
        // itself looked at in the next iteration, where it normally matches no option.
        if (i + 1 >= argc) continue;
        // At least one round runs, even for text that atoi turns into 0, so the medians below have
        // values to work on.
        if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--triangles") project.shape.triangles = std::strtoull(argv[i + 1], nullptr, 10);
        if (option == "--folder") folder = argv[i + 1];
    }
    kxtest::TempFolder scratch("kxgeomexportbench", folder);
    const std::string& work = scratch.path();
    // The drivers are set up before the first save through kxMeshManager and shut down after the
    // last.
    kx::initializeKxMeshDrivers();

    auto start = Clock::now();
    project.build();
    const double buildSeconds = seconds(start);
    // Assimp's command-line tool reads the same meshes and tree from a GLB of its own exporter.
    {
        // The scene is released at the end of this block, with its nodes and meshes, so it takes
        // no memory during the timed rounds.
        std::unique_ptr<aiScene> reference(referenceScene(project));
        Assimp::Exporter exporter;
        check(exporter.Export(reference.get(), "glb2", work + "/input.glb") == AI_SUCCESS, "input glb");
    }
    std::vector<PlainInstance> plain;
    plainInstances(*project.root, plain);
    std::printf(
        "project: %u source models, %llu leaf instances, %zu instances in all, %llu distinct triangles "
        "(tree built in %.2f s)\n",
        project.shape.models, (unsigned long long)project.leaves, plain.size(),
        (unsigned long long)project.triangles, buildSeconds);

    tq::solvers::JsonDriver json;
    const std::vector<kxPointer<kx::kxObject>> tree{kxPointer<kx::kxObject>(project.root.get())};
    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < rounds; ++round) {
        std::list<std::string> messages;
        // The four steps are held as std::function because lambdas have distinct types, and the
        // list of pairs below needs one common type. Each step restarts the shared start variable,
        // so they must run one after another.
        const std::function<void()> oursGlb = [&] {
            start = Clock::now();
            check(kx::kxMeshManager::saveMesh(project.root.get(), work + "/ours.glb", nullptr,
                                              kx::SaveMeshOptions(), &messages),
                  "glb save");
            times["glb ours"].push_back(seconds(start));
        };
        const std::function<void()> referenceGlb = [&] {
            start = Clock::now();
            // This time includes starting the tool and reading input.glb, whereas our save starts
            // from a tree already in memory.
            check(
                std::system(("assimp export '" + work + "/input.glb' '" + work + "/cli.glb' > /dev/null 2>&1")
                                .c_str()) == 0,
                "assimp export");
            times["glb assimp export"].push_back(seconds(start));
        };
        const std::function<void()> oursPs = [&] {
            start = Clock::now();
            // The JSON file is part of our time only; the plain loop writes just the STL files, so
            // the ratio carries the cost of the product structure too.
            check(json.saveMeshes(tree, work + "/ours.json", nullptr, kx::SaveMeshOptions()), "json save");
            for (size_t i = 0; i < project.meshes.size(); ++i) {
                check(kx::kxMeshManager::saveMesh(project.meshes[i].get(),
                                                  work + "/o" + std::to_string(i) + ".stl", nullptr,
                                                  kx::SaveMeshOptions(), &messages),
                      "stl save");
            }
            times["json + stl ours"].push_back(seconds(start));
        };
        const std::function<void()> plainStl = [&] {
            start = Clock::now();
            for (size_t i = 0; i < project.meshes.size(); ++i)
                check(writePlainStl(*project.meshes[i], work + "/p" + std::to_string(i) + ".stl"),
                      "plain stl");
            times["stl plain loop"].push_back(seconds(start));
        };
        // Rounds alternate which of the two goes first.
        for (const auto& pair : {std::make_pair(oursGlb, referenceGlb), std::make_pair(oursPs, plainStl)}) {
            // Even rounds start with ours and odd rounds with the reference, so an effect of
            // running first does not always fall on the same side.
            if (round % 2 == 0) {
                pair.first();
                pair.second();
            } else {
                pair.second();
                pair.first();
            }
        }
    }
    kxbench::Targets targets;
    for (const auto& [name, values] : times) targets.report(name + " (s, median)", median(values));
    targets.report("glb bytes", double(fileSize(work + "/ours.glb")));
    targets.report("glb bytes of assimp export", double(fileSize(work + "/cli.glb")));
    // The medians are divided, not the single rounds: 1.2 s against 1.0 s gives 1.2, within the
    // goal of 1.5.
    targets.atMost("glb ours / assimp export", median(times["glb ours"]) / median(times["glb assimp export"]),
                   1.5);
    targets.atMost("json + stl ours / stl plain loop",
                   median(times["json + stl ours"]) / median(times["stl plain loop"]), 1.3);
    kx::terminateKxMeshDrivers();
    if (keep) {
        scratch.keep();
        std::printf("kept %s\n", work.c_str());
    }
    // Failed saves have already ended the process in check, so only the goals are left to decide
    // the exit code.
    return targets.exitCode();
}
