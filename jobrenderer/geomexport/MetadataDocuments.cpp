/*
 * Decodes a reply of JSON documents into a map by id, then merges chosen documents from such a map
 * into one metadata map. decodeDocumentsReply is lenient about content, skipping a text it cannot
 * use, and fails only on the binary framing. mergeMetadataDocuments is strict: the documents it
 * finds must agree in kind, and the kind must be the expected one.
 */
#include "jobrenderer/geomexport/MetadataDocuments.h"

#include <cstdint>

#include "ReplyReader.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLogObject.h"

namespace geomexport {

namespace {

// The position fixes the kind number, so the name at index 2 is kind 3. Both lookups have the
// count 8 written out and must change along with this list.
const char* const kKindNames[] = {
    "projectdocument",  "attacheddocument", "partmetadata", "linkmetadata", "conf",
    "instancemetadata", "raster",           "annotation"};

// The kind of a name, 0 when unknown.
int kindOfName(const std::string& name) {
    for (int kind = 1; kind <= 8; ++kind) {
        if (name == kKindNames[kind - 1]) return kind;
    }
    return 0;
}

std::string quotedIds(const std::vector<std::string>& ids) {
    std::string list;
    for (const std::string& id : ids) {
        if (!list.empty()) list += ',';
        list += '"' + id + '"';
    }
    return list;
}

}  // namespace

const char* docTypeName(int kind) { return kind >= 1 && kind <= 8 ? kKindNames[kind - 1] : "unknown"; }

bool decodeDocumentsReply(const char* data, size_t size, DocumentMap& documents, std::string& error) {
    return reply::readTaggedReply(
        data, size, 'E', "Backend error ",
        [&documents](reply::Cursor& in, std::string& recordError) {
            std::string text;
            if (!reply::readText(in, text, recordError)) return false;
            kx::kxVariant document;
            std::string parseError;
            if (text.empty() || !kx::json::Json2Variant::LoadFromString(text, document, parseError) ||
                !document.isMap()) {
                KX_LOG_WARNING(nullptr) << "Failed to parse received document " << text
                                        << (parseError.empty() ? std::string() : " : " + parseError);
                // True although nothing was stored: the text was read completely, so the reader
                // can go on with the next item.
                return true;
            }
            const kx::kxVariant::kxVariantMapImpl& object = *document.toMap();
            const auto id = object.find("id");
            documents[id == object.end() ? std::string() : id->second.toString()] = object;
            return true;
        },
        error);
}

bool mergeMetadataDocuments(kx::kxVariant::kxVariantMapImpl& target, const std::vector<std::string>& ids,
                            const DocumentMap& documents, int expectedKind, std::string& error) {
    target.clear();
    // The first known kind met, 0 until then; later documents are compared with it.
    int found = 0;
    const auto incoherent = [&]() {
        error =
            std::string(
                "Incoherent document type while merging metadata documents during export, expected only ") +
            docTypeName(expectedKind) + ", doc ids : " + quotedIds(ids);
        return false;
    };
    // For a document whose type or metadata has the wrong form. The message depends on progress:
    // before a known kind was met it reports incoherent types, afterwards an invalid document.
    const auto unusable = [&]() {
        if (found == 0) return incoherent();
        error = std::string("Invalid document while merging metadata documents during export of ") +
                docTypeName(expectedKind) + ", doc ids : " + quotedIds(ids);
        return false;
    };
    for (const std::string& id : ids) {
        const auto document = documents.find(id);
        if (document == documents.end()) continue;
        const auto type = document->second.find("type");
        if (type == document->second.end() || !type->second.isString()) return unusable();
        const int kind = kindOfName(*type->second.toStringPtr());
        // Order matters for unknown kinds: one ahead of the first known kind is accepted and its
        // metadata merged, while one after it is incoherent.
        if (kind != 0) {
            if (found == 0) {
                found = kind;
            } else if (kind != found) {
                return incoherent();
            }
        } else if (found != 0) {
            return incoherent();
        }
        const auto metadata = document->second.find("metadata");
        if (metadata != document->second.end()) {
            if (!metadata->second.isMap()) return unusable();
            // With false the values already in target win: {a: 1} followed by {a: 2, b: 3} gives
            // {a: 1, b: 3}. The order of ids is therefore an order of precedence.
            target.mergeWith(*metadata->second.toMap(), false);
        }
    }
    // Tested only after the loop, so target is already filled when this fails. With found still 0,
    // as for an empty list or when no id is in the map, the merge succeeds.
    if (found != 0 && found != expectedKind) {
        error = std::string("Unexpected document type after merge during export, expected ") +
                docTypeName(expectedKind) + " got " + docTypeName(found);
        return false;
    }
    return true;
}

}  // namespace geomexport
