#pragma once
// Column consumer of search responses: keeps, per hit, the texts of the columns a scan needs as
// parallel lists (entry i of every filled list belongs to hit i). Plain C++, no server calls.

#include <string>
#include <vector>

#include "kxSearchResultParser.h"

namespace tq {
namespace pgFdw {

class SearchResultParser : public kx::elasticsearch::SearchResultParserInterface {
public:
    // reserveCount is the expected hit count per response (the batch size); 0 or less reserves nothing.
    SearchResultParser(int reserveCount, bool wantContent, bool wantScore, bool wantType, bool wantHighlight);
    ~SearchResultParser() override = default;

    void onNewDocument(const std::string& id, const std::string& source, const std::string& score,
                       const std::string& highlight, const std::string& type, const int64_t* ts) override;

    const std::vector<std::string>& getDocIdList() const { return docIdList; }
    const std::vector<std::string>& getDocContentList() const { return docContentList; }
    const std::vector<std::string>& getScoreList() const { return scoreList; }
    const std::vector<std::string>& getDocTypeList() const { return docTypeList; }
    const std::vector<std::string>& getHighlightList() const { return highlightList; }

private:
    std::vector<std::string> docIdList;       // decoded "_id" of every hit
    std::vector<std::string> docContentList;  // raw "_source" of every hit, when wantContent
    std::vector<std::string> highlightList;   // raw "highlight" of every hit, when wantHighlight
    std::vector<std::string> scoreList;       // raw "_score" of every hit, when wantScore
    std::vector<std::string> docTypeList;     // document type of every hit, when wantType
    bool wantContent;
    bool wantHighlight;
    bool wantScore;
    bool wantType;
};

}  // namespace pgFdw
}  // namespace tq
