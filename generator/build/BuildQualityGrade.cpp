#include "generator/build/BuildQualityGrade.h"

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>
#include <vector>

#include "kxSystem/kxStringUtils.h"

namespace tq::server {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
using Utils = kx::kxStringUtils;

constexpr int64_t kMissingCount = 2147483647;

struct SubGrade {
    const char* name;
    bool performance;
    int grade = 1;
    std::string info;
};

class Inputs {
public:
    explicit Inputs(const Map& statistics) : mStatistics(statistics) {}

    // A value at the path that is not null.
    const kx::kxVariant* find(const std::string& path) const {
        const kx::kxVariant* value = mStatistics.findPath(path.c_str(), '.');
        return value != nullptr && !value->isNull() ? value : nullptr;
    }
    int64_t integer(const std::string& path, int64_t missing) const {
        const kx::kxVariant* value = find(path);
        return value != nullptr ? value->toInteger(missing) : missing;
    }
    std::optional<float> real(const std::string& path) const {
        const kx::kxVariant* value = find(path);
        if (value == nullptr) return std::nullopt;
        return static_cast<float>(value->toReal(0.0));
    }
    float real(const std::string& path, float missing) const { return real(path).value_or(missing); }
    std::string text(const std::string& path) const {
        const kx::kxVariant* value = find(path);
        return value != nullptr ? value->toString() : std::string();
    }

private:
    const Map& mStatistics;
};

std::string count(double value) {
    return Utils::humanizeNumberGeneric<double>(value, 3, 1, false, true, true);
}

// Grade 1 for 0, 2 up to 10, 3 above; the texts end with the matching comparison.
void gradeByCount(SubGrade& sub, int64_t n, const std::string& what) {
    if (n >= 1 && n <= 10) {
        sub.grade = 2;
        sub.info = count(static_cast<double>(n)) + what + " (less than or equal to 10)";
    } else if (n > 10) {
        sub.grade = 3;
        sub.info = count(static_cast<double>(n)) + what + " (more than 10)";
    }
}

void gradeMissingGeometries(const Inputs& in, SubGrade& sub) {
    gradeByCount(sub, in.integer("geometry.source model.missing", kMissingCount), " geometries are missing");
}

void gradeInstanciationErrors(const Inputs& in, SubGrade& sub) {
    int64_t errors = 0;
    for (const char* flag : {"Loop Detected", "Part Malformed", "Part Missing"}) {
        errors += in.integer(std::string("status flags.Instanciation error ") + flag + ".node (count)",
                             kMissingCount);
    }
    gradeByCount(sub, errors, " instanciation errors (missing children or loop)");
}

void gradeMissingDocuments(const Inputs& in, SubGrade& sub) {
    static const char* const kKinds[] = {"annotation",       "structure",    "attacheddocument",
                                         "instancemetadata", "partmetadata", "linkmetadata"};
    int64_t missingDocuments = 0;
    for (const char* kind : kKinds) {
        missingDocuments +=
            in.integer(std::string("product structure.docs.") + kind + ".missing", kMissingCount);
    }
    gradeByCount(sub, missingDocuments, " missing required documents");
}

void gradeBackendVersion(const Inputs& in, SubGrade& sub) {
    if (Utils::compareSoftwareVersion(in.text("properties.backendfullversion"),
                                      in.text("properties.generatorfullversion"), 4) == Utils::VersionNewer) {
        sub.grade = 2;
        sub.info = "Backend version is newer than Cli version. Update is recommended.";
    }
}

void gradeDiscontinuity(const Inputs& in, const BuildParameters& parameters, SubGrade& sub) {
    // The ratio in double precision: two missing sums give DBL_MAX / inf = 0.
    double discontinuity = 0.0;
    for (const char* axis : {"x", "y", "z"}) {
        const kx::kxVariant* v =
            in.find(std::string("visiblers.") + axis + " visiblers range length (m).sum");
        const kx::kxVariant* d =
            in.find(std::string("visiblers.") + axis + " discontinuities range length (m).sum");
        const double range = v != nullptr ? v->toReal(0.0) : DBL_MAX;
        const double gaps = d != nullptr ? d->toReal(0.0) : DBL_MAX;
        if (range != 0.0) discontinuity = std::max(discontinuity, gaps / (range + gaps));
    }
    if (!(static_cast<float>(discontinuity) <= 0.25f)) {
        sub.info = "Found 3d model discontinuity 'flying parts' (more than 25% of model range)";
        bool unspecified = false;
        for (int i = 0; i < 3; ++i) {
            unspecified = unspecified || parameters.modelAabbLimit[i] < -1e20f ||
                          parameters.modelAabbLimit[i + 3] > 1e20f;
        }
        if (unspecified) {
            sub.info += " without model AABB limit specified";
            sub.grade = 3;
        } else {
            sub.grade = 2;
        }
    }
}

void gradeEmptyDocuments(const Inputs& in, SubGrade& sub) {
    int64_t empty = 0;
    int64_t retrieved = 0;
    for (const char* kind : {"instancemetadata", "partmetadata", "linkmetadata"}) {
        empty += in.integer(std::string("product structure.docs.") + kind + ".empty", kMissingCount);
        retrieved += in.integer(std::string("product structure.docs.") + kind + ".retrieved", kMissingCount);
    }
    if (empty != 0) {
        if (retrieved <= 0 || static_cast<float>(empty) / static_cast<float>(retrieved) <= 0.05f) {
            sub.grade = 2;
            sub.info =
                count(static_cast<double>(empty)) + " empty metadata documents (less than or equal to 5%)";
        } else {
            sub.grade = 3;
            sub.info = count(static_cast<double>(empty)) + " empty metadata documents (more than 5%)";
        }
    }
}

void gradeOverconfiguredLeaves(const Inputs& in, SubGrade& sub) {
    const kx::kxVariant* overconfigured = in.find("product structure.overconfigured instance leaves");
    if (overconfigured == nullptr || overconfigured->toInteger(1) != 0) {
        sub.grade = 2;
        sub.info =
            "Some instance leaves are under combinations of effectivities that are not covered by any "
            "configuration";
    }
}

void gradeResourceReuse(const Inputs& in, SubGrade& sub) {
    const int64_t mutualizedGeometries = in.integer("geometry.source model.mutualized across builds", -1);
    int64_t mutualizedDocuments = 0;
    for (const char* kind : {"partmetadata", "linkmetadata", "instancemetadata"}) {
        mutualizedDocuments +=
            in.integer(std::string("product structure.docs.") + kind + ".mutualized across builds", -1);
    }
    if (mutualizedGeometries <= 50 || mutualizedDocuments <= 100) {
        sub.grade = 2;
        sub.info = "Reuse metadata documents and geometries to improve overall performances";
    }
}

void gradeInstanciationRatio(const Inputs& in, SubGrade& sub) {
    const char* const mutualize =
        "Mutualize metadata and geometries between instances to improve overall performances";
    const float perSourceModel = in.real("geometry.instance / source model.avg", -1.0f);
    const std::optional<float> perPart = in.real("product structure.instance / part.avg");
    if (!perPart) {
        sub = {sub.name, true, 2, mutualize};
    } else if (perSourceModel <= 1.5f) {
        sub = {sub.name, true, perSourceModel == 1.0f && *perPart == 1.0f ? 3 : 2, mutualize};
    } else if (*perPart <= 1.2f) {
        sub = {sub.name, true, 2, mutualize};
    }
}

void gradeVisiblersVolume(const Inputs& in, SubGrade& sub) {
    const float volumeMax = in.real("visiblers.volume (L).max", -1.0f);
    const std::optional<float> volumeAvg = in.real("visiblers.volume (L).avg");
    if (!(volumeMax < 2000.0f && (!volumeAvg || *volumeAvg < 1000.0f))) {
        sub.info = "Visiblers volume seems too big, this will lead to poor visibility computations";
        sub.grade = volumeMax > 50000.0f || (volumeAvg && *volumeAvg > 10000.0f) ? 3 : 2;
    }
}

void gradeTrianglesPerSourceModel(const Inputs& in, SubGrade& sub) {
    const float trlMax = in.real("geometry.trl / source model.max", -1.0f);
    const std::optional<float> trlAvgPresent = in.real("geometry.trl / source model.avg");
    const float trlAvg = trlAvgPresent.value_or(-1.0f);
    if (!(trlAvgPresent && trlMax < 1000000.0f && trlAvg > 1000.0f && trlAvg < 50000.0f)) {
        sub.info =
            "Source models seems too big or too small, this will lead to poor rendering performances. avg " +
            count(trlAvg) + ", max " + count(trlMax) + ", expecting 1000 < avg < 50000 and max < 1000000";
        sub.grade = trlAvg >= 250.0f && trlAvg <= 500000.0f && trlMax <= 2000000.0f ? 2 : 3;
    }
}

void gradeStaticLowDef(const Inputs& in, SubGrade& sub) {
    const std::optional<float> staticTriangles = in.real("LD static.count.instantiated trl.In");
    if (!(staticTriangles && *staticTriangles > 0.0f)) {
        sub.grade = 2;
        sub.info =
            "Not geometry was send to static LD model, this will lead to poor rendering performances and "
            "display";
    }
}

void gradeDuplicatedChildren(const Inputs& in, SubGrade& sub) {
    const float duplicatedShare = in.real("product structure.duplicated children %", -1.0f);
    const int64_t duplicated = in.integer("product structure.duplicated children", -1);
    if (duplicated != 0) {
        sub.grade = 2;
        sub.info = "Found " + count(static_cast<double>(duplicated)) +
                   " duplicated children (same part instanciated with same XForm under same parent)";
        if (duplicatedShare > 0.05f) {
            sub.grade = 3;
            sub.info += " more than 5% (" +
                        Utils::humanizeNumberGeneric<double>(static_cast<double>(duplicatedShare) * 100.0, 3,
                                                             1, false, false, false) +
                        "%" + ")";
        }
    }
}

// Writes each sub grade and the global grade: the letter of the worst quality grade, "+" or "-" after
// the best or worst performance grade.
void storeGrades(const std::vector<SubGrade>& subs, Map& statistics) {
    int quality = 1;
    int performance = 1;
    for (const SubGrade& sub : subs) {
        (sub.performance ? performance : quality) =
            std::max(sub.performance ? performance : quality, sub.grade);
        const std::string path = std::string("quality grade.sub grades.") + sub.name;
        statistics.editAsTypePath<std::string>((path + ".grade").c_str(),
                                               std::string(1, char('A' + sub.grade - 1)), '.');
        statistics.editAsTypePath<std::string>((path + ".info").c_str(), sub.info, '.');
        statistics.editAsTypePath<bool>((path + ".performance indicator").c_str(), sub.performance, '.');
    }
    const std::string global = std::string(1, char('A' + quality - 1)) + (performance == 1   ? "+"
                                                                          : performance == 3 ? "-"
                                                                                             : "");
    statistics.editAsTypePath<std::string>("quality grade.grade", global, '.');
    statistics.editAsTypePath<std::string>(
        "quality grade.info",
        quality != 1 ? std::string("Global quality grade is degraded by sub grades") : std::string(), '.');
}

}  // namespace

