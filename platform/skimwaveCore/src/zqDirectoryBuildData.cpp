/*
 * Writes and reads the directory build data as a Brotli-compressed little-endian record. The order
 * is version, tag groups, source models, then documents, with a count before each list.
 * DirectoryBuildDataWriter produces it piece by piece and has to be called in that order: open,
 * the write methods, finish. saveDirectoryBuildData drives the writer from a complete structure,
 * while loadDirectoryBuildData and parseDirectoryBuildData both go through readRecord, the latter
 * on bytes that are already uncompressed.
 */
#include "skimwaveCore/zqDirectoryBuildData.h"

#include <cstdio>
#include <memory>

#include "base/kxIoDeviceByteContainer.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace zq {
namespace {

constexpr size_t kCompressorBuffer = 3145728;
// What one file may inflate to: a build of millions of documents stays far below.
constexpr uint64_t kMaxLoadedBytes = uint64_t(4) << 30;

bool saveTo(const std::string& path, const DirectoryBuildData& data, int level, std::string& error) {
    DirectoryBuildDataWriter writer;
    if (!writer.open(path, level, error)) return false;
    // The write methods return nothing; a failure in any of them is kept by the writer and
    // reported by finish. Each announced count must match the number of items written after it,
    // since the reader goes by the counts.
    writer.writeTagGroups(data.tagGroups);
    writer.writeSourceModelCount(static_cast<uint32_t>(data.sourceModels.size()), data.sourceModelIdSize);
    for (const DirectoryBuildData::SourceModel& model : data.sourceModels) writer.writeSourceModel(model);
    writer.writeDocumentCount(static_cast<uint32_t>(data.documents.size()));
    for (const DirectoryBuildData::Document& document : data.documents) writer.writeDocument(document);
    return writer.finish(error);
}

bool readRecord(kx::kxDataStream& in, DirectoryBuildData& data, std::string& error) {
    uint32_t version = 0;
    uint32_t groupCount = 0;
    in >> version;
    // A failed stream skips this test, so an empty or short file is reported as truncated and not
    // as a wrong version.
    if (in.good() && version != DirectoryBuildData::kVersion) {
        error = "Unexpected directory build data version " + std::to_string(version);
        return false;
    }
    in >> groupCount;
    // Counts come from the file: elements are added one by one, so a false count cannot allocate.
    for (uint32_t g = 0; g < groupCount && in.good(); ++g) {
        DirectoryBuildData::TagGroup group;
        uint32_t setCount = 0;
        in >> group.id >> setCount;
        for (uint32_t s = 0; s < setCount && in.good(); ++s) {
            std::vector<std::string> names;
            in.readContainer(names);
            group.tagSets.push_back(std::move(names));
        }
        data.tagGroups.push_back(std::move(group));
    }
    uint32_t modelCount = 0;
    in >> modelCount >> data.sourceModelIdSize;
    // The size is used to allocate each id before its bytes are read, so it is bounded here. With
    // no source models it is never used and any value passes.
    if (in.good() && modelCount != 0 && data.sourceModelIdSize > 4096) {
        error = "Unexpected source model id size " + std::to_string(data.sourceModelIdSize);
        return false;
    }
    for (uint32_t m = 0; m < modelCount && in.good(); ++m) {
        DirectoryBuildData::SourceModel model;
        model.id.resize(data.sourceModelIdSize);
        // Ids are stored without a length of their own; their common size was read once with the
        // model count.
        in.readRawData(model.id.data(), model.id.size());
        in >> model.buildId >> model.tagGroup;
        data.sourceModels.push_back(std::move(model));
    }
    uint32_t documentCount = 0;
    in >> documentCount;
    for (uint32_t d = 0; d < documentCount && in.good(); ++d) {
        DirectoryBuildData::Document document;
        in >> document.name >> document.kind >> document.ts >> document.tagGroup;
        data.documents.push_back(std::move(document));
    }
    // The loops above just stop when the stream fails, so every short read ends up here. The items
    // read until then remain in data, whose content counts only when true is returned.
    if (!in.good()) {
        error = "Truncated directory build data: " + in.getErrorMsg();
        return false;
    }
    char extra = 0;
    // One more readable byte means that the content is longer than its counts say, so the record
    // is refused.
    if (in.getDevice().readBytes(&extra, 1) != 0) {
        error = "Unexpected bytes after the directory build data";
        return false;
    }
    return true;
}

}  // namespace

// Members are destroyed in reverse order: the stream first, then the compressor it writes to, then
// the file under both. Reordering them would let an upper layer outlive the one it uses.
struct DirectoryBuildDataWriter::Impl {
    kx::kxIoDeviceFileStream file;
    std::unique_ptr<kx::kxIoDeviceDelegable> compressor;  // onto file
    std::unique_ptr<kx::kxDataStream> out;                // onto compressor
    uint32_t idSize = 0;                                  // of the source models announced
    std::string error;                                    // first failure of a write, empty while none

    // Failure is sticky: once true, the write methods do nothing, and finish reports the cause.
    // out is set by then, because open stores the Impl only when it is complete.
    bool failed() const { return !error.empty() || !out->good(); }
};

DirectoryBuildDataWriter::DirectoryBuildDataWriter() = default;
DirectoryBuildDataWriter::~DirectoryBuildDataWriter() = default;

