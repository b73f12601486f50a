#pragma once
// kx::elasticsearch::SearchResultParserLambda: a search-answer parser that hands every hit to a
// callable instead of a derived class. The callable receives the parser's six per-hit values
// unchanged (the references are valid during the call only; ts is null without a "ts"). A parser
// built with an empty callable throws std::bad_function_call at the first hit.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "elasticsearch/kxSearchResultParser.h"

namespace kx {
namespace elasticsearch {

class SearchResultParserLambda : public SearchResultParserInterface {
public:
    using Callback =
        std::function<void(const std::string& id, const std::string& source, const std::string& score,
                           const std::string& highlight, const std::string& type, const int64_t* ts)>;

    explicit SearchResultParserLambda(Callback function) : callback(std::move(function)) {}
    ~SearchResultParserLambda() override = default;

    void onNewDocument(const std::string& id, const std::string& source, const std::string& score,
                       const std::string& highlight, const std::string& type, const int64_t* ts) override {
        callback(id, source, score, highlight, type, ts);
    }

private:
    Callback callback;  // may be empty
};

}  // namespace elasticsearch
}  // namespace kx
