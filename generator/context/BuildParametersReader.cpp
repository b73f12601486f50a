#include <cmath>

#include "generator/context/BackendParametersParser.h"
#include "gravik/jsonschema/generator_input.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "skimwaveCore/zqUnit.h"

namespace tq::server {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
using List = kx::kxVariant::kxVariantListImpl;
namespace defaults = jsonschema::generator_input::impl;

const kx::kxVariant* member(const Map& map, const char* key) {
    const auto found = map.find(key);
    return found != map.end() ? &found->second : nullptr;
}

// The strings of a list, in order (other elements are skipped).
std::set<std::string> stringSet(const kx::kxVariant& value) {
    std::set<std::string> strings;
    if (const List* list = value.toList()) {
        for (const kx::kxVariant& item : *list) {
            if (item.isString()) strings.insert(*item.toStringPtr());
        }
    }
    return strings;
}

// A list of exactly three numbers, normalised; false when it is no such list or cannot be normalised.
bool unitVector(const kx::kxVariant* value, float out[3]) {
    const List* list = value != nullptr ? value->toList() : nullptr;
    if (list == nullptr || list->size() != 3) {
        return false;
    }
    for (size_t i = 0; i < 3; ++i) {
        if (!(*list)[i].isNumber()) return false;
        out[i] = static_cast<float>((*list)[i].toReal());
    }
    const float length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    const float inverse = 1.0f / length;
    if (length == 0.0f || !std::isfinite(inverse)) {
        return false;
    }
    for (size_t i = 0; i < 3; ++i) out[i] *= inverse;
    const float normalised = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    return std::fabs(normalised - 1.0f) <= 0.01f;
}

// "modelaabblimit" in millimetres (each bound defaulting to the schema's) in the build unit; false
// (CRITICAL line) when a minimum is not strictly below its maximum.
bool readModelLimits(const Map& section, BuildParameters& parameters) {
    static const char* const kLimitKeys[6] = {"xmin", "ymin", "zmin", "xmax", "ymax", "zmax"};
    const double limitDefaults[6] = {
        defaults::_build_buildparameters_modelaabblimit_xmin_Typed,
        defaults::_build_buildparameters_modelaabblimit_ymin_Typed,
        defaults::_build_buildparameters_modelaabblimit_zmin_Typed,
        defaults::_build_buildparameters_modelaabblimit_xmax_Typed,
        defaults::_build_buildparameters_modelaabblimit_ymax_Typed,
        defaults::_build_buildparameters_modelaabblimit_zmax_Typed,
    };
    const kx::kxVariant* limit = member(section, "modelaabblimit");
    const Map* limitMap = limit != nullptr ? limit->toMap() : nullptr;
    for (size_t i = 0; i < 6; ++i) {
        const kx::kxVariant* component = limitMap != nullptr ? member(*limitMap, kLimitKeys[i]) : nullptr;
        const double value =
            component != nullptr && component->isNumber() ? component->toReal() : limitDefaults[i];
        parameters.modelAabbLimit[i] =
            static_cast<float>(zq::zqUnit::Convert(value, zq::zqUnit::Millimeter, parameters.unit));
    }
    for (size_t axis = 0; axis < 3; ++axis) {
        if (!(parameters.modelAabbLimit[axis] < parameters.modelAabbLimit[axis + 3])) {
            KX_LOG_CRITICAL(nullptr) << "Invalid modelaabblimit, 'min' should be strictly lower than 'max'";
            return false;
        }
    }
    return true;
}

// "modelframe": unit up (default z) and front (default x) vectors, perpendicular; false (CRITICAL
// line) otherwise.
bool readModelFrame(const Map& section, BuildParameters& parameters) {
    float up[3] = {0.0f, 0.0f, 1.0f};
    float front[3] = {1.0f, 0.0f, 0.0f};
    const kx::kxVariant* frame = member(section, "modelframe");
    if (frame != nullptr && frame->isMap()) {
        if (!unitVector(member(*frame->toMap(), "up"), up)) {
            KX_LOG_CRITICAL(nullptr) << "modelframe/up is invalid";
            return false;
        }
        if (!unitVector(member(*frame->toMap(), "front"), front)) {
            KX_LOG_CRITICAL(nullptr) << "modelframe/front is invalid";
            return false;
        }
    }
    if (std::fabs(up[0] * front[0] + up[1] * front[1] + up[2] * front[2]) > 0.01f) {
        KX_LOG_CRITICAL(nullptr) << "modelframe/up and modelframe/front should be perpendicular";
        return false;
    }
    for (size_t i = 0; i < 3; ++i) {
        parameters.modelFrameFront.emplace_back(static_cast<double>(front[i]));
        parameters.modelFrameUp.emplace_back(static_cast<double>(up[i]));
    }
    return true;
}

// "tags" (not empty) and "extratags" (the schema's by default) without the tags, at most 32; false
// (CRITICAL line) otherwise.
bool readTags(const Map& section, BuildParameters& parameters) {
    const kx::kxVariant* tags = member(section, "tags");
    parameters.tags = tags != nullptr ? stringSet(*tags) : std::set<std::string>();
    if (parameters.tags.empty()) {
        KX_LOG_CRITICAL(nullptr) << "tags list could not be empty";
        return false;
    }
    const kx::kxVariant* extra = member(section, "extratags");
    std::set<std::string> extraTags;
    if (extra == nullptr) {
        extraTags.insert(defaults::_build_buildparameters_extratags_Typed.begin(),
                         defaults::_build_buildparameters_extratags_Typed.end());
    } else {
        extraTags = stringSet(*extra);
    }
    parameters.extraTags.clear();
    for (const std::string& tag : extraTags) {
        if (parameters.tags.count(tag) == 0) parameters.extraTags.insert(parameters.extraTags.end(), tag);
    }
    if (parameters.extraTags.size() > 32) {
        KX_LOG_CRITICAL(nullptr) << "too many extra tags (>" << 32 << ") specified for this build";
        return false;
    }
    return true;
}

// "xformtolerance" in the build unit, an undefined rotation or translation threshold taken as 0.0
// (WARNING line); false (CRITICAL line) when it cannot be read.
bool readXFormTolerance(const Map& section, BuildParameters& parameters) {
    const kx::kxVariant* tolerance = member(section, "xformtolerance");
    const Map toleranceMap = tolerance != nullptr && tolerance->isMap() ? *tolerance->toMap() : Map();
    if (!instancegraph::readXFormTolerance(toleranceMap, parameters.unit, parameters.xformTolerance)) {
        KX_LOG_CRITICAL(nullptr) << "invalid xformtolerance";
        return false;
    }
    instancegraph::XFormTolerance& t = parameters.xformTolerance;
    if (!t.rotationEnabled) {
        KX_LOG_WARNING(nullptr)
            << "invalid xformtolerance, rotation threshold should be defined, default to 0.0";
        t.rotationEnabled = 1;
        t.rotation = 0.0f;
        t.computeThresholds();
    }
    if (!t.translationEnabled) {
        KX_LOG_WARNING(nullptr)
            << "invalid xformtolerance, translation threshold should be defined, default to 0.0";
        t.translationEnabled = 1;
        t.translation = 0.0f;
        t.computeThresholds();
    }
    return true;
}

}  // namespace

