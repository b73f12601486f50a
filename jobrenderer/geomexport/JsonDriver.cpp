/*
 * Writes an exported scene tree as one JSON document. The path form of saveMeshes opens a file,
 * delegates to the device form and removes the file again on failure. The device form writes the
 * build id and the roots, then walks the tree twice with walkExportTree, first with partVisitor
 * for the part metadata and then with instanceVisitor for the instances. Both visitors share a
 * SaveContext and append to the same Writer, so the order of calls is the order of the text. Nodes
 * without a hierarchy item are passed over throughout.
 */
#include "jobrenderer/geomexport/JsonDriver.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "gravik/kxJsonWriter.h"
#include "jobrenderer/geomexport/BomDriver.h"
#include "jobrenderer/geomexport/DataSessionRequests.h"
#include "jobrenderer/geomexport/ExportTmpMetadata.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxXRefNode.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace tq {
namespace solvers {

namespace {

// A failed save leaves no partial regular file (a device node such as /dev/full stays).
void removePartialFile(const std::string& path) {
    // lstat does not follow a symbolic link, so a path that is itself a link is not a regular file
    // here and stays in place.
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) kx::kxDirUtils::RemoveFileUtf8(path);
}

}  // namespace

namespace {

using Writer = kx::json::JsonWriter;

// State handed to the visitors through the void pointer of walkExportTree. It and the writer it
// points to live on the stack of saveMeshes, so neither may be kept beyond the walk.
struct SaveContext {
    Writer* writer = nullptr;
    std::string prefix;
};

void writeReal(Writer& writer, double value) {
    // JSON has no notation for infinity, so the largest finite double of the same sign stands in
    // for it.
    if (std::isinf(value)) {
        writer.real(value > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max());
    } else {
        writer.real(value);  // NaN: null
    }
}

// Declared ahead because writeMap and writeValue call each other: maps hold values and values may
// be maps or lists. The recursion goes as deep as the data is nested.
void writeValue(Writer& writer, const kx::kxVariant& value);

// Writes the braces too, so the caller must have written the key, if one is needed, and an empty
// map comes out as {}.
void writeMap(Writer& writer, const kx::kxVariant::kxVariantMapImpl& map) {
    writer.startObject();
    for (const auto& entry : map) {
        writer.key(entry.first);
        writeValue(writer, entry.second);
    }
    writer.endObject();
}

void writeValue(Writer& writer, const kx::kxVariant& value) {
    switch (value.type()) {
        case kx::kxVariant::Null:
            writer.null();
            return;
        case kx::kxVariant::Boolean:
            writer.boolean(value.toBool());
            return;
        case kx::kxVariant::Integer:
            writer.integer(value.toInteger());
            return;
        case kx::kxVariant::Real:
            writeReal(writer, value.toReal());
            return;
        case kx::kxVariant::String:
            writer.string(*value.toStringPtr());
            return;
        case kx::kxVariant::List:
            writer.startArray();
            for (const kx::kxVariant& element : *value.toList()) writeValue(writer, element);
            writer.endArray();
            return;
        case kx::kxVariant::Map:
            writeMap(writer, *value.toMap());
            return;
    }
    // A kind no document produces: its text, never a malformed document.
    writer.string(value.toString());
}

void writeTransformation(Writer& writer, const kx::kxGenericTransformation<float>& t) {
    writer.startObject();
    writer.key("translation");
    writer.startArray();
    for (int i = 0; i < 3; ++i) writeReal(writer, double(t.GetTranslate()[i]));
    writer.endArray();
    writer.key("rotation");
    writer.startArray();
    const Wm4::Matrix3<float>& m = t.GetMatrix();
    // The outer loop runs over columns, so the order is m(0,0), m(1,0), m(2,0), m(0,1) and so on.
    // Swapping the loops would transpose the matrix for every reader of the document.
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row) writeReal(writer, double(m(row, column)));
    }
    writer.endArray();
    writer.endObject();
}

