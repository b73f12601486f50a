#include "generator/psconverter/records/JobPayloads.h"

#include "base/kxIoDeviceByteContainer.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDataStream.h"

uint64_t ConversionJobResult::byteSize() const {
    uint64_t size = 272 + id.size() + convinfo.size() + convresultPath.size() + md5.size() + sha256.size() +
                    convresultBytes.size();
    for (const SourceModelResult& model : sourceModels) {
        const zq::SourceModelBlobInfo& info = model.blobInfo;
        size += 192 + model.error.size() + info.id.size() + model.hdPath.size() + info.hdMd5.size() +
                info.hdSha256.size() + model.blobPath.size() + info.blobMd5.size() + info.blobSha256.size() +
                model.hdData.size() + model.blobData.size();
    }
    return size;
}

namespace tq {
namespace server {
namespace structure {
namespace ipc {

namespace {

// Smallest encoding of one source model: nine empty texts, four u64 and two flags.
constexpr uint64_t kMinSourceModelBytes = 9 * 4 + 4 * 8 + 2;

bool mapToJson(const kx::kxVariant::kxVariantMapImpl& map, std::string& text) {
    return kx::json::Json2Variant::Convert(map, text, false);
}

// Parses text into map (emptied first); false unless text is one JSON object.
bool jsonToMap(const std::string& text, kx::kxVariant::kxVariantMapImpl& map) {
    map.clear();
    kx::kxVariant value;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromString(text, value, error) || !value.isMap()) {
        return false;
    }
    map = *value.toMap();
    return true;
}

uint64_t bytesLeft(const kx::kxIoDeviceByteContainerReadOnly& device) {
    return device.getSize() - static_cast<uint64_t>(device.getCurrentPos());
}

// Reads count raw bytes into bytes once they are known to be there.
void readBytes(kx::kxDataStream& stream, kx::kxIoDeviceByteContainerReadOnly& device, uint64_t count,
               std::vector<char>& bytes) {
    if (!stream.good()) {
        return;
    }
    if (count > bytesLeft(device)) {
        stream.setInError("Fail to read " + std::to_string(count) + " bytes: end of data");
        return;
    }
    bytes.resize(static_cast<size_t>(count));
    if (count != 0 && stream.readRawData(bytes.data(), bytes.size()) != bytes.size()) {
        bytes.clear();
    }
}

void writeBytes(kx::kxDataStream& stream, const std::vector<char>& bytes) {
    if (!bytes.empty()) {
        stream.writeRawData(bytes.data(), bytes.size());
    }
}

}  // namespace

bool encodeJob(const Job& job, std::vector<char>& payload) {
    payload.clear();
    std::string settings;
    if (!mapToJson(job.geometrySettings, settings)) {
        return false;
    }
    kx::kxIoDeviceByteContainer<std::vector<char>> device(payload);
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    stream << job.uniqueId << job.convResultDescriptor << job.file << job.tempFolder << job.cacheFolder
           << job.copyBeforeLoadFlag << job.copyBeforeLoadStartIdx << job.copyBeforeLoadByteCount
           << job.logFile << job.convResult << job.geometryLevel << job.workerMaxRamLimit
           << job.workerMaxTimeLimit << job.workerMaxThreadLimit << job.computeaabb << job.extractfeatures
           << job.extractannot << job.experimentalextractannotcapture << job.extractmetadata
           << job.fixInvalidXFormsMode << job.inputUnit << job.outputUnit << job.extractlinkmetadata
           << job.extracthiddenobjects << job.jobResultBufferSize << job.forceconversion << job.overrideColor
           << settings;
    return stream.good();
}

bool decodeJob(const std::vector<char>& payload, Job& job) {
    job = Job();
    kx::kxIoDeviceByteContainerReadOnly device(payload);
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    std::string settings;
    stream >> job.uniqueId >> job.convResultDescriptor >> job.file >> job.tempFolder >> job.cacheFolder >>
        job.copyBeforeLoadFlag >> job.copyBeforeLoadStartIdx >> job.copyBeforeLoadByteCount >> job.logFile >>
        job.convResult >> job.geometryLevel >> job.workerMaxRamLimit >> job.workerMaxTimeLimit >>
        job.workerMaxThreadLimit >> job.computeaabb >> job.extractfeatures >> job.extractannot >>
        job.experimentalextractannotcapture >> job.extractmetadata >> job.fixInvalidXFormsMode >>
        job.inputUnit >> job.outputUnit >> job.extractlinkmetadata >> job.extracthiddenobjects >>
        job.jobResultBufferSize >> job.forceconversion >> job.overrideColor >> settings;
    const bool ok = stream.good() && bytesLeft(device) == 0 && !settings.empty() &&
                    jsonToMap(settings, job.geometrySettings);
    if (!ok) {
        job = Job();
    }
    return ok;
}

bool encodeResult(const ConversionJobResult& result, std::vector<char>& payload) {
    payload.clear();
    std::string timings;
    if (!mapToJson(result.timings, timings)) {
        return false;
    }
    if (!result.convresultBytes.empty() &&
        static_cast<uint64_t>(result.convresultSize) != result.convresultBytes.size()) {
        return false;
    }
    kx::kxIoDeviceByteContainer<std::vector<char>> device(payload);
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    stream << result.id << result.success << result.convinfo << result.convresultPath << result.convresultSize
           << result.md5 << result.sha256 << static_cast<uint64_t>(result.sourceModels.size()) << timings
           << !result.convresultBytes.empty();
    writeBytes(stream, result.convresultBytes);
    for (const SourceModelResult& model : result.sourceModels) {
        const zq::SourceModelBlobInfo& info = model.blobInfo;
        std::string statistics;
        if (!mapToJson(model.statistics, statistics) ||
            (!model.hdData.empty() && info.hdWrittenBytes != model.hdData.size()) ||
            (!model.blobData.empty() && info.blobWrittenBytes != model.blobData.size())) {
            payload.clear();
            return false;
        }
        stream << model.error << info.id << model.hdPath << info.hdMd5 << info.hdSha256 << info.hdWrittenBytes
               << info.hdRawBytes << model.blobPath << info.blobMd5 << info.blobSha256
               << info.blobWrittenBytes << info.blobRawBytes << statistics << !model.hdData.empty()
               << !model.blobData.empty();
        writeBytes(stream, model.hdData);
        writeBytes(stream, model.blobData);
    }
    return stream.good();
}

bool decodeResult(const std::vector<char>& payload, ConversionJobResult& result) {
    kx::kxIoDeviceByteContainerReadOnly device(payload);
    kx::kxDataStream stream(device, kx::kxDataStream::LittleEndian);
    uint64_t count = 0;
    std::string timings;
    bool hasBytes = false;
    stream >> result.id >> result.success >> result.convinfo >> result.convresultPath >>
        result.convresultSize >> result.md5 >> result.sha256 >> count >> timings >> hasBytes;
    result.timings.clear();
    if (!timings.empty()) {
        jsonToMap(timings, result.timings);
    }
    if (hasBytes) {
        if (result.convresultSize < 0) {
            stream.setInError("negative convresult size");
        }
        readBytes(stream, device, static_cast<uint64_t>(result.convresultSize), result.convresultBytes);
    }
    if (stream.good() && count > bytesLeft(device) / kMinSourceModelBytes) {
        stream.setInError("source-model count beyond the payload");
    }
    result.sourceModels.clear();
    if (stream.good()) {
        result.sourceModels.resize(static_cast<size_t>(count));
    }
    for (SourceModelResult& model : result.sourceModels) {
        if (!stream.good()) {
            break;
        }
        zq::SourceModelBlobInfo& info = model.blobInfo;
        std::string statistics;
        bool hasHd = false;
        bool hasBlob = false;
        stream >> model.error >> info.id >> model.hdPath >> info.hdMd5 >> info.hdSha256 >>
            info.hdWrittenBytes >> info.hdRawBytes >> model.blobPath >> info.blobMd5 >> info.blobSha256 >>
            info.blobWrittenBytes >> info.blobRawBytes >> statistics >> hasHd >> hasBlob;
        if (hasHd) {
            readBytes(stream, device, info.hdWrittenBytes, model.hdData);
        }
        if (hasBlob) {
            readBytes(stream, device, info.blobWrittenBytes, model.blobData);
        }
        model.statistics.clear();
        if (!statistics.empty()) {
            jsonToMap(statistics, model.statistics);
        }
    }
    if (stream.good() && bytesLeft(device) != 0) {
        stream.setInError("trailing bytes after the result");
    }
    if (!stream.good()) {
        result.id.clear();
        return false;
    }
    return true;
}

}  // namespace ipc
}  // namespace structure
}  // namespace server
}  // namespace tq
