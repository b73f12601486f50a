/*
 * Decides whether a cached conversion summary can stand in for running a job again. It compares
 * the options recorded in the summary with the job's, first the plain members, then the node-type
 * lists, then the geometry settings row by row, and stops at the first difference, so a refusal
 * logs one reason. A summary that records errors must also match in resource limits and converter
 * version. What a missing value means depends on the side: for most settings the job falls back to
 * the schema default, while a gap in the cache forces a new conversion.
 */
#include "generator/psconverter/driver/CacheValidity.h"

#include <sstream>
#include <string>
#include <vector>

#include "generator/context/PerlanthGeneratorVersion.h"
#include "generator/psconverter/records/ConversionInfo.h"
#include "generator/psconverter/records/PsPartDefinition.h"
#include "gravik/jsonschema/psconverter_input_job.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "skimwaveCore/zqUnit.h"

namespace tq {
namespace server {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
using structure::ipc::Job;

// The geometry settings' default of the job schema (both sides share them).
const kx::kxVariant& settingDefault(const char* key) {
    // Takes a key relative to the settings, so "maxobjsize" looks up
    // "geometrysettings/maxobjsize".
    return jsonschema::psconverter_input_job::Default((std::string("geometrysettings/") + key).c_str());
}

// Logs why a job has to be converted again. Both methods return false so that a check can log and
// refuse in one expression, as in "equal || decision.changed(...)". It keeps a reference to the
// job and must not outlive it.
class Decision {
public:
    Decision(const Job& job) : mJob(job) {}

