#pragma once
// The "structure" document of a part and the "annotation" document of its annotation sets.

#include <cstdint>
#include <list>
#include <string>

#include "generator/psconverter/records/PsPartDefinition.h"
#include "kxSystem/kxVariant.h"

namespace tq {
namespace server {
namespace structure {

// {"id", "type": "structure", "partmetadatadocuments"?, "annotationdocuments"?,
//  "sourcemodeluniqueid" | "children": {name: {"linkmetadatadocuments"?, "psconverter:hidden"?, "ref",
//  "psconverter:xref"?, "translation"?, "rotation"?, "reflection"?, "psconverter:badxform"?}}}
// appended to documents. Links to XRef parts get "ref" "com.vorlane:tbd" and "psconverter:xref".
// "translation" and "rotation" are Base64 of little-endian binary32 numbers, the rotation's nine
// column after column; a mirror is written as a proper rotation with "reflection" (scale (-1, 1, 1)).
// Problems ("Child missing <id>", "Math: ...") are appended to warnings; always true.
bool generateStructureDocument(std::list<std::string>& warnings, const PsPartDefinition& part,
                               uint32_t geometryLevel, const PsPartMap& parts, bool extractHiddenObjects,
                               kx::kxVariant::kxVariantListImpl& documents);

// {"id", "type": "annotation", "groups": [{"name", "type": "", "views": [...], "captures"?: [...]}]}
// appended to documents; nothing for an empty annotationDocId or when a set has no view. Captures
// (only with extractCaptures) naming a view or annotation outside their set are dropped with the
// CRITICAL line "Inconsistent capture and annotation metadata".
void generateAnnotationDocument(const PsPartDefinition& part, kx::kxVariant::kxVariantListImpl& documents,
                                bool extractCaptures);

}  // namespace structure
}  // namespace server
}  // namespace tq