// Used for the keys of "instances" as well as for the entries of "roots" and "children", which
// keeps the references and their targets identical. Prefix "a_" and instance id 7 give
// "a_instance_7".
std::string instanceIdOf(const SaveContext& context, const ExportTmpMetadata& exported) {
    return context.prefix + "instance_" + std::to_string(uint32_t(exported.hierarchyItem->partInstanceId));
}

// Likewise shared by the keys of "partmetadata" and the reference in each instance. The reference
// is written whether or not partVisitor wrote an entry for that part.
std::string partIdOf(const SaveContext& context, const ExportTmpMetadata& exported) {
    return context.prefix + "partid_" + std::to_string(uint32_t(exported.hierarchyItem->partId));
}

// The node's export record when it names its hierarchy item (the synthetic root does not).
const ExportTmpMetadata* exportedItem(const kx::kxSpatial& node) {
    const ExportTmpMetadata* exported = node.getMetadata<ExportTmpMetadata>();
    return exported != nullptr && exported->hierarchyItem != nullptr ? exported : nullptr;
}

// Adds one entry to the open "partmetadata" object. The mark argument keeps other nodes of the
// same part from repeating its key, and an instance without a definition still gets an entry, an
// empty object. Skipped nodes return 1 just like written ones.
int partVisitor(kx::kxSpatial& node, void* data, bool mark) {
    auto& context = *static_cast<SaveContext*>(data);
    const ExportTmpMetadata* exported = exportedItem(node);
    const auto* instance = node.getMetadata<kx::kxInstanceMetaData>();
    if (!mark || exported == nullptr || instance == nullptr) return 1;
    context.writer->key(partIdOf(context, *exported));
    if (const kx::kxInstanceDefId* definition = instance->getDefinition()) {
        writeMap(*context.writer, definition->metadata);
    } else {
        writeMap(*context.writer, kx::kxVariant::kxVariantMapImpl());
    }
    return 1;
}

// Adds one complete object to the open "instances" object. It ignores mark, because each exported
// node needs an entry of its own even when its part has been seen before.
int instanceVisitor(kx::kxSpatial& node, void* data, bool /*mark*/) {
    auto& context = *static_cast<SaveContext*>(data);
    const ExportTmpMetadata* exported = exportedItem(node);
    if (exported == nullptr) return 1;
    Writer& writer = *context.writer;
    writer.key(instanceIdOf(context, *exported));
    writer.startObject();
    writer.key("worldxform");
    writeTransformation(writer, node.getWorldTransformation());
    writer.key("xform");
    writeTransformation(writer, node.getLocalTransformation());
    writer.key("partmetadata");
    writer.string(partIdOf(context, *exported));
    // A node without a part entry counts as no leaf and therefore takes the "children" branch.
    const bool leaf = exported->partEntry != nullptr && exported->partEntry->isLeaf;
    auto* group = kx::DynamicCast<kx::kxNode>(&node);
    // The two branches exclude each other, and a node may get neither key: a non-leaf that is no
    // kxNode has no "children", and a leaf that is no kxXRefNode has no "geometry".
    if (!leaf && group != nullptr) {
        writer.key("children");
        writer.startArray();
        for (int i = 0; i < group->GetQuantity(); ++i) {
            const kx::kxSpatial* child = group->GetChild(i);
            // Null child slots and children without a hierarchy item are left out, since this
            // visitor writes no instance entry that such an id could refer to.
            const ExportTmpMetadata* item = child != nullptr ? exportedItem(*child) : nullptr;
            if (item != nullptr) writer.string(instanceIdOf(context, *item));
        }
        writer.endArray();
    } else if (leaf) {
        if (const auto* reference = kx::DynamicCast<kx::kxXRefNode>(&node)) {
            writer.key("geometry");
            writer.string(reference->getXRef());
        }
    }
    const auto* instance = node.getMetadata<kx::kxInstanceMetaData>();
    if (instance != nullptr && !instance->metadata.empty()) {
        writer.key("instancemetadata");
        writeMap(writer, instance->metadata);
    }
    writer.endObject();
    return 1;
}

