#pragma once
// Small helpers the 3.3-to-4.0 steps share: the order of the metadata document pack's records and
// the sorted, duplicate-free form of a list of texts.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace tq::migration::shared {

// One document read from the old dump while its migrated text waits in a chunk file.
struct DocumentEntry {
    std::string id;         // the document's "id"
    uint32_t chunk = 0;     // number of the chunk file holding the text
    uint64_t offset = 0;    // byte offset of the text in that chunk (a text may pass 4 GiB of it)
    uint32_t size = 0;      // byte length of the text
    uint8_t kind = 0;       // a tq::DocType value
    int64_t timestamp = 0;  // the document's "ts", 0 when absent
};

// Stable sort by kind, then chunk, then offset: grouped by kind, each group in reading order. The
// list's nodes are relinked, never copied.
void sortDocumentEntries(std::list<DocumentEntry>& entries);

// Sorts the texts bytewise (unless alreadySorted) and keeps the first of each run of equal values.
// True when at least one value was removed.
bool sortUniqueStrings(std::vector<std::string>& values, bool alreadySorted);

}  // namespace tq::migration::shared
