#pragma once

// The one way a document id enters the retriever's document tables: the first mention creates the
// record with its document type, a later mention with another type in the same table is refused,
// and a requesting mention queues the document for fetching once over the whole build.

#include <string>

#include "generator/DocType.h"
#include "generator/retrieval/IdentifierTables.h"
#include "generator/retrieval/RetrievalTables.h"
#include "generator/retrieval/RetrieverThreadContext.h"
#include "kxSystem/kxPagedMemoryPool.h"

namespace tq::server::instancegraph {

// The record of id in table, its bucket still locked; alreadyKnown tells whether the table held it.
// With request, the first requesting registration adds id -> the type's name to the context's
// request map. Refused (empty entry, nothing locked, the record in the table untouched): an empty
// id or one longer than kMaxIdLength (no message: the caller reports the id), and an id registered
// with another type ("Document '<id>' with type <kind> was already requested with an other type
// <other>" on the context's error list).
template <DocType Kind, class Record, class TableRecord>
TableEntry<TableRecord> requestDocument(RetrieverThreadContext& context, const std::string& id,
                                        RetrievalTable<TableRecord>& table, kx::PagedMemoryPool<Record>& pool,
                                        bool request, bool& alreadyKnown) {
    alreadyKnown = false;
    TableEntry<TableRecord> entry;
    if (id.empty() || id.size() > kMaxIdLength) {
        return entry;
    }
    Record* record = pool.newElement();
    record->id = copyPooledId(context.mdDocIdPool, id);
    IdKey key = &record->id;
    entry.bucket.emplace(table.lockBucket(key, context.hasher));
    const auto inserted = entry.bucket->map().emplace(key, record);
    TableRecord* held = inserted.first->second;
    if (inserted.second) {
        record->kind = Kind;
    } else {
        context.mdDocIdPool.releaseLast(const_cast<uint8_t*>(record->id));
        record->id = nullptr;
        pool.releaseLast(record);
        alreadyKnown = true;
    }
    if (held->kind != Kind) {
        context.errors.push_back("Document '" + id + "' with type " + DocTypeName(Kind) +
                                 " was already requested with an other type " + DocTypeName(held->kind));
        entry.unlock();
        return entry;
    }
    if (request && (held->flags & tDocumentInfo::kRequested) == 0) {
        held->flags |= tDocumentInfo::kRequested;
        if (context.requests != nullptr) {
            (*context.requests)[id] = DocTypeName(Kind);
        }
    }
    entry.record = held;
    return entry;
}

}  // namespace tq::server::instancegraph
