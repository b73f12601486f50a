#include "generator/psconverter/records/ConversionJob.h"

#include <vector>

#include "generator/psconverter/records/PsPartDefinition.h"
#include "gravik/jsonschema/psconverter_input_job.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqCullMode.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "skimwaveCore/zqUnit.h"

namespace tq {
namespace server {
namespace structure {
namespace ipc {

namespace schema = jsonschema::psconverter_input_job;

namespace {

enum SettingKind { Length, Plain, Angle, Count, Flag, NormalFormatText, CullModeText, LevelList };

struct SettingKey {
    const char* path;
    SettingKind kind;
};
// Processing order of the geometry settings.
const SettingKey kSettings[] = {
    {"connexitythreshold", Length},
    {"visibilityvoxelizationstep", Length},
    {"dynamiclowdefvoxelizationstep", Length},
    {"maxvoxelcount", Count},
    {"maxobjsize", Length},
    {"minobjsizeforstaticlowdef", Length},
    {"minobjsizefordynamiclowdef", Length},
    {"allowstaticlowdef", Flag},
    {"allowdynamiclowdef", Flag},
    {"minheuristicfordynamiclowdef", Plain},
    {"minheuristictoprioritizedynamiclowdef", Plain},
    {"tesselation/sag/min", Length},
    {"tesselation/sag/max", Length},
    {"tesselation/angle/min", Angle},
    {"tesselation/angle/max", Angle},
    {"normalformat", NormalFormatText},
    {"backfaceculling", CullModeText},
    {"subgeometrylevel", LevelList},
};

const char* const kStepWarning =
    "The 'dynamiclowdefvoxelizationstep' was set to 'visibilityvoxelizationstep'. If it were greater, the "
    "dynamic "
    "lowdef model could not be used for occlusion, and this would impact the performance of the client "
    "applications.";

std::string defaultPath(const char* settingPath) { return std::string("geometrysettings/") + settingPath; }

// The default of a setting in the variant type the completion stores.
kx::kxVariant completionDefault(const SettingKey& key) {
    const kx::kxVariant& value = schema::Default(defaultPath(key.path).c_str());
    switch (key.kind) {
        case Count:
            return kx::kxVariant(value.toInteger());
        case Flag:
            return kx::kxVariant(value.toBool());
        case NormalFormatText:
        case CullModeText:
            return kx::kxVariant(value.toString());
        case LevelList:
            return value.isList() ? value : kx::kxVariant(kx::kxVariant::kxVariantListImpl());
        default:
            return kx::kxVariant(value.toReal());
    }
}

float* floatField(zq::GeometrySettings& r, const char* path) {
    struct Field {
        const char* path;
        float zq::GeometrySettings::*member;
    };
    static const Field kFields[] = {
        {"connexitythreshold", &zq::GeometrySettings::connexitythreshold},
        {"visibilityvoxelizationstep", &zq::GeometrySettings::visibilityvoxelizationstep},
        {"dynamiclowdefvoxelizationstep", &zq::GeometrySettings::dynamiclowdefvoxelizationstep},
        {"maxobjsize", &zq::GeometrySettings::maxobjsize},
        {"minobjsizeforstaticlowdef", &zq::GeometrySettings::minobjsizeforstaticlowdef},
        {"minobjsizefordynamiclowdef", &zq::GeometrySettings::minobjsizefordynamiclowdef},
        {"minheuristicfordynamiclowdef", &zq::GeometrySettings::minheuristicfordynamiclowdef},
        {"minheuristictoprioritizedynamiclowdef",
         &zq::GeometrySettings::minheuristictoprioritizedynamiclowdef},
        {"tesselation/sag/min", &zq::GeometrySettings::tesselationsagmin},
        {"tesselation/sag/max", &zq::GeometrySettings::tesselationsagmax},
        {"tesselation/angle/min", &zq::GeometrySettings::tesselationanglemin},
        {"tesselation/angle/max", &zq::GeometrySettings::tesselationanglemax},
    };
    for (const Field& field : kFields) {
        if (std::string(field.path) == path) {
            return &(r.*field.member);
        }
    }
    return nullptr;
}

void readSetting(const SettingKey& key, const kx::kxVariant& value, zq::GeometrySettings& record,
                 uint32_t unit) {
    const kx::kxVariant& fallback = schema::Default(defaultPath(key.path).c_str());
    switch (key.kind) {
        case Length:
        case Plain:
        case Angle: {
            float number = float(value.isNumber() ? value.toReal() : fallback.toReal());
            // Angles are degrees whatever the length unit; only lengths follow the output unit.
            if (key.kind == Length) {
                number = float(zq::zqUnit::Convert(number, zq::zqUnit::Millimeter, unit));
            }
            *floatField(record, key.path) = number;
            break;
        }
        case Count:
            record.maxvoxelcount = uint64_t(value.isInteger() ? value.toInteger() : fallback.toInteger());
            break;
        case Flag: {
            const bool flag = value.isBool() ? value.toBool() : fallback.toBool();
            (std::string(key.path) == "allowstaticlowdef" ? record.allowstaticlowdef
                                                          : record.allowdynamiclowdef) = flag;
            break;
        }
        case NormalFormatText:
            record.normalformat =
                zq::NormalFormatFromString(value.isString() ? value.toString() : fallback.toString());
            break;
        case CullModeText:
            record.backfaceculling =
                zq::StringToCullMode(value.isString() ? value.toString() : fallback.toString());
            break;
        case LevelList:
            zq::SourceModelPsMetadata::SubPartLevelMaskFromVariant(value.isList() ? value : fallback,
                                                                   record.subgeometrylevel);
            break;
    }
}

const kx::kxVariant& rowEntry(const kx::kxVariant::kxVariantMapImpl& row, const char* key) {
    auto found = row.find(key);
    return found != row.end() ? found->second : schema::Default(key);
}

std::string rowText(const kx::kxVariant::kxVariantMapImpl& row, const char* key) {
    const kx::kxVariant& value = rowEntry(row, key);
    return value.isString() ? value.toString() : std::string();
}

bool rowFlag(const kx::kxVariant::kxVariantMapImpl& row, const char* key) {
    return rowEntry(row, key).toBool();
}

uint64_t rowCount(const kx::kxVariant::kxVariantMapImpl& row, const char* key) {
    const int64_t value = rowEntry(row, key).toInteger();
    return value > 0 ? uint64_t(value) : 0u;
}

bool isUrl(const std::string& file) {
    return file.rfind("http://", 0) == 0 || file.rfind("https://", 0) == 0;
}

}  // namespace

bool Job::isValid() const {
    return !uniqueId.empty() && !file.empty() && !tempFolder.empty() && !convResult.empty();
}

void writeJobOptions(const Job& job, kx::kxVariant::kxVariantMapImpl& out) {
    out.clear();
    out["computeaabb"] = job.computeaabb;
    out["extractfeatures"] = job.extractfeatures;
    out["extractannot"] = job.extractannot;
    out["experimentalextractannotcapture"] = job.experimentalextractannotcapture;
    out["extractmetadata"] = job.extractmetadata;
    out["extractlinkmetadata"] = job.extractlinkmetadata;
    out["extracthiddenobjects"] = job.extracthiddenobjects;
    out["forceconversion"] = job.forceconversion;
    const char* const modes[] = {"invalid", "never", "auto", "always"};
    out["fixinvalidxforms"] =
        job.fixInvalidXFormsMode <= FixXFormsAlways ? modes[job.fixInvalidXFormsMode] : "invalid";
    out["inputunit"] =
        job.inputUnit == UnitAuto ? std::string("auto") : zq::zqUnit::UnitToString(job.inputUnit);
    out["outputunit"] = zq::zqUnit::UnitToString(job.outputUnit);
    out["overridecolor"] = job.overrideColor.empty() ? kx::kxVariant() : kx::kxVariant(job.overrideColor);
    out["copybeforeload"] = job.copyBeforeLoadFlag;
    if (job.copyBeforeLoadFlag) {
        out["copybeforeloadstartidx"] = job.copyBeforeLoadStartIdx;
        out["copybeforeloadbytecount"] = job.copyBeforeLoadByteCount;
    }
    out["file"] = job.file;
    out["uniqueid"] = job.uniqueId;
    out["convresult"] = job.convResult;
    out["logfile"] = job.logFile;
    out["geometrysettings"] = job.geometrySettings;
    out["geometrylevel"] = nodeTypeFlagsToList(job.geometryLevel);
}

bool readConversionJob(const kx::kxVariant::kxVariantMapImpl& row, Job& job, const std::string& baseFolder) {
    std::string error;
    if (!schema::Validate(row, nullptr, error)) {
        KX_LOG_CRITICAL(nullptr) << "PsConverter job is not complient with schema " << error;
        return false;
    }
    job.uniqueId = rowText(row, "uniqueid");
    job.file = rowText(row, "file");
    if (!job.file.empty() && !isUrl(job.file)) {
        job.file = kx::kxDirUtils::GetAbsolutePathUtf8(job.file, baseFolder);
    }
    job.convResult = rowText(row, "convresult");
    for (char& c : job.convResult) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (!job.convResult.empty()) {
        job.convResult = kx::kxDirUtils::GetAbsolutePathUtf8(job.convResult, baseFolder);
    }
    job.logFile = rowText(row, "logfile");
    if (!job.logFile.empty()) {
        job.logFile = kx::kxDirUtils::GetAbsolutePathUtf8(job.logFile, baseFolder);
    }
    job.overrideColor = rowText(row, "overridecolor");
    job.copyBeforeLoadFlag = rowFlag(row, "copybeforeload");
    job.copyBeforeLoadStartIdx = job.copyBeforeLoadFlag ? rowCount(row, "copybeforeloadstartidx") : 0;
    job.copyBeforeLoadByteCount = job.copyBeforeLoadFlag ? rowCount(row, "copybeforeloadbytecount") : 0;
    const std::string mode = rowText(row, "fixinvalidxforms");
    job.fixInvalidXFormsMode = mode == "never"    ? FixXFormsNever
                               : mode == "auto"   ? FixXFormsAuto
                               : mode == "always" ? FixXFormsAlways
                                                  : FixXFormsInvalid;
    const std::string inputUnit = rowText(row, "inputunit");
    job.inputUnit = inputUnit == "auto" ? uint32_t(UnitAuto) : zq::zqUnit::StringToUnit(inputUnit);
    job.outputUnit = zq::zqUnit::StringToUnit(rowText(row, "outputunit"));
    job.computeaabb = rowFlag(row, "computeaabb");
    job.extractfeatures = rowFlag(row, "extractfeatures");
    job.extractannot = rowFlag(row, "extractannot");
    job.experimentalextractannotcapture = rowFlag(row, "experimentalextractannotcapture");
    job.extracthiddenobjects = rowFlag(row, "extracthiddenobjects");
    job.extractmetadata = rowFlag(row, "extractmetadata");
    job.extractlinkmetadata = job.extractmetadata && rowFlag(row, "extractlinkmetadata");
    job.forceconversion = rowFlag(row, "forceconversion");
    job.geometrySettings.clear();
    if (const kx::kxVariant::kxVariantMapImpl* settings = rowEntry(row, "geometrysettings").toMap()) {
        job.geometrySettings = *settings;
    }
    readGeometrySettingsDefault(job.geometrySettings);
    std::vector<std::string> names;
    if (const kx::kxVariant::kxVariantListImpl* levels = rowEntry(row, "geometrylevel").toList()) {
        for (const kx::kxVariant& level : *levels) {
            names.push_back(level.toString());
        }
    }
    job.geometryLevel = 0;
    if (!parseNodeKinds(names, job.geometryLevel, "geometrylevel")) {
        KX_LOG_CRITICAL(nullptr) << "fail to parse 'geometrylevel'";
        return false;
    }
    return true;
}

bool readGeometrySettings(kx::kxVariant::kxVariantMapImpl& settings, zq::GeometrySettings* record,
                          uint32_t unit) {
    bool changed = false;
    bool first = true;
    for (const SettingKey& key : kSettings) {
        const kx::kxVariant* value = jsonschemaimpl::findPathValue(settings, key.path);
        if (record == nullptr) {
            if (value == nullptr) {
                jsonschemaimpl::editPathValue(settings, key.path) = completionDefault(key);
                changed = true;
            }
        } else {
            if (value == nullptr) {
                return false;
            }
            readSetting(key, *value, *record, unit);
        }
        if (first && unit == UnitAuto && record != nullptr) {
            return false;
        }
        if (first && unit != UnitAuto && record == nullptr) {
            return false;
        }
        first = false;
    }
    const double visibility = geometrySettingReal(settings, "visibilityvoxelizationstep");
    const double dynamic = geometrySettingReal(settings, "dynamiclowdefvoxelizationstep");
    if (dynamic > visibility) {
        if (record != nullptr) {
            return false;
        }
        KX_LOG_WARNING(nullptr) << kStepWarning;
        jsonschemaimpl::editPathValue(settings, "dynamiclowdefvoxelizationstep") = visibility;
        changed = true;
    }
    return record == nullptr && changed;
}

bool readGeometrySettingsDefault(kx::kxVariant::kxVariantMapImpl& settings) {
    return readGeometrySettings(settings, nullptr, UnitAuto);
}

double geometrySettingReal(const kx::kxVariant::kxVariantMapImpl& settings, const char* path) {
    const kx::kxVariant* value = jsonschemaimpl::findPathValue(settings, path);
    return value != nullptr && value->isNumber() ? value->toReal()
                                                 : schema::Default(defaultPath(path).c_str()).toReal();
}

}  // namespace ipc
}  // namespace structure
}  // namespace server
}  // namespace tq