    bool missing(const std::string& key) const {
        KX_LOG_WARNING(nullptr) << "Need to reprocess '" << mJob.uniqueId << "' ('" << key
                                << "' is missing from cache info)";
        return false;
    }
    // The message opens a bracket and a quote that the caller's text has to close: passing
    // "inputunit' changed)" logs "('inputunit' changed)".
    bool changed(const std::string& suffix) const {
        KX_LOG_INFO(nullptr) << "Need to reprocess '" << mJob.uniqueId << "' ('" << suffix;
        return false;
    }

private:
    const Job& mJob;
};

// Sets its own locale so that the process-wide one cannot alter the number format. The stream's
// default of six significant digits applies: 0.1234567 and 0.1234568 both print as 0.123457, so a
// logged change can show the same text twice.
std::string realText(double value) {
    std::ostringstream text;
    text.imbue(kx::kxStringUtils::msCplusLocale);
    text << value;
    return text.str();
}

// A value that is not a number reads as the schema default, on the cached side as well as on the
// job's.
double readReal(const kx::kxVariant& value, const char* key) {
    return value.isNumber() ? value.toReal() : settingDefault(key).toReal();
}

// Exact comparison without tolerance. The self-comparisons make NaN unequal to everything, so a
// NaN on either side leads to a new conversion.
bool sameReal(double a, double b) { return !(a < b) && !(b < a) && a == a && b == b; }

// A node-type list into bits; false (the parser has logged) on an empty list or an unknown name.
bool readNodeKinds(const kx::kxVariant* value, uint32_t& bits, const std::string& option) {
    std::vector<std::string> names;
    // A null or non-list value leaves the names empty and is refused like an empty list.
    if (value != nullptr && value->isList()) {
        for (const kx::kxVariant& name : *value->toList()) {
            names.push_back(name.toString());
        }
    }
    bits = 0;
    return structure::parseNodeKinds(names, bits, option);
}

enum class Kind { Boolean, Real, Text };

// The key is a path below the geometry settings, so "tesselation/sag/min" reaches into nested
// maps; the kind selects how the two values are compared and printed.
struct SettingRow {
    const char* key;
    Kind kind;
};

// Rows compared in the cached geometry settings, in order.
const SettingRow kSettingRows[] = {
    {"connexitythreshold", Kind::Real},
    {"allowstaticlowdef", Kind::Boolean},
    {"allowdynamiclowdef", Kind::Boolean},
    {"minobjsizeforstaticlowdef", Kind::Real},
    {"minheuristictoprioritizedynamiclowdef", Kind::Real},
    {"minheuristicfordynamiclowdef", Kind::Real},
    {"visibilityvoxelizationstep", Kind::Real},
    {"dynamiclowdefvoxelizationstep", Kind::Real},
    {"minobjsizefordynamiclowdef", Kind::Real},
    {"backfaceculling", Kind::Text},
    {"normalformat", Kind::Text},
    {"maxobjsize", Kind::Real},
    {"tesselation/sag/min", Kind::Real},
    {"tesselation/sag/max", Kind::Real},
    {"tesselation/angle/min", Kind::Real},
    {"tesselation/angle/max", Kind::Real},
};

// The two sides are treated differently: a key absent from the cache is refused even if the job
// uses the default, while a key absent from the job is replaced by the default before comparing.
bool compareSetting(const Decision& decision, const SettingRow& row, const Map& cached, const Map& mine) {
    const std::string name = std::string("geometrysettings/") + row.key;
    const kx::kxVariant* theirs = cached.findPath(row.key);
    if (theirs == nullptr) {
        return decision.missing(name);
    }
    const kx::kxVariant* ours = mine.findPath(row.key);
    const kx::kxVariant& job = ours != nullptr ? *ours : settingDefault(row.key);
    std::string before, after;
    bool equal = false;
    switch (row.kind) {
        case Kind::Boolean:
            equal = theirs->toBool() == job.toBool();
            before = theirs->toBool() ? "1" : "0";
            after = job.toBool() ? "1" : "0";
            break;
        case Kind::Real: {
            const double a = readReal(*theirs, row.key);
            const double b = readReal(job, row.key);
            equal = sameReal(a, b);
            before = realText(a);
            after = realText(b);
            break;
        }
        case Kind::Text:
            before = theirs->toString();
            after = job.toString();
            equal = before == after;
            break;
    }
    return equal || decision.changed(name + "' changed from " + before + " to " + after + ")");
}

// Pairs a summary key with a pointer to the job's member, so one loop can check several flags
// through job.*row.flag.
struct FlagRow {
    const char* key;
    bool Job::*flag;
};

}  // namespace

bool isConvInfoValidForJob(const Job& job, const Map& convInfo, unsigned long workerThreadLimit,
                           unsigned long workerRamLimit, unsigned long workerTimeLimit) {
    const Decision decision(job);
    // Gives null for an absent key, which lets the checks below tell "missing" from "changed".
    const auto member = [&convInfo](const char* key) -> const kx::kxVariant* {
        const auto found = convInfo.find(key);
        return found != convInfo.end() ? &found->second : nullptr;
    };
    const auto sameFlag = [&](const char* key, bool value) {
        const kx::kxVariant* cached = member(key);
        if (cached == nullptr) return decision.missing(key);
        return cached->toBool() == value || decision.changed(std::string(key) + "' changed)");
    };
    const auto sameText = [&](const char* key, const std::string& value) {
        const kx::kxVariant* cached = member(key);
        if (cached == nullptr) return decision.missing(key);
        return cached->toString() == value || decision.changed(std::string(key) + "' changed)");
    };

    const FlagRow firstFlags[] = {
        {"extractfeatures", &Job::extractfeatures},
        {"extractannot", &Job::extractannot},
        {"experimentalextractannotcapture", &Job::experimentalextractannotcapture},
        {"extracthiddenobjects", &Job::extracthiddenobjects},
        {"extractlinkmetadata", &Job::extractlinkmetadata},
    };
    for (const FlagRow& row : firstFlags) {
        if (!sameFlag(row.key, job.*row.flag)) return false;
    }
    if (!sameText("overridecolor", job.overrideColor) || !sameFlag("extractmetadata", job.extractmetadata) ||
        !sameText("builddataversion", structure::kBuildDataVersion)) {
        return false;
    }
    // A job with UnitAuto names no unit to compare, so it accepts whatever unit the summary holds,
    // or none.
    if (job.inputUnit != structure::ipc::UnitAuto &&
        !sameText("inputunit", zq::zqUnit::UnitToString(job.inputUnit))) {
        return false;
    }
    if (!sameText("outputunit", zq::zqUnit::UnitToString(job.outputUnit)) ||
        !sameText("fixinvalidxforms", structure::fixInvalidXFormsModeText(job.fixInvalidXFormsMode))) {
        return false;
    }
    uint32_t bits = 0;
    // Compared as bits rather than as text. An absent list fails the read and is therefore
    // reported as changed, not as missing.
    if (!readNodeKinds(member("geometrylevel"), bits, "geometrylevel") || bits != job.geometryLevel) {
        return decision.changed("geometrylevel' changed)");
    }

    const kx::kxVariant* cachedSettingsValue = member("geometrysettings");
    // Must stay declared at this level, since the reference below may bind to it. With no cached
    // settings the sub-level reads as its default, and the first settings row then refuses the
    // summary as missing.
    const Map noSettings;
    const Map& cached = cachedSettingsValue != nullptr && cachedSettingsValue->isMap()
                            ? *cachedSettingsValue->toMap()
                            : noSettings;
    // Here an absent value means the default on both sides, unlike in the settings rows, where a
    // gap in the cache is refused.
    const auto subLevel = [](const Map& settings) {
        const kx::kxVariant* value = settings.findPath("subgeometrylevel");
        return value != nullptr ? value : &settingDefault("subgeometrylevel");
    };
    // An empty sub-geometry list is the schema's default (no sub-part level): it reads as 0 here,
    // where the node-type parser would refuse it and no cached conversion could ever serve.
    const auto readSubLevel = [](const kx::kxVariant* value, uint32_t& level) {
        if (value->isList() && value->toList()->empty()) {
            level = 0;
            return true;
        }
        return readNodeKinds(value, level, "subgeometrylevel");
    };
    uint32_t jobSub = 0, cachedSub = 0;
    if (!readSubLevel(subLevel(job.geometrySettings), jobSub) || !readSubLevel(subLevel(cached), cachedSub) ||
        jobSub != cachedSub) {
        return decision.changed("subgeometrylevel' changed)");
    }
    for (const SettingRow& row : kSettingRows) {
        if (!compareSetting(decision, row, cached, job.geometrySettings)) return false;
    }

    const kx::kxVariant* errors = member("errors");
    // A summary without recorded errors is accepted at this point: worker limits, voxel count and
    // converter version are not compared for it.
    if (errors == nullptr || !errors->isList() || errors->toList()->empty()) {
        return true;
    }
    // The earlier conversion failed: it serves only when it would fail again the same way.
    const auto sameCount = [&](const char* key, const kx::kxVariant* cachedValue, int64_t value) {
        if (cachedValue == nullptr) return decision.missing(key);
        return cachedValue->toInteger() == value ||
               decision.changed(std::string("previous conversion failed and ") + key + "' was increased)");
    };
    // The voxel limit can matter here although it is not among the settings rows: it is compared
    // for failed conversions alone, with the schema default used when the job sets none.
    const kx::kxVariant* voxels = job.geometrySettings.findPath("maxvoxelcount");
    const int64_t jobVoxels = (voxels != nullptr ? *voxels : settingDefault("maxvoxelcount")).toInteger();
    // The chain stops at the first mismatch, so the recorded failure is reused only if the voxel
    // count, the three worker limits and the converter version all match.
    return sameCount("geometrysettings/maxvoxelcount", cached.findPath("maxvoxelcount"), jobVoxels) &&
           sameCount("workermaxramlimit", member("workermaxramlimit"),
                     static_cast<int64_t>(workerRamLimit)) &&
           sameCount("workermaxtimelimit", member("workermaxtimelimit"),
                     static_cast<int64_t>(workerTimeLimit)) &&
           sameCount("workermaxthreadlimit", member("workermaxthreadlimit"),
                     static_cast<int64_t>(workerThreadLimit)) &&
           sameText("converterversion",
                    PerlanthGenerator::Version::GetDescStringMajorMinorReleaseRevision(true, true));
}

}  // namespace server
}  // namespace tq
