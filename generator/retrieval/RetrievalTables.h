#pragma once

// The part retriever's eight shared tables: thread-safe maps of 32 buckets from the address of a
// pooled record's identifier field (IdKey) to the record, ordered by PointerComparator (null first,
// shorter first, then bytes) within a bucket. A table owns neither keys nor records: both live in
// the retrieval threads' pools and, once those end, in the instantiation and generation caches.
//
// Bucket discipline: a thread holds at most one bucket lock at a time. The get-or-create and
// registry operations hand back an entry whose bucket is still locked; the caller completes the
// record and unlocks before it touches any other table.

#include <optional>

#include "generator/records/InstanceGraphHashers.h"
#include "generator/records/InstanceGraphRecords.h"
#include "kxSystem/kxThreadSafeMap.h"

namespace tq::server::instancegraph {

template <class Record>
using RetrievalTable =
    kx::ThreadSafeMap<IdKey, Record*, ByteArrayHasher, 32, kx::EmptyBucketStorage, PointerComparator>;

using AnnotationDocumentTable = RetrievalTable<tAnnotationDoc>;
using DocumentInfoTable = RetrievalTable<tDocumentInfo>;  // metadata (and generated), attached, project
using PartIdTable = RetrievalTable<PartIdInfo>;
using LinkIdTable = RetrievalTable<LinkIdInfo>;
using SourceModelTable = RetrievalTable<tSourceModelInfo>;
using PartTable = RetrievalTable<Part>;  // keyed by the part's PartIdInfo (whose first field is the id)

// A record found in or added to a table, with its bucket still locked; empty (no record, nothing
// locked) when refused or not found.
template <class Record>
struct TableEntry {
    std::optional<typename RetrievalTable<Record>::LockedBucket> bucket;  // the held bucket lock
    Record* record = nullptr;

    bool empty() const { return record == nullptr; }
    void unlock() { bucket.reset(); }
};

template <class Record>
using DocumentTableEntry = TableEntry<Record>;
using PartTableEntry = TableEntry<Part>;

}  // namespace tq::server::instancegraph
