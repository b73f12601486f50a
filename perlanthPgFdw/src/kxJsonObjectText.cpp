#include "kxJsonObjectText.h"

#include <cstring>

#include "base/kxJsonString.h"

namespace kx {
namespace json {

namespace {

class Reader {
public:
    Reader(const std::string& text, std::string& out) : mText(text), mOut(out) {}

    bool document(std::string* error) {
        mOut.clear();
        skipSpace();
        if (mPos >= mText.size() || mText[mPos] != '{') {
            return fail(error, "the text is not a JSON object");
        }
        if (!value(0)) {
            return fail(error, mReason);
        }
        skipSpace();
        if (mPos != mText.size()) {
            return fail(error, "unexpected text after the JSON object");
        }
        return true;
    }

private:
    static bool fail(std::string* error, const std::string& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    }

    bool bad(const char* reason) {
        mReason = std::string(reason) + " at offset " + std::to_string(mPos);
        return false;
    }

    void skipSpace() {
        while (mPos < mText.size() &&
               (mText[mPos] == ' ' || mText[mPos] == '\t' || mText[mPos] == '\n' || mText[mPos] == '\r')) {
            ++mPos;
        }
    }

    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        if (mText.compare(mPos, n, word) != 0) {
            return bad("invalid literal");
        }
        mOut.append(word);
        mPos += n;
        return true;
    }

    bool string() {
        const size_t start = mPos++;
        while (mPos < mText.size()) {
            const unsigned char c = static_cast<unsigned char>(mText[mPos]);
            if (c == '"') {
                break;
            }
            if (c < 0x20) {
                return bad("control character in string");
            }
            mPos += (c == '\\') ? 2 : 1;
        }
        if (mPos >= mText.size()) {
            return bad("unterminated string");
        }
        // Escapes and UTF-8 are checked by decoding the body.
        const char* body = mText.data() + start + 1;
        const size_t length = mPos - start - 1;
        std::string decoded(length, '\0');
        if (length > 0 && JsonStringToUtf8String(body, body + length, &decoded[0], &decoded[0] + length,
                                                 nullptr) == nullptr) {
            return bad("invalid string");
        }
        ++mPos;
        mOut.append(mText, start, mPos - start);
        return true;
    }

    bool digits() {
        const size_t start = mPos;
        while (mPos < mText.size() && mText[mPos] >= '0' && mText[mPos] <= '9') {
            ++mPos;
        }
        return mPos > start;
    }

    bool number() {
        const size_t start = mPos;
        if (mText[mPos] == '-') {
            ++mPos;
        }
        if (mPos < mText.size() && mText[mPos] == '0') {
            ++mPos;
        } else if (!digits()) {
            return bad("invalid number");
        }
        if (mPos < mText.size() && mText[mPos] == '.') {
            ++mPos;
            if (!digits()) {
                return bad("invalid number");
            }
        }
        if (mPos < mText.size() && (mText[mPos] == 'e' || mText[mPos] == 'E')) {
            ++mPos;
            if (mPos < mText.size() && (mText[mPos] == '+' || mText[mPos] == '-')) {
                ++mPos;
            }
            if (!digits()) {
                return bad("invalid number");
            }
        }
        mOut.append(mText, start, mPos - start);
        return true;
    }

    bool container(int depth, char close) {
        if (depth >= kMaxJsonObjectDepth) {
            return bad("nesting too deep");
        }
        mOut.push_back(mText[mPos++]);
        skipSpace();
        if (mPos < mText.size() && mText[mPos] == close) {
            mOut.push_back(mText[mPos++]);
            return true;
        }
        while (true) {
            skipSpace();
            if (close == '}') {
                if (mPos >= mText.size() || mText[mPos] != '"') {
                    return bad("expected a member name");
                }
                if (!string()) {
                    return false;
                }
                skipSpace();
                if (mPos >= mText.size() || mText[mPos] != ':') {
                    return bad("expected ':'");
                }
                mOut.push_back(mText[mPos++]);
                skipSpace();
            }
            if (!value(depth + 1)) {
                return false;
            }
            skipSpace();
            if (mPos >= mText.size()) {
                return bad("unterminated object or array");
            }
            if (mText[mPos] == ',') {
                mOut.push_back(mText[mPos++]);
                continue;
            }
            if (mText[mPos] == close) {
                mOut.push_back(mText[mPos++]);
                return true;
            }
            return bad("expected ',' or the end of the object or array");
        }
    }

    bool value(int depth) {
        skipSpace();
        if (mPos >= mText.size()) {
            return bad("missing value");
        }
        switch (mText[mPos]) {
            case '{':
                return container(depth, '}');
            case '[':
                return container(depth, ']');
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                if (mText[mPos] == '-' || (mText[mPos] >= '0' && mText[mPos] <= '9')) {
                    return number();
                }
                return bad("unexpected character");
        }
    }

    const std::string& mText;  // input
    std::string& mOut;         // compact form written so far
    size_t mPos = 0;           // read position in mText
    std::string mReason;       // first failure
};

}  // namespace

bool CanonicalJsonObject(const std::string& text, std::string& out, std::string* error) {
    Reader reader(text, out);
    return reader.document(error);
}

}  // namespace json
}  // namespace kx
