#include "kxRegExp/kxRegExp.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kx {

struct kxRegExp::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

struct kxRegExpMatches::Data {
    pcre2_match_data* data = nullptr;
    uint32_t pairs = 0;  // ovector pairs of data
    ~Data() { pcre2_match_data_free(data); }
};

kxRegExpMatches::kxRegExpMatches() : mData(new Data) {}
kxRegExpMatches::~kxRegExpMatches() = default;

std::string kxRegExpMatches::cap(int i) const {
    if (mSubject == nullptr || i < 0 || i > mCount) {
        return std::string();
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(mData->data);
    const PCRE2_SIZE start = ovector[2 * i];
    const PCRE2_SIZE end = ovector[2 * i + 1];
    if (start == PCRE2_UNSET || end < start) {
        return std::string();
    }
    return mSubject->substr(start, end - start);
}

namespace {

struct MatchData {
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* data;
};

}  // namespace

kxRegExp::kxRegExp(const std::string& pattern, Encoding encoding) : mPattern(pattern) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    const uint32_t options = encoding == Encoding::Utf8 ? PCRE2_UTF : 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                     &errorCode, &errorOffset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(errorCode, buffer, sizeof(buffer));
        mError = "Fail to compile regular expression at offset " + std::to_string(errorOffset) + " : " +
                 reinterpret_cast<const char*>(buffer);
        return;
    }
    mCode.reset(new Code);
    mCode->code = code;
    // Whole-subject matching gets its own code anchored at compile time: the JIT does not take the
    // anchoring options at match time.
    pcre2_code* whole =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      options | PCRE2_ANCHORED | PCRE2_ENDANCHORED, &errorCode, &errorOffset, nullptr);
    if (whole != nullptr) {
        pcre2_jit_compile(whole, PCRE2_JIT_COMPLETE);
        mWhole.reset(new Code);
        mWhole->code = whole;
    }
}

kxRegExp::~kxRegExp() = default;
kxRegExp::kxRegExp(kxRegExp&&) noexcept = default;
kxRegExp& kxRegExp::operator=(kxRegExp&&) noexcept = default;

bool kxRegExp::matchWhole(const std::string& subject) const { return match(subject, true); }

bool kxRegExp::matchAnywhere(const std::string& subject) const { return match(subject, false); }

bool kxRegExp::exactMatch(const std::string& subject, kxRegExpMatches& matches) const {
    matches.mSubject = nullptr;
    matches.mCount = 0;
    if (!mWhole) {
        return false;
    }
    kxRegExpMatches::Data& data = *matches.mData;
    uint32_t groups = 0;
    pcre2_pattern_info(mWhole->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    if (data.data == nullptr || data.pairs < groups + 1) {
        pcre2_match_data_free(data.data);
        data.data = pcre2_match_data_create(groups + 1, nullptr);
        data.pairs = data.data != nullptr ? groups + 1 : 0;
        if (data.data == nullptr) {
            return false;
        }
    }
    const int rc = pcre2_match(mWhole->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                               0, data.data, nullptr);
    if (rc <= 0) {
        return false;
    }
    matches.mSubject = &subject;
    matches.mCount = rc - 1;
    return true;
}

bool kxRegExp::match(const std::string& subject, bool whole) const {
    if (whole && mWhole) {
        kxRegExpMatches matches;
        return exactMatch(subject, matches);
    }
    if (!mCode) {
        return false;
    }
    MatchData matchData(mCode->code);
    if (matchData.data == nullptr) {
        return false;
    }
    // Anchoring at match time keeps the caller's pattern untouched; PCRE2_ENDANCHORED makes the
    // matcher backtrack until the match also ends at the subject's end.
    const uint32_t options = whole ? (PCRE2_ANCHORED | PCRE2_ENDANCHORED) : 0;
    const int rc = pcre2_match(mCode->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                               options, matchData.data, nullptr);
    return rc >= 0;
}

}  // namespace kx
