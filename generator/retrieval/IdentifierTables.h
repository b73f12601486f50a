#pragma once

// Interning of the identifiers that structure documents name (part ids, link names, source models)
// and the part of each structure document id, by get-or-create on the retriever's shared tables:
// the record is taken from the thread's pool before the lookup and inserted in one locked pass;
// when the id is there already, the speculative record and its id bytes are given back at once.

#include <string>

#include "generator/retrieval/RetrievalTables.h"
#include "generator/retrieval/RetrieverThreadContext.h"
#include "kxSystem/kxPagedMemoryPool.h"

namespace tq::server::instancegraph {

class PartRetriever;

// Identifiers of more than this many bytes cannot be held.
constexpr size_t kMaxIdLength = 255;

// A pooled copy of id (length byte, bytes, zero byte); null for the empty id. id must be at most
// kMaxIdLength bytes.
const uint8_t* copyPooledId(kx::PagedMemoryPool<uint8_t>& pool, const std::string& id);

// The interned records; null when the text is longer than kMaxIdLength. The empty text interns to
// one record with a null id. Each takes and releases one bucket lock.
PartIdInfo* getOrCreatePartIdInfo(RetrieverThreadContext& context, const std::string& id);
LinkIdInfo* getOrCreateLinkIdInfo(RetrieverThreadContext& context, const std::string& name);
tSourceModelInfo* getOrCreateSourceModel(RetrieverThreadContext& context, const std::string& id);

// The part of a structure document id, its part-table bucket still locked; created (may be null)
// tells whether this call made it. The first creation of the root structure document id's part
// sets the instantiation cache's root part. An empty id or one longer than kMaxIdLength has no
// part: the entry is empty and nothing is locked.
PartTableEntry getOrCreatePart(PartRetriever& retriever, const std::string& id,
                               RetrieverThreadContext& context, bool* created);

}  // namespace tq::server::instancegraph
