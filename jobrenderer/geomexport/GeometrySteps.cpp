/*
 * Fetches source-model geometry, reduces it, and puts it into the export scene or into geometry
 * files. The steps hand work on through the source-model table: retrieve3dData fills each entry's
 * geometry, simplifyGeometry changes those trees in place, and attachGeomToPs clones them for the
 * instance leaves, so they have to run in that order. Job-wide objects such as the retriever sit
 * in the shared GeometryStepEnvironment. A cancel seen between table entries ends a step early
 * with true, so a true result does not prove that the table was worked through.
 */
#include "jobrenderer/geomexport/GeometrySteps.h"

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "jobrenderer/geomexport/DataSessionRequests.h"
#include "jobrenderer/geomexport/ExportTmpMetadata.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxSceneGraph/kxInstanceCounterMetadata.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxXRefNode.h"
#include "kxSimplification/MultiPassSimplification.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/SourceModelPsMetadata.h"

namespace geomexport {

namespace {

// Each mesh count is widened before the addition, so the total of many meshes is summed in 64
// bits.
uint64_t trianglesOf(kx::kxSpatial* node) {
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, node, false);
    uint64_t count = 0;
    for (const kx::kxTriMesh* mesh : meshes) count += uint64_t(mesh->GetTriangleQuantity());
    return count;
}

// Closes the step group a step began, whatever way the step ends.
struct StepGroup {
    StepGroup(kx::kxProgressNotifierInterface& notifier, size_t count) : progress(notifier) {
        // A count of 3 gives the weights {1, 1, 1}; a count of 0 still gives one weight, so the
        // group never begins with an empty list.
        progress.beginStepGroupWeights(std::vector<double>(count == 0 ? 1 : count, 1.0), 1.0, nullptr);
    }
    ~StepGroup() { progress.endStepGroup(); }
    kx::kxProgressNotifierInterface& progress;
};

// The messages "a" and "b" give "[a, b]", an empty list gives "[]". A text longer than its opening
// bracket means that a message went before, hence the comma.
std::string messageList(const std::list<std::string>& messages) {
    std::string text = "[";
    for (const std::string& message : messages) text += (text.size() > 1 ? ", " : "") + message;
    return text + "]";
}

}  // namespace

// Only logs; the caller still has to return false itself.
void ExportGeometryStreamer::fail(const std::string& message) const {
    KX_LOG_CRITICAL(nullptr) << mEnv.host->logPrefix() << message;
}

