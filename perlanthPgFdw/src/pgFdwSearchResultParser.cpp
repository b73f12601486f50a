#include "pgFdwSearchResultParser.h"

namespace tq {
namespace pgFdw {

SearchResultParser::SearchResultParser(int reserveCount, bool content, bool score, bool type, bool highlight)
    : wantContent(content), wantHighlight(highlight), wantScore(score), wantType(type) {
    if (reserveCount <= 0) {
        return;
    }
    const size_t count = static_cast<size_t>(reserveCount);
    docIdList.reserve(count);
    if (wantContent) {
        docContentList.reserve(count);
    }
    if (wantScore) {
        scoreList.reserve(count);
    }
    if (wantType) {
        docTypeList.reserve(count);
    }
}

void SearchResultParser::onNewDocument(const std::string& id, const std::string& source,
                                       const std::string& score, const std::string& highlight,
                                       const std::string& type, const int64_t*) {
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