std::string optionText(const kx::SaveMeshOptions& options, const char* key) {
    const auto found = options.options.find(key);
    return found != options.options.end() ? found->second.toString() : std::string();
}

}  // namespace

JsonDriver::JsonDriver() { mSaveExtensions.insert("json"); }

bool JsonDriver::loadMeshes(std::vector<kx::kxPointer<kx::kxObject>>& /*objects*/,
                            const std::string& /*path*/, kx::kxIoDevice* /*device*/,
                            const kx::LoadMeshOptions& /*options*/) {
    return false;
}

bool JsonDriver::saveMeshes(const std::vector<kx::kxPointer<kx::kxObject>>& objects, const std::string& path,
                            kx::kxProgressNotifierInterface* progress, const kx::SaveMeshOptions& options) {
    bool saved = false;
    {
        // The inner block ends the life of the stream before the file is removed below.
        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
        if (!file.isOpen()) {
            clearMessages();
            addMessage("Fail to open " + path);
            // Returns before the removal step, so a path that could not be opened is left as it
            // was.
            return false;
        }
        saved = saveMeshes(objects, static_cast<kx::kxIoDevice&>(file), progress, options);
        // close comes first in the expression so that it runs even after a failed save. Its result
        // counts as well, because buffered data may fail to reach the disk only at this point.
        saved = file.close() && saved;
    }
    if (!saved) {
        removePartialFile(path);
    }
    return saved;
}

bool JsonDriver::saveMeshes(const std::vector<kx::kxPointer<kx::kxObject>>& objects, kx::kxIoDevice& device,
                            kx::kxProgressNotifierInterface* progress, const kx::SaveMeshOptions& options) {
    clearMessages();
    // Anything but exactly one object, or an object that is no kxSpatial, gives a null root and is
    // refused before a byte is written.
    kx::kxSpatial* root = objects.size() == 1 ? kx::DynamicCast<kx::kxSpatial>(objects[0].get()) : nullptr;
    if (root == nullptr || root->getMetadata<ExportTmpMetadata>() == nullptr) {
        addMessage("Fail to save a product structure: one exported scene node expected");
        return false;
    }
    Writer writer(device);
    SaveContext context;
    context.writer = &writer;
    context.prefix = optionText(options, "product_structure_instanceprefix");
    writer.startObject();
    writer.key("buildid");
    writer.string(optionText(options, "product_structure_buildid"));
    writer.key("roots");
    writer.startArray();
    // A root with a hierarchy item is the single entry. Otherwise its direct children are listed,
    // and deeper nodes are not searched.
    if (const ExportTmpMetadata* item = exportedItem(*root)) {
        writer.string(instanceIdOf(context, *item));
    } else if (auto* group = kx::DynamicCast<kx::kxNode>(root)) {
        for (int i = 0; i < group->GetQuantity(); ++i) {
            const kx::kxSpatial* child = group->GetChild(i);
            if (const ExportTmpMetadata* childItem = child != nullptr ? exportedItem(*child) : nullptr) {
                writer.string(instanceIdOf(context, *childItem));
            }
        }
    }
    writer.endArray();
    writer.key("partmetadata");
    writer.startObject();
    // Two walks are needed because the "partmetadata" object must be closed before "instances" can
    // open, while both draw on the same nodes.
    bool walked = walkExportTree(root, progress, &partVisitor, &context);
    if (walked) {
        writer.endObject();
        writer.key("instances");
        writer.startObject();
        walked = walkExportTree(root, progress, &instanceVisitor, &context);
    }
    // After a walk that returned false the open objects stay unclosed. The text is then
    // incomplete, and the false result tells the caller to discard it.
    if (walked) {
        writer.endObject();
        writer.endObject();
    }
    // Flushed even after a failed walk, so a device error is still reported. Success needs both
    // the walks and the flush.
    const bool written = writer.flush();
    if (!written) addMessage("Fail to write the product structure: " + device.getDeviceErrorMsg());
    return walked && written;
}

}  // namespace solvers
}  // namespace tq
