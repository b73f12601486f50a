#pragma once
// The tasks of a geometric export job: each task's shared context, result name and one output
// record per requested output, read from the job payload by parseExportTasks.

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/solvers/ExportTaskContext.h"
#include "kxSceneGraph/kxMeshOptions.h"
#include "kxSystem/kxVariant.h"

namespace geomexport {

struct ExportOutputRecord {
    std::string psFormat;  // product-structure file format; empty: geometry saved as one file
    kx::SaveMeshOptions psSaveOptions;
    std::string threeDFormat;  // geometry format; empty: no geometry
    kx::SaveMeshOptions threeDSaveOptions;
    std::string metadataFormat;  // bill of materials: "csv", "xml" or the given text
    kx::SaveMeshOptions metadataSaveOptions;
    uint32_t namingMode = 0;  // 0: names from namingFields, 1: unique instance identifiers
    std::vector<std::string> namingFields;
    std::vector<std::string> metadataFields;  // sorted, unique; applied only with hasMetadataFields
    bool hasMetadataFields = false;
    bool psIsJson = false;
    bool pruneDeadBranches = false;
    float simplification = -1.0f;  // applied when greater than 0 and threeDFormat is not empty
    double unitFactor = 1.0;
};

struct ExportTask {
    tq::solvers::ExportTaskContext taskContext;
    std::vector<ExportOutputRecord> outputs;
    std::string resultName;  // one safe path component
    uint32_t colorBufferId = 0;
};

// Appends one task per element of items. needsCadKit is set when an output is "step" or "jt".
// False (after a CRITICAL "Received an incorrect job") when an output is not a geometric output
// object, a value has a kind the job format excludes, or "resultname" is not one safe path component
// (kx::kxDirUtils::IsSafeName); the tasks appended before stay.
bool parseExportTasks(std::vector<ExportTask>& tasks, const kx::kxVariant::kxVariantListImpl& items,
                      const std::string& buildId, bool& needsCadKit, double unitFactor);

// "build_" + lower-case hex SHA-1 of buildId + "_"; empty (after a CRITICAL line) when the digest fails.
std::string makeBuildInstancePrefix(const std::string& buildId);

}  // namespace geomexport
