#pragma once
// A compiled regular expression (PCRE2 syntax; UTF-8 mode or byte mode): look-ahead, "\S", lazy
// quantifiers and escaped "/" all work.
//
// An object is immutable after construction and may be used by several threads at once (each call
// makes its own match data).
//
// Every match is bounded by a work budget linear in the subject's length (MatchBudget: PCRE2's match
// and depth limits), so a pattern that backtracks cannot take more than linear time on any subject.
// A match that goes over it fails; kxRegExpMatches::overLimit tells it from a plain mismatch.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kx {

class kxRegExp;

// Capture groups of the last exactMatch made with this object. One object per thread; it keeps its
// match buffer between calls, so reusing it allocates nothing once it is large enough.
class kxRegExpMatches {
public:
    kxRegExpMatches();
    ~kxRegExpMatches();
    kxRegExpMatches(const kxRegExpMatches&) = delete;
    kxRegExpMatches& operator=(const kxRegExpMatches&) = delete;

    // Group i (1 for the first group, 0 for the whole match); "" for a group that took no part.
    std::string cap(int i) const;
    // Index of the last group that took part in the match (0 when none did, or after a failure).
    int captureCount() const { return mCount; }
    // True when the last exactMatch was abandoned at the work budget (the subject did not match).
    bool overLimit() const { return mOverLimit; }

private:
    friend class kxRegExp;
    struct Data;
    std::unique_ptr<Data> mData;
    const std::string* mSubject = nullptr;  // the subject of the last match, kept by the caller
    int mCount = 0;
    bool mOverLimit = false;
};

class kxRegExp {
public:
    // How pattern and subjects are read. Utf8: as UTF-8 text, one character per code point; a subject
    // that is not valid UTF-8 matches nothing. Bytes: one character per byte, so any byte sequence
    // can match ("." and "\S" take a stray 0xFF as they take "a"); for ASCII patterns over text of
    // unknown encoding, such as log lines.
    enum class Encoding { Utf8, Bytes };

    // Compiles pattern; isValid() tells whether it compiled, getErrorText() why not
    // ("Fail to compile regular expression at offset <n> : <reason>").
    explicit kxRegExp(const std::string& pattern, Encoding encoding = Encoding::Utf8);
    ~kxRegExp();
    kxRegExp(kxRegExp&&) noexcept;
    kxRegExp& operator=(kxRegExp&&) noexcept;
    kxRegExp(const kxRegExp&) = delete;
    kxRegExp& operator=(const kxRegExp&) = delete;

    // Match and depth limit of one match over a subject of length bytes: kBudgetBase steps plus
    // kBudgetPerByte per byte. Ordinary patterns need one to four steps per byte.
    static constexpr uint32_t kBudgetBase = 10000;
    static constexpr uint32_t kBudgetPerByte = 32;
    static uint32_t MatchBudget(size_t length);

    bool isValid() const { return mCode != nullptr; }
    const std::string& getErrorText() const { return mError; }
    const std::string& getPattern() const { return mPattern; }

    // True when the whole subject matches (as if the pattern were enclosed in "^(?:...)$").
    // False for an invalid expression, a subject that is not valid UTF-8 (Utf8 encoding), or a
    // match over the work budget.
    bool matchWhole(const std::string& subject) const;
    // True when some part of the subject matches.
    bool matchAnywhere(const std::string& subject) const;
    // As matchWhole, filling matches with the groups; subject must stay alive while matches is read.
    bool exactMatch(const std::string& subject, kxRegExpMatches& matches) const;

private:
    bool match(const std::string& subject, bool whole) const;

    struct Code;
    std::string mPattern;          // as given
    std::string mError;            // compilation failure, empty when valid
    std::unique_ptr<Code> mCode;   // compiled pattern, null when invalid
    std::unique_ptr<Code> mWhole;  // the pattern anchored at both ends (JIT-compiled when possible)
};

}  // namespace kx
