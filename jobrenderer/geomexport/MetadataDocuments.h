#pragma once
// The data session's metadata documents: decoding of the documents reply (a version byte (2), then
// tagged items: 'A' filler, 'E' one document as JSON text, 0x40 the server's error text, 0x00 the end)
// and the merge of a list of documents into one metadata map.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "kxSystem/kxVariant.h"

namespace geomexport {

using DocumentMap = std::map<std::string, kx::kxVariant::kxVariantMapImpl>;

// Document kinds: 1 "projectdocument", 2 "attacheddocument", 3 "partmetadata", 4 "linkmetadata",
// 5 "conf", 6 "instancemetadata", 7 "raster", 8 "annotation"; other values "unknown".
const char* docTypeName(int kind);

// Stores every document of the reply under its "id" (a string as it is, another value in its text
// form, absent: the empty id); a later one replaces an earlier. A document that is not a JSON object
// is logged at WARNING and skipped. False with error set to "Invalid binary protocol version",
// "Unexpected enum in binary protocol", "Unexpected remaining data in binary protocol", "Backend error
// <message>", "Truncated binary protocol" (the end tag missing included) or "Invalid count in binary
// protocol".
bool decodeDocumentsReply(const char* data, size_t size, DocumentMap& documents, std::string& error);

// Clears target and merges the "metadata" objects of the documents of ids, in list order, a key
// keeping the first document's value. Missing documents are skipped. False with the incoherence,
// invalid-document or unexpected-type message (naming all ids); what was merged before stays.
bool mergeMetadataDocuments(kx::kxVariant::kxVariantMapImpl& target, const std::vector<std::string>& ids,
                            const DocumentMap& documents, int expectedKind, std::string& error);

}  // namespace geomexport
