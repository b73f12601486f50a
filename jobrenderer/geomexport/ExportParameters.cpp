#include "jobrenderer/geomexport/ExportParameters.h"

#include <algorithm>

#include "gravik/kxJsonPathValue.h"
#include "kxOpenSSL/kxComputeHash.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxLogObject.h"

namespace geomexport {

namespace {

const kx::kxVariant::kxVariantMapImpl& emptyMap() {
    static const kx::kxVariant::kxVariantMapImpl empty;
    return empty;
}

bool refuse() {
    KX_LOG_CRITICAL(nullptr) << "Received an incorrect job";
    return false;
}

// The strings of a list into out; false when an entry is not a string.
bool readStrings(const kx::kxVariant::kxVariantListImpl& list, std::vector<std::string>& out) {
    for (const kx::kxVariant& entry : list) {
        const std::string* text = entry.toStringPtr();
        if (text == nullptr) return false;
        out.push_back(*text);
    }
    return true;
}

const std::string* stringAt(const kx::kxVariant::kxVariantMapImpl& map, const char* key) {
    const kx::kxVariant* value = jsonschemaimpl::findPathValue(map, key);
    return value != nullptr ? value->toStringPtr() : nullptr;
}

bool readOutput(const kx::kxVariant::kxVariantMapImpl& output, const std::string& buildId, bool& needsCadKit,
                double unitFactor, ExportOutputRecord& record) {
    if (const std::string* format = stringAt(output, "3dformat")) {
        record.threeDFormat = *format;
        if (*format == "step" || *format == "jt") needsCadKit = true;
    }
    if (const std::string* format = stringAt(output, "psformat")) {
        record.psFormat = *format;
        if (*format == "json") {
            record.psIsJson = true;
            record.psSaveOptions.options["product_structure_instanceprefix"] =
                kx::kxVariant(makeBuildInstancePrefix(buildId));
            record.psSaveOptions.options["product_structure_buildid"] = kx::kxVariant(buildId);
        }
    }
    if (record.threeDFormat == "step" && record.psFormat != "step")
        record.threeDSaveOptions.stepWithoutStepStructure = true;
    if (const std::string* format = stringAt(output, "metadataformat")) {
        record.metadataFormat = *format;
        const char* key = nullptr;
        if (*format == "bom-csv") {
            record.metadataFormat = "csv";
            key = "csv";
        } else if (*format == "bom-xml") {
            record.metadataFormat = "xml";
            key = "xml";
        } else if (*format == "bom-csvfr") {
            record.metadataFormat = "csv";
            key = "csvfr";
        }
        if (key != nullptr) record.metadataSaveOptions.options[key] = kx::kxVariant(true);
    }
    if (const kx::kxVariant* prune = jsonschemaimpl::findPathValue(output, "prunedeadbranches")) {
        if (!prune->isBool()) return false;
        record.pruneDeadBranches = prune->toBool();
    }
    const auto naming = output.find("nodenaming");
    if (naming != output.end()) {
        const kx::kxVariant::kxVariantMapImpl* namingMap = naming->second.toMap();
        if (namingMap == nullptr) return false;
        const auto mode = namingMap->find("mode");
        if (mode == namingMap->end() || !mode->second.isString()) return false;
        const std::string& modeText = *mode->second.toStringPtr();
        if (modeText == "metadatafields") {
            record.namingFields.clear();
            const kx::kxVariant* fields = jsonschemaimpl::findPathValue(*namingMap, "fields");
            if (fields != nullptr && fields->isList() && !readStrings(*fields->toList(), record.namingFields))
                return false;
            record.namingMode = 0;
        } else if (modeText == "uniqueinstanceids") {
            record.namingMode = 1;
        }
    }
    if (const kx::kxVariant* level = jsonschemaimpl::findPathValue(output, "simplification")) {
        if (level->isNumber() && level->toReal() != 1.0) record.simplification = float(level->toReal());
    }
    if (const kx::kxVariant* fields = jsonschemaimpl::findPathValue(output, "metadatafields")) {
        if (fields->isList()) {
            record.hasMetadataFields = true;
            record.metadataFields.clear();
            if (!readStrings(*fields->toList(), record.metadataFields)) return false;
            std::sort(record.metadataFields.begin(), record.metadataFields.end());
            record.metadataFields.erase(
                std::unique(record.metadataFields.begin(), record.metadataFields.end()),
                record.metadataFields.end());
        }
    }
    record.unitFactor = unitFactor;
    return true;
}

}  // namespace

bool parseExportTasks(std::vector<ExportTask>& tasks, const kx::kxVariant::kxVariantListImpl& items,
                      const std::string& buildId, bool& needsCadKit, double unitFactor) {
    needsCadKit = false;
    for (const kx::kxVariant& item : items) {
        tasks.emplace_back();
        ExportTask& task = tasks.back();
        const kx::kxVariant::kxVariantMapImpl& object = item.isMap() ? *item.toMap() : emptyMap();
        // A malformed context has been logged; the task goes on with what was read.
        task.taskContext.fromVariant(object);
        if (const kx::kxVariant* outputs = jsonschemaimpl::findPathValue(object, "outputs")) {
            if (outputs->isList()) {
                for (const kx::kxVariant& entry : *outputs->toList()) {
                    const kx::kxVariant::kxVariantMapImpl* output = entry.toMap();
                    if (output == nullptr || output->count("format") != 0) return refuse();
                    task.outputs.emplace_back();
                    if (!readOutput(*output, buildId, needsCadKit, unitFactor, task.outputs.back()))
                        return refuse();
                }
            }
        }
        if (const std::string* name = stringAt(object, "resultname")) {
            if (!kx::kxDirUtils::IsSafeName(*name)) return refuse();
            task.resultName = *name;
        } else {
            task.resultName = "result_" + std::to_string(tasks.size());
        }
    }
    return true;
}

std::string makeBuildInstancePrefix(const std::string& buildId) {
    std::vector<unsigned char> digest;
    if (!kx::ComputeHash(buildId.data(), buildId.size(), kx::HashSha1, digest)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to compute build id hash";
        return std::string();
    }
    std::string prefix = "build_";
    kx::hex::append(digest.data(), digest.size(), prefix);
    prefix += '_';
    return prefix;
}

}  // namespace geomexport