bool ExportGeometryStreamer::retrieve3dData(SourceModelTable& sourceModels,
                                            const ExportOutputRecord& output) {
    if (output.threeDFormat.empty()) return true;
    kx::kxProgressNotifierInterface& progress = mEnv.host->progress();
    const kx::kxCancelInterfaceProxyReadOnly cancel(&progress);
    // The one test on the retriever covers both objects, so they have to be made, and if ever
    // reset, together.
    if (!mEnv.geometryRetriever) {
        mEnv.geometryRetriever = std::make_unique<SourceModelGeometryRetriever>(
            *mEnv.connectionPool, mEnv.sessionUrl, *mEnv.geometricDataCache, mEnv.geometryPoolId,
            mEnv.normalFormat);
        mEnv.sourceMaterials = std::make_unique<SourceModelMaterials>(mEnv.geometricDb);
    }
    kx::kxIoDeviceFileStream stream(mEnv.tempStreamPath, kx::kxIoDevice::Write, true);
    if (!stream.isOpen()) {
        fail("Failed to open temporary file '" + mEnv.tempStreamPath + "'");
        return false;
    }
    StepGroup group(progress, sourceModels.size());
    // A copy, so that switching metadata off for the temporary stream leaves the output's own
    // options as they are.
    kx::SaveMeshOptions options = output.threeDSaveOptions;
    options.saveMetadata = false;
    std::vector<uint8_t> buffer;
    bool first = true;
    int index = 0;
    for (auto& [id, entry] : sourceModels) {
        if (progress.shouldCancel()) break;
        progress.changeCurrentStep(index++);
        kx::kxPointer<kx::kxSpatial> spatial;
        if (!mEnv.geometryRetriever->getSourceModelGeometry(id, buffer, &spatial, zq::NormalFloat, &cancel)) {
            fail("Network error: failed to retrieve geometry for sourcemodel " + std::to_string(id));
            return false;
        }
        if (spatial == nullptr) {
            fail("Retrieved geometry is empty for sourcemodel " + std::to_string(id));
            return false;
        }
        // The root has to be a kxNode: the table entry holds one, and the later steps walk, attach
        // and clone it as a node tree. A root of another type ends the step.
        entry.geometry = kx::DynamicCast<kx::kxNode>(spatial.get());
        if (entry.geometry == nullptr) {
            fail("Retrieved geometry is invalid for sourcemodel " + std::to_string(id));
            return false;
        }
        std::string materialError;
        // Materials are applied before the rebuild below, which takes its meshes from this same
        // tree; after it, entry.geometry is a different tree.
        if (!mEnv.sourceMaterials->apply(*entry.geometry, id, materialError)) {
            fail(materialError);
            return false;
        }
        if (mEnv.stats != nullptr) ++mEnv.stats->distinctSourceModelUsed;
        if (const auto* ps = entry.geometry->getMetadata<zq::SourceModelPsMetadata>()) {
            // These are raw pointers into the tree that entry.geometry owns, and ps is metadata of
            // that tree too. The old tree therefore has to stay in the entry until
            // rebuildOriginalPs has returned; only then does the rebuilt one replace it.
            std::vector<kx::kxTriMesh*> meshes;
            kx::kxMeshUtils::GetMeshes(meshes, entry.geometry.get(), false);
            if (mEnv.stats != nullptr)
                mEnv.stats->distinctSourceModelTriangles += trianglesOf(entry.geometry.get());
            kx::kxPointer<kx::kxNode> rebuilt;
            if (!ps->rebuildOriginalPs(meshes, rebuilt)) {
                fail("Failed to rebuild original source model ps for " +
                     (entry.instances.empty() ? std::string() : entry.instances.front()->GetName()));
                return false;
            }
            entry.geometry = rebuilt;
        }
        const std::vector<kx::kxPointer<kx::kxObject>> objects{
            kx::kxPointer<kx::kxObject>(entry.geometry.get())};
        // The first geometry starts the stream's content and the later ones are appended to it, so
        // a single file ends up holding the geometries of the whole table. The flag is cleared
        // only after a successful write.
        const bool streamed = first ? mStreamDriver.saveMeshes(objects, stream, &progress, options)
                                    : mStreamDriver.appendMeshes(objects, stream, &progress, options);
        if (!streamed) {
            fail("Failed to stream 3D data to disk " + stream.getDeviceErrorMsg() + " " +
                 mStreamDriver.getLastError());
            return false;
        }
        first = false;
        // Has to follow the write, since a freed buffer must be readable from its resource file.
        // Doing it per entry keeps the buffers of earlier source models from piling up in memory
        // while the table is worked through.
        releaseGeometryCpuData(entry.geometry.get());
    }
    // Closing counts as part of the write: an error that shows only here still fails the step,
    // instead of leaving later steps to read an incomplete file.
    if (!stream.close()) {
        fail("Failed to stream 3D data to disk " + stream.getDeviceErrorMsg());
        return false;
    }
    return true;
}

