#pragma once
// Hands the build's retrieved metadata documents to the document-store synchroniser in batches of
// one kind: the generation cache's per-kind lists in kind order, empty lists skipped, a batch never
// running into the next list. The lists are borrowed and must stay unchanged while it is used.
// One caller at a time.

#include <vector>

#include "generator/records/InstanceGraphRecords.h"
#include "orvane/tqDocStoreSyncFromEs.h"

namespace tq::server {

class JsonDocIt : public BuildDocumentsIteratorInterface {
public:
    using Lists = std::vector<std::vector<instancegraph::tDocumentInfo*>>;
    explicit JsonDocIt(const Lists& lists);
    bool getNextBatch(std::vector<std::string>& names, size_t maxCount, uint32_t& docType) override;
    bool isValid() const override { return valid; }

private:
    Lists::const_iterator typeIt;                                       // the list being read
    Lists::const_iterator typeEnd;                                      // end of the lists
    std::vector<instancegraph::tDocumentInfo*>::const_iterator docIt;   // next document
    std::vector<instancegraph::tDocumentInfo*>::const_iterator docEnd;  // end of the current list
    bool valid = true;
};

}  // namespace tq::server
