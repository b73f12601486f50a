#pragma once
// A compiled regular expression (PCRE2 syntax, UTF-8 mode): look-ahead, "\S", lazy quantifiers and
// escaped "/" all work.
//
// An object is immutable after construction and may be used by several threads at once (each call
// makes its own match data).

#include <memory>
#include <string>

namespace kx {

class kxRegExp {
public:
    // Compiles pattern; isValid() tells whether it compiled, getErrorText() why not
    // ("Fail to compile regular expression at offset <n> : <reason>").
    explicit kxRegExp(const std::string& pattern);
    ~kxRegExp();
    kxRegExp(kxRegExp&&) noexcept;
    kxRegExp& operator=(kxRegExp&&) noexcept;
    kxRegExp(const kxRegExp&) = delete;
    kxRegExp& operator=(const kxRegExp&) = delete;

    bool isValid() const { return mCode != nullptr; }
    const std::string& getErrorText() const { return mError; }
    const std::string& getPattern() const { return mPattern; }

    // True when the whole subject matches (as if the pattern were enclosed in "^(?:...)$").
    // False for an invalid expression, a subject that is not valid UTF-8, or a match-limit failure.
    bool matchWhole(const std::string& subject) const;
    // True when some part of the subject matches.
    bool matchAnywhere(const std::string& subject) const;

private:
    bool match(const std::string& subject, bool whole) const;

    struct Code;
    std::string mPattern;         // as given
    std::string mError;           // compilation failure, empty when valid
    std::unique_ptr<Code> mCode;  // compiled pattern, null when invalid
};

}  // namespace kx
