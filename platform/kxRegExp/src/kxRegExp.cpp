/*
 * Wraps PCRE2 so that one pattern can be matched against a whole subject or searched for anywhere
 * in it, with bounded work. The constructor compiles the pattern twice, plain and anchored at both
 * ends. Whole-subject calls go through exactMatch and the anchored, JIT-compiled code, while
 * matchAnywhere runs the plain code. Each match first derives its limits from the subject's
 * length. Buffers that outlive a match belong to kxRegExpMatches, which also points at the
 * caller's subject, so captures are cut out on demand.
 */
#include "kxRegExp/kxRegExp.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kx {

struct kxRegExp::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

// Scratch memory that exactMatch creates on first use and keeps for later matches, even with other
// patterns. The PCRE2 free functions accept null, so an object that never matched is destroyed the
// same way.
struct kxRegExpMatches::Data {
    pcre2_match_data* data = nullptr;
    uint32_t pairs = 0;                      // ovector pairs of data
    pcre2_match_context* context = nullptr;  // the limits, set per match, and the JIT stack
    pcre2_jit_stack* jitStack = nullptr;     // null until a match needs more than the default
    ~Data() {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(jitStack);
    }
};

kxRegExpMatches::kxRegExpMatches() : mData(new Data) {}
kxRegExpMatches::~kxRegExpMatches() = default;

std::string kxRegExpMatches::cap(int i) const {
    // After a failed match mSubject is null, so the ovector, which may not even exist, is not
    // read. Groups past mCount give the same empty string as groups that matched nothing.
    if (mSubject == nullptr || i < 0 || i > mCount) {
        return std::string();
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(mData->data);
    // Group i occupies slots 2i and 2i+1 as byte offsets. For "5B in 3ms" and a first group
    // ([0-9]+), slots 2 and 3 hold 0 and 1, giving "5".
    const PCRE2_SIZE start = ovector[2 * i];
    const PCRE2_SIZE end = ovector[2 * i + 1];
    // A skipped group below the last matched one is PCRE2_UNSET. A \K inside a lookahead can put
    // the start after the end, which would make the subtraction wrap.
    if (start == PCRE2_UNSET || end < start) {
        return std::string();
    }
    return mSubject->substr(start, end - start);
}

namespace {

// Backtracking memory: frames of the interpreter, and the JIT stack that a kxRegExpMatches makes when
// a subject needs more than the JIT's 32 KiB default (a deeply repeated group).
constexpr uint32_t kHeapLimitKiB = 64 * 1024;
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 8 * 1024 * 1024;

void setLimits(pcre2_match_context* context, size_t length) {
    const uint32_t budget = kxRegExp::MatchBudget(length);
    // JIT code heeds only the match limit, so its memory is bounded by the JIT stack instead; the
    // depth and heap limits bind the interpreter.
    pcre2_set_match_limit(context, budget);
    pcre2_set_depth_limit(context, budget);
    pcre2_set_heap_limit(context, kHeapLimitKiB);
}

// Tells "gave up" from "does not match". Other negative codes, such as no match or malformed
// UTF-8, are not limit failures.
bool isLimitFailure(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
           rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY;
}

struct MatchContext {
    MatchContext() : context(pcre2_match_context_create(nullptr)) {}
    ~MatchContext() { pcre2_match_context_free(context); }
    MatchContext(const MatchContext&) = delete;
    MatchContext& operator=(const MatchContext&) = delete;
    pcre2_match_context* context;
};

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
    // With PCRE2_UTF a dot takes a whole code point and PCRE2 checks each subject, failing on
    // malformed UTF-8. Without it every byte is one character.
    const uint32_t options = encoding == Encoding::Utf8 ? PCRE2_UTF : 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                     &errorCode, &errorOffset, nullptr);
    // Both code pointers stay empty on this path, so later matches return false.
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
        // The result can be ignored: if no JIT code is made, pcre2_match falls back to the
        // interpreter.
        pcre2_jit_compile(whole, PCRE2_JIT_COMPLETE);
        mWhole.reset(new Code);
        mWhole->code = whole;
    }
}