bool DirectoryBuildDataWriter::open(const std::string& path, int level, std::string& error) {
    // The new state stays local until every step has worked, so a failed open leaves mImpl
    // unchanged.
    auto impl = std::make_unique<Impl>();
    if (!impl->file.open(path, kx::kxIoDevice::Write, true) || impl->file.hasDeviceError()) {
        error = "Fail to open directorybuilddata.bin.br " + impl->file.getDeviceErrorMsg();
        return false;
    }
    impl->compressor = kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Brotli, level,
                                                                       kCompressorBuffer);
    if (!impl->compressor || !impl->compressor->beginDelegation(&impl->file, kx::kxIoDevice::Write)) {
        error = "Fail to initialize compressor";
        return false;
    }
    // The byte order is fixed here and must match the one the two readers use.
    impl->out = std::make_unique<kx::kxDataStream>(*impl->compressor, kx::kxDataStream::LittleEndian);
    *impl->out << DirectoryBuildData::kVersion;
    mImpl = std::move(impl);
    return true;
}

void DirectoryBuildDataWriter::writeTagGroups(const std::vector<DirectoryBuildData::TagGroup>& groups) {
    if (!mImpl || mImpl->failed()) return;
    kx::kxDataStream& out = *mImpl->out;
    out << static_cast<uint32_t>(groups.size());
    for (const DirectoryBuildData::TagGroup& group : groups) {
        out << group.id << static_cast<uint32_t>(group.tagSets.size());
        for (const std::vector<std::string>& names : group.tagSets) {
            out.writeContainer(names);
        }
    }
}

void DirectoryBuildDataWriter::writeSourceModelCount(uint32_t count, uint32_t idSize) {
    if (!mImpl || mImpl->failed()) return;
    // Kept so that writeSourceModel can compare each id with the size announced to the reader.
    mImpl->idSize = idSize;
    *mImpl->out << count << idSize;
}

void DirectoryBuildDataWriter::writeSourceModel(const DirectoryBuildData::SourceModel& model) {
    if (!mImpl || mImpl->failed()) return;
    // A wrong length would shift everything after it: with 16 bytes announced and an id of 20, the
    // reader would take the last 4 bytes as the start of the build id.
    if (model.id.size() != mImpl->idSize) {
        mImpl->error = "Source model id of build id " + std::to_string(model.buildId) + " has " +
                       std::to_string(model.id.size()) + " bytes instead of " + std::to_string(mImpl->idSize);
        return;
    }
    mImpl->out->writeRawData(model.id.data(), model.id.size());
    *mImpl->out << model.buildId << model.tagGroup;
}

void DirectoryBuildDataWriter::writeDocumentCount(uint32_t count) {
    if (!mImpl || mImpl->failed()) return;
    *mImpl->out << count;
}

void DirectoryBuildDataWriter::writeDocument(const DirectoryBuildData::Document& document) {
    if (!mImpl || mImpl->failed()) return;
    *mImpl->out << document.name << document.kind << document.ts << document.tagGroup;
}

bool DirectoryBuildDataWriter::finish(std::string& error) {
    if (!mImpl) {
        error = "Fail to write directorybuilddata.bin.br : not open";
        return false;
    }
    // The state is taken out of the writer, so it ends up closed whatever the result, and a second
    // finish reports that it is not open.
    std::unique_ptr<Impl> impl = std::move(mImpl);
    bool written = true;
    if (!impl->error.empty()) {
        error = impl->error;
        written = false;
    } else if (!impl->out->good()) {
        error = "Fail to write directorybuilddata.bin.br : " + impl->out->getErrorMsg();
        written = false;
    }
    // Closing goes from top to bottom: the stream ends before the compressor writes its last data,
    // and the file closes after that.
    impl->out.reset();
    // The call stands before the test of written, so each layer is closed even after a failure,
    // while the first error text is the one kept.
    if (!impl->compressor->endDelegation() && written) {
        error = "Fail to finalize compressor";
        written = false;
    }
    if (!impl->file.close() && written) {
        error = "Fail to write directorybuilddata.bin.br : " + impl->file.getDeviceErrorMsg();
        written = false;
    }
    return written;
}

bool saveDirectoryBuildData(const std::string& path, const DirectoryBuildData& data, int level,
                            std::string& error) {
    const bool saved = saveTo(path, data, level, error);
    if (!saved) {
        // The partial output of a failed save is deleted.
        std::remove(path.c_str());
    }
    return saved;
}

bool parseDirectoryBuildData(const void* bytes, size_t size, DirectoryBuildData& data, std::string& error) {
    // readRecord only appends to the lists, so old content must go first.
    data = DirectoryBuildData();
    kx::kxIoDeviceByteContainerReadOnly device(static_cast<const char*>(bytes), size);
    kx::kxDataStream in(device, kx::kxDataStream::LittleEndian);
    return readRecord(in, data, error);
}

bool loadDirectoryBuildData(const std::string& path, DirectoryBuildData& data, std::string& error) {
    data = DirectoryBuildData();
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) {
        error = "Fail to open " + path + " " + file.getDeviceErrorMsg();
        return false;
    }
    // The last argument caps the inflated size, so that a small file cannot expand without bound.
    std::unique_ptr<kx::kxIoDeviceDelegable> decompressor = kx::kxIoDeviceCompressFactory::CreateDeCompressor(
        kx::kxIoDeviceDelegable::Brotli, 1 << 16, kMaxLoadedBytes);
    if (!decompressor || !decompressor->beginDelegation(&file, kx::kxIoDevice::Read)) {
        error = "Fail to initialize decompressor";
        return false;
    }
    bool loaded = false;
    {
        // The inner scope destroys the stream before the delegation of the device it reads from is
        // ended.
        kx::kxDataStream in(*decompressor, kx::kxDataStream::LittleEndian);
        loaded = readRecord(in, data, error);
    }
    // Runs after a failed read too, but then the error of readRecord is the one that stays.
    if (!decompressor->endDelegation() && loaded) {
        error = "Fail to finalize decompressor " + decompressor->getDeviceErrorMsg();
        loaded = false;
    }
    return loaded;
}

}  // namespace zq
