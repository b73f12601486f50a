/*
 * Table-driven tests of pattern matching through the public interface of kxRegExp and
 * kxRegExpMatches. They cover whole and partial matching, compile errors, UTF-8 against byte mode,
 * capture reporting and the work budget. Several tests pass one kxRegExpMatches through successive
 * matches, which also checks that nothing leaks from one result into the next. Subjects whose
 * captures are read are held in named strings, because the matches object refers to the string
 * instead of copying it.
 */
#include <gtest/gtest.h>

#include "kxRegExp/kxRegExp.h"

namespace {

// One pattern and subject with the expected answers of both match modes. They differ where only
// part of the subject fits: \S+ finds "two" in "two words" but cannot span the space.
struct MatchCase {
    const char* pattern;
    const char* subject;
    bool whole;
    bool anywhere;
};

TEST(kxRegExp, MatchesTheExpressionsOfTheOptionTexts) {
    const MatchCase cases[] = {
        {"^(?!cipher=).*$", "secret", true, true},
        {"^(?!cipher=).*$", "cipher=abc", false, false},
        {"^(?!cipher=).*$", "xcipher=abc", true, true},
        {"\\S+", "nick", true, true},
        {"\\S+", "two words", false, true},
        {"\\S+", "", false, false},
        {"^(pg|postgres|postgresql):\\/\\/(.+@)?([^@]+?):[1-9][0-9]{0,4}$", "pg://u:p@host:5432", true, true},
        {"^(pg|postgres|postgresql):\\/\\/(.+@)?([^@]+?):[1-9][0-9]{0,4}$", "pg://host:0", false, false},
        {"^\\{[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}\\}$",
         "{0123abcd-0123-4567-89ab-0123456789ab}", true, true},
        {"abc", "xxabcxx", false, true},
        {"a|ab", "ab", true, true},  // whole-value matching backtracks into the second branch
    };
    for (const MatchCase& c : cases) {
        kx::kxRegExp re(c.pattern);
        // ASSERT ends the test at the first pattern that does not compile, as its match results
        // would mean nothing.
        ASSERT_TRUE(re.isValid()) << c.pattern << " " << re.getErrorText();
        EXPECT_EQ(re.matchWhole(c.subject), c.whole) << c.pattern << " / " << c.subject;
        EXPECT_EQ(re.matchAnywhere(c.subject), c.anywhere) << c.pattern << " / " << c.subject;
    }
}

TEST(kxRegExp, InvalidPatternReportsWhyAndMatchesNothing) {
    kx::kxRegExp re("(unclosed");
    EXPECT_FALSE(re.isValid());
    // Searching backwards from position 0 can only hit at 0, so this is a prefix test that leaves
    // PCRE2's own wording open. Offset 9 is the pattern's length: the missing parenthesis is
    // noticed only at its end.
    EXPECT_EQ(re.getErrorText().rfind("Fail to compile regular expression at offset 9 : ", 0), 0u)
        << re.getErrorText();
    EXPECT_FALSE(re.matchWhole("(unclosed"));
    EXPECT_FALSE(re.matchAnywhere("x"));
}

TEST(kxRegExp, InvalidUtf8SubjectDoesNotMatch) {
    kx::kxRegExp re(".*");
    // Five bytes forming three code points, so well-formed multibyte text passes. The byte 0xff
    // below never occurs in UTF-8, so even .* must fail on it.
    EXPECT_TRUE(re.matchWhole("\xc3\xa9t\xc3\xa9"));
    EXPECT_FALSE(re.matchWhole(std::string("\xff\xfe", 2)));
}

TEST(kxRegExp, ByteModeMatchesAnyBytes) {
    // Expected results for the same pattern and subject under each encoding. The two bytes c3 a9
    // satisfy ^.$ as one code point and ^..$ as two bytes.
    struct Case {
        const char* pattern;
        std::string subject;
        bool utf8;
        bool bytes;
    };
    // The literal "a\xff" "b" is split because b is a hex digit and would be read as part of the
    // escape.
    const Case cases[] = {
        {".*", std::string("\xff\xfe", 2), false, true},
        {"^[^/]+$",
         "a\xff"
         "b",
         false, true},
        {"^[^/]+$", "a\xff/b", false, false},
        {"^(\\/\\S+)(.*)$", "/p?q=\xff x", false, true},
        {"^.$", "\xc3\xa9", true, false},  // one code point, two bytes
        {"^..$", "\xc3\xa9", false, true},
        {"^\xc3\xa9t\xc3\xa9$", "\xc3\xa9t\xc3\xa9", true, true},
    };
    for (const Case& c : cases) {
        const kx::kxRegExp utf8(c.pattern);
        const kx::kxRegExp bytes(c.pattern, kx::kxRegExp::Encoding::Bytes);
        ASSERT_TRUE(bytes.isValid()) << c.pattern << " " << bytes.getErrorText();
        EXPECT_EQ(utf8.matchWhole(c.subject), c.utf8) << c.pattern;
        EXPECT_EQ(bytes.matchWhole(c.subject), c.bytes) << c.pattern;
        // Shares the whole-match expectation, which holds because the patterns here are anchored
        // or, as with .*, can match at any position.
        EXPECT_EQ(bytes.matchAnywhere(c.subject), c.bytes) << c.pattern;
    }
    kx::kxRegExpMatches matches;
    const kx::kxRegExp line("^(\\/\\S+)(.*)$", kx::kxRegExp::Encoding::Bytes);
    const std::string subject = "/p?q=\xff x";
    ASSERT_TRUE(line.exactMatch(subject, matches));
    // \S+ takes the 0xff byte like any other non-space and stops at the blank, which is left for
    // the second group.
    EXPECT_EQ(matches.cap(1), "/p?q=\xff");
    EXPECT_EQ(matches.cap(2), " x");
}

}  // namespace

