/*
 * Turns a JSON list into its texts, keeping order and duplicates; parseDocumentReferences reads
 * tag lists through it.
 */
#include "generator/retrieval/DocumentReferences.h"

namespace tq::server::instancegraph {

std::vector<std::string> stringsOf(const jsonschema::ArrayReader& list) {
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (const kx::kxVariant& item : list.list()) texts.push_back(item.toString());
    return texts;
}

}  // namespace tq::server::instancegraph
