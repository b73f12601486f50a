#include "generator/retrieval/DocumentReferences.h"

namespace tq::server::instancegraph {

std::vector<std::string> stringsOf(const jsonschema::ArrayReader& list) {
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (const kx::kxVariant& item : list.list()) texts.push_back(item.toString());
    return texts;
}

std::string joinTags(const std::set<std::string>& tags) {
    std::string text;
    for (const std::string& tag : tags) {
        if (!text.empty()) {
            text += ", ";
        }
        text += tag;
    }
    return text;
}

}  // namespace tq::server::instancegraph
