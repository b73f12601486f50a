#pragma once

// Lists of document references ({"docid", "tags"} items) of structure documents: the items whose
// tags the build lacks are dropped, the others registered and requested through the document type
// registry, their documents marked with every extra tag they are retained under, and the list's rules
// checked: no document twice, distinct extra-tag bit fields where the list asks for them, at most
// maxRetained documents unless unlimited. The result is one pooled document-reference array in
// the order the list retained the documents.

#include <set>
#include <string>
#include <vector>

#include "generator/instancegraph/TagBitFields.h"
#include "generator/retrieval/DocumentTypeRegistry.h"
#include "generator/retrieval/PartRetriever.h"
#include "gravik/kxJsonReaderViews.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxPagedMemoryPool.h"
#include "kxSystem/kxStringUtils.h"

namespace tq::server::instancegraph {

// The texts of a list of strings (other items as their text form).
std::vector<std::string> stringsOf(const jsonschema::ArrayReader& list);

// Reads list (path names it in messages) into slot (null when nothing is retained). False after a
// message on the context's error list: a registry refusal (then "Invalid docid in <path>"), "A
// document could not be referenced twice in the same list", "Two doc references could not share same
// tags", "Too many retained docs after tag filtering". Documents registered before a failure stay
// registered and requested.
template <DocType Kind, class Record, class TableRecord>
bool parseDocumentReferences(RetrieverThreadContext& context, const jsonschema::ArrayReader& list,
                             uint64_t*& slot, RetrievalTable<TableRecord>& table,
                             kx::PagedMemoryPool<Record>& pool, uint64_t maxRetained, bool unlimited,
                             bool sharedTagsAllowed, const char* path) {
    slot = nullptr;
    if (list.empty()) {
        return true;
    }
    const BuildParameters& parameters = context.getRetriever().getBuildParameters();
    std::vector<TableRecord*> retained;
    std::set<TableRecord*> retainedSet;
    std::set<uint32_t> retainedBits;
    for (size_t i = 0; i < list.size(); ++i) {
        const jsonschema::ObjectReader item = list.objectAt(i);
        const std::string id = item.getString("docid");
        const std::vector<std::string> tagList = stringsOf(item.getArray("tags"));
        const std::set<std::string> tags(tagList.begin(), tagList.end());
        uint32_t bits = 0;
        if (!tagSetToBitField(tags, parameters.tags, parameters.extraTags, bits, nullptr)) {
            if (kx::kxLog::IsInstanceEnabled(kx::kxLogTrace)) {
                std::set<std::string> missing;
                tagSetToBitField(tags, parameters.tags, parameters.extraTags, bits, &missing);
                context.infos.push_back("document reference to '" + id +
                                        "' rejected by tags constraint, missing tags were : " +
                                        kx::kxStringUtils::join(missing, ", "));
            }
            continue;
        }
        bool alreadyKnown = false;
        TableEntry<TableRecord> entry =
            requestDocument<Kind, Record, TableRecord>(context, id, table, pool, true, alreadyKnown);
        if (entry.empty()) {
            context.errors.push_back(std::string("Invalid docid in ") + path);
            return false;
        }
        TableRecord* record = entry.record;
        if (alreadyKnown && record->tags != bits) {
            context.warnings.push_back(
                "Document '" + id +
                "' was already referenced with an other set of extra tags, merging them !");
            bits |= record->tags;
        }
        record->tags = bits;
        if (!retainedSet.insert(record).second) {
            context.errors.emplace_back("A document could not be referenced twice in the same list");
            return false;
        }
        retained.push_back(record);
        if (!sharedTagsAllowed && !retainedBits.insert(record->tags).second) {
            context.errors.emplace_back("Two doc references could not share same tags");
            return false;
        }
        if (!unlimited && retained.size() > maxRetained) {
            context.errors.emplace_back("Too many retained docs after tag filtering");
            return false;
        }
    }
    if (retained.empty()) {
        return true;
    }
    uint64_t* array = context.docRefPool.allocate(retained.size() + 1);
    array[0] = retained.size();
    for (size_t i = 0; i < retained.size(); ++i) {
        array[i + 1] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(retained[i]));
    }
    slot = array;
    return true;
}

}  // namespace tq::server::instancegraph
