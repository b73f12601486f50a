/*
 * Routes one parsed document to the handling for its type and records what it brought in the
 * retriever's shared tables. processDocument resets the context's lists, validates the JSON,
 * branches on the type and reports the collected messages before it returns. Metadata, attached
 * and annotation documents only update a record that is already there, found through a temporary
 * key, while structure and project documents may create theirs. A TableEntry carries its bucket's
 * lock, so record fields are changed while it is held; the structure branch gives it up before its
 * long parse.
 */
#include "generator/retrieval/AnnotationDocuments.h"
#include "generator/retrieval/DocumentTypeRegistry.h"
#include "generator/retrieval/IdentifierTables.h"
#include "generator/retrieval/PartRetriever.h"
#include "generator/retrieval/StructureParsers.h"
#include "gravik/jsonschema/input_documents.h"
#include "gravik/kxJson2Variant.h"
#include "gravik/kxJsonReaderViews.h"

namespace tq::server::instancegraph {

namespace {

// A lookup key for id: the pooled form in buffer, pointed at by holder; key addresses holder. False
// (nothing made) for an id longer than kMaxIdLength; the empty id gives the null key.
bool makeDocumentKey(const std::string& id, std::vector<uint8_t>& buffer, const uint8_t*& holder) {
    holder = nullptr;
    if (id.size() > kMaxIdLength) {
        return false;
    }
    if (!id.empty()) {
        // Same layout as copyPooledId, so a temporary key can match a stored one: "abc" becomes
        // the five bytes 3, 'a', 'b', 'c', 0. The length fits its byte because longer ids were
        // refused above. Buffer and holder must outlive the lookup, since the key only points at
        // them.
        buffer.assign(id.size() + 2, 0);
        buffer[0] = static_cast<uint8_t>(id.size());
        std::copy(id.begin(), id.end(), buffer.begin() + 1);
        holder = buffer.data();
    }
    return true;
}

// The record of key in table, its bucket still locked; empty (nothing locked) when absent.
template <class Record>
TableEntry<Record> findDocumentLocked(RetrievalTable<Record>& table, IdKey key,
                                      RetrieverThreadContext& context) {
    TableEntry<Record> entry;
    entry.bucket.emplace(table.lockBucket(key, context.hasher));
    const auto found = entry.bucket->map().find(key);
    if (found == entry.bucket->map().end()) {
        // The lock is given up here so that an empty entry never keeps a bucket blocked. Unlike
        // the emplace in requestDocument, find adds nothing to the table.
        entry.unlock();
        return entry;
    }
    entry.record = found->second;
    return entry;
}

}  // namespace

// Parses before it locks, so the annotation bucket is not held during the parse. The result
// becomes that of processDocument: true even when the parse fails or the record is missing, false
// for an overlong id or when the group streaming fails.
bool PartRetriever::processAnnotationDocument(RetrieverThreadContext& context, const std::string& documentId,
                                              const jsonschema::ObjectReader& reader) {
    // Freed on every path before the dispatch returns.
    std::vector<ParsedAnnotationGroup> groups;
    GeneratedDocument* indexDocument = nullptr;
    if (!parseAnnotationDocument(context, reader, groups, indexDocument, context.errors, context.warnings)) {
        return true;
    }
    std::vector<uint8_t> keyBytes;
    const uint8_t* keyHolder = nullptr;
    if (!makeDocumentKey(documentId, keyBytes, keyHolder)) {
        return false;
    }
    TableEntry<tAnnotationDoc> entry = findDocumentLocked(annotationDocuments, &keyHolder, context);
    if (entry.empty() || entry.record->docId != 0) {
        context.errors.emplace_back("Internal error, annotation was not registered");
        return true;
    }
    tAnnotationDoc& record = *entry.record;
    record.ts = 1;
    // The bucket stays locked during the streaming, because entry lives until the method returns.
    // The record gets its index document only once this has succeeded.
    if (!streamAnnotationGroups(context, groups, record)) {
        return false;
    }
    record.indexDocument = indexDocument;
    if (indexDocument != nullptr) {
        indexDocument->tags = record.tags;
    }
    return true;
}

bool PartRetriever::processDocument(RetrieverThreadContext& context, const std::string& documentId,
                                    const std::string& type, const kx::kxVariant::kxVariantMapImpl& document,
                                    RequestMap& requests) {
    requests.clear();
    // requestDocument adds to the caller's map through this pointer, so the map must stay alive
    // while the document is processed. Each call points it at the map of its own document.
    context.requests = &requests;
    context.errors.clear();
    context.warnings.clear();
    context.infos.clear();

    bool result = false;
    std::string validationError;
    if (!jsonschema::ValidateJsonDocument(jsonschema::InputDocument, document, validationError)) {
        std::string text;
        kx::json::Json2Variant::Convert(document, text, false);
        context.errors.push_back("Json document is not complient :\n" + validationError + "\n" + text);
        // This path leaves before the common report at the end, so it has to report its message
        // itself.
        context.reportDocumentMessages(documentId);
        return false;
    }
    const jsonschema::ObjectReader reader(document, &jsonschema::InputDocumentSchemaTree(type));
    std::vector<uint8_t> keyBytes;
    const uint8_t* keyHolder = nullptr;

    if (type == "structure") {
        // The part may exist before its document arrives, so documentRetrieved, not the part's
        // existence, tells whether the definition was taken.
        PartTableEntry entry = getOrCreatePart(*this, documentId, context, nullptr);
        if (entry.empty()) {
            context.errors.emplace_back("Invalid docid");
        } else if (entry.record->documentRetrieved != 0) {
            result = true;
        } else {
            Part& part = *entry.record;
            // Set while the bucket is locked: of two threads holding the same document, one parses
            // it and the other sees 1 and returns true with nothing done. Unlocking before this
            // line would let both parse.
            part.documentRetrieved = 1;
            entry.unlock();
            result = parsePartDefinition(context, reader, part);
        }
    } else if (type == "partmetadata" || type == "linkmetadata" || type == "instancemetadata") {
        // Checked before the table lookup, so a refused document leaves its record untouched and
        // result stays false.
        if (document.findPath("metadata.perlanth_generated", '.') != nullptr) {
            context.errors.emplace_back(
                "metadata.perlanth_generated field is reserved and cannot be set in metadata documents.");
        } else if (!makeDocumentKey(documentId, keyBytes, keyHolder)) {
            context.errors.emplace_back("Invalid docid");
        } else {
            TableEntry<tDocumentInfo> entry = findDocumentLocked(metadataDocuments, &keyHolder, context);
            // A document without a record is accepted and changes nothing; no record is created
            // for it.
            if (!entry.empty()) {
                entry.record->ts = reader.getInteger("ts");
                if (context.checkMetadataNotEmpty(type, document)) {
                    entry.record->flags |= tDocumentInfo::kEmptyMetadata;
                } else {
                    entry.record->flags &= static_cast<uint8_t>(~tDocumentInfo::kEmptyMetadata);
                }
            }
            result = true;
        }
    } else if (type == "attacheddocument") {
        if (!makeDocumentKey(documentId, keyBytes, keyHolder)) {
            context.errors.emplace_back("Invalid docid");
        } else {
            TableEntry<tDocumentInfo> entry = findDocumentLocked(attachedDocuments, &keyHolder, context);
            if (!entry.empty()) {
                entry.record->ts = reader.getInteger("ts");
            }
            result = true;
        }
    } else if (type == "annotation") {
        result = processAnnotationDocument(context, documentId, reader);
    } else if (type == "projectdocument") {
        bool alreadyKnown = false;
        // The false argument means no fetch is queued and kRequested is not set, as the content is
        // already in hand. A missing record is created here, unlike in the metadata and attached
        // branches.
        TableEntry<tDocumentInfo> entry = requestDocument<DocType_ProjectDocument>(
            context, documentId, projectDocuments, context.docInfoPool, false, alreadyKnown);
        if (entry.empty()) {
            context.errors.emplace_back("project document was retrieved twice ??");
        } else {
            entry.record->ts = reader.getInteger("ts");
            entry.record->restrictionGroup = 1;
            result = true;
        }
    } else if (type == "conf") {
        result = processConfigurationDocument(context, documentId, document);
    } else {
        context.errors.push_back("unhandled 'type' '" + type + "'");
    }
    context.reportDocumentMessages(documentId);
    return result;
}

}  // namespace tq::server::instancegraph