TEST(kxRegExp, ExactMatchReportsTheLastGroupThatTookPart) {
    // count is the highest group that took part, not the number of groups in the pattern. Without
    // "[gzip]" the third group is skipped, so count is 2 and the last capture is "3ms".
    struct Case {
        const char* pattern;
        const char* subject;
        bool matched;
        int count;
        const char* lastGroup;
    };
    const Case cases[] = {
        {"^([0-9]+)B in (.*?)\\s*(\\[.*?\\])?$", "5B in 3ms [gzip]", true, 3, "[gzip]"},
        {"^([0-9]+)B in (.*?)\\s*(\\[.*?\\])?$", "5B in 3ms", true, 2, "3ms"},
        {"^\\[([a-z]+)\\s*(\\(([0-9]+)B\\))?\\]$", "[br (50B)]", true, 3, "50"},
        {"^\\[([a-z]+)\\s*(\\(([0-9]+)B\\))?\\]$", "[br]", true, 1, "br"},
        {"[a-z]+", "abc1", false, 0, ""},
        {".*?\\[([0-9]{3})\\]( {.*?})*\\s*$", "(r) [200] {cached}", true, 2, " {cached}"},
    };
    // Shared by all rows on purpose: "abc1" fails right after a row that captured "br", and must
    // still report 0 captures and an empty string.
    kx::kxRegExpMatches matches;
    for (const Case& c : cases) {
        const kx::kxRegExp expression(c.pattern);
        ASSERT_TRUE(expression.isValid()) << c.pattern;
        const std::string subject = c.subject;
        EXPECT_EQ(expression.exactMatch(subject, matches), c.matched) << c.subject;
        EXPECT_EQ(matches.captureCount(), c.count) << c.subject;
        // With a count of 0 this reads cap(0), which is the whole match after a success and empty
        // after a failure.
        EXPECT_EQ(matches.cap(c.count), c.count > 0 ? c.lastGroup : (c.matched ? c.subject : ""))
            << c.subject;
    }
}

// Backtracking is cut at a budget linear in the subject: subjects that would cost exponential or
// cubic time fail as over the limit, while long and deeply repeated ordinary subjects still match.
TEST(kxRegExp, WorkIsBoundedByTheSubjectLength) {
    auto repeat = [](const std::string& unit, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += unit;
        return text;
    };
    // matched and overLimit are separate because a false result has two causes: "plain mismatch"
    // fails within its budget, while "nested plus" runs out, since 40 letters can be split into
    // groups in 2^39 ways.
    struct Case {
        const char* name;
        const char* pattern;
        std::string subject;
        bool matched;
        bool overLimit;
    };
    // The long matching rows guard the other side: a lazy group stepping over 2^20 characters, and
    // 100000 repetitions of a group, must fit a budget that grows with the subject.
    const Case cases[] = {
        // Nested quantifiers: 2^29 ways to split the groups before the final "x" fails.
        {"exponential", "^.*?\\[([0-9]{3})\\]( {.*?})*\\s*$", "[200]" + repeat(" {a}", 30) + "x", false,
         true},
        {"nested plus", "^(a+)+$", repeat("a", 40) + "!", false, true},
        {"cubic", "^\\s*(.*?)\\[(.*?)\\/(.*?)\\]\\s*$", " " + repeat("[/", 300) + "]x", false, true},
        {"plain mismatch", "^[a-z]+$", repeat("a", 1000) + "1", false, false},
        {"one megabyte", "^\\((.*?)\\)(\\/\\S+)(.*)$", "(" + repeat("h", 1 << 20) + ")/p x", true, false},
        {"deep repetition", "^.*?\\[([0-9]{3})\\]( {.*?})*\\s*$", "[200]" + repeat(" {a}", 100000), true,
         false},
    };
    for (const Case& c : cases) {
        // The subjects are plain ASCII, so both encodings must agree.
        for (kx::kxRegExp::Encoding encoding :
             {kx::kxRegExp::Encoding::Utf8, kx::kxRegExp::Encoding::Bytes}) {
            const kx::kxRegExp expression(c.pattern, encoding);
            ASSERT_TRUE(expression.isValid()) << c.name;
            kx::kxRegExpMatches matches;
            EXPECT_EQ(expression.exactMatch(c.subject, matches), c.matched) << c.name;
            EXPECT_EQ(matches.overLimit(), c.overLimit) << c.name;
            // matchWhole uses a matches object of its own, so it must reach the same answer
            // without buffers left over from the call above.
            EXPECT_EQ(expression.matchWhole(c.subject), c.matched) << c.name;
            // The next match with the same object starts clean.
            expression.exactMatch("[200]", matches);
            // The subject was a temporary that is gone by now, so only the flag may be read here,
            // not cap.
            EXPECT_FALSE(matches.overLimit()) << c.name;
        }
    }
    EXPECT_EQ(kx::kxRegExp::MatchBudget(0), kx::kxRegExp::kBudgetBase);
    EXPECT_EQ(kx::kxRegExp::MatchBudget(100), kx::kxRegExp::kBudgetBase + 100 * kx::kxRegExp::kBudgetPerByte);
    // 2^40 bytes at one unit each would already exceed 32 bits, so the budget must stop at the
    // maximum instead of wrapping.
    EXPECT_EQ(kx::kxRegExp::MatchBudget(size_t(1) << 40), UINT32_MAX);
}
