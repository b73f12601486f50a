#pragma once
// The input documents of a build, as the search index holds them: one JSON schema (draft 4) per
// document "type": "structure", "annotation", "partmetadata", "linkmetadata", "attacheddocument",
// "instancemetadata", "projectdocument" and "conf". The schema texts (src/input_documents.cpp) are
// the one place of the members' defaults; the readers of kxJsonReaderViews.h take them from the
// schema trees below.
//
// The schemas check structure and kinds only where the build's parsers rely on them; what the
// parsers check themselves (lengths of transform arrays, tolerance values, effectivity values,
// the kind of "metadata") is left open so that their own messages report it.
// Thread-safe: the schemas are compiled once, on first use.

#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSystem/kxVariant.h"

namespace jsonschema {

// Schema families of ValidateJsonDocument and GetAllowedJsonTopLevelKeys.
enum JsonSchemaType : int {
    InputDocument = 2,              // a build's input document, checked against the schema of its "type"
    PsConverterInputJob = 16,       // a conversion job row (psconverter_input_job.h)
    PsConverterInputSettings = 32,  // a conversion job file's settings row (psconverter_input_settings.h)
    PsConverterOutput = 48,         // a conversion information document (psconverter_output.h)
};

// The schema of one document type as a variant; the null variant for another type.
const kx::kxVariant& InputDocumentSchemaTree(const std::string& documentType);
// Its text; empty for another type.
const std::string& InputDocumentSchemaText(const std::string& documentType);

// True when document meets the schema of schemaType. For InputDocument: a document whose "type" is
// a text naming one of the eight types is checked against that type's schema; any other document
// passes (its type is refused by whoever handles it). The other families check the document against
// their one schema. error receives the validator's text.
bool ValidateJsonDocument(JsonSchemaType schemaType, const kx::kxVariant::kxVariantMapImpl& document,
                          std::string& error, const kx::kxCancelInterfaceReadOnly* cancel = nullptr);

// The top-level members the schemas of schemaType know, ascending; empty for an unknown family.
const std::vector<std::string>& GetAllowedJsonTopLevelKeys(JsonSchemaType schemaType);

// Removes the top-level members of document that no input-document schema knows (what a search
// connector adds). False, with error, when document cannot be handled (never for a map today).
bool PurgeJsonConnectorDocument(kx::kxVariant::kxVariantMapImpl& document, std::string& error);

// The default of the member at a "/"-separated path of a type's schema; the null variant when none.
const kx::kxVariant& InputDocumentDefault(const std::string& documentType, const char* path);

}  // namespace jsonschema
