/*
 * Converts the two low-definition files of a build to brotli. The static one is parsed into a
 * scene tree, its normals are converted to the build's format and the tree is saved as a scene
 * object, while the dynamic one is copied byte for byte from the old compression to the new. Both
 * go through a helper that owns the files and the devices on top of them, and both delete the old
 * file only after the new one has been finished. An old file that is not listed means there is
 * nothing to do, which counts as success.
 */
#include "migration/from33to40/LowDefMigration.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "migration/from33to40/CompressionLevel.h"
#include "migration/from33to40/MigrationFerrylock.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "skimwaveCore/zqNormalFormatConversion.h"

namespace tq::migration::ferrylock {
namespace {

constexpr size_t kStreamBuffer = 3145728;
constexpr int kBrotliLevel = 5;
constexpr size_t kCopyBlock = 1048576;
constexpr size_t kVertexBytes = 24;  // three f32 position channels, three f32 normal channels
// Bytes read at a time while a count is not yet backed by data.
constexpr size_t kReadStep = 1048576;

// Returns false in every case, so a caller can report and leave in one statement. The error
// pointer may be null.
bool fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

bool readU32(kx::kxIoDevice& device, uint32_t& value) {
    unsigned char b[4];
    if (device.readBytes(reinterpret_cast<char*>(b), 4) != 4) return false;
    value = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

// count bytes, held in bytes as they arrive (never reserved ahead of them).
bool readBlock(kx::kxIoDevice& device, uint64_t count, std::string& bytes) {
    bytes.clear();
    while (bytes.size() < count) {
        // A count of 2.5 MiB is read as 1, 1 and 0.5 MiB. A corrupt count on a short stream
        // therefore fails at the first incomplete step instead of causing one huge allocation.
        const size_t step = static_cast<size_t>(std::min<uint64_t>(count - bytes.size(), kReadStep));
        const size_t at = bytes.size();
        bytes.resize(at + step);
        if (device.readBytes(&bytes[at], step) != step) return false;
    }
    return true;
}

bool inList(const std::vector<std::string>& files, const char* name) {
    return std::find(files.begin(), files.end(), name) != files.end();
}

// Returns a reference, so the fallback is a static empty map that outlives the call. The
// parameters pointer itself must not be null.
const kx::kxVariant::kxVariantMapImpl& propertiesOf(const MigrationContext& context) {
    static const kx::kxVariant::kxVariantMapImpl kNone;
    return context.parameters->buildProperties != nullptr ? *context.parameters->buildProperties : kNone;
}

// The old files were compressed at the build's own level, so the decompressor type is derived from
// that build property.
int buildDeviceType(const MigrationContext& context) {
    return compressionLevelToDeviceType(
        parseCompressionLevel(getPropertyText(propertiesOf(context), "compressionlevel", "")));
}

}  // namespace

// Parses the whole stream into a two-level tree of source model nodes and their meshes. The root
// argument is assigned only once everything has been read, so a failure leaves the caller's
// pointer as it was.
bool GeometryFormatDriver::readGeometryStream(kx::kxIoDevice& device,
                                              kx::kxProgressNotifierInterface* notifier,
                                              kx::kxPointer<kx::kxNode>& root, std::string* error) const {
    kx::kxPointer<kx::kxNode> tree = new kx::kxNode();
    uint32_t version = 0, count = 0;
    if (!readU32(device, version)) return fail(error, "missing version");
    if (version != 3) return fail(error, "unknown version " + std::to_string(version));
    if (!readU32(device, count)) return fail(error, "missing source model count");
    // An empty stream is valid but leaves root unset. migrateStaticLowDef relies on this and makes
    // an empty node itself.
    if (count == 0) return true;
    std::string cullModes;
    // Each source model takes two bits, four to a byte, rounded up: 5 models need (5 + 3) / 4 = 2
    // bytes.
    if (!readBlock(device, (uint64_t(count) + 3) / 4, cullModes)) return fail(error, "truncated cull modes");

    // Three position and three normal channels of 4 bytes each must add up to kVertexBytes,
    // because vertex data is copied in one block.
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    std::string bytes;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t id = 0, meshCount = 0;
        if (!readU32(device, id) || !readU32(device, meshCount)) {
            return fail(error, "truncated source model record " + std::to_string(k));
        }
        kx::kxPointer<kx::kxNode> node = new kx::kxNode();
        // Ids are read as unsigned but named as signed numbers, so 4294967295 becomes -1.
        node->SetName(kx::kxStringUtils::fromInt(static_cast<int32_t>(id), 1));
        zq::SourceModelPsMetadata* metadata = new zq::SourceModelPsMetadata();
        // Model 5 uses byte 5 / 4 = 1, shifted right by 2 * (5 % 4) = 2 bits. If that byte is
        // 0x6C, the shift gives 0x1B and the mask leaves 3.
        metadata->setGeometryCullMode(static_cast<uint8_t>((uint8_t(cullModes[k / 4]) >> (2 * (k % 4))) & 3));
        node->setMetadata(metadata);
        for (uint32_t m = 0; m < meshCount; ++m) {
            // Polled once per mesh, so a cancel takes effect before the next mesh is read and is
            // returned as an error text.
            if (notifier != nullptr && notifier->shouldCancel()) return fail(error, "cancelled");
            uint32_t meshId = 0, vertexCount = 0, indexCount = 0;
            if (!readU32(device, meshId) || !readU32(device, vertexCount)) {
                return fail(error, "truncated mesh record");
            }
            // Keeps the byte size within a signed int: at most 89478485 vertices, which take
            // 2147483640 bytes.
            if (vertexCount > uint32_t(INT_MAX) / kVertexBytes)
                return fail(error, "vertex count out of range");
            if (!readBlock(device, uint64_t(vertexCount) * kVertexBytes, bytes)) {
                return fail(error, "truncated vertex data");
            }
            kx::kxPointer<kx::kxVertexBuffer> vertices = new kx::kxVertexBuffer(layout, int(vertexCount));
            // The readBlock call sized bytes to exactly vertexCount * 24, which is what the new
            // buffer holds. An empty mesh skips the copy.
            if (vertexCount > 0) std::memcpy(vertices->GetData(), bytes.data(), bytes.size());
            if (!readU32(device, indexCount)) return fail(error, "truncated index count");
            // Allows at most 536870911 indices, for the same reason as the vertex limit.
            if (indexCount > uint32_t(INT_MAX) / 4) return fail(error, "index count out of range");
            if (!readBlock(device, uint64_t(indexCount) * 4, bytes))
                return fail(error, "truncated index data");
            kx::kxPointer<kx::kxIndexBuffer> indices = new kx::kxIndexBuffer(int(indexCount));
            if (indexCount > 0) std::memcpy(indices->GetData(), bytes.data(), bytes.size());
            // Later code may follow an index without a check, so each one must be below the vertex
            // count. With 3 vertices, 2 is the last valid index, and a mesh without vertices may
            // have no indices.
            for (uint32_t i = 0; i < indexCount; ++i) {
                if (indices->GetData()[i] >= vertexCount) {
                    return fail(error, "index " + std::to_string(indices->GetData()[i]) + " past the " +
                                           std::to_string(vertexCount) + " vertices of mesh " +
                                           kx::kxStringUtils::fromInt(static_cast<int32_t>(meshId), 1));
                }
            }
            kx::kxPointer<kx::kxTriMesh> mesh = new kx::kxTriMesh(vertices.get(), indices.get());
            // The trailing underscore sets mesh names apart from source model names, which are
            // plain numbers.
            mesh->SetName(kx::kxStringUtils::fromInt(static_cast<int32_t>(meshId), 1) + "_");
            node->AttachChild(mesh.get());
        }
        tree->AttachChild(node.get());
    }
    root = tree;
    return true;
}

// Appends to objects without clearing it, so earlier entries are kept. On failure the list is
// unchanged and the reason is in the driver's messages.
bool GeometryFormatDriver::loadMeshes(std::vector<kx::kxPointer<kx::kxObject>>& objects,
                                      kx::kxIoDevice& device, kx::kxProgressNotifierInterface* notifier) {
    clearMessages();
    kx::kxPointer<kx::kxNode> root;
    std::string error;
    if (!readGeometryStream(device, notifier, root, &error)) {
        addMessage("Fail to load zqgeom stream: " + error);
        return false;
    }
    objects.push_back(kx::kxPointer<kx::kxObject>(root.get()));
    return true;
}

// Reads from the device alone: the path and the options are ignored, and there is no progress or
// cancel support.
bool GeometryFormatDriver::loadMeshes(std::vector<kx::kxPointer<kx::kxObject>>& objects, const std::string&,
                                      kx::kxIoDevice* device, const kx::LoadMeshOptions&) {
    if (device == nullptr) {
        clearMessages();
        addMessage("Fail to load zqgeom stream: no device");
        return false;
    }
    return loadMeshes(objects, *device, nullptr);
}

namespace {

// The two files of a low-definition step and the devices between them: the old file read through
// the build's decompressor, the new one (replaced when it exists) written through brotli.
class Recoding {
public:
    // Opens both files, then attaches the compressor and the decompressor; false after the CRITICAL
    // line of the first failure.
    bool open(const std::string& inputPath, const std::string& outputPath, const MigrationContext& context) {
        if (!mInput.open(inputPath, kx::kxIoDevice::Read, false)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to open " << mInput.getFilePath();
            return false;
        }
        if (!mOutput.open(outputPath, kx::kxIoDevice::Write, true)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to open output file " << outputPath;
            return false;
        }
        mCompressor = kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Brotli,
                                                                      kBrotliLevel, kStreamBuffer);
        if (!mCompressor || !mCompressor->beginDelegation(&mOutput, kx::kxIoDevice::Write)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to initialize compressor";
            return false;
        }
        mDecompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(buildDeviceType(context),
                                                                          kStreamBuffer, UINT64_MAX);
        if (!mDecompressor || !mDecompressor->beginDelegation(&mInput, kx::kxIoDevice::Read)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to initialize decompressor";
            return false;
        }
        return true;
    }
    // This accessor and the next dereference their pointers, so they may be called only after open
    // has returned true.
    kx::kxIoDeviceDelegable& decompressed() { return *mDecompressor; }
    kx::kxIoDeviceDelegable& compressed() { return *mCompressor; }
    // Detaches the decompressor, flushes and detaches the compressor, closes the new file, then the
    // old one; false after the CRITICAL line of the first failure.
    bool finish() {
        // The reading side ends first, so an error in the old data stops the step before the new
        // file is completed.
        if (!mDecompressor->endDelegation()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to finalize decompressor : "
                                     << mDecompressor->getDeviceErrorMsg();
            return false;
        }
        // Must come before the file is closed, because the compressor may still have to write its
        // last bytes to it.
        if (!mCompressor->endDelegation()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to finalize compressor : " << mCompressor->getDeviceErrorMsg();
            return false;
        }
        if (!mOutput.close()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to finalize compressor : " << mOutput.getDeviceErrorMsg();
            return false;
        }
        // The result is ignored, as the old file was only read and closing it can lose nothing.
        mInput.close();
        return true;
    }

private:
    // Members are destroyed in reverse order, so the devices declared below go before the files
    // they are attached to.
    kx::kxIoDeviceFileStream mInput;
    kx::kxIoDeviceFileStream mOutput;
    std::unique_ptr<kx::kxIoDeviceDelegable> mCompressor;    // onto mOutput once open succeeded
    std::unique_ptr<kx::kxIoDeviceDelegable> mDecompressor;  // from mInput once open succeeded
};

}  // namespace

