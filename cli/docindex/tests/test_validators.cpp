/*
 * Exercises the string validator, the URL segment checks, the shared state behind route and
 * redirect objects, and the HTML pages of the request handler. The validator is driven from a
 * table of inputs and expected errors, the rest by direct calls. Two tests observe process-wide
 * state, a schema load counter and a location pattern pointer, by creating and destroying
 * instances in nested scopes. Their results therefore depend on no other such instance being alive
 * when they start.
 */
#include <gtest/gtest.h>

#include "cli/docindex/DocIndexerApiMainImpl.h"
#include "cli/docindex/DocIndexerRedirects.h"
#include "cli/docindex/DocIndexerSchemas.h"
#include "cli/docindex/DocIndexerValidators.h"
#include "cli/docindex/RequestHandlerDocIndexer.h"

namespace {

// The rows fix which error wins when a value breaks several rules: size first, then the allowed
// set, then the bytes, then the pattern. A reordering inside the validator shows up here as a
// different message.
TEST(CheckStringValue, OrderOfChecks) {
    // A hex escape runs on as long as hex digits follow. "\xA9t" ends at the t, but a letter from
    // a to f in that place would be swallowed into the escape.
    const std::set<std::string> allowed = {"abc", "\xC3\xA9t\xC3\xA9", "x\x80"};
    const tq::RegExpPattern pattern(tq::kLocationPatternText);
    ASSERT_TRUE(pattern.isValid());
    EXPECT_EQ(std::string(tq::kLocationPatternText).size(), 25u);
    struct Case {
        std::string value;
        uint64_t minSize, maxSize;
        const std::set<std::string>* allowed;
        const tq::StringPattern* pattern;
        const char* error;  // null: passes
    } cases[] = {
        {"abc", 3, 3, nullptr, nullptr, nullptr},  // sizes are inclusive
        {"", 0, 5, nullptr, nullptr, nullptr},     // empty passes
        {"abcd", 0, 3, nullptr, nullptr, "Invalid string size"},
        {"ab", 3, 9, nullptr, nullptr, "Invalid string size"},
        {"abcd\xFF", 0, 3, nullptr, nullptr, "Invalid string size"},  // size before bytes
        {"zzz", 0, 9, &allowed, nullptr, "Invalid enum string"},
        {"x\x80", 0, 9, &allowed, nullptr, "Invalid byte in string"},        // allowed, then bytes
        {"\xC3\xA9t\xC3\xA9", 0, 9, &allowed, nullptr, nullptr},             // multi-byte UTF-8
        {"\x80", 0, 9, nullptr, nullptr, "Invalid byte in string"},          // lone continuation byte
        {"\xC0\xAF", 0, 9, nullptr, nullptr, "Invalid byte in string"},      // overlong "/"
        {"\xED\xA0\x80", 0, 9, nullptr, nullptr, "Invalid byte in string"},  // surrogate
        {"\xE2\x82", 0, 9, nullptr, nullptr, "Invalid byte in string"},      // cut sequence
        {"a\tb", 0, 9, nullptr, nullptr, "Invalid byte in string"},          // non-printable
        {"\x80zz", 0, 9, nullptr, &pattern, "Invalid byte in string"},       // bytes before pattern
        {"zz", 0, 9, nullptr, &pattern, "Invalid string pattern"},
        {"./getversion", 0, 8096, nullptr, &pattern, nullptr},
        {"../x", 0, 8096, nullptr, &pattern, nullptr},
        {"https://h/x", 0, 8096, nullptr, &pattern, nullptr},
        {"http:/x", 0, 8096, nullptr, &pattern, "Invalid string pattern"},
    };
    for (const Case& c : cases) {
        // Both strings start with marker text, so the checks below can see that success leaves the
        // error untouched and that failure leaves the output untouched.
        std::string output = "keep";
        std::string error = "before";
        const bool ok =
            tq::CheckStringValue(c.value, output, error, c.minSize, c.maxSize, c.allowed, c.pattern);
        if (c.error == nullptr) {
            EXPECT_TRUE(ok) << c.value << " " << error;
            EXPECT_EQ(output, c.value);
            EXPECT_EQ(error, "before");
        } else {
            EXPECT_FALSE(ok) << c.value;
            EXPECT_EQ(error, c.error) << c.value;
            EXPECT_EQ(output, "keep");
        }
    }
    // Input and output are the same object here. A validator that cleared its output before
    // reading the value would see an empty string, pass it, and fail the comparison below.
    std::string same = "abc";
    std::string error;
    EXPECT_TRUE(tq::CheckStringValue(same, same, error, 0, 9, nullptr, nullptr));
    EXPECT_EQ(same, "abc");
}

TEST(DocIndexerRoutes, PathSegmentChecks) {
    using Base = tq::DocIndexerApiMainImpl_Base;
    for (const char* ok : {"app.min.css", "a_b-1.{x}[2]=3+4", "", "css"}) {
        EXPECT_TRUE(Base::CheckStaticSegment(ok)) << ok;
    }
    // Each entry has one reason to be refused: a leading dot, or a character outside the accepted
    // ones. The percent sign is refused as it stands, so an encoded dot such as %2e does not get
    // through either.
    for (const char* bad : {"..", ".env", ".", "a%2e", "a~b", "a b", "a,b", "a:b", "a;b", "\xC3\xA9"}) {
        EXPECT_FALSE(Base::CheckStaticSegment(bad)) << bad;
    }
    EXPECT_TRUE(Base::CheckDocIdSegment("abc"));
    // Document ids accept well-formed multi-byte UTF-8, which the static segment check above
    // refuses.
    EXPECT_TRUE(Base::CheckDocIdSegment("\xC3\xA9t\xC3\xA9"));
    EXPECT_FALSE(Base::CheckDocIdSegment("\x80"));
    EXPECT_FALSE(Base::CheckDocIdSegment("a\x01"));
}

TEST(DocIndexerRoutes, SchemasLoadWhenTheFirstInstanceAppears) {
    using VersionSchema = oapi_schema_mutualized::mutualized_6ecd66fb19162d5fcf9eb87095d74c6f::Schema;
    // The counter belongs to the process and may already be above zero, so the expectations are
    // relative to this reading.
    const int before = VersionSchema::GetLoadCount();
    {
        tq::DocIndexerApiMainImpl first;
        tq::DocIndexerApiMainImpl second;
        // Two live instances add one load between them, since the second finds the schemas already
        // loaded.
        EXPECT_EQ(VersionSchema::GetLoadCount(), before + 1);
        EXPECT_EQ(first.getRoutes().size(), 6u);
        EXPECT_EQ(first.getRoutes()[2].pattern, "/docindexer/api/_doc/?");
    }
    // Both earlier instances are gone by now, so this one triggers a second load and the counter
    // reaches before + 2.
    tq::DocIndexerApiMainImpl third;
    EXPECT_EQ(VersionSchema::GetLoadCount(), before + 2);
    EXPECT_TRUE(VersionSchema::Get().isLoaded());
}

TEST(DocIndexerRoutes, LocationPatternLivesWithTheInstances) {
    EXPECT_EQ(tq::DocIndexerRedirectsImpl_Base::GetLocationPattern(), nullptr);
    {
        tq::DocIndexerRedirectsImpl a;
        {
            tq::DocIndexerRedirectsImpl b;
            EXPECT_NE(tq::DocIndexerRedirectsImpl_Base::GetLocationPattern(), nullptr);
        }
        // Destroying b must not drop the pattern while a still needs it; the pointer goes back to
        // null once a is gone as well.
        EXPECT_NE(tq::DocIndexerRedirectsImpl_Base::GetLocationPattern(), nullptr);
    }
    EXPECT_EQ(tq::DocIndexerRedirectsImpl_Base::GetLocationPattern(), nullptr);
    tq::DocIndexerRedirectsImpl c;
    EXPECT_NE(tq::DocIndexerRedirectsImpl_Base::GetLocationPattern(), nullptr);
}

TEST(RequestHandlerDocIndexer, PagesAndNames) {
    // The proxy and the parameters are declared ahead of the handler, so they are destroyed after
    // it.
    kx::kxCancelInterfaceProxy cancel;
    tq::DocIndexerParameters params;
    tq::RequestHandlerDocIndexer handler("", false, params, cancel);
    EXPECT_EQ(handler.getStore(), nullptr);
    EXPECT_EQ(handler.getServiceName(), "docindexer http api");
    const std::string page = handler.getNotFoundPage();
    EXPECT_EQ(page.find("BASE_URL"), std::string::npos);
    EXPECT_NE(page.find("<base href=\"/docindexer/\">"), std::string::npos);
    const std::string error = handler.getErrorPage(0, {{"%error%", "Boom"}});
    EXPECT_NE(error.find("<h1>Boom</h1>"), std::string::npos);
    // No value for %uuid% is passed in, yet the placeholder must not reach the page.
    EXPECT_EQ(error.find("%uuid%"), std::string::npos);
    // Every occurrence is replaced, adjacent ones included. The double slash comes from one
    // replacement ending and the next beginning with a slash.
    EXPECT_EQ(tq::RequestHandlerDocIndexer::ReplaceBaseUrl("BASE_URLBASE_URL"), "/docindexer//docindexer/");
}

}  // namespace
