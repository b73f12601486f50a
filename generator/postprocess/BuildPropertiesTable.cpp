// The build-properties document and its table "Skimwave"."BuildProperties" (one row, id 1).

#include <algorithm>
#include <set>
#include <string>

#include "generator/context/PerlanthGeneratorVersion.h"
#include "generator/instancegraph/TagBitFields.h"
#include "generator/postprocess/DbContent.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "skimwaveCore/zqUnit.h"

namespace tq::server {

namespace {

// Bound in metres on each side of the origin for "limitaabb". It is converted to the build's unit
// before use, so a build in millimetres is bounded at 2000000.
constexpr double kLimitMeters = 2000.0;

// The set iterates in sorted order, so the resulting list is sorted and free of duplicates. An
// empty set gives an empty list.
kx::kxVariant textList(const std::set<std::string>& names) {
    kx::kxVariant::kxVariantListImpl list;
    for (const std::string& name : names) list.push_back(kx::kxVariant(name));
    return kx::kxVariant(list);
}

// Each float is widened to double without rounding, so the document holds the float's exact value:
// 0.1f becomes 0.10000000149011612, not 0.1.
kx::kxVariant realList(const float (&values)[6]) {
    kx::kxVariant::kxVariantListImpl list;
    for (float value : values) list.push_back(kx::kxVariant(double(value)));
    return kx::kxVariant(list);
}

// The extra tags some tag group uses.
std::set<std::string> usedExtraTags(const PostProcessJobContext& context) {
    // The keys of the tag-group map are bit fields, so OR-ing them gives the bits set in at least
    // one group: keys 0b0011 and 0b0110 give 0b0111. Without tag groups in the cache the field
    // stays 0.
    uint32_t bits = 0;
    const instancegraph::GenerationCache& cache = *context.generationCache;
    if (cache.tagAndRestrictionGroups) {
        for (const auto& entry : cache.tagAndRestrictionGroups->getTagGroups()) bits |= entry.first;
    }
    std::set<std::string> used;
    instancegraph::tagBitFieldToTagSet(bits, context.generationUtils->parser->buildParameters.extraTags,
                                       used);
    return used;
}

}  // namespace

// Only extractedData may be null here. The generation utilities, their parser and the generation
// cache are dereferenced without a test and must be set. Nothing is written or logged, so the
// caller decides what becomes of the document.
kx::kxVariant::kxVariantMapImpl makeBuildProperties(const PostProcessJobContext& context) {
    const GenerationUtils& utils = *context.generationUtils;
    const BackendParametersParser& parser = *utils.parser;
    const BuildParameters& parameters = parser.buildParameters;
    kx::kxVariant::kxVariantMapImpl document;
    document["generationdate"] = kx::kxVariant(parameters.generationDate);
    document["rootpartnumber"] = kx::kxVariant(parameters.rootStructureDocId);
    document["buildid"] = kx::kxVariant(parser.buildId);
    document["buildcomment"] = kx::kxVariant(parameters.buildComment);
    document["buildversion"] = kx::kxVariant(std::string("11.0"));
    document["projectcomment"] = kx::kxVariant(utils.getProjectComment());
    document["projectid"] = kx::kxVariant(parser.projectId);
    document["geometrypoolid"] = kx::kxVariant(parser.geometryPoolId);
    document["generatorfullversion"] = kx::kxVariant(
        std::string(PerlanthGenerator::Version::GetDescStringMajorMinorReleaseRevision(true, true)) +
        ", from connector '" + parser.connectorInfo + "'");
    document["generatorversion"] =
        kx::kxVariant(std::string(PerlanthGenerator::Version::GetDescStringMajorMinorRelease(false)));
    document["backendfullversion"] = kx::kxVariant(utils.backendFullVersion);
    document["tags"] = textList(parameters.tags);
    // Unlike "tags", which copies the parameter as it stands, this list is narrowed to the tags
    // found in the cached tag groups.
    document["extratags"] = textList(usedExtraTags(context));
    document["migrationhistory"] = kx::kxVariant(kx::kxVariant::kxVariantListImpl());
    document["xformtolerancetranslation"] = kx::kxVariant(double(parameters.xformTolerance.translation));
    document["xformtolerancerotation"] = kx::kxVariant(double(parameters.xformTolerance.rotation));
    document["kxstreamversion"] = kx::kxVariant(std::to_string(8) + "." + std::to_string(4));
    document["unit"] = kx::kxVariant(zq::zqUnit::UnitToString(parameters.unit));
    // Without extracted data the format falls back to 4, so the key is present in either case.
    const uint32_t normalFormat = context.extractedData != nullptr ? context.extractedData->normalFormat : 4;
    document["normalformat"] = kx::kxVariant(zq::NormalFormatToString(normalFormat));
    kx::kxVariant::kxVariantMapImpl frame;
    frame["up"] = kx::kxVariant(parameters.modelFrameUp);
    frame["front"] = kx::kxVariant(parameters.modelFrameFront);
    document["modelframe"] = kx::kxVariant(frame);
    // Boxes are held min x, y, z, max x, y, z and written per axis: min x, max x, min y, ...
    float full[6] = {0, 0, 0, 0, 0, 0};
    // Without extracted data the box is written as six zeros.
    if (context.extractedData != nullptr) {
        const float* box = context.extractedData->buildBox;
        // Example: a held box {1, 2, 3, 4, 5, 6} is written as {1, 4, 2, 5, 3, 6}.
        const float ordered[6] = {box[0], box[3], box[1], box[4], box[2], box[5]};
        std::copy(ordered, ordered + 6, full);
    }
    document["fullaabb"] = realList(full);
    const float limit = float(zq::zqUnit::Convert(kLimitMeters, zq::zqUnit::Meter, parameters.unit));
    float bounded[6];
    for (int axis = 0; axis < 3; ++axis) {
        // The requested box is cut to the range -limit to limit on each axis. In metres, a request
        // of -50 to 3000 becomes -50 to 2000.
        float lo = std::max(-limit, parameters.modelAabbLimit[axis]);
        float hi = std::min(limit, parameters.modelAabbLimit[axis + 3]);
        // An inverted range means that the request was reversed or lies wholly outside the limit,
        // and the axis then takes the full range. In metres, 2500 to 3000 is cut to 2500 and 2000,
        // which is inverted, so -2000 to 2000 is written.
        if (hi < lo) {
            lo = -limit;
            hi = limit;
        }
        bounded[2 * axis] = lo;
        bounded[2 * axis + 1] = hi;
    }
    document["limitaabb"] = realList(bounded);
    return document;
}

// Declares the table, builds the document, converts it to JSON text, writes the single row and
// ends the table. The results are published last, so a failure at an earlier step leaves both
// buildProperties and the statistics as they were.
bool writeBuildPropertiesTable(const PostProcessJobContext& context,
                               kx::kxVariant::kxVariantMapImpl& statistics) {
    kx::pg::kxPostgreDump& dump = *context.dump;
    kx::pg::kxPostgreCopyStreamWriter* writer = dump.dumpFromMemoryTableBegin(
        "Skimwave", "BuildProperties", {{"id", kx::pg::PgInt32}, {"jsondata", kx::pg::PgJson}}, "", "");
    if (writer == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to declare table Skimwave.BuildProperties: " << dump.getErrorText();
        return false;
    }
    const std::set<std::string>& extraTags = context.generationUtils->parser->buildParameters.extraTags;
    const std::set<std::string> used = usedExtraTags(context);
    // This block only reports the difference. The narrowing itself happens in makeBuildProperties,
    // which computes the used tags again from the same cache.
    if (used != extraTags) {
        std::string unused;
        for (const std::string& tag : extraTags) {
            if (used.count(tag) != 0) continue;
            if (!unused.empty()) unused += ", ";
            unused += tag;
        }
        KX_LOG_INFO(nullptr)
            << "Following extra tags were not encountered during generation and will be removed from "
               "build extra tag list ["
            << unused << "]";
    }
    kx::kxVariant::kxVariantMapImpl document = makeBuildProperties(context);
    std::string text;
    if (!kx::json::Json2Variant::Convert(document, text, false, nullptr)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to write the build properties as JSON";
        return false;
    }
    *writer << kx::pg::pgStreamTupleBegin << int32_t(1) << text << kx::pg::pgStreamTupleEnd;
    if (!dump.dumpFromMemoryTableEnd(writer)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to end table: " << dump.getErrorText();
        return false;
    }
    context.generationUtils->buildProperties = document;
    // An entry already stored under "properties" is kept, not replaced.
    if (statistics.findPath("properties") == nullptr) statistics["properties"] = kx::kxVariant(document);
    return true;
}

}  // namespace tq::server
