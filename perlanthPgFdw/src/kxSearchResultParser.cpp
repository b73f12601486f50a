/*
 * Reads a search answer one character at a time and hands over each hit through onNewDocument,
 * without building a tree of the answer. writeBytes drives the work: JsonParseCtx::step updates
 * depths and token bounds, then captured scalars, brace and bracket changes and completed strings
 * are handled in that fixed order. The depths and hitTag give the position, while nextIs tells how
 * the following string or value is to be taken. Chunks go in by order of arrival, then finish is
 * called, and reset comes before another answer.
 */
#include "kxSearchResultParser.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "kxSystem/kxJsonString.h"

namespace kx {
namespace elasticsearch {

void JsonParseCtx::beginChunk(const char* data) {
    // A token left open by the previous chunk continues at the start of this one.
    for (TextBuffer* buffer : {&stringText, &valueText}) {
        buffer->begin = data;
        buffer->end = data;
    }
}

// Must run while the chunk is still readable: a number 1234 split as 12 and 34 leaves 12 in
// carried, and text() later joins both parts. A token that has already closed is not saved, so its
// text has to be read before this call.
void JsonParseCtx::endChunk() {
    for (TextBuffer* buffer : {&stringText, &valueText}) {
        if (buffer->open && buffer->begin != nullptr && buffer->end != nullptr &&
            buffer->end > buffer->begin) {
            buffer->carried.append(buffer->begin, static_cast<size_t>(buffer->end - buffer->begin));
        }
        buffer->begin = nullptr;
        buffer->end = nullptr;
    }
}

// Braces and brackets count only outside strings, so a } within a text changes no depth.
// stringClosed and valueEnded hold for this one character and have to be read before the next
// step.
void JsonParseCtx::step(const char* p) {
    const char c = *p;
    previousBraceDepth = braceDepth;
    previousBracketDepth = bracketDepth;
    stringClosed = false;
    valueEnded = false;
    if (!stringText.open) {
        switch (c) {
            case '{':
                ++braceDepth;
                // A value that opens an object or array is no scalar: the token begun at the colon
                // is dropped and valueEnded is not raised for it.
                valueText.discard();
                break;
            case '[':
                ++bracketDepth;
                valueText.discard();
                break;
            case ']':
                --bracketDepth;
                valueText.discard();
                break;
            case ':':
                valueText.carried.clear();
                valueText.open = true;
                valueText.begin = p + 1;
                valueText.end = p + 1;
                break;
            default:
                if (c == '}') {
                    --braceDepth;
                }
                // In "total":12, the comma ends the value with the text 12. A closing brace does
                // the same, but braceDepth is then already lowered.
                if ((c == ',' || c == '}') && valueText.open) {
                    valueText.end = p;
                    valueText.open = false;
                    valueEnded = true;
                    break;
                }
                if (c == '}') {
                    break;
                }
                valueText.end = p + 1;
                if (c == '"' && !escapePending) {
                    stringText.carried.clear();
                    stringText.open = true;
                    stringText.begin = p + 1;
                    stringText.end = p + 1;
                }
                break;
        }
    } else {
        valueText.end = p + 1;
        if (c == '"' && !escapePending) {
            stringText.end = p;
            stringText.open = false;
            stringClosed = true;
        } else {
            stringText.end = p + 1;
        }
    }
    escapePending = (c == '\\') ? !escapePending : false;
}

namespace {

// The kept range is [first, last), empty for blank text. The casts are needed because isspace is
// undefined for negative char values.
void stripSpaces(const std::string& text, size_t& first, size_t& last) {
    first = 0;
    last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) {
        --last;
    }
}

}  // namespace

// value is written only for the results 1 and 2: " 42 " gives 42 and 1, 12.5 gives 12 and 2, abc
// gives 0.
int parseInt64Text(const std::string& text, int64_t& value) {
    size_t first = 0;
    size_t last = 0;
    stripSpaces(text, first, last);
    const std::string number = text.substr(first, last - first);
    if (number.empty()) {
        return 0;
    }
    // strtoll reports overflow through errno and does not clear it on success, so an old ERANGE
    // would reject a valid number.
    errno = 0;
    char* stop = nullptr;
    const long long parsed = std::strtoll(number.c_str(), &stop, 10);
    if (stop == number.c_str() || errno == ERANGE) {
        return 0;
    }
    value = static_cast<int64_t>(parsed);
    return *stop == '\0' ? 1 : 2;
}

SearchResultParserInterface::SearchResultParserInterface() : kxIoDevice(Write) {
    capturedText.reserve(1024);
    lastString.reserve(1024);
    sourceText.reserve(10240);
    highlightText.reserve(2048);
    reset();
}

SearchResultParserInterface::~SearchResultParserInterface() { delete parseCtx; }

void SearchResultParserInterface::reset() {
    // Allocating before deleting keeps parseCtx pointing at a live object if the allocation
    // throws.
    JsonParseCtx* fresh = new JsonParseCtx();
    delete parseCtx;
    parseCtx = fresh;
    totalHits = -1;
    totalIsExact = false;
    hitTag = 0;
    nextIs = NextIsNone;
    errorKeySeen = false;
    inSource = false;
    inHighlight = false;
    capturing = false;
    answerClosed = false;
    clearCurrentDocumentStates();
}

// Runs at the opening and closing brace of a hit, so a field that one hit lacks does not show the
// value of the hit before. tsPointer must return to null, as convertTs refuses a second value
// while it is set.
void SearchResultParserInterface::clearCurrentDocumentStates() {
    highlightText.clear();
    scoreText.clear();
    documentId.clear();
    documentType.clear();
    capturedText.clear();
    lastString.clear();
    sourceText.clear();
    decodeBuffer.clear();
    tsPointer = nullptr;
    tsValue = 0;
}

size_t SearchResultParserInterface::readBytes(char*, size_t) {
    setDeviceError("read not implemented");
    return 0;
}

bool SearchResultParserInterface::decodeInto(const std::string& raw, std::string& out) {
    out.clear();
    // data() of an empty vector may be null, which would look like the null result that stands for
    // failure.
    if (raw.empty()) {
        decodeBuffer.clear();
        return true;
    }
    decodeBuffer.resize(raw.size());
    char* stop = kx::json::JsonStringToUtf8String(raw.data(), raw.data() + raw.size(), decodeBuffer.data(),
                                                  decodeBuffer.data() + decodeBuffer.size(), nullptr);
    if (stop == nullptr) {
        decodeBuffer.clear();
        return false;
    }
    decodeBuffer.resize(static_cast<size_t>(stop - decodeBuffer.data()));
    out.assign(decodeBuffer.data(), decodeBuffer.size());
    return true;
}

bool SearchResultParserInterface::convertTotalObjectValue() {
    if (totalHits != -1) {
        setDeviceError("unexpected hit count");
        return false;
    }
    int64_t value = 0;
    const int status = parseInt64Text(capturedText, value);
    if (status == 0) {
        totalHits = 0;
        setDeviceError("Fail to parse hits/total " + capturedText);
        return false;
    }
    totalHits = value;
    if (status == 2) {
        setDeviceError("Fail to parse hits/total, not all bytes were consumed " + capturedText);
        return false;
    }
    nextIs = InTotalObject;
    return true;
}

bool SearchResultParserInterface::convertTs() {
    if (tsPointer != nullptr) {
        setDeviceError("'ts' value was already parsed");
        return false;
    }
    nextIs = NextIsNone;
    int64_t value = 0;
    const int status = parseInt64Text(capturedText, value);
    if (status == 0) {
        setDeviceError("Fail to parse 'ts' " + capturedText);
        return false;
    }
    tsValue = value;
    if (status == 2) {
        setDeviceError("Fail to parse 'ts', not all bytes were consumed " + capturedText);
        return false;
    }
    tsPointer = &tsValue;
    return true;
}

// Returns false when writeBytes must stop at once.
bool SearchResultParserInterface::endCapture(char c) {
    capturing = false;
    const JsonParseCtx& ctx = *parseCtx;
    if (inSource || inHighlight) {
        // step has already counted a closing brace, so a ts followed by a comma is seen at depth 4
        // and one that ends the _source object at depth 3.
        if (nextIs == NextIsTs && ((c == ',' && ctx.braceDepth == 4) || (c == '}' && ctx.braceDepth == 3)) &&
            ctx.bracketDepth == 1 && hitTag == 2) {
            return convertTs();
        }
        return true;
    }
    if (hitTag == 1) {
        if (nextIs == NextIsTotalValue) {
            return convertTotalObjectValue();
        }
        if (nextIs == NextIsTotalRelation) {
            size_t first = 0;
            size_t last = 0;
            stripSpaces(capturedText, first, last);
            // The captured text still has its quotes: for "eq" the range 0 to 4 shrinks to 1 to 3.
            // Another relation, such as gte, leaves the total inexact.
            if (last - first >= 2 && capturedText[first] == '"' && capturedText[last - 1] == '"') {
                ++first;
                --last;
            }
            totalIsExact = capturedText.compare(first, last - first, "eq") == 0;
            nextIs = InTotalObject;
            return true;
        }
        setDeviceError("unexpected read raw data");
        return false;
    }
    if (hitTag == 2) {
        scoreText = capturedText;
        return true;
    }
    // Stops at the next character's error gate.
    setDeviceError("unexpected hit tag count");
    return true;
}

// The order of the tests matters: an awaited value is taken before its text is compared with the
// key names of its depth, so an _id of "_source" is stored and does not switch inSource on. A
// total inside _shards is ignored because hitTag is 0 there.
bool SearchResultParserInterface::dispatchString() {
    const JsonParseCtx& ctx = *parseCtx;
    const int32_t depth = ctx.braceDepth;
    const int32_t brackets = ctx.bracketDepth;
    const std::string& s = lastString;
    if (depth <= 2 && nextIs == NextIsScrollId) {
        lastScrollId = s;
        nextIs = NextIsNone;
    } else if (depth <= 2 && s == "hits") {
        // The outer object and the array within it share this name, so the first key raises the
        // count to 1 and the second to 2.
        ++hitTag;
    } else if (depth == 2 && brackets == 0 && hitTag == 1 && s == "total") {
        nextIs = NextIsTotal;
    } else if (depth == 1 && brackets == 0 && s == "_scroll_id") {
        nextIs = NextIsScrollId;
    } else if (depth == 1 && brackets == 0 && s == "error") {
        errorKeySeen = true;
    } else if (depth <= 2 && errorKeySeen) {
        // The next string at depth 1 or 2 that no earlier test claims is the message: {"error":"no
        // index"} gives "Receive an error msg no index".
        setDeviceError("Receive an error msg " + s);
        return false;
    } else if (depth == 3 && brackets == 1 && hitTag == 2 && nextIs == NextIsDocId) {
        if (!decodeInto(s, documentId)) {
            // Outside _source the error stops the parse at the next character, so the hit's
            // closing brace does not clear this text.
            sourceText = "json to utf8 conversion error";
            setDeviceError("fail to parse json");
        }
        nextIs = NextIsNone;
    } else if (depth == 3 && brackets == 1 && hitTag == 2 && s == "_source") {
        inSource = true;
    } else if (depth == 3 && brackets == 1 && hitTag == 2 && s == "_id") {
        nextIs = NextIsDocId;
    } else if (depth == 3 && brackets == 1 && hitTag == 2 && s == "_score") {
        capturing = true;
    } else if (depth == 3 && brackets == 1 && hitTag == 2 && s == "highlight") {
        inHighlight = true;
    } else if (depth == 3 && brackets == 0 && nextIs == InTotalObject && s == "value") {
        capturing = true;
        nextIs = NextIsTotalValue;
    } else if (depth == 3 && brackets == 0 && nextIs == InTotalObject && s == "relation") {
        capturing = true;
        nextIs = NextIsTotalRelation;
    } else if (depth == 4 && nextIs == NextIsDocType) {
        // The type is decoded like the identifier, so escapes reach the column as characters.
        if (!decodeInto(s, documentType)) {
            setDeviceError("fail to parse json");
        }
        nextIs = NextIsNone;
    } else if (depth == 4 && s == "type") {
        nextIs = NextIsDocType;
        documentType.clear();
    } else if (depth == 4 && s == "ts") {
        nextIs = NextIsTs;
        if (tsPointer != nullptr) {
            setDeviceError("Encounter two 'ts' entries");
            return false;
        }
        capturing = true;
    }
    return true;
}

size_t SearchResultParserInterface::writeBytes(const char* data, size_t size) {
    if (size == 0 || data == nullptr) {
        return 0;
    }
    // Leaves no pointer into the chunk behind when the parse stops inside it.
    auto stop = [this]() -> size_t {
        parseCtx->endChunk();
        return 0;
    };
    JsonParseCtx& ctx = *parseCtx;
    ctx.beginChunk(data);
    const char* const end = data + size;
    for (const char* p = data; p < end; ++p) {
        const char c = *p;
        // An error raised inside _source without stopping the parse, such as a type that fails to
        // decode, takes effect once that object has closed.
        if (hasDeviceError() && !inSource) {
            return stop();
        }
        if (answerClosed) {
            if (!std::isspace(static_cast<unsigned char>(c))) {
                setDeviceError("unexpected data after the answer");
                return stop();
            }
            continue;
        }
        ctx.step(p);
        if (ctx.braceDepth == 0 && ctx.previousBraceDepth == 1) {
            answerClosed = true;
        }

        // Captures end before the brace handling below: a ts that ends _source must be converted
        // while inSource is still true, and the last member of a total object must put nextIs back
        // to InTotalObject before that object closes.
        if (capturing) {
            if (c == ':') {
                capturedText.clear();
            } else if (c == ',' || c == '}') {
                if (!endCapture(c)) {
                    return stop();
                }
            } else {
                capturedText.push_back(c);
            }
        }

        if (ctx.braceDepth < ctx.previousBraceDepth) {
            if (hitTag == 1 && ctx.braceDepth == 1) {
                hitTag = 0;
            }
            if (inSource && ctx.braceDepth == 3) {
                // The brace is added here because inSource turns false at once and the append at
                // the end of the loop then skips it.
                sourceText.push_back('}');
                inSource = false;
            } else if (!inSource && inHighlight && ctx.braceDepth == 3) {
                highlightText.push_back('}');
                inHighlight = false;
            }
            if (ctx.braceDepth == 2) {
                // A hit is an object at depth 3, so its closing brace leaves depth 2 with the hits
                // array still open.
                if (hitTag == 2 && ctx.bracketDepth == 1) {
                    onNewDocument(documentId, sourceText, scoreText, highlightText, documentType, tsPointer);
                    clearCurrentDocumentStates();
                } else if (hitTag == 1 && ctx.bracketDepth == 0 && nextIs == InTotalObject) {
                    nextIs = NextIsNone;
                }
            }
        } else if (ctx.braceDepth > ctx.previousBraceDepth) {
            if (ctx.braceDepth == 3 && hitTag == 2 && ctx.bracketDepth == 1) {
                // Nothing may be awaited when a hit starts, or a string of this hit would be taken
                // as the value of an earlier key.
                if (nextIs != NextIsNone) {
                    setDeviceError("Unexpected internal state");
                    return stop();
                }
                clearCurrentDocumentStates();
            } else if (nextIs == NextIsTotal) {
                nextIs = InTotalObject;
            } else if (ctx.braceDepth == 4) {
                if (inSource) {
                    // The append at the end of the loop has already collected the key's closing
                    // quote and the colon. They are dropped here, and the brace itself then
                    // becomes the first character.
                    sourceText.clear();
                } else if (inHighlight) {
                    highlightText.clear();
                }
            }
        }

        // Leaving the array returns to the hits object, so a total that follows the hits is still
        // recognised.
        if (ctx.bracketDepth < ctx.previousBracketDepth && ctx.bracketDepth == 0 && hitTag == 2) {
            hitTag = 1;
        }

        if (ctx.braceDepth <= 4) {
            if (nextIs == NextIsTotal && ctx.valueEnded) {
                if (totalHits != -1) {
                    setDeviceError("unexpected hit count");
                    return stop();
                }
                ctx.valueText.text(valueScratch);
                int64_t value = 0;
                // A bare total must be used up completely, so 12.5 with its result 2 is refused.
                // This form has no relation and counts as exact.
                if (parseInt64Text(valueScratch, value) != 1) {
                    setDeviceError("Fail to parse hits/total");
                    return stop();
                }
                totalHits = value;
                totalIsExact = true;
                nextIs = NextIsNone;
            }
            if (ctx.stringClosed) {
                ctx.stringText.text(lastString);
                const bool goOn = dispatchString();
                lastString.clear();
                if (!goOn) {
                    return stop();
                }
            }
        }

        if (inSource) {
            sourceText.push_back(c);
        } else if (inHighlight) {
            highlightText.push_back(c);
        }
    }
    ctx.endChunk();
    // An error set by the last character has no later character to stop at, so it is reported
    // here.
    return hasDeviceError() ? 0 : size;
}

bool SearchResultParserInterface::finish(std::string* error) {
    const JsonParseCtx& ctx = *parseCtx;
    // An answer with matching braces is still refused while a key waits for its value:
    // {"_scroll_id":5} leaves nextIs at NextIsScrollId.
    if (answerClosed && ctx.braceDepth == 0 && ctx.bracketDepth == 0 && hitTag == 0 && nextIs == NextIsNone &&
        !hasDeviceError()) {
        return true;
    }
    if (error != nullptr) {
        *error = "Finish error : { => " + std::to_string(ctx.braceDepth) + ", [ => " +
                 std::to_string(ctx.bracketDepth) + ", hittag => " + std::to_string(hitTag) + ", nextis => " +
                 std::to_string(nextIs) + ", error => " +
                 (answerClosed || hasDeviceError() || ctx.braceDepth != 0 ? getDeviceErrorMsg()
                                                                          : "no answer object");
    }
    return false;
}

int64_t SearchResultParserInterface::getTotalHitCount(bool* exact) const {
    // The inner -1 is not passed on. A missing total reads as 0 and inexact, a bare total of 0 as
    // 0 and exact.
    if (totalHits < 0) {
        if (exact != nullptr) {
            *exact = false;
        }
        return 0;
    }
    if (exact != nullptr) {
        *exact = totalIsExact;
    }
    return totalHits;
}

}  // namespace elasticsearch
}  // namespace kx
