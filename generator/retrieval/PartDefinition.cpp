/*
 * Fills a part from its parsed structure document: the document references and instance modifiers
 * first, then either child links or a source model, since one excludes the other. The part is
 * marked defined just before each successful return, so after a failure isDefined has not been set
 * here even though earlier fields may already be filled.
 */
#include "generator/retrieval/DocumentReferences.h"
#include "generator/retrieval/IdentifierTables.h"
#include "generator/retrieval/PartRetriever.h"
#include "generator/retrieval/StructureParsers.h"
#include "kxSystem/kxBase64.h"

namespace tq::server::instancegraph {

bool parsePartDefinition(RetrieverThreadContext& context, const jsonschema::ObjectReader& document,
                         Part& part) {
    // Tested before anything is written, so a document of another type leaves the part untouched.
    if (document.getString("type") != "structure") {
        context.errors.emplace_back("Invalid document type");
        return false;
    }
    PartRetriever& retriever = context.getRetriever();
    if (!parseDocumentReferences<DocType_PartMetadata>(context, document.getArray("partmetadatadocuments"),
                                                       part.partMetadataDocRefs, retriever.metadataDocuments,
                                                       context.docInfoPool, 4, false, false,
                                                       "partmetadatadocuments/items")) {
        return false;
    }
    if (!parseDocumentReferences<DocType_AttachedDocument>(
            context, document.getArray("attacheddocuments"), part.attachedDocRefs,
            retriever.attachedDocuments, context.docInfoPool, 32, false, true, "attacheddocuments/items")) {
        return false;
    }
    if (!parseDocumentReferences<DocType_Annotation>(context, document.getArray("annotationdocuments"),
                                                     part.annotationDocRefs, retriever.annotationDocuments,
                                                     context.annotationDocPool, 128, false, true,
                                                     "annotationdocuments/items")) {
        return false;
    }
    const jsonschema::ArrayReader modifiers = document.getArray("instancemodifiers");
    // Without modifiers the part keeps the modifier fields it came with.
    if (!modifiers.empty() &&
        !parseInstanceModifiers(context, modifiers, part.instanceModifiers, part.instanceModifierCount)) {
        return false;
    }

    const kx::kxVariant* sourceModel = document.find("sourcemodeluniqueid");
    const kx::kxVariant* children = document.find("children");
    const std::string* sourceModelId = sourceModel != nullptr ? sourceModel->toStringPtr() : nullptr;
    // Both fields count only with the expected type: a 'children' that is not a map, or an id that
    // is not a string, is treated as absent. A null 'children' beside a valid id is therefore no
    // conflict.
    const bool hasChildren = children != nullptr && children->isMap();
    if (sourceModelId != nullptr && hasChildren) {
        context.errors.emplace_back("A part cannot contain both 'sourcemodeluniqueid' and 'children'");
        return false;
    }
    if (hasChildren) {
        const jsonschema::ObjectReader links = document.getObject("children");
        std::vector<ChildLink>* parsed = parseChildLinks(context, links);
        if (parsed == nullptr) {
            return false;
        }
        // An empty result is not a failure: the part is defined, with no links attached.
        if (!parsed->empty()) {
            ChildLink* array = context.childPool.allocate(parsed->size());
            for (size_t i = 0; i < parsed->size(); ++i) array[i] = std::move((*parsed)[i]);
            part.childLinks = array;
            part.childLinkCount = static_cast<uint32_t>(parsed->size());
        }
        part.isDefined = 1;
        return true;
    }
    if (sourceModelId == nullptr) {
        context.errors.emplace_back("A part should contain 'geometry' or 'children'");
        return false;
    }
    // The decoded key only checks the text; the source model is keyed by the text as written.
    std::vector<unsigned char>& decoded = context.decodeBuffer;
    // The buffer belongs to the thread context and is reused between documents, so its content
    // must not be kept. Text that decodes to zero bytes is refused too.
    if (!kx::base64Decode(*sourceModelId, decoded, kx::Base64CharSet::UrlSafeUnpadded) || decoded.empty()) {
        context.errors.emplace_back("Invalid 'sourcemodeluniqueid'");
        return false;
    }
    // Get-or-create: parts that give the same id text share one source model record.
    part.sourceModel = getOrCreateSourceModel(context, *sourceModelId);
    part.isDefined = 1;
    return true;
}

}  // namespace tq::server::instancegraph
