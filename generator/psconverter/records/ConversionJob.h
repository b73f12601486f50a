#pragma once
// One conversion job: the record that carries a job row from the job file through the driver into a
// worker, its JSON form ("psconverter_input_job", schema and defaults in gravik), and the reader of
// its "geometrysettings" into the settings record of the generation-data blobs.

#include <cstdint>
#include <string>

#include "generator/gendata/GeometrySettings.h"
#include "gravik/kxJsonPathValue.h"
#include "kxSystem/kxVariant.h"

namespace tq {
namespace server {
namespace structure {
namespace ipc {

// Length units of a job (zq::zqUnit codes).
enum UnitCode : uint32_t {
    UnitMm = 0,
    UnitCm = 1,
    UnitDm = 2,
    UnitM = 3,
    UnitInch = 4,
    UnitFoot = 5,
    UnitAuto = 6
};

// Values of fixInvalidXFormsMode.
enum FixInvalidXFormsMode : uint32_t {
    FixXFormsInvalid = 0,
    FixXFormsNever = 1,
    FixXFormsAuto = 2,
    FixXFormsAlways = 3
};

struct Job {
    std::string uniqueId;                              // "uniqueid"
    std::string convResultDescriptor;                  // set by the driver
    std::string file;                                  // "file": absolute local path or http(s) URL
    std::string tempFolder;                            // run settings "tempfolder"
    std::string cacheFolder;                           // run settings "generatorcachefolder"
    std::string convResult;                            // "convresult", '/' separators
    std::string logFile;                               // "logfile", absolute when not empty
    std::string overrideColor;                         // "overridecolor", empty: none
    kx::kxVariant::kxVariantMapImpl geometrySettings;  // "geometrysettings", completed by the reader
    bool copyBeforeLoadFlag = false;
    uint64_t copyBeforeLoadStartIdx = 0;
    uint64_t copyBeforeLoadByteCount = 0;  // 0: to the end
    uint64_t workerMaxRamLimit = 0;        // MiB
    uint64_t workerMaxTimeLimit = 0;       // s
    uint64_t workerMaxThreadLimit = 0;
    uint64_t jobResultBufferSize = 0;
    uint32_t fixInvalidXFormsMode = FixXFormsAuto;
    uint32_t inputUnit = UnitAuto;
    uint32_t outputUnit = UnitAuto;
    uint32_t geometryLevel = 0;  // GeometryLevel bits
    bool computeaabb = false;
    bool extractfeatures = false;
    bool extractannot = false;
    bool experimentalextractannotcapture = false;
    bool extracthiddenobjects = false;
    bool extractmetadata = false;
    bool extractlinkmetadata = false;
    bool forceconversion = false;

    // uniqueId, file, tempFolder and convResult all set.
    bool isValid() const;
};

// The JSON form of a job, written into out (emptied first); driver-set fields are left out.
void writeJobOptions(const Job& job, kx::kxVariant::kxVariantMapImpl& out);

// Reads one job row: validates it against the job schema (CRITICAL "PsConverter job is not complient
// with schema <reason>"), then every key with the schema's defaults; relative paths are made absolute
// against baseFolder (URLs are kept); "geometrysettings" is completed. False on a schema failure or
// bad "geometrylevel" names (CRITICAL "fail to parse 'geometrylevel'").
bool readConversionJob(const kx::kxVariant::kxVariantMapImpl& row, Job& job, const std::string& baseFolder);

// Completion mode (record null, unit must be UnitAuto): adds every absent geometry setting with its
// default and lowers a dynamic voxelization step above the visibility step (WARNING); true when the
// map changed. Reading mode (record given, unit the output unit): fills the record, lengths
// converted from millimetres to unit, angles and heuristics as given; stops at the first absent key;
// returns false.
bool readGeometrySettings(kx::kxVariant::kxVariantMapImpl& settings, zq::GeometrySettings* record,
                          uint32_t unit);
bool readGeometrySettingsDefault(kx::kxVariant::kxVariantMapImpl& settings);

// A geometry setting as a real: the map's number at path, else the schema's default.
double geometrySettingReal(const kx::kxVariant::kxVariantMapImpl& settings, const char* path);

}  // namespace ipc
}  // namespace structure
}  // namespace server
}  // namespace tq
