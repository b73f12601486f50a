#include "geomexport/JsonDriver.h"

#include <rapidjson/writer.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "geomexport/BomDriver.h"
#include "geomexport/DataSessionRequests.h"
#include "geomexport/ExportTmpMetadata.h"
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
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) kx::kxDirUtils::RemoveFileUtf8(path);
}

}  // namespace

namespace {

// RapidJSON output stream over a device: 1024-byte writes, the first failed one remembered.
class JsonDeviceStream {
public:
    using Ch = char;
    explicit JsonDeviceStream(kx::kxIoDevice& device) : mDevice(device) { mBuffer.reserve(kSize); }
    void Put(char c) {
        mBuffer.push_back(c);
        if (mBuffer.size() == kSize) Flush();
    }
    void Flush() {
        if (!mBuffer.empty() && !mFailed) {
            mFailed = mDevice.writeBytes(mBuffer.data(), mBuffer.size()) != mBuffer.size() || !mDevice.good();
        }
        mBuffer.clear();
    }
    bool failed() const { return mFailed; }

private:
    static constexpr size_t kSize = 1024;
    kx::kxIoDevice& mDevice;
    std::string mBuffer;
    bool mFailed = false;
};

using Writer = rapidjson::Writer<JsonDeviceStream>;

struct SaveContext {
    Writer* writer = nullptr;
    std::string prefix;
};

void writeString(Writer& writer, const std::string& text) {
    writer.String(text.data(), rapidjson::SizeType(text.size()));
}

void writeReal(Writer& writer, double value) {
    if (std::isnan(value)) {
        writer.Null();
    } else if (std::isinf(value)) {
        writer.Double(value > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max());
    } else {
        writer.Double(value);
    }
}

void writeValue(Writer& writer, const kx::kxVariant& value);

void writeMap(Writer& writer, const kx::kxVariant::kxVariantMapImpl& map) {
    writer.StartObject();
    for (const auto& entry : map) {
        writeString(writer, entry.first);
        writeValue(writer, entry.second);
    }
    writer.EndObject();
}

void writeValue(Writer& writer, const kx::kxVariant& value) {
    switch (value.type()) {
        case kx::kxVariant::Null:
            writer.Null();
            return;
        case kx::kxVariant::Boolean:
            writer.Bool(value.toBool());
            return;
        case kx::kxVariant::Integer:
            writer.Int64(value.toInteger());
            return;
        case kx::kxVariant::Real:
            writeReal(writer, value.toReal());
            return;
        case kx::kxVariant::String:
            writeString(writer, *value.toStringPtr());
            return;
        case kx::kxVariant::List:
            writer.StartArray();
            for (const kx::kxVariant& element : *value.toList()) writeValue(writer, element);
            writer.EndArray();
            return;
        case kx::kxVariant::Map:
            writeMap(writer, *value.toMap());
            return;
    }
    // A kind no document produces: its text, never a malformed document.
    writeString(writer, value.toString());
}

void writeTransformation(Writer& writer, const kx::kxGenericTransformation<float>& t) {
    writer.StartObject();
    writer.Key("translation");
    writer.StartArray();
    for (int i = 0; i < 3; ++i) writeReal(writer, double(t.GetTranslate()[i]));
    writer.EndArray();
    writer.Key("rotation");
    writer.StartArray();
    const Wm4::Matrix3<float>& m = t.GetMatrix();
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row) writeReal(writer, double(m(row, column)));
    }
    writer.EndArray();
    writer.EndObject();
}

std::string instanceIdOf(const SaveContext& context, const ExportTmpMetadata& exported) {
    return context.prefix + "instance_" + std::to_string(uint32_t(exported.hierarchyItem->partInstanceId));
}

std::string partIdOf(const SaveContext& context, const ExportTmpMetadata& exported) {
    return context.prefix + "partid_" + std::to_string(uint32_t(exported.hierarchyItem->partId));
}

// The node's export record when it names its hierarchy item (the synthetic root does not).
const ExportTmpMetadata* exportedItem(const kx::kxSpatial& node) {
    const ExportTmpMetadata* exported = node.getMetadata<ExportTmpMetadata>();
    return exported != nullptr && exported->hierarchyItem != nullptr ? exported : nullptr;
}

