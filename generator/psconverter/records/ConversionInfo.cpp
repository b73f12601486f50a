#include "generator/psconverter/records/ConversionInfo.h"

#include <memory>

#include "generator/context/PerlanthGeneratorVersion.h"
#include "generator/psconverter/records/PsPartDefinition.h"
#include "gravik/jsonschema/input_documents.h"
#include "gravik/kxJson2Variant.h"
#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxIoDeviceByteCounter.h"
#include "kxSystem/kxIoDeviceByteSniffer.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqUnit.h"

namespace tq {
namespace server {
namespace structure {

const char* const kBuildDataVersion = "11.0";

const char* fixInvalidXFormsModeText(uint32_t mode) {
    switch (mode) {
        case ipc::FixXFormsNever:
            return "never";
        case ipc::FixXFormsAuto:
            return "auto";
        case ipc::FixXFormsAlways:
            return "always";
        default:
            return "invalid";
    }
}

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
using List = kx::kxVariant::kxVariantListImpl;

void checkDocuments(const List& docs, std::list<std::string>& errors) {
    for (const kx::kxVariant& entry : docs) {
        if (!entry.isMap()) {
            KX_LOG_CRITICAL(nullptr) << "Unexpected entry in docs";
            continue;
        }
        std::string reason;
        if (!jsonschema::ValidateJsonDocument(jsonschema::InputDocument, *entry.toMap(), reason)) {
            errors.push_back("Generated document is not complient with schema " + reason);
        }
    }
}

// min/max of the box's corners as signed sums, in single precision; false when none is known.
bool boxBounds(const Wm4::Box3<float>& box, float minimum[3], float maximum[3]) {
    const Wm4::Vector3<float>& a0 = box.Axis[0];
    if (a0[0] == 0.0f && a0[1] == 0.0f && a0[2] == 0.0f) {
        return false;
    }
    for (int k = 0; k < 3; ++k) {
        const float p = box.Center[k];
        minimum[k] = ((p - box.Axis[0][k] * box.Extent[0]) - box.Axis[1][k] * box.Extent[1]) -
                     box.Axis[2][k] * box.Extent[2];
        maximum[k] = ((p + box.Axis[0][k] * box.Extent[0]) + box.Axis[1][k] * box.Extent[1]) +
                     box.Axis[2][k] * box.Extent[2];
        if (!(minimum[k] <= maximum[k])) {
            return false;
        }
    }
    return true;
}

List vector3(const float v[3]) {
    List list;
    for (int k = 0; k < 3; ++k) {
        list.emplace_back(static_cast<double>(v[k]));
    }
    return list;
}

void fillInfos(const ipc::Job& job, uint64_t processingTimeMs, uint64_t startSeconds,
               const std::list<std::string>& errors, const std::list<std::string>& warnings, Map& statistics,
               const Wm4::Box3<float>& modelBox, uint32_t inputUnit, Map& infos) {
    infos["geometrysettings"] = job.geometrySettings;
    infos["statistics"] = Map();
    infos["statistics"].editMap()->swap(statistics);
    statistics.clear();
    infos["convdate"] = kx::kxLog::GetTime();
    infos["convresultdescriptor"] = job.convResultDescriptor;
    infos["uniqueid"] = job.uniqueId;
    infos["processingtimeins"] = static_cast<double>(processingTimeMs) / 1000.0;
    infos["logfile"] = job.logFile;
    infos["converterversion"] =
        std::string(PerlanthGenerator::Version::GetDescStringMajorMinorReleaseRevision(true, true));
    infos["extractfeatures"] = job.extractfeatures;
    infos["extractannot"] = job.extractannot;
    infos["experimentalextractannotcapture"] = job.experimentalextractannotcapture;
    infos["extracthiddenobjects"] = job.extracthiddenobjects;
    infos["extractmetadata"] = job.extractmetadata;
    infos["extractlinkmetadata"] = job.extractlinkmetadata;
    infos["copybeforeload"] = job.copyBeforeLoadFlag;
    infos["copybeforeloadstartidx"] = job.copyBeforeLoadStartIdx;
    infos["copybeforeloadbytecount"] = job.copyBeforeLoadByteCount;
    infos["geometrylevel"] = nodeTypeFlagsToList(job.geometryLevel);
    infos["fixinvalidxforms"] = fixInvalidXFormsModeText(job.fixInvalidXFormsMode);
    infos["inputunit"] = zq::zqUnit::UnitToString(inputUnit);
    infos["outputunit"] = zq::zqUnit::UnitToString(job.outputUnit);
    infos["overridecolor"] = job.overrideColor;
    infos["ts"] = startSeconds;
    infos["workermaxramlimit"] = job.workerMaxRamLimit;
    infos["workermaxtimelimit"] = job.workerMaxTimeLimit;
    infos["workermaxthreadlimit"] = job.workerMaxThreadLimit;
    infos["builddataversion"] = kBuildDataVersion;

    float minimum[3];
    float maximum[3];
    if (boxBounds(modelBox, minimum, maximum)) {
        Map aabb;
        aabb["min"] = vector3(minimum);
        aabb["max"] = vector3(maximum);
        infos["aabb"] = aabb;
    }
    if (!errors.empty()) {
        infos["errors"] = List(errors);
    }
    if (!warnings.empty()) {
        infos["warnings"] = List(warnings);
    }
}

}  // namespace

bool writeConversionInfo(const ipc::Job& job, const List* docs, uint64_t processingTimeMs,
                         uint64_t startSeconds, std::list<std::string>& errors,
                         const std::list<std::string>& warnings, Map& statistics,
                         const Wm4::Box3<float>& modelBox, uint32_t inputUnit, uint64_t& byteCount,
                         std::string& md5Base64, std::string& sha256Base64, std::string& summary,
                         kx::kxIoDeviceMemoryChunkAndSwapBuffer* copyBuffer) {
    byteCount = 0;
    Map root;
    root["docs"] = List();
    if (docs != nullptr) {
        checkDocuments(*docs, errors);
    }
    Map infos;
    fillInfos(job, processingTimeMs, startSeconds, errors, warnings, statistics, modelBox, inputUnit, infos);
    root["infos"] = std::move(infos);
    if (docs != nullptr) {
        root["docs"] = *docs;
    }

    Map written = root;
    std::string reason;
    if (!jsonschema::ValidateJsonDocument(jsonschema::PsConverterOutput, written, reason)) {
        kx::kxVariant& rootErrors = written["errors"];
        rootErrors.makeList().emplace_back("Output is not complient with schema " + reason);
    }
    if (copyBuffer != nullptr) {
        copyBuffer->clear();
    }
    std::string text;
    if (!kx::json::Json2Variant::Convert(written, text, false, &reason)) {
        // Only texts that are not UTF-8 get here: the document is refused rather than written partly.
        KX_LOG_CRITICAL(nullptr) << "Fail to write conversion information of " << job.uniqueId << " : "
                                 << reason;
        return false;
    }
    kx::kxIoDeviceFileStream file(job.convResult, kx::kxIoDevice::Write, true);
    if (!file.isOpen()) {
        return false;
    }
    std::unique_ptr<kx::kxIoDeviceByteSniffer> sniffer;
    kx::kxIoDevice* sink = &file;
    if (copyBuffer != nullptr) {
        sniffer = std::make_unique<kx::kxIoDeviceByteSniffer>(file, copyBuffer);
        sink = sniffer.get();
    }
    kx::kxIoDeviceHash sha256(kx::kxIoDeviceHash::Sha256);
    kx::kxIoDeviceHash md5(kx::kxIoDeviceHash::Md5);
    kx::kxIoDeviceByteCounter counter;
    bool chained = counter.beginDelegation(sink, kx::kxIoDevice::Write) &&
                   md5.beginDelegation(&counter, kx::kxIoDevice::Write) &&
                   sha256.beginDelegation(&md5, kx::kxIoDevice::Write);
    const bool wrote = chained && sha256.writeBytes(text.data(), text.size()) == text.size();
    chained = sha256.endDelegation() && chained;
    chained = md5.endDelegation() && chained;
    chained = counter.endDelegation() && chained;
    sniffer.reset();
    if (!wrote || !chained || !file.good()) {
        return false;
    }
    sha256Base64 = sha256.getDigestBase64();
    md5Base64 = md5.getDigestBase64();
    byteCount = counter.getByteCount();
    if (!file.close()) {
        byteCount = 0;
        return false;
    }

    const auto found = written.find("infos");
    const Map* writtenInfos = found != written.end() ? found->second.toMap() : nullptr;
    if (writtenInfos == nullptr || writtenInfos->empty()) {
        KX_LOG_CRITICAL(nullptr) << "Failed to create convlight : no 'infos' field in convresult";
        return true;
    }
    std::string light;
    if (!kx::json::Json2Variant::Convert(*writtenInfos, light, false)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to stringify convlight json";
        return true;
    }
    summary = std::move(light);
    return true;
}

}  // namespace structure
}  // namespace server
}  // namespace tq
