/*
 * Turns the flat list of hierarchy items into a node tree and then hands that tree to the part
 * instance detection, which replaces the part definitions set here by variant definitions. Items
 * are handled in one pass in list order, so a parent has to come before its children to be found.
 * The part table carries state between items: an empty part name marks a part's first instance.
 * For JSON output a second table of world placements moves scale out of the tree and into the
 * geometry records.
 */
#include "jobrenderer/geomexport/ProductStructure.h"

#include <cmath>
#include <utility>

#include "jobrenderer/geomexport/ExportTmpMetadata.h"
#include "jobrenderer/geomexport/MaterialStateCustomizer.h"
#include "jobrenderer/geomexport/PartInstanceDetection.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxWorldUnitsMetaData.h"
#include "kxSceneGraph/kxXRefNode.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqGeometricDbCache.h"

namespace geomexport {

namespace {

using tq::solvers::ExportTmpMetadata;
using tq::solvers::HierarchyExportResult;
using Map = kx::kxVariant::kxVariantMapImpl;

// Returns false so that callers can log and leave in one statement.
bool fail(const InstantiationContext& context, const std::string& message) {
    KX_LOG_CRITICAL(nullptr) << "[job " << context.jobId << "] " << message;
    return false;
}

// The text of an integer or string value of map under key.
bool qualifyingText(const Map& map, const std::string& key, std::string& text) {
    const auto found = map.find(key);
    // A value of another type counts as missing and leaves text alone, so the search goes on with
    // the next field.
    if (found == map.end() || !(found->second.isInteger() || found->second.isString())) return false;
    text = found->second.toString();
    return true;
}

// Names from the naming fields: the first value found, field by field, in the instance, link and
// part metadata; a part's first instance also names the part after the first part value.
std::string fieldName(const std::string& defaultName, const std::vector<std::string>& fields,
                      const ExportInstanceEntry* instance, const Map& partMetadata, bool firstInstance,
                      std::string& partName) {
    std::string name = defaultName;
    bool found = false;
    std::string text;
    // A first instance may search on after its own name is settled, to find the part's name. With
    // fields A, B, instance value A = x and part value B = y, the node is named x and the part y.
    // A later instance stops at x.
    for (const std::string& field : fields) {
        if (!firstInstance && found) break;
        if (instance != nullptr && !found && qualifyingText(instance->instanceMetadata, field, text)) {
            name = text;
            if (!firstInstance) break;
            found = true;
        }
        if (instance != nullptr && !found && qualifyingText(instance->linkMetadata, field, text)) {
            name = text;
            found = true;
        }
        if (!firstInstance && found) break;
        if (qualifyingText(partMetadata, field, text)) {
            if (!found) name = text;
            if (firstInstance) partName = text;
            break;
        }
    }
    return name;
}

// A placement without scale for a product structure whose geometry files carry the scale: world =
// rigid * (geometry scale), the scale's x negative for a reflection. A world whose axes are not
// orthogonal (a shear) stays whole, with a unit geometry scale.
void splitWorld(const kx::kxGenericTransformation<float>& world, kx::kxGenericTransformation<float>& rigid,
                Wm4::Vector3<float>& scale) {
    // The images of the three unit axes; their lengths are the scale along each axis.
    Wm4::Vector3<float> axis[3];
    double length[3];
    for (int k = 0; k < 3; ++k) {
        Wm4::Vector3<float> unit(0.0f, 0.0f, 0.0f);
        unit[k] = 1.0f;
        axis[k] = world.ApplyForward(unit, false);
        length[k] = std::sqrt(double(axis[k].Dot(axis[k])));
    }
    // An axis of length zero is refused here too, which keeps the divisions below from dividing by
    // zero.
    bool orthogonal = length[0] > 0.0 && length[1] > 0.0 && length[2] > 0.0;
    for (int a = 0; a < 3 && orthogonal; ++a) {
        const int b = (a + 1) % 3;
        // The bound is relative to both lengths, so it limits the cosine of the angle whatever the
        // size of the model.
        orthogonal = std::fabs(double(axis[a].Dot(axis[b]))) <= 1e-4 * length[a] * length[b];
    }
    // These results stand when the function returns early for axes that are not orthogonal.
    rigid = world;
    scale = Wm4::Vector3<float>(1.0f, 1.0f, 1.0f);
    if (!orthogonal) return;
    const double det = double(axis[0].Dot(axis[1].Cross(axis[2])));
    // Negating one length turns the matrix into a proper rotation. For axes (2,0,0), (0,-3,0),
    // (0,0,4) the determinant is -24, the scale becomes (-2,3,4) and the rotation's diagonal
    // (-1,-1,1), whose product with the scale gives the axes back.
    if (det < 0.0) length[0] = -length[0];
    Wm4::Matrix3<float> rotation;
    for (int k = 0; k < 3; ++k) {
        for (int r = 0; r < 3; ++r) rotation(r, k) = float(double(axis[k][r]) / length[k]);
        scale[k] = float(length[k]);
    }
    rigid.MakeIdentity();
    rigid.SetRotate(rotation);
    rigid.SetTranslate(world.GetTranslate());
    rigid.recomputeIsIdentity();
}

// With a JSON product structure: the world placements of the nodes that can be parents and their
// rigid parts, by instance id.
class JsonPlacements {
public:
    // The local placement without scale of a node whose own is local under parent (null: a root);
    // scale receives what its geometry takes. A node that can be a parent is remembered as id.
    kx::kxGenericTransformation<float> place(const uint32_t* parent, uint32_t id, bool canBeParent,
                                             const kx::kxGenericTransformation<float>& local,
                                             Wm4::Vector3<float>& scale) {
        // A parent that was never remembered is treated like no parent: the node's local placement
        // then counts as its world placement.
        const auto up = parent != nullptr ? mPlacements.find(*parent) : mPlacements.end();
        Placement placement;
        if (up != mPlacements.end()) {
            placement.world.Product(up->second.world, local);
        } else {
            placement.world = local;
        }
        splitWorld(placement.world, placement.rigid, scale);
        kx::kxGenericTransformation<float> rigidLocal = placement.rigid;
        // Relative to the parent's rigid part, not its full world. With a parent scaled by 2 at
        // the origin and a child moved by (1,0,0), the child's world position is (2,0,0); its
        // rigid local placement moves by 2 and its geometry takes the scale 2.
        if (up != mPlacements.end()) {
            kx::kxGenericTransformation<float> inverse;
            up->second.rigid.Inverse(inverse);
            rigidLocal.Product(inverse, placement.rigid);
        }
        rigidLocal.recomputeIsIdentity();
        // Both the world and the rigid part are kept: children need the first to find their own
        // world and the second to become relative.
        if (canBeParent) mPlacements[id] = placement;
        return rigidLocal;
    }

private:
    struct Placement {
        kx::kxGenericTransformation<float> world, rigid;
    };
    std::map<uint32_t, Placement> mPlacements;
};

}  // namespace

ExportPartMap copyPartTableForOutput(const ExportPartMap& parts) {
    ExportPartMap copy;
    for (const auto& [partId, entry] : parts) {
        // The name stays empty on purpose of the first-instance test in instanciatePs; a copied
        // name would switch off the naming of the part.
        ExportPartEntry& target = copy[partId];
        target.definition = new kx::kxInstanceDefId();
        if (entry.definition) {
            target.definition->metadata = entry.definition->metadata;
            target.definition->sharingMode = entry.definition->sharingMode;
            target.definition->kind = entry.definition->kind;
        }
        target.isLeaf = entry.isLeaf;
    }
    return copy;
}

// On failure root may already be set, so the return value has to be checked before the tree is
// used.
bool instanciatePs(const InstantiationContext& context, const std::vector<HierarchyExportResult>& items,
                   ExportPartMap& parts, ExportInstanceMap* instances, kx::kxPointer<kx::kxNode>& root,
                   SourceModelTable& sourceModels, uint32_t colorBufferId, const ExportOutputRecord& output) {
    root = nullptr;
    sourceModels.clear();
    kx::kxProgressNotifierInterface* progress = context.progress;
    kx::kxProgressNotifierGroupCloser closer;
    if (progress != nullptr) progress->beginStepGroupWeights({1.0, 1.0}, double(items.size()), &closer);

    const tq::solvers::MaterialStateCustomizer* customizer = context.customizer;
    // Checked before the loop, since the customizer is used there without a further null test.
    if (customizer == nullptr || !customizer->isColorBufferIdValid(colorBufferId)) {
        return fail(
            context,
            "The material color buffer id is invalid, an error occurred during material customization");
    }
    // An invalid database is treated like none: leaves then keep source model id 0 and become
    // plain nodes without geometry.
    const zq::zqGeometricDbCache* db =
        context.geometricDb != nullptr && context.geometricDb->isValid() ? context.geometricDb : nullptr;
    const std::string uniquePrefix = output.namingMode == 1 ? makeBuildInstancePrefix(context.buildId) : "";

    // Plain pointers suffice because the nodes are held by roots or by the parent they are
    // attached to.
    std::map<uint32_t, kx::kxNode*> parents;  // nodes without geometry, by instance id
    JsonPlacements placements;
    std::vector<kx::kxPointer<kx::kxNode>> roots;
    for (const HierarchyExportResult& item : items) {
        // Cancelling ends the loop without an error of its own; the detection at the end asks
        // again and reports failure.
        if (progress != nullptr && progress->shouldCancel()) break;
        const int transformId = item.geometryId >= 1 && context.transforms != nullptr
                                    ? context.transforms->getTransformIdOfGeomId(item.geometryId)
                                    : -1;
        // Export records keep the address of this entry, so the table's entries must stay in place
        // while later items add parts.
        ExportPartEntry& part = parts[item.partId];
        if (!part.definition) part.definition = new kx::kxInstanceDefId();
        std::string defaultName;
        int32_t sourceModelId = 0;
        if (item.leafFlag) {
            part.isLeaf = true;
            defaultName = "L" + std::to_string(item.partId);
            if (item.geometryId > 0 && db != nullptr) {
                // Geometry id 0 or below means a leaf without geometry, which is accepted; a
                // positive id unknown to the database is an error.
                const auto* geometry = db->getGeometry(uint32_t(item.geometryId));
                if (geometry == nullptr) {
                    return fail(context, "Geometry id " + std::to_string(item.geometryId) +
                                             " of part instance " + std::to_string(item.partInstanceId) +
                                             " is not in the geometric database");
                }
                sourceModelId = int32_t(geometry->sourceModelBuildId);
            }
        } else {
            part.isLeaf = false;
            defaultName = "N" + std::to_string(item.partId);
        }

        kx::kxPointer<ExportTmpMetadata> exportMetadata(new ExportTmpMetadata());
        exportMetadata->partEntry = &part;
        exportMetadata->sourceModelId = sourceModelId;
        exportMetadata->hierarchyItem = &item;
        const ExportInstanceEntry* instanceEntry = nullptr;
        // Once an instance table is given, each item must have an entry in it. Without a table the
        // instance metadata ends up empty.
        if (instances != nullptr) {
            const auto found = instances->find(item.partInstanceId);
            if (found == instances->end()) {
                return fail(context, "Item with part instance id " + std::to_string(item.partInstanceId) +
                                         " not found");
            }
            exportMetadata->instanceEntry = &found->second;
            instanceEntry = &found->second;
        }

        kx::kxPointer<kx::kxNode> node;
        // Nodes with geometry are not entered as parents, so an item that names one as its parent
        // becomes a root.
        if (sourceModelId == 0) {
            node = new kx::kxNode();
            parents[item.partInstanceId] = node.get();
        } else {
            node = output.psFormat.empty() ? new kx::kxNode() : new kx::kxXRefNode();
            // Leaves showing the same source model gather in one entry, which is created at the
            // first of them.
            SourceModelEntry& entry = sourceModels[sourceModelId];
            entry.instances.push_back(node);
            exportMetadata->sourceModelEntry = &entry;
            bool notFound = false;
            exportMetadata->materialState =
                customizer->getMaterialState(colorBufferId, item.geometryId, notFound);
            if (notFound) return fail(context, "An error occurred during material customization");
        }

        const auto parent = parents.find(item.parentPartInstanceId);
        // An item that names itself as parent finds the entry just made for it. The comparison
        // makes it a root instead of attaching it to itself.
        if (parent != parents.end() && parent->second != node.get()) {
            parent->second->AttachChild(node.get());
        } else {
            roots.push_back(node);
        }
        node->setMetadata(exportMetadata.get());

        // Read before the default name is stored, because that assignment makes the part look
        // already named to later items.
        const bool firstInstance = part.name.empty();
        if (firstInstance) part.name = defaultName;
        std::string name = defaultName;
        if (output.namingMode == 1) {
            name = uniquePrefix + std::to_string(item.partInstanceId);
        } else if (!output.namingFields.empty()) {
            // Reads the unfiltered part metadata and, for a first instance, may replace the
            // default part name just set.
            name = fieldName(defaultName, output.namingFields, instanceEntry, part.definition->metadata,
                             firstInstance, part.name);
        }
        node->SetName(name);

        kx::kxPointer<kx::kxInstanceMetaData> instanceMetadata(new kx::kxInstanceMetaData());
        // A starting definition shared by the part's nodes; the detection copies its contents into
        // the variants it creates.
        instanceMetadata->setDefinition(part.definition.get());
        node->setMetadata(instanceMetadata.get());

        kx::kxGenericTransformation<float> local = item.transformation;
        // The item's own transformation is applied first and the geometry's transform after it.
        if (transformId != -1)
            local.Product(context.transforms->getTransform(transformId), item.transformation);
        if (output.psIsJson) {
            // No scale in the structure: each node is placed by the rigid part of its world placement
            // (relative to its parent's), and a geometry leaf's file takes the rest, reflections
            // included.
            const bool attached = parent != parents.end() && parent->second != node.get();
            Wm4::Vector3<float> scale;
            local = placements.place(attached ? &item.parentPartInstanceId : nullptr, item.partInstanceId,
                                     sourceModelId == 0, local, scale);
            // A node without geometry drops its scale here without loss, as the world placements
            // of its descendants already contain it.
            if (sourceModelId != 0) exportMetadata->workingSetScale = scale;
        }
        node->setLocalTransformation(local);
        if (progress != nullptr) progress->incrementCurrentStepProgress(1.0);
    }
    if (progress != nullptr) {
        progress->changeCurrentStep(1);
        progress->setCurrentStepMaxProgress(double(items.size()));
    }

    // Filtered once every name is given, so that naming reads the whole part metadata.
    if (output.hasMetadataFields) {
        // Must come before the detection, which copies these maps into the variant definitions;
        // filtering later would leave the copies whole.
        for (auto& [partId, part] : parts) {
            if (part.definition) filterMetadataFields(part.definition->metadata, output.metadataFields);
        }
    }

    // No root at all, or more than one, leads to an added node on top, so root is set in either
    // case.
    if (roots.size() == 1) {
        root = roots.front();
    } else {
        root = new kx::kxNode();
        root->SetName("RootNode");
        for (const kx::kxPointer<kx::kxNode>& top : roots) root->AttachChild(top.get());
        // The detection fails on a node without this record. Its part entry stays null, so the
        // added root gets no variant.
        kx::kxPointer<ExportTmpMetadata> rootMetadata(new ExportTmpMetadata());
        rootMetadata->isFirstVariant = true;
        root->setMetadata(rootMetadata.get());
    }
    kx::kxPointer<kx::kxWorldUnitsMetaData> units(new kx::kxWorldUnitsMetaData(output.unitFactor));
    root->setMetadata(units.get());

    // A new table for this call, so variant numbers start at 1 again for each output.
    DetectionContext detection;
    detection.output = &output;
    detection.progress = progress;
    Signature signature;
    if (!detectPartInstances(detection, root.get(), signature)) {
        return fail(context, "Part instance detection failed");
    }
    return true;
}

}  // namespace geomexport
