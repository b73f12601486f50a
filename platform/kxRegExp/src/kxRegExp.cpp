#include "kxRegExp/kxRegExp.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kx {

struct kxRegExp::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

struct MatchData {
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* data;
};

}  // namespace

kxRegExp::kxRegExp(const std::string& pattern) : mPattern(pattern) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF,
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
}

kxRegExp::~kxRegExp() = default;
kxRegExp::kxRegExp(kxRegExp&&) noexcept = default;
kxRegExp& kxRegExp::operator=(kxRegExp&&) noexcept = default;

bool kxRegExp::matchWhole(const std::string& subject) const { return match(subject, true); }

bool kxRegExp::matchAnywhere(const std::string& subject) const { return match(subject, false); }

bool kxRegExp::match(const std::string& subject, bool whole) const {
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