// Returns true without touching anything when the old file is not listed. Otherwise success means
// that the new file is complete and the old one is gone.
bool migrateStaticLowDef(const std::vector<std::string>& files, const MigrationContext& context) {
    if (!inList(files, "ld.zqgeom")) return true;
    const std::string& folder = context.parameters->buildFolder;
    const std::string oldPath = folder + "/ld.zqgeom";
    Recoding recoding;
    if (!recoding.open(oldPath, folder + "/ld_static.bin.br", context)) return false;
    kx::kxPointer<kx::kxNode> root;
    std::string error;
    kx::kxIoDeviceDelegable& decompressor = recoding.decompressed();
    if (!GeometryFormatDriver().readGeometryStream(decompressor, nullptr, root, &error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to load ld.zqgeom : " << error
                                 << (decompressor.good() ? "" : " : " + decompressor.getDeviceErrorMsg());
        return false;
    }
    if (root) {
        // The target format is a property of the build and is looked up once for all meshes.
        const zq::NormalFormat target =
            zq::NormalFormatFromString(getPropertyText(propertiesOf(context), "normalformat", "xyz32"));
        if (target == zq::NormalFormatInvalid) {
            KX_LOG_CRITICAL(nullptr) << "Fail to retrieve normal format from build properties";
            return false;
        }
        std::vector<kx::kxTriMesh*> meshes;
        // Collects raw pointers, which stay valid because root keeps the tree alive through the
        // loop.
        kx::kxMeshUtils::GetMeshes(meshes, root.get(), true);
        for (kx::kxTriMesh* mesh : meshes) {
            kx::kxPointer<kx::kxVertexBuffer> converted;
            // The source format is NormalFloat because the stream stores normals as three f32
            // channels.
            if (!zq::normalformat::ConvertPositionAndNormal(mesh->getVBuffer(), zq::NormalFloat, target,
                                                            converted)) {
                KX_LOG_CRITICAL(nullptr) << "Fail to convert ld normal format";
                return false;
            }
            // The mesh takes over the converted buffer. Stopping halfway would leave a tree of
            // mixed formats, which is why a failed conversion gives up before anything is saved.
            mesh->VBuffer = converted;
        }
    } else {
        // No source model: an empty root. A scene object file holds at least one object, so that
        // every reader of the file (zq::GeometryDriverHelper::loadData) finds the root it expects.
        root = new kx::kxNode();
    }
    zq::GeometryDriverHelper helper;
    if (!helper.saveData(recoding.compressed(), kx::kxPointer<kx::kxObject>(root.get()), context.cancel,
                         false)) {
        // A save the cancel stopped failed nothing: the run reports the cancellation.
        if (context.cancel != nullptr && context.cancel->shouldCancel()) return false;
        KX_LOG_CRITICAL(nullptr) << "Fail to save ld_static.bin.br : " << helper.getLastError();
        return false;
    }
    // The old file is deleted below only if the new one was flushed and closed without error.
    if (!recoding.finish()) return false;
    if (!kx::kxDirUtils::RemoveFileUtf8(oldPath)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to remove " << oldPath;
        return false;
    }
    return true;
}

// Only the compression changes: the content is not parsed, so any format passes through as it is.
bool recompressFile(const std::string& inputPath, const std::string& outputPath,
                    const MigrationContext& context) {
    Recoding recoding;
    if (!recoding.open(inputPath, outputPath, context)) return false;
    kx::kxIoDeviceDelegable& decompressor = recoding.decompressed();
    kx::kxIoDeviceDelegable& compressor = recoding.compressed();
    std::vector<char> block(kCopyBlock, 0);
    // Ends at the end of the data or at the first error on either side. The loop reports nothing
    // itself; the result of the function is that of finish.
    while (!decompressor.atEnd() && decompressor.good() && compressor.good()) {
        const size_t got = decompressor.readBytes(block.data(), block.size());
        // A read may return less than a full block, so only the bytes received are written.
        // Content of 2.5 MiB passes as 1, 1 and 0.5 MiB if each read fills its block.
        if (got > 0) compressor.writeBytes(block.data(), got);
        // Without this, a device that returns no data, no error and no end would keep the loop
        // running forever. Setting the error ends it.
        if (got == 0 && !decompressor.atEnd() && decompressor.good()) {
            decompressor.setDeviceError("Decompressor read returned no data");
        }
    }
    return recoding.finish();
}

bool migrateDynamicLowDef(const std::vector<std::string>& files, const MigrationContext& context) {
    if (!inList(files, "DynamicLowDef.bin.compressed")) return true;
    const std::string& folder = context.parameters->buildFolder;
    const std::string oldPath = folder + "/DynamicLowDef.bin.compressed";
    // On failure the old file stays, so its content is not lost.
    if (!recompressFile(oldPath, folder + "/ld_dynamic.bin.br", context)) return false;
    if (!kx::kxDirUtils::RemoveFileUtf8(oldPath)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to remove " << oldPath;
        return false;
    }
    return true;
}

bool MigrationFerrylock::migrateStaticLowDef(const std::vector<std::string>& files,
                                             const MigrationContext& context) {
    // Qualified so that the free function is called and not this member again.
    return ferrylock::migrateStaticLowDef(files, context);
}

bool MigrationFerrylock::migrateDynamicLowDef(const std::vector<std::string>& files,
                                              const MigrationContext& context) {
    // The qualifier is needed here for the same reason.
    return ferrylock::migrateDynamicLowDef(files, context);
}

}  // namespace tq::migration::ferrylock
