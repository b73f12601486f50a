/*
 * Gives each identifier a single shared record, whichever thread names it first. internId and
 * getOrCreatePart build a candidate from the thread's own pools, try to insert it under the bucket
 * lock, and hand it back if the id was already there. Part lookup goes through the part-id table
 * first, because the part table's keys live inside the part-id records. The two bucket locks are
 * taken one after the other, never together.
 */
#include "generator/retrieval/IdentifierTables.h"

#include <cstring>

#include "generator/retrieval/PartRetriever.h"

namespace tq::server::instancegraph {

const uint8_t* copyPooledId(kx::PagedMemoryPool<uint8_t>& pool, const std::string& id) {
    if (id.empty()) {
        return nullptr;
    }
    // "ab" takes four bytes: 2, 'a', 'b', 0. An id above 255 bytes would not fit the length byte,
    // so callers check the size first.
    uint8_t* bytes = pool.allocate(id.size() + 2);
    bytes[0] = static_cast<uint8_t>(id.size());
    std::memcpy(bytes + 1, id.data(), id.size());
    bytes[id.size() + 1] = 0;
    return bytes;
}

namespace {

// Get-or-create of a record whose first field is its id and, for the id records, whose idHash
// holds the hash of the id bytes.
template <class Record, bool kStoreHash>
Record* internId(RetrieverThreadContext& context, RetrievalTable<Record>& table,
                 kx::PagedMemoryPool<Record>& pool, kx::PagedMemoryPool<uint8_t>& idPool,
                 const std::string& id) {
    if (id.size() > kMaxIdLength) {
        return nullptr;
    }
    Record* record = pool.newElement();
    record->id = copyPooledId(idPool, id);
    Record* result = record;
    {
        // The key is the address of the record's own id field, so an inserted record must neither
        // move nor go back to its pool while the table holds it.
        auto bucket = table.lockBucket(&record->id, context.hasher);
        const auto inserted = bucket.map().emplace(&record->id, record);
        if (inserted.second) {
            if constexpr (kStoreHash) {
                // Written before the lock is released, so a thread that finds the record in the
                // table also finds its hash.
                record->idHash = context.hasher(&record->id);
            }
        } else {
            // releaseLast can undo these allocations because nothing else was taken from the two
            // pools since. The id bytes go first, while the record still points at them.
            idPool.releaseLast(const_cast<uint8_t*>(record->id));
            record->id = nullptr;
            pool.releaseLast(record);
            result = inserted.first->second;
        }
    }
    return result;
}

}  // namespace

PartIdInfo* getOrCreatePartIdInfo(RetrieverThreadContext& context, const std::string& id) {
    return internId<PartIdInfo, true>(context, context.getRetriever().partIds, context.partIdPool,
                                      context.idPool, id);
}

LinkIdInfo* getOrCreateLinkIdInfo(RetrieverThreadContext& context, const std::string& name) {
    return internId<LinkIdInfo, true>(context, context.getRetriever().linkIds, context.linkIdPool,
                                      context.idPool, name);
}

tSourceModelInfo* getOrCreateSourceModel(RetrieverThreadContext& context, const std::string& id) {
    return internId<tSourceModelInfo, false>(context, context.getRetriever().sourceModels,
                                             context.sourceModelPool, context.sourceModelIdPool, id);
}

PartTableEntry getOrCreatePart(PartRetriever& retriever, const std::string& id,
                               RetrieverThreadContext& context, bool* created) {
    if (created != nullptr) {
        *created = false;
    }
    PartTableEntry entry;
    if (id.empty() || id.size() > kMaxIdLength) {
        return entry;
    }
    // Returns with its bucket unlocked. The part-id record stays interned even if the new part is
    // given back below.
    PartIdInfo* partId = getOrCreatePartIdInfo(context, id);
    Part* part = context.partPool.newElement();
    part->id = partId;
    // The part table's key is the part-id record, whose first field is the id.
    IdKey key = &partId->id;
    entry.bucket.emplace(retriever.parts.lockBucket(key, context.hasher));
    const auto inserted = entry.bucket->map().emplace(key, part);
    if (inserted.second) {
        if (created != nullptr) {
            *created = true;
        }
        // Only the root id's bucket, under its lock, ever touches the root part pointer.
        if (id == retriever.getRootStructureDocId()) {
            // Reached only on insertion, so later lookups of the root id leave the pointer as it
            // is.
            retriever.getInstantiationCache()->rootPart = part;
        }
        entry.record = part;
    } else {
        // Only the spare part is returned; the lock is kept, as the caller receives the existing
        // part through it.
        context.partPool.releaseLast(part);
        entry.record = inserted.first->second;
    }
    return entry;
}

}  // namespace tq::server::instancegraph