bool simplifyGeometry(GeometryStepEnvironment& environment, SourceModelTable& sourceModels,
                      const ExportOutputRecord& output) {
    // The comparison is negated on purpose: with NaN every ordering comparison is false, so
    // "simplification <= 0" would let a NaN pass. The record's default of -1 ends here as well.
    if (output.threeDFormat.empty() || !(output.simplification > 0.0f)) return true;
    GeometryStepHost& host = *environment.host;
    kx::kxProgressNotifierInterface& progress = host.progress();
    kx::kxPointer<kx::kxNode> root(new kx::kxNode());
    for (auto& [id, entry] : sourceModels) {
        (void)id;
        if (progress.shouldCancel()) break;
        // The number of leaves that show this source model, for example 12 for a part placed
        // twelve times. WeightByInstances below makes the simplifier take it into account.
        kx::kxPointer<kx::kxInstanceCounterMetadata> counter(
            new kx::kxInstanceCounterMetadata(int64_t(entry.instances.size())));
        if (entry.geometry == nullptr) continue;
        // The counter stays on the geometry after this step. The copies made by
        // cloneHierarchySharingGeometry do not inherit it, because they keep instance metadata
        // alone.
        setMetadataRecursive(entry.geometry.get(), counter.get(), nullptr);
        root->AttachChild(entry.geometry.get());
    }
    root->UpdateWorldData_Flags();
    std::string tmp;
    // Without a temporary folder from the job, the relative path "simplif" is used, which resolves
    // against the process's current directory.
    const std::string folder =
        host.tmpWorkingFolder(tmp) ? kx::kxDirUtils::JoinPath(tmp, "simplif") : std::string("simplif");
    if (!kx::kxDirUtils::MkpathUtf8(folder)) {
        KX_LOG_CRITICAL(nullptr) << host.logPrefix() << "Failed to create tmp folder for simplification "
                                 << folder;
        return false;
    }
    MultiPassSimplification::tSimplificationAttributes attributes =
        MultiPassSimplification::CreateDefaultSimplificationAttributes();
    attributes.weights =
        MultiPassSimplification::CreateDefaultWeights(MultiPassSimplification::NormalsAndTCoords());
    attributes.bufferFilePath = environment.simplificationStreamPath;
    attributes.workingFolder = folder;
    attributes.progress = &progress;
    attributes.maxBatchTriangles = 16777216;
    attributes.threadCount = host.maxCpu();
    attributes.minKeptTriangles = 0;
    attributes.maxStepsPerMesh = 10000;
    // Added with |= so that the default option flags stay set.
    attributes.optionFlags |= MultiPassSimplification::WeightByInstances;
    // One run over the common root, so the ratio holds for the sum and not per source model: with
    // 0.25 and two models of 1000 and 3000 triangles, about 1000 remain between them, shared out
    // by error. The trees are detached before the result is looked at, so that happens on failure
    // and cancel too.
    const int result =
        MultiPassSimplification::simplifyMeshes(root.get(), {output.simplification}, attributes, true);
    // The geometries leave the temporary root (the table keeps them).
    while (root->GetQuantity() > 0) root->DetachChild(root->GetChild(0));
    // A cancelled result passes as done only when the job itself was asked to cancel; otherwise it
    // falls through to the failure below.
    if (result == MultiPassSimplification::SimplifyMeshesCancelled && progress.shouldCancel()) return true;
    if (result != MultiPassSimplification::SimplifyMeshesOk) {
        KX_LOG_CRITICAL(nullptr) << host.logPrefix() << "Geometry simplification failed";
        return false;
    }
    return true;
}

// Chooses between two ways of writing: a result device, if asked for and supported by the driver,
// or a path below the result folder. A failure on the device is final and does not fall back to
// the path. Cancelling gives false as well, but without the CRITICAL line, so callers can't take
// false as proof of an error.
bool saveGeometryFile(GeometryStepEnvironment& environment, const kx::kxPointer<kx::kxObject>& object,
                      const std::string& fileName, const std::string& subFolder, const std::string& extension,
                      const kx::SaveMeshOptions& options, bool useResultDevice) {
    GeometryStepHost& host = *environment.host;
    kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseSaveDriver(extension, options);
    if (driver == nullptr) {
        KX_LOG_CRITICAL(nullptr) << host.logPrefix() << "No mesh driver found for extension " << extension;
        return false;
    }
    const std::string relative = subFolder.empty() ? fileName : kx::kxDirUtils::JoinPath(subFolder, fileName);
    // Null when the host's notifier is not a kxProgressNotifierBase; the save then gets a null
    // notifier.
    auto* notifier = dynamic_cast<kx::kxProgressNotifierBase*>(&host.progress());
    std::list<std::string> messages;
    if (useResultDevice && driver->isSupportIoDevice()) {
        std::shared_ptr<kx::kxIoDeviceRandomAccess> device;
        const bool opened = host.resultFileDevice(device, relative) && device != nullptr;
        // Three conditions in order: the device was opened, the driver reported success, and the
        // device itself has no error after the write.
        if (opened &&
            kx::kxMeshManager::saveMesh(object.get(), *device, extension, notifier, options, &messages) &&
            device->good()) {
            return true;
        }
        if (!host.cancelled()) {
            KX_LOG_CRITICAL(nullptr) << host.logPrefix() << "Failed to save geometry file '"
                                     << (device ? device->getDeviceErrorMsg()
                                                : std::string("no result device"))
                                     << "' : " << messageList(messages);
        }
        return false;
    }
    std::string folder;
    if (!host.resultFileFolder(folder)) return false;
    // The subfolder is made before the driver is given a path inside it; with an empty subFolder
    // this is the result folder itself.
    if (!kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::JoinPath(folder, subFolder))) return false;
    const std::string path = kx::kxDirUtils::JoinPath(folder, relative);
    if (kx::kxMeshManager::saveMesh(object.get(), path, notifier, options, &messages)) return true;
    if (!host.cancelled()) {
        KX_LOG_CRITICAL(nullptr) << host.logPrefix() << "Failed to save geometry file to '" << path
                                 << "' : " << messageList(messages);
    }
    return false;
}