int partVisitor(kx::kxSpatial& node, void* data, bool mark) {
    auto& context = *static_cast<SaveContext*>(data);
    const ExportTmpMetadata* exported = exportedItem(node);
    const auto* instance = node.getMetadata<kx::kxInstanceMetaData>();
    if (!mark || exported == nullptr || instance == nullptr) return 1;
    writeString(*context.writer, partIdOf(context, *exported));
    if (const kx::kxInstanceDefId* definition = instance->getDefinition()) {
        writeMap(*context.writer, definition->metadata);
    } else {
        writeMap(*context.writer, kx::kxVariant::kxVariantMapImpl());
    }
    return 1;
}

int instanceVisitor(kx::kxSpatial& node, void* data, bool /*mark*/) {
    auto& context = *static_cast<SaveContext*>(data);
    const ExportTmpMetadata* exported = exportedItem(node);
    if (exported == nullptr) return 1;
    Writer& writer = *context.writer;
    writeString(writer, instanceIdOf(context, *exported));
    writer.StartObject();
    writer.Key("worldxform");
    writeTransformation(writer, node.getWorldTransformation());
    writer.Key("xform");
    writeTransformation(writer, node.getLocalTransformation());
    writer.Key("partmetadata");
    writeString(writer, partIdOf(context, *exported));
    const bool leaf = exported->partEntry != nullptr && exported->partEntry->isLeaf;
    auto* group = kx::DynamicCast<kx::kxNode>(&node);
    if (!leaf && group != nullptr) {
        writer.Key("children");
        writer.StartArray();
        for (int i = 0; i < group->GetQuantity(); ++i) {
            const kx::kxSpatial* child = group->GetChild(i);
            const ExportTmpMetadata* item = child != nullptr ? exportedItem(*child) : nullptr;
            if (item != nullptr) writeString(writer, instanceIdOf(context, *item));
        }
        writer.EndArray();
    } else if (leaf) {
        if (const auto* reference = kx::DynamicCast<kx::kxXRefNode>(&node)) {
            writer.Key("geometry");
            writeString(writer, reference->getXRef());
        }
    }
    const auto* instance = node.getMetadata<kx::kxInstanceMetaData>();
    if (instance != nullptr && !instance->metadata.empty()) {
        writer.Key("instancemetadata");
        writeMap(writer, instance->metadata);
    }
    writer.EndObject();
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
        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
        if (!file.isOpen()) {
            clearMessages();
            addMessage("Fail to open " + path);
            return false;
        }
        saved = saveMeshes(objects, static_cast<kx::kxIoDevice&>(file), progress, options);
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
    kx::kxSpatial* root = objects.size() == 1 ? kx::DynamicCast<kx::kxSpatial>(objects[0].get()) : nullptr;
    if (root == nullptr || root->getMetadata<ExportTmpMetadata>() == nullptr) {
        addMessage("Fail to save a product structure: one exported scene node expected");
        return false;
    }
    JsonDeviceStream stream(device);
    Writer writer(stream);
    SaveContext context;
    context.writer = &writer;
    context.prefix = optionText(options, "product_structure_instanceprefix");
    writer.StartObject();
    writer.Key("buildid");
    writeString(writer, optionText(options, "product_structure_buildid"));
    writer.Key("roots");
    writer.StartArray();
    if (const ExportTmpMetadata* item = exportedItem(*root)) {
        writeString(writer, instanceIdOf(context, *item));
    } else if (auto* group = kx::DynamicCast<kx::kxNode>(root)) {
        for (int i = 0; i < group->GetQuantity(); ++i) {
            const kx::kxSpatial* child = group->GetChild(i);
            if (const ExportTmpMetadata* childItem = child != nullptr ? exportedItem(*child) : nullptr) {
                writeString(writer, instanceIdOf(context, *childItem));
            }
        }
    }
    writer.EndArray();
    writer.Key("partmetadata");
    writer.StartObject();
    bool walked = walkExportTree(root, progress, &partVisitor, &context);
    if (walked) {
        writer.EndObject();
        writer.Key("instances");
        writer.StartObject();
        walked = walkExportTree(root, progress, &instanceVisitor, &context);
    }
    if (walked) {
        writer.EndObject();
        writer.EndObject();
    }
    stream.Flush();
    if (stream.failed()) addMessage("Fail to write the product structure: " + device.getDeviceErrorMsg());
    return walked && !stream.failed();
}

}  // namespace solvers
}  // namespace tq
