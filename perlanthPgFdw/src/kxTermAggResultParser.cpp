/*
 * Collects the bucket keys of each aggregation found under rootagg and passes them to onAttributes
 * as one JSON array text with their count. addData takes the answer in chunks and lets
 * JsonParseCtx track the tokens; a switch on the brace depth then decides what a string or closing
 * brace means. Flags set at one depth, such as inAggregations and inRootAgg, are conditions for
 * the next deeper one. finish belongs after the last chunk.
 */
#include "kxTermAggResultParser.h"

namespace kx {
namespace elasticsearch {

TermAggResultParserInterface::TermAggResultParserInterface(bool content)
    : parseCtx(new JsonParseCtx()), withContent(content) {
    lastString.reserve(1024);
    attributeValues.reserve(65536);
}

TermAggResultParserInterface::~TermAggResultParserInterface() { delete parseCtx; }

// The value is taken raw, so strings keep their quotes: the keys "red" and "blue" build up
// ["red","blue" and depth 3 adds the closing bracket. Without content only the count grows.
void TermAggResultParserInterface::onNextFieldIsAttributeValue() {
    nextIsAttributeValue = false;
    if (withContent) {
        parseCtx->valueText.text(attributeValue);
        attributeValues.push_back(attributeValues.empty() ? '[' : ',');
        attributeValues += attributeValue;
    }
    ++bucketCount;
}

bool TermAggResultParserInterface::addData(const char* data, size_t size) {
    if (size == 0 || data == nullptr) {
        return !failed;
    }
    JsonParseCtx& ctx = *parseCtx;
    ctx.beginChunk(data);
    for (const char* p = data; p < data + size; ++p) {
        if (failed) {
            ctx.endChunk();
            return false;
        }
        ctx.step(p);
        const int depth = ctx.braceDepth;
        const int brackets = ctx.bracketDepth;
        const bool completed = ctx.stringClosed;
        if (completed) {
            ctx.stringText.text(lastString);
        }
        const bool closedBelow = depth < ctx.previousBraceDepth;
        switch (depth) {
            case 1:
                // Another string at this depth, or the end of a nested object, clears the flag, so
                // it holds just for the value right after the aggregations key.
                if (closedBelow || completed) {
                    inAggregations = false;
                    if (brackets == 0 && completed) {
                        if (lastString == "aggregations") {
                            inAggregations = true;
                        } else if (lastString == "error") {
                            errorKeySeen = true;
                        } else if (errorKeySeen) {
                            errorMessage = lastString;
                            errorKeySeen = false;
                            failed = true;
                        }
                    }
                }
                break;
            case 2:
                if (closedBelow || completed) {
                    inRootAgg = false;
                    if (brackets == 0 && completed && lastString == "rootagg" && inAggregations) {
                        inRootAgg = true;
                    }
                }
                break;
            case 3:
                if (closedBelow || completed) {
                    // The result goes out before the state is cleared for the next name. With no
                    // buckets, or without content, the text is [] and bucketCount alone tells the
                    // number.
                    if (!attributeName.empty()) {
                        if (attributeValues.empty()) {
                            attributeValues.push_back('[');
                        }
                        attributeValues.push_back(']');
                        onAttributes(attributeName, bucketCount, attributeValues);
                    }
                    attributeValues.clear();
                    attributeName.clear();
                    bucketCount = 0;
                    if (brackets == 0 && completed && inRootAgg && lastString != "doc_count") {
                        attributeName = lastString;
                    }
                }
                break;
            case 4:
                if (brackets == 0 && completed && !attributeName.empty() && lastString == "buckets") {
                    inBuckets = true;
                }
                // A key still awaited here means that its bucket closed before a comma ended the
                // value.
                if (nextIsAttributeValue) {
                    errorMessage = "Parsing error, fail to retrieve field value";
                    failed = true;
                }
                break;
            case 5:
                if (brackets == 1 && inBuckets) {
                    // Waiting for the end of the value, not of a string, lets numeric keys work
                    // too, and a value that reads "key" is not mistaken for the name.
                    if (nextIsAttributeValue) {
                        if (ctx.valueEnded) {
                            onNextFieldIsAttributeValue();
                        }
                    } else if (completed) {
                        nextIsAttributeValue = lastString == "key";
                    }
                }
                break;
            default:
                break;
        }
        if (completed) {
            lastString.clear();
        }
    }
    ctx.endChunk();
    return !failed;
}

// The depths are zero before the first chunk as well, so true alone does not tell that an answer
// arrived.
bool TermAggResultParserInterface::finish() const {
    return parseCtx->braceDepth == 0 && parseCtx->bracketDepth == 0 && !failed;
}

}  // namespace elasticsearch
}  // namespace kx