namespace {

// One geometry file of a source model. An empty filePath marks an entry that the map has just
// created; the first leaf of the definition fills it, and geometry is that leaf's copy, kept alive
// here until the file is written.
struct GeometryDefinitionEntry {
    std::string fileName;
    std::string filePath;
    kx::kxPointer<kx::kxNode> geometry;
};

// With the format "stl", three parts named "bolt" get "bolt.stl", "bolt__1.stl" and "bolt__2.stl".
// The suffix is tried upwards until the name is free, and the chosen name is added to used, so the
// same set has to be passed for files that share a folder.
std::string uniqueFileName(const std::string& partName, const std::string& format,
                           std::set<std::string>& used) {
    const std::string base = kx::kxDirUtils::GenerateValidFileName(partName);
    std::string name = base + "." + format;
    for (int counter = 1; used.count(name) != 0; ++counter)
        name = base + "__" + std::to_string(counter) + "." + format;
    used.insert(name);
    return name;
}

}  // namespace

// Both modes clone the geometry once per leaf. Without a product-structure format the clone stays
// below its leaf; with one, the leaves only refer to files, and the files of a source model are
// written once its leaves have been visited.
bool ExportGeometryStreamer::attachGeomToPs(SourceModelTable& sourceModels, const ExportOutputRecord& output,
                                            const std::string& outputFolder, const std::string& resultName) {
    if (output.threeDFormat.empty()) return true;
    kx::kxProgressNotifierInterface& progress = mEnv.host->progress();
    const bool withPs = !output.psFormat.empty();
    const std::string geometryFolder =
        withPs ? kx::kxDirUtils::JoinPath(outputFolder, resultName) : std::string();
    StepGroup group(progress, sourceModels.size());
    kx::SaveMeshOptions options = output.threeDSaveOptions;
    options.stepWithoutStepStructure = true;
    // Lives as long as the whole output because the files of different source models land in one
    // folder, whereas the definitions map starts anew for each source model.
    std::set<std::string> usedNames;
    int index = 0;
    for (auto& [id, entry] : sourceModels) {
        if (progress.shouldCancel()) break;
        progress.changeCurrentStep(index++);
        const kx::kxPointer<kx::kxNode> geometry = entry.geometry;
        if (mEnv.stats != nullptr) {
            mEnv.stats->distinctGeometryInstanceUsed += entry.instances.size();
            // A geometry of 1000 triangles with 12 instances adds 12000. The meshes are counted as
            // they are now, that is, after any reduction by simplifyGeometry.
            mEnv.stats->geometryInstanceTriangles += trianglesOf(geometry.get()) * entry.instances.size();
        }
        std::map<const kx::kxInstanceDefId*, GeometryDefinitionEntry> definitions;
        for (const kx::kxPointer<kx::kxNode>& instance : entry.instances) {
            if (progress.shouldCancel()) break;
            const auto* exported = instance->getMetadata<tq::solvers::ExportTmpMetadata>();
            if (exported == nullptr) {
                fail("Missing ExportTmpMetadata on parent of sourcemodel " + std::to_string(id));
                return false;
            }
            // Leaves without instance metadata, or whose metadata has no definition, get a null
            // key and so share one entry of the map.
            const auto* instanceMetadata = instance->getMetadata<kx::kxInstanceMetaData>();
            const kx::kxInstanceDefId* definition =
                instanceMetadata != nullptr ? instanceMetadata->getDefinition() : nullptr;
            kx::kxPointer<kx::kxNode> copy =
                cloneHierarchySharingGeometry(geometry.get(), exported->materialState);
            if (copy != nullptr) {
                // Attached even when it is detached again two lines on:
                // propagateNameAndInstanceMetadata climbs the parents to find a name, and only an
                // attached copy can reach the leaf and its ancestors. The local pointer keeps the
                // copy alive after the detach.
                instance->AttachChild(copy.get());
                propagateNameAndInstanceMetadata(copy.get(), instance->GetName(), instanceMetadata, nullptr);
                if (withPs) instance->DetachChild(copy.get());
            }
            if (!withPs) continue;
            // With a product structure the leaf has to be able to hold a file reference, so any
            // other node type ends the step.
            auto* reference = kx::DynamicCast<kx::kxXRefNode>(instance.get());
            if (reference == nullptr) {
                fail("Expected an XRef Node...");
                return false;
            }
            GeometryDefinitionEntry& named = definitions[definition];
            // The first leaf of a definition supplies the file's name and geometry; later ones
            // find filePath set and merely take over the reference.
            if (named.filePath.empty()) {
                named.fileName =
                    uniqueFileName(exported->partEntry != nullptr ? exported->partEntry->name : "",
                                   output.threeDFormat, usedNames);
                named.filePath = kx::kxDirUtils::JoinPath(geometryFolder, named.fileName);
                const Wm4::Vector3<float>& scale = exported->workingSetScale;
                // For JSON product structures alone, the working-set scale goes into the file's
                // geometry. It is multiplied as the right-hand factor onto the transformation of
                // the copy's root, so the vertex buffers shared with the other copies stay
                // unchanged. A scale of (1, 1, 1) skips the product.
                if (copy != nullptr && output.psIsJson &&
                    (scale[0] != 1.0f || scale[1] != 1.0f || scale[2] != 1.0f)) {
                    kx::kxGenericTransformation<float> scaling;
                    scaling.SetScale(scale);
                    kx::kxGenericTransformation<float> product;
                    product.Product(copy->getLocalTransformation(), scaling);
                    copy->setLocalTransformation(product);
                }
                named.geometry = copy;
            }
            // The bare file name without the folder; the file itself goes into geometryFolder.
            reference->setXRef(named.fileName);
        }
        if (withPs) {
            StepGroup files(progress, definitions.size());
            int file = 0;
            // The map is ordered by pointer value, so the order of writing can differ between
            // runs. The names do not depend on it, as they were given out in instance order above.
            for (auto& [definition, named] : definitions) {
                (void)definition;
                progress.changeCurrentStep(file++);
                if (named.geometry == nullptr) continue;
                // The result device is declined here, so the file lands under the exact folder and
                // name that the references were built for.
                if (!saveGeometryFile(mEnv, kx::kxPointer<kx::kxObject>(named.geometry.get()), named.fileName,
                                      geometryFolder, output.threeDFormat, options, false)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// The same metadata object is set on each spatial of the tree, not a copy, so a later change to it
// shows everywhere. A null cancel means that the walk can't be interrupted; a cancelled one leaves
// the rest of the tree as it was.
void setMetadataRecursive(kx::kxSpatial* spatial, kx::kxMetadataInterface* metadata,
                          const kx::kxCancelInterfaceReadOnly* cancel) {
    if (spatial == nullptr || (cancel != nullptr && cancel->shouldCancel())) return;
    spatial->setMetadata(metadata);
    if (auto* node = kx::DynamicCast<kx::kxNode>(spatial)) {
        for (int i = 0; i < node->GetQuantity(); ++i)
            setMetadataRecursive(node->GetChild(i), metadata, cancel);
    }
}

void propagateNameAndInstanceMetadata(kx::kxSpatial* spatial, const std::string& defaultName,
                                      const kx::kxInstanceMetaData* source,
                                      const kx::kxCancelInterfaceReadOnly* cancel) {
    if (spatial == nullptr || (cancel != nullptr && cancel->shouldCancel())) return;
    if (spatial->GetName().empty()) {
        std::string name;
        // Climbs beyond the subtree's root into whatever it is attached to. Parents are handled
        // before their children: for an unnamed mesh in an unnamed node below the leaf "Wheel",
        // the node becomes "Wheel" first and the mesh then takes it from the node.
        for (const kx::kxSpatial* up = spatial->GetParent(); up != nullptr && name.empty();
             up = up->GetParent()) {
            name = up->GetName();
        }
        spatial->SetName(name.empty() ? defaultName : name);
    }
    auto* instance = spatial->getMetadata<kx::kxInstanceMetaData>();
    if (instance == nullptr) {
        kx::kxPointer<kx::kxInstanceMetaData> created(new kx::kxInstanceMetaData());
        spatial->setMetadata(created.get());
        // The raw pointer stays usable after created goes out of scope because the spatial now
        // holds the metadata.
        instance = created.get();
    }
    kx::kxInstanceDefId* definition = instance->getDefinition();
    // Metadata created just above has no definition and is passed over. A map that already has
    // entries is kept, so the first fill wins, also where several copies share one definition
    // object.
    if (source != nullptr && source->getDefinition() != nullptr && definition != nullptr &&
        definition->metadata.empty()) {
        definition->metadata = source->getDefinition()->metadata;
    }
    if (auto* node = kx::DynamicCast<kx::kxNode>(spatial)) {
        for (int i = 0; i < node->GetQuantity(); ++i) {
            propagateNameAndInstanceMetadata(node->GetChild(i), defaultName, source, cancel);
        }
    }
}

kx::kxPointer<kx::kxNode> cloneHierarchySharingGeometry(const kx::kxNode* node,
                                                        kx::kxMaterialState* material) {
    if (node == nullptr) return nullptr;
    // The cast serves a type test alone and node is not modified. A reference node has to be
    // copied into a kxXRefNode so that it keeps its type.
    kx::kxPointer<kx::kxNode> copy(kx::DynamicCast<kx::kxXRefNode>(const_cast<kx::kxNode*>(node)) != nullptr
                                       ? new kx::kxXRefNode()
                                       : new kx::kxNode());
    kx::kxRttiInterface* target = copy.get();
    // Clone is used for the node's own values. Children it may have brought along are removed,
    // since the loop below builds them itself, and metadata is cleared down to the instance
    // metadata, so that helpers such as the instance counter don't reach the exported scene.
    if (!node->Clone(target)) return nullptr;
    while (copy->GetQuantity() > 0) copy->DetachChild(copy->GetChild(0));
    copy->clearAllMetadata();
    if (auto* instance = node->getMetadata<kx::kxInstanceMetaData>()) copy->setMetadata(instance);
    for (int i = 0; i < node->GetQuantity(); ++i) {
        kx::kxSpatial* child = node->GetChild(i);
        if (auto* mesh = kx::DynamicCast<kx::kxTriMesh>(child)) {
            kx::kxPointer<kx::kxTriMesh> geometry(new kx::kxTriMesh(nullptr, nullptr));
            kx::kxRttiInterface* meshTarget = geometry.get();
            // A mesh that can't be cloned is left out and the remaining children are still copied,
            // while a failed clone of the node itself gives null for its whole subtree.
            if (!mesh->Clone(meshTarget)) continue;
            geometry->clearAllMetadata();
            if (auto* instance = mesh->getMetadata<kx::kxInstanceMetaData>()) geometry->setMetadata(instance);
            geometry->SetName(mesh->GetName());
            // Set on the new mesh object and not on the source mesh, so leaves that show the same
            // source model can carry different materials.
            if (material != nullptr) geometry->setMaterialState(material);
            geometry->markChanged();
            copy->AttachChild(geometry.get());
        } else if (auto* group = kx::DynamicCast<kx::kxNode>(child)) {
            // A subtree that comes back null is skipped. Children that are neither a kxTriMesh nor
            // a kxNode don't appear in the copy.
            if (kx::kxPointer<kx::kxNode> sub = cloneHierarchySharingGeometry(group, material)) {
                copy->AttachChild(sub.get());
            }
        }
    }
    return copy;
}

void releaseGeometryCpuData(kx::kxNode* node) {
    if (node == nullptr) return;
    for (int i = 0; i < node->GetQuantity(); ++i) {
        kx::kxSpatial* child = node->GetChild(i);
        if (auto* geometry = kx::DynamicCast<kx::kxBaseGeometry>(child)) {
            // Vertex and index buffers are cast to their common base so that one loop handles
            // both; either may be null.
            for (kx::kxDynamicLoadingResource* buffer :
                 {static_cast<kx::kxDynamicLoadingResource*>(geometry->getVBuffer()),
                  static_cast<kx::kxDynamicLoadingResource*>(geometry->getIBuffer())}) {
                // A buffer without a resource file path has its data in memory only, and freeing
                // it would lose the geometry, so it is kept.
                if (buffer != nullptr && !buffer->getResourceFilePath().empty()) buffer->freeResidentData();
            }
        } else if (auto* group = kx::DynamicCast<kx::kxNode>(child)) {
            releaseGeometryCpuData(group);
        }
    }
}

}  // namespace geomexport
