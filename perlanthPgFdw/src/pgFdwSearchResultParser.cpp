#include "pgFdwSearchResultParser.h"

namespace tq {
namespace pgFdw {

// std::list has no capacity, so the reserve count has nothing to pre-size here.
SearchResultParser::SearchResultParser(int /*reserveCount*/, bool content, bool score, bool type, bool highlight)
    : wantContent(content), wantHighlight(highlight), wantScore(score), wantType(type) {}

void SearchResultParser::onNewDocument(const std::string& id, const std::string& source, const std::string& score,
                                       const std::string& highlight, const std::string& type, const int64_t*) {
    docIdList.push_back(id);
    if (wantContent) {
        docContentList.push_back(source);
    }
    if (wantHighlight) {
        highlightList.push_back(highlight);
    }
    if (wantScore) {
        scoreList.push_back(score);
    }
    if (wantType) {
        docTypeList.push_back(type);
    }
}

}  // namespace pgFdw
}  // namespace tq
