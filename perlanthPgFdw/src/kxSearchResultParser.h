#pragma once
// Streaming reader of search-engine response bodies (searches and scroll pages).
//
// The HTTP layer writes each received chunk into the parser with writeBytes, split anywhere. The
// parser recognises a fixed set of keys at fixed nesting depths and hands every hit to onNewDocument
// at the hit's closing brace; it never holds the whole response. After the last chunk, finish tells
// whether the body was complete. One parser object serves one response at a time (reset between
// responses) and is used by one thread.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"

namespace kx {
namespace elasticsearch {

// Tokenizer state shared by the search-result and term-aggregation parsers.
class JsonParseCtx {
public:
    // One token that may span chunks: carried bytes of earlier chunks plus [begin, end) in the
    // current chunk. Its text is read only while it is not open.
    struct TextBuffer {
        const char* begin = nullptr;  // first byte of the token's part in the current chunk
        const char* end = nullptr;    // one past the last byte of that part
        std::string carried;          // the token's bytes from earlier chunks
        bool open = false;            // started and not ended yet

        void discard() {
            open = false;
            carried.clear();
            begin = nullptr;
            end = nullptr;
        }
        void text(std::string& out) const {
            out = carried;
            if (begin != nullptr && end != nullptr && end > begin) {
                out.append(begin, static_cast<size_t>(end - begin));
            }
        }
    };

    // Points the open tokens at the start of a new chunk.
    void beginChunk(const char* data);
    // Saves the part of the open tokens that lies in the chunk that ends now.
    void endChunk();
    // Advances over the character at p (inside the current chunk).
    void step(const char* p);

    int32_t previousBracketDepth = 0;  // bracketDepth before the current character
    int32_t bracketDepth = 0;          // "[" opened and not closed, outside strings
    int32_t previousBraceDepth = 0;    // braceDepth before the current character
    int32_t braceDepth = 0;            // "{" opened and not closed, outside strings
    bool stringClosed = false;         // the current character closed a string
    bool valueEnded = false;           // the current character ended a value that followed a colon
    bool escapePending = false;        // the previous character was an escaping backslash
    TextBuffer stringText;             // the string being read, without its quotes
    TextBuffer valueText;              // the raw text of the value after the last colon
};

class SearchResultParserInterface : public kx::kxIoDevice {
public:
    enum NextIs : int32_t {
        NextIsNone = 0,
        NextIsDocId = 1,
        NextIsScrollId = 2,
        NextIsDocType = 3,
        NextIsTs = 4,
        NextIsTotal = 5,
        InTotalObject = 6,
        NextIsTotalValue = 7,
        NextIsTotalRelation = 8,
    };

    SearchResultParserInterface();
    ~SearchResultParserInterface() override;

    size_t readBytes(char* data, size_t size) override;
    // Consumes one chunk; returns size, or 0 once the device is in error (possibly mid-chunk) and for
    // an empty chunk.
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override { return true; }

    // Starts a new response; keeps the scroll identifier and the device error state.
    void reset();
    void clearCurrentDocumentStates();

    // True when the body was one complete top-level object without device error; otherwise false
    // and, when error is given, a description of the state reached. An empty body is not complete,
    // and anything but white space after the object is a device error.
    bool finish(std::string* error);

    // Total hit count of the response (0 when none was read); exact may be null.
    int64_t getTotalHitCount(bool* exact) const;
    // Raw text of the last "_scroll_id" received, across responses.
    const std::string& getScrollId() const { return lastScrollId; }
    // Source text holder; holds "json to utf8 conversion error" after a failed identifier decoding.
    std::string& getErrorMessage() { return sourceText; }

    // One hit, at its closing brace. The references are valid during the call only; ts is null when
    // the hit's source had no "ts". id and type are decoded UTF-8; source, score, highlight raw.
    virtual void onNewDocument(const std::string& id, const std::string& source, const std::string& score,
                               const std::string& highlight, const std::string& type, const int64_t* ts) = 0;

private:
    bool endCapture(char c);
    bool dispatchString();
    bool convertTotalObjectValue();
    bool convertTs();
    bool decodeInto(const std::string& raw, std::string& out);

    JsonParseCtx* parseCtx = nullptr;  // tokenizer state, replaced on every reset
    std::string capturedText;          // raw text of the scalar value being captured
    std::string lastString;            // raw text of the string just completed
    std::string sourceText;            // raw "_source" object of the current hit
    std::string highlightText;         // raw "highlight" object of the current hit
    std::string documentId;            // decoded "_id" of the current hit
    std::string documentType;          // decoded "type" of the current hit's source
    std::vector<char> decodeBuffer;    // work buffer of the string decoding
    std::string scoreText;             // raw "_score" of the current hit
    std::string lastScrollId;          // last "_scroll_id"; survives reset
    std::string valueScratch;          // work text of the bare total
    int64_t totalHits = -1;            // total hit count; -1 while none was read
    bool totalIsExact = false;         // the total is exact
    int32_t hitTag = 0;                // 0 outside "hits", 1 in its object, 2 in its array
    int64_t* tsPointer = nullptr;      // points at tsValue once the hit's "ts" was converted
    int64_t tsValue = 0;               // converted "ts"
    int32_t nextIs = NextIsNone;       // what is expected next
    bool errorKeySeen = false;         // the top-level key "error" was read
    bool inSource = false;             // inside the current hit's "_source" value
    bool inHighlight = false;          // inside the current hit's "highlight" value
    bool capturing = false;            // scalar characters go to capturedText
    bool answerClosed = false;         // the top-level object has closed; only white space may follow
};

// Decimal signed 64-bit number of text stripped of white space at both ends. Returns 0 when no
// number could be read or it is out of range, 1 when all characters were used, 2 when some remain.
int parseInt64Text(const std::string& text, int64_t& value);

}  // namespace elasticsearch
}  // namespace kx