void computeBuildQualityGrade(Map& statistics, const BuildParameters& parameters) {
    const Inputs in(statistics);
    std::vector<SubGrade> subs = {
        {"missing geometries", false, 1, {}},
        {"instanciation errors", false, 1, {}},
        {"missing documents", false, 1, {}},
        {"backend version", false, 1, {}},
        {"3d model discontinuity", true, 1, {}},
        {"empty documents", true, 1, {}},
        {"overconfigured instance leaves", true, 1, {}},
        {"reuse resources", true, 1, {}},
        {"instanciation ratio", true, 1, {}},
        {"visiblers volume", true, 1, {}},
        {"trl / source model", true, 1, {}},
        {"static LD", true, 1, {}},
        {"duplicated children", true, 1, {}},
    };
    gradeMissingGeometries(in, subs[0]);
    gradeInstanciationErrors(in, subs[1]);
    gradeMissingDocuments(in, subs[2]);
    gradeBackendVersion(in, subs[3]);
    gradeDiscontinuity(in, parameters, subs[4]);
    gradeEmptyDocuments(in, subs[5]);
    gradeOverconfiguredLeaves(in, subs[6]);
    gradeResourceReuse(in, subs[7]);
    gradeInstanciationRatio(in, subs[8]);
    gradeVisiblersVolume(in, subs[9]);
    gradeTrianglesPerSourceModel(in, subs[10]);
    gradeStaticLowDef(in, subs[11]);
    gradeDuplicatedChildren(in, subs[12]);
    storeGrades(subs, statistics);
}

}  // namespace tq::server
