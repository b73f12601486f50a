/*
 * Flattens the nested lists into batches by keeping an outer and an inner position between calls.
 */
#include "generator/build/JsonDocIt.h"

namespace tq::server {

// Without lists the inner iterators stay unset, so getNextBatch must test typeIt before it
// compares them.
JsonDocIt::JsonDocIt(const Lists& lists) : typeIt(lists.begin()), typeEnd(lists.end()) {
    if (typeIt != typeEnd) {
        docIt = typeIt->begin();
        docEnd = typeIt->end();
    }
}

bool JsonDocIt::getNextBatch(std::vector<std::string>& names, size_t maxCount, uint32_t& docType) {
    names.clear();
    names.reserve(maxCount);
    docType = 0;
    if (typeIt == typeEnd) return false;
    while (docIt == docEnd) {
        if (++typeIt == typeEnd) return false;
        docIt = typeIt->begin();
        docEnd = typeIt->end();
    }
    docType = (*docIt)->kind;
    // Takes at least one name, even for a maxCount of 0. Lists of 5 and 2 documents with maxCount
    // 3 give batches of 3, 2 and 2.
    do {
        const uint8_t* id = (*docIt)->id;
        names.emplace_back(id != nullptr ? std::string(reinterpret_cast<const char*>(id + 1), id[0])
                                         : std::string());
        ++docIt;
    } while (names.size() < maxCount && docIt != docEnd);
    return true;
}

}  // namespace tq::server
