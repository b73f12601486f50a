#pragma once
// Streaming reader of terms-aggregation responses: for every sub-aggregation of "rootagg" (named by
// an attribute number) it reports the number of bucket keys and, with withContent, the keys as a JSON
// array text. One object per response; a failure is final.

#include <string>

#include "kxSearchResultParser.h"

namespace kx {
namespace elasticsearch {

class TermAggResultParserInterface {
public:
    explicit TermAggResultParserInterface(bool withContent);
    virtual ~TermAggResultParserInterface();
    TermAggResultParserInterface(const TermAggResultParserInterface&) = delete;
    TermAggResultParserInterface& operator=(const TermAggResultParserInterface&) = delete;

    // Called once per sub-aggregation; values is "[...]" of the raw keys, or empty without content.
    virtual void onAttributes(const std::string& name, int count, const std::string& values) = 0;

    // Consumes one chunk; false once the parse has failed.
    bool addData(const char* data, size_t size);
    bool finish() const;
    std::string& getErrorMessage() { return errorMessage; }

protected:
    void onNextFieldIsAttributeValue();

private:
    std::string errorMessage;           // text of the failure
    std::string attributeValue;         // raw text of the last bucket key
    std::string lastString;             // string just completed
    std::string attributeName;          // sub-aggregation being read
    std::string attributeValues;        // collected keys of the current sub-aggregation as "[...]"
    int bucketCount = 0;                // keys counted for the current sub-aggregation
    JsonParseCtx* parseCtx;             // tokenizer state
    bool failed = false;                // addData returns false from now on
    bool errorKeySeen = false;          // top-level "error" was read
    bool inAggregations = false;        // inside "aggregations"
    bool inRootAgg = false;             // inside "rootagg"
    bool inBuckets = false;             // a "buckets" key was read
    bool nextIsAttributeValue = false;  // a bucket's "key" was read; its value is pending
    bool withContent;                   // collect key values, not only count them
};

}  // namespace elasticsearch
}  // namespace kx