bool BackendParametersParser::parseBuildParameters(BuildParameters& parameters, const Map& section) {
    parameters.generationDate = kx::kxSystemUtils::GetCurrentTimeAsString("%FT%T+00:00", false);
    parameters.buildComment = section.textAt("buildcomment");
    const kx::kxVariant* lowDef = member(section, "lowdeftrlcount");
    parameters.lowDefTriangleCount =
        lowDef != nullptr && lowDef->isInteger() ? static_cast<int32_t>(lowDef->toInteger()) : 0;
    parameters.unit = zq::zqUnit::StringToUnit(section.textAt("unit"));
    if (parameters.unit == zq::zqUnit::Auto) {
        KX_LOG_CRITICAL(nullptr) << "invalid unit";
        return false;
    }
    if (!readModelLimits(section, parameters)) return false;
    const kx::kxVariant* strict = member(section, "strictmodelaabblimit");
    parameters.strictModelAabbLimit = strict != nullptr && strict->isBool()
                                          ? strict->toBool()
                                          : defaults::_build_buildparameters_strictmodelaabblimit_Typed;
    if (!readModelFrame(section, parameters)) return false;

    parameters.rootStructureDocId = section.textAt("rootstructuredocid");
    const kx::kxVariant* visiblers = member(section, "visiblercount");
    parameters.visiblerCount = visiblers != nullptr && visiblers->isInteger()
                                   ? visiblers->toInteger()
                                   : defaults::_build_buildparameters_visiblercount_Typed;
    const kx::kxVariant* configurations = member(section, "applicableconfigurations");
    parameters.applicableConfigurations =
        configurations != nullptr ? *configurations
                                  : defaults::_build_buildparameters_applicableconfigurations_Variant;
    const kx::kxVariant* limitPs = member(section, "limitpstoconfigurations");
    parameters.limitPsToConfigurations = limitPs != nullptr && limitPs->isBool() && limitPs->toBool();
    return readTags(section, parameters) && readXFormTolerance(section, parameters);
}

}  // namespace tq::server