uint32_t kxRegExp::MatchBudget(size_t length) {
    // Computed in 64 bits and then capped, because a long subject would otherwise wrap to a tiny
    // 32-bit budget.
    const uint64_t budget = uint64_t(kBudgetBase) + uint64_t(kBudgetPerByte) * uint64_t(length);
    return budget > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(budget);
}

kxRegExp::~kxRegExp() = default;
kxRegExp::kxRegExp(kxRegExp&&) noexcept = default;
kxRegExp& kxRegExp::operator=(kxRegExp&&) noexcept = default;

bool kxRegExp::matchWhole(const std::string& subject) const { return match(subject, true); }

bool kxRegExp::matchAnywhere(const std::string& subject) const { return match(subject, false); }

bool kxRegExp::exactMatch(const std::string& subject, kxRegExpMatches& matches) const {
    // Cleared before anything can fail, so a reused object never shows captures or the limit flag
    // of an earlier match.
    matches.mSubject = nullptr;
    matches.mCount = 0;
    matches.mOverLimit = false;
    if (!mWhole) {
        return false;
    }
    kxRegExpMatches::Data& data = *matches.mData;
    if (data.context == nullptr) {
        data.context = pcre2_match_context_create(nullptr);
        if (data.context == nullptr) {
            return false;
        }
    }
    setLimits(data.context, subject.size());
    uint32_t groups = 0;
    pcre2_pattern_info(mWhole->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    // One pair per group plus one for the whole match: three groups need four pairs. A larger
    // block left by another pattern is kept, since spare pairs do no harm.
    if (data.data == nullptr || data.pairs < groups + 1) {
        pcre2_match_data_free(data.data);
        data.data = pcre2_match_data_create(groups + 1, nullptr);
        data.pairs = data.data != nullptr ? groups + 1 : 0;
        if (data.data == nullptr) {
            return false;
        }
    }
    int rc = pcre2_match(mWhole->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                         data.data, data.context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT && data.jitStack == nullptr) {
        // Made on first need only: most subjects never leave the default stack.
        data.jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        if (data.jitStack != nullptr) {
            // The stack stays assigned to the context, so later matches with this object start
            // with it. A second stack failure is not retried and counts as over the limit.
            pcre2_jit_stack_assign(data.context, nullptr, data.jitStack);
            rc = pcre2_match(mWhole->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                             data.data, data.context);
        }
    }
    if (rc <= 0) {
        matches.mOverLimit = isLimitFailure(rc);
        return false;
    }
    // Only the address is kept: the caller's string must stay alive and unchanged for as long as
    // cap is used.
    matches.mSubject = &subject;
    // PCRE2 returns the highest matched group plus one, so 3 means that groups up to 2 may be
    // read.
    matches.mCount = rc - 1;
    return true;
}

bool kxRegExp::match(const std::string& subject, bool whole) const {
    if (whole && mWhole) {
        // A fresh object per call means its buffers are allocated again each time; callers with
        // many subjects can reuse one through exactMatch.
        kxRegExpMatches matches;
        return exactMatch(subject, matches);
    }
    if (!mCode) {
        return false;
    }
    MatchData matchData(mCode->code);
    MatchContext context;
    if (matchData.data == nullptr || context.context == nullptr) {
        return false;
    }
    setLimits(context.context, subject.size());
    // Anchoring at match time keeps the caller's pattern untouched; PCRE2_ENDANCHORED makes the
    // matcher backtrack until the match also ends at the subject's end.
    const uint32_t options = whole ? (PCRE2_ANCHORED | PCRE2_ENDANCHORED) : 0;
    const int rc = pcre2_match(mCode->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                               options, matchData.data, context.context);
    // No match, malformed UTF-8 and an exhausted budget all come out as false here.
    return rc >= 0;
}

}  // namespace kx
