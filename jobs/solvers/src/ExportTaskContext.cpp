/*
 * Fills an export task context from a request's parsed JSON: first the working sets with their
 * colour, ghosting, cut-plane and transform settings, then the cut planes gathered into groups.
 * Every vector or matrix goes through ParseVariantFloatRepresentation, and one error text and one
 * scratch buffer serve the whole run. Optional flags that are absent or of another type leave the
 * defaults in place. A transform or cut plane that cannot be parsed logs a critical line and ends
 * the run with false. Results are appended, so parsing twice into one context accumulates.
 */
#include "jobs/solvers/ExportTaskContext.h"

#include <map>

#include "gravik/kxJsonPathValue.h"
#include "gravik/kxJsonReaderViews.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxLogObject.h"
#include "wm4/Wm4Matrix4.h"

namespace tq {
namespace solvers {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

// Hands out one static empty map, so that objectOf can return a reference that stays valid after
// the call.
const Map& emptyMap() {
    static const Map sEmpty;
    return sEmpty;
}

// Lets the callers look up members without a type check: null or a value that is not a map behaves
// like an object without members.
const Map& objectOf(const kx::kxVariant* value) {
    return value != nullptr && value->isMap() ? *value->toMap() : emptyMap();
}

// The schema default of "group" of a cut plane, or null.
const kx::kxVariant* groupDefault(const kx::kxVariant* itemSchema) {
    // Walks the schema from "cutplanes" over "items" and "group" to "default"; a step that is
    // missing or not an object ends in null, and planes without a group are then numbered
    // automatically.
    const kx::kxVariant* cutPlanes = jsonschema::ObjectReader::MemberSchema(itemSchema, "cutplanes");
    if (cutPlanes == nullptr || !cutPlanes->isMap()) return nullptr;
    const kx::kxVariant* items = cutPlanes->toMap()->findPath("items", '/');
    const kx::kxVariant* group = jsonschema::ObjectReader::MemberSchema(items, "group");
    return group != nullptr && group->isMap() ? group->toMap()->findPath("default", '/') : nullptr;
}

// The colour rule of "colormodifier": "cad", else "#RRGGBB" (first character skipped).
void applyColorModifier(const std::string& text, ExportTaskContext::WorkingSetParams& set) {
    // The stored colour is left alone for "cad"; only the mode tells that case apart.
    if (text == "cad") {
        set.colorModifierMode = ExportTaskContext::ColorModifierMode::CadColor;
        return;
    }
    set.colorModifierMode = ExportTaskContext::ColorModifierMode::Color;
    // At most six digits count, so text after the seventh character is ignored. An odd number of
    // digits skips the loop and gives black: "#FFF" has three.
    const size_t digits = text.empty() ? 0 : std::min<size_t>(text.size() - 1, 6);
    float components[3] = {0.0f, 0.0f, 0.0f};
    if (digits % 2 == 0) {
        // "#FF8000" gives 255/255, 128/255 and 0, while "#FF80" gives the same colour because
        // missing pairs stay 0. The index 2 + 2 * pair never passes digits, which is at most size
        // - 1.
        for (size_t pair = 0; pair < digits / 2; ++pair) {
            const int high = kx::hex::digitValue(text[1 + 2 * pair]);
            const int low = high < 0 ? -1 : kx::hex::digitValue(text[2 + 2 * pair]);
            // A bad digit ends the parsing but keeps the pairs before it: "#FFZZ80" becomes pure
            // red, since the third pair is no longer read.
            if (high < 0 || low < 0) break;
            components[pair] = static_cast<float>(high * 16 + low) / 255.0f;
        }
    }
    set.color = Wm4::ColorRGB(components[0], components[1], components[2]);
}

}  // namespace

// In Wm4 the flag true builds the zero matrix, not the identity.
ExportTaskContext::ExplodedViewParameters::ExplodedViewParameters()
    : center(0.0f, 0.0f, 0.0f), offsetMatrix(true) {}

// The invalid colour remains for a set without a "colormodifier" string and for "cad", so read the
// mode before using the colour.
ExportTaskContext::WorkingSetParams::WorkingSetParams() : color(Wm4::ColorRGB::INVALID) {}

HierarchyExportResult::HierarchyExportResult() = default;

bool ExportTaskContext::fromVariant(const jsonschema::ObjectReader& item) {
    const Map& map = item.map();
    std::string error;
    std::vector<char> scratch;
    // A missing member is passed on as the null variant, so the parser rejects it as "unexpected
    // variant" and no caller has to test the pointer for a required value.
    auto convert = [&](const kx::kxVariant* value, float* out, size_t count) {
        return ParseVariantFloatRepresentation(value != nullptr ? *value : kx::kxVariant::sNullVariant, out,
                                               count, error, &scratch);
    };

    const kx::kxVariant* sets = jsonschemaimpl::findPathValue(map, "workingsets");
    if (sets != nullptr && sets->isList()) {
        for (const kx::kxVariant& element : *sets->toList()) {
            // The set enters the context before its members are read, so after a failure the list
            // still holds this set and those before it. The reference stays valid because the
            // vector does not grow again until the next element.
            workingSets.emplace_back();
            WorkingSetParams& set = workingSets.back();
            const Map& object = objectOf(&element);
            const kx::kxVariant* id = jsonschemaimpl::findPathValue(object, "workingsetid");
            // A set without an id is accepted with id 0.
            set.workingSetId = id != nullptr ? id->toInteger() : 0;
            const kx::kxVariant* color = jsonschemaimpl::findPathValue(object, "colormodifier");
            if (color != nullptr && color->isString()) applyColorModifier(*color->toStringPtr(), set);
            const kx::kxVariant* ghosted = jsonschemaimpl::findPathValue(object, "isghosted");
            if (ghosted != nullptr && ghosted->isBool()) {
                set.ghostingMode = ghosted->toBool() ? GhostingMode::Ghosted : GhostingMode::NotGhosted;
            }
            const kx::kxVariant* ignore = jsonschemaimpl::findPathValue(object, "ignorecutplane");
            if (ignore != nullptr && ignore->isBool()) {
                set.cutPlaneMode = ignore->toBool() ? CutPlaneMode::Ignored : CutPlaneMode::Applied;
            }
            const kx::kxVariant* transforms = jsonschemaimpl::findPathValue(object, "transforms");
            // Transforms are optional; the set is complete here without them.
            if (transforms == nullptr || !transforms->isList()) continue;
            const std::string id10 = std::to_string(set.workingSetId);
            // Returns false itself so that a call site can log and leave in one statement. It
            // captures error by reference and therefore prints the text of the convert call that
            // has just failed.
            auto fail = [&](const char* what) {
                KX_LOG_CRITICAL(nullptr) << "Parsing error for the workingset " << id10 << what << error;
                return false;
            };
            for (const kx::kxVariant& transform : *transforms->toList()) {
                // If toMap yields null, the three lookups below stay null and the last branch
                // rejects the operation.
                const Map* operation = transform.toMap();
                const kx::kxVariant* components =
                    operation != nullptr ? jsonschemaimpl::findPathValue(*operation, "components") : nullptr;
                const kx::kxVariant* matrix4 =
                    operation != nullptr ? jsonschemaimpl::findPathValue(*operation, "matrix4") : nullptr;
                const kx::kxVariant* center =
                    operation != nullptr ? jsonschemaimpl::findPathValue(*operation, "explodedviewcenter")
                                         : nullptr;
                // The branches are ranked: an operation holding both "components" and "matrix4"
                // uses the components and ignores the matrix. Each operation adds one entry, in
                // the order of the request.
                if (components != nullptr) {
                    std::unique_ptr<TransformParameters> parameters(new TransformParameters());
                    kx::kxGenericTransformation<float>& t = parameters->transformation;
                    // Translation, rotation and scale are each optional; whatever is absent keeps
                    // the value of a newly constructed transformation.
                    const Map& parts = objectOf(components);
                    if (const kx::kxVariant* v = jsonschemaimpl::findPathValue(parts, "translation")) {
                        float values[3];
                        if (!convert(v, values, 3)) return fail(" transform location definition, '");
                        t.SetTranslate(Wm4::Vector3<float>(values[0], values[1], values[2]));
                    }
                    if (const kx::kxVariant* v = jsonschemaimpl::findPathValue(parts, "rotation")) {
                        float values[9];
                        if (!convert(v, values, 9)) return fail(" transform rotation definition, '");
                        // The flag true tells Wm4 that the values are row by row: values[1] is row
                        // 0, column 1. The 4x4 and the offset matrices below use the same order.
                        t.SetRotate(Wm4::Matrix3<float>(values, true));
                    }
                    if (const kx::kxVariant* v = jsonschemaimpl::findPathValue(parts, "scale")) {
                        float value = 0.0f;
                        if (!convert(v, &value, 1)) return fail(" transform scale definition, '");
                        t.SetUniformScale(value);
                    }
                    set.transformOperations.push_back(std::move(parameters));
                } else if (matrix4 != nullptr) {
                    std::unique_ptr<TransformParameters> parameters(new TransformParameters());
                    float values[16];
                    if (!convert(matrix4, values, 16)) return fail(" transform matrix4x4 definition, '");
                    parameters->transformation.FromHomogeneousMatrix(Wm4::Matrix4<float>(values, true), true);
                    set.transformOperations.push_back(std::move(parameters));
                } else if (center != nullptr) {
                    std::unique_ptr<ExplodedViewParameters> parameters(new ExplodedViewParameters());
                    // One buffer serves both members: the centre takes the first three elements
                    // and must be copied out before the matrix overwrites all nine.
                    float values[9];
                    if (!convert(center, values, 3)) return fail(" exploded view center definition, '");
                    parameters->center = Wm4::Vector3<float>(values[0], values[1], values[2]);
                    // The matrix is required once a centre is given; without it the null variant
                    // makes convert fail.
                    if (!convert(jsonschemaimpl::findPathValue(*operation, "explodedviewmatrix"), values,
                                 9)) {
                        return fail(" exploded view offsets definition, '");
                    }
                    parameters->offsetMatrix = Wm4::Matrix3<float>(values, true);
                    set.transformOperations.push_back(std::move(parameters));
                } else {
                    KX_LOG_CRITICAL(nullptr) << "Unhandled transform operation for the workingset " << id10;
                    return false;
                }
            }
        }
    }

    const kx::kxVariant* planes = jsonschemaimpl::findPathValue(map, "cutplanes");
    // A request without a cut-plane list is valid and ends here with the working sets alone.
    if (planes == nullptr || !planes->isList()) return true;
    const kx::kxVariant* defaultGroup = groupDefault(item.schemaNode());
    // Keyed by group number, so groups come out in ascending order and not in request order.
    // Planes with groups 5, none, 5, none and no schema default get the numbers 5, -1, 5, -2; the
    // result is the fourth plane, the second, then the first and third together.
    std::map<int32_t, std::vector<CutPlaneParams>> groups;
    int32_t automatic = -1;
    for (const kx::kxVariant& element : *planes->toList()) {
        const Map& object = objectOf(&element);
        const kx::kxVariant* group = jsonschemaimpl::findPathValue(object, "group");
        // The default replaces only an absent group; a group that is present but not an integer
        // gets a number of its own below.
        if (group == nullptr) group = defaultGroup;
        int32_t number = 0;
        if (group != nullptr && group->isInteger()) {
            // Keeps the low 32 bits of the number: 4294967297 lands in group 1.
            number = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(group->toInteger())));
        } else {
            // Counting down from -1 gives each plane without a usable number a separate group.
            number = automatic--;
        }
        std::vector<CutPlaneParams>& list = groups[number];
        list.emplace_back();
        CutPlaneParams& plane = list.back();
        float values[3];
        if (!convert(jsonschemaimpl::findPathValue(object, "location"), values, 3)) {
            KX_LOG_CRITICAL(nullptr) << "Parsing error for the cutplane location definition, '" << error;
            return false;
        }
        plane.location = Wm4::Vector3<float>(values[0], values[1], values[2]);
        if (!convert(jsonschemaimpl::findPathValue(object, "normal"), values, 3)) {
            KX_LOG_CRITICAL(nullptr) << "Parsing error for the cutplane normal definition, '" << error;
            return false;
        }
        plane.normal = Wm4::Vector3<float>(values[0], values[1], values[2]);
    }
    // The groups reach the context only after every plane has been parsed, so a bad plane leaves
    // cutPlaneGroups unchanged, though the working sets are already stored. The numbers are
    // dropped; only their order survives.
    cutPlaneGroups.reserve(cutPlaneGroups.size() + groups.size());
    for (auto& entry : groups) cutPlaneGroups.push_back(std::move(entry.second));
    return true;
}

// Wraps the bare map in a reader so that both overloads run the same parser; no schema is passed
// along.
bool ExportTaskContext::fromVariant(const kx::kxVariant::kxVariantMapImpl& item) {
    return fromVariant(jsonschema::ObjectReader(item));
}

}  // namespace solvers
}  // namespace tq
