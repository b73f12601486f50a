// URL parsing, building and the forms shown in logs.

#include <gtest/gtest.h>

#include "wendrel/HttpHeaders.h"
#include "wendrel/HttpResult.h"
#include "wendrel/HttpUrl.h"
#include "wendrel/kxUrl.h"

namespace {

using kx::Url;
using kx::http::HttpHeaders;
using kx::http::HttpUrl;

struct ParseCase {
    const char* text;
    const char* encoded;  // toEncodedUrl(true); nullptr when the text is refused
    const char* host;
    int port;
};

TEST(Url, ParsesAndWritesBackItsEncodedForm) {
    const ParseCase cases[] = {
        {"http://example.com", "http://example.com", "example.com", -1},
        {"HTTPS://Example.com:8443/a/b?x=1#top", "https://Example.com:8443/a/b?x=1#top", "Example.com", 8443},
        {"http://127.0.0.1:1/", "http://127.0.0.1:1/", "127.0.0.1", 1},
        {"http://[::1]:8080/directory", "http://[::1]:8080/directory", "[::1]", 8080},
        {"http://u%40x:p%3Aw@h/p", "http://u%40x:p%3Aw@h/p", "h", -1},
        {"http://h/a%2Fb/c%20d/", "http://h/a%2Fb/c%20d/", "h", -1},
        {"http://h/?flag&k=&v=a%2Bb", "http://h/?flag&k=&v=a%2Bb", "h", -1},
        {"http://h/p?a=1&a=2", "http://h/p?a=1&a=2", "h", -1},
        {"http://a%3Ab%40c/", "http://a%3Ab%40c/", "a:b@c", -1},
        {"http://%5Bx%20y%5D/", "http://%5Bx%20y%5D/", "[x y]", -1},
        {"http://h:0/", nullptr, "", -1},
        {"http://h:65536/", nullptr, "", -1},
        {"http://h:8x/", nullptr, "", -1},
        {"http:///path", nullptr, "", -1},
        {"http://h/a b", nullptr, "", -1},
        {"http://h/%zz", nullptr, "", -1},
        {"http://h/%4", nullptr, "", -1},
        {"no-scheme/path", nullptr, "", -1},
        {"http://[::1/", nullptr, "", -1},
    };
    for (const ParseCase& c : cases) {
        Url url;
        std::string error;
        const bool ok = url.fromEncodedUtf8String(c.text, &error, false, 4096);
        EXPECT_EQ(ok, c.encoded != nullptr) << c.text << " " << error;
        if (c.encoded == nullptr) {
            EXPECT_FALSE(error.empty()) << c.text;
            EXPECT_TRUE(url.isEmpty()) << c.text;
            continue;
        }
        EXPECT_EQ(url.toEncodedUrl(true), c.encoded) << c.text;
        EXPECT_EQ(url.getHost(), c.host) << c.text;
        EXPECT_EQ(url.getPort(), c.port) << c.text;
    }
}

TEST(Url, RefusesATextLongerThanTheLimitAndAcceptsRelativeOnlyWhenAsked) {
    Url url;
    std::string error;
    EXPECT_FALSE(url.fromEncodedUtf8String("http://h/" + std::string(100, 'a'), &error, false, 50));
    EXPECT_EQ(error, "URL is longer than 50 bytes");
    EXPECT_TRUE(url.fromEncodedUtf8String("a/b%20c?q=1", &error, true, 4096));
    EXPECT_EQ(url.getPathSegments(), (std::vector<std::string>{"a", "b c"}));
    EXPECT_EQ(url.toEncodedUrl(false), "/a/b%20c?q=1");
}

TEST(Url, DecodesItsComponents) {
    Url url("http://us%65r:pa%40ss@h/x%2Fy/%C3%A9?k%3D=v%26w#fr%23ag");
    EXPECT_EQ(url.getUser(), "user");
    EXPECT_EQ(url.getPassword(), "pa@ss");
    EXPECT_EQ(url.getPathSegments(), (std::vector<std::string>{"x/y", "\xC3\xA9"}));
    std::string value;
    ASSERT_TRUE(url.getQueryItemValue("k=", value));
    EXPECT_EQ(value, "v&w");
    EXPECT_EQ(url.getFragment(), "fr#ag");
    EXPECT_EQ(url.getEffectivePort(), 80);
    EXPECT_EQ(Url("https://h").getEffectivePort(), 443);
}

TEST(Url, PushesEncodedAndRawPathsOverATrailingSlash) {
    struct Case {
        const char* base;
        const char* encodedPush;  // pushed with pushEncodedPath, or nullptr
        const char* rawPush;      // then pushed with pushNonEncodedPath, or nullptr
        const char* expected;
    };
    const Case cases[] = {
        {"http://h/directory", "/api/backend/build", "b/1", "http://h/directory/api/backend/build/b%2F1"},
        {"http://h/directory/", "api", nullptr, "http://h/directory/api"},
        {"http://h", "api/docstore/", nullptr, "http://h/api/docstore/"},
        {"http://h/a/", nullptr, "x y", "http://h/a/x%20y"},
        {"http://h/a", nullptr, "", "http://h/a/"},
        {"http://h/a", "%C3%A9t%C3%A9", nullptr, "http://h/a/%C3%A9t%C3%A9"},
        {"http://h/a", "convresults/fetch", "k+=", "http://h/a/convresults/fetch/k+="},
        {"http://h/a", "", nullptr, "http://h/a"},
    };
    for (const Case& c : cases) {
        Url url(c.base);
        if (c.encodedPush != nullptr) {
            EXPECT_TRUE(url.pushEncodedPath(c.encodedPush)) << c.base;
        }
        if (c.rawPush != nullptr) url.pushNonEncodedPath(c.rawPush);
        EXPECT_EQ(url.toEncodedUrl(false), c.expected) << c.base;
    }
    Url url("http://h/a");
    EXPECT_FALSE(url.pushEncodedPath("b/%G1"));
    EXPECT_EQ(url.toEncodedUrl(false), "http://h/a");
}

TEST(Url, OneRawSegmentStaysOneEncodedSegment) {
    struct Case {
        std::string raw;
        const char* encoded;
        bool safe;  // IsSafePathSegment
        const char* why;
    };
    const Case cases[] = {
        {"a/b", "a%2Fb", true, "a separator is escaped, not a second segment"},
        {"geom_0a1b", "geom_0a1b", true, "unreserved characters stay"},
        {"a\\b", "a%5Cb", true, "a backslash is escaped"},
        {"x y", "x%20y", true, "a blank is escaped"},
        {"100%", "100%25", true, "a percent sign is escaped"},
        {"a?b#c", "a%3Fb%23c", true, "query and fragment marks are escaped"},
        {std::string("a\0b", 3), "a%00b", true, "NUL is escaped"},
        {"a\nb\x7f", "a%0Ab%7F", true, "control bytes are escaped"},
        {"k+=:@", "k+=:@", true, "sub-delimiters, ':' and '@' are path characters"},
        {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9", true, "UTF-8 bytes are escaped"},
        {"../x", "..%2Fx", true, "a dot segment joined by an escaped separator is one name"},
        {"...", "...", true, "three dots are no dot segment"},
        {"..", "..", false, "the parent segment would move the request"},
        {".", ".", false, "the current segment would vanish from the request"},
        {"", "", false, "an empty segment is no name"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Url::EncodePathSegment(c.raw), c.encoded) << c.why;
        EXPECT_EQ(Url::IsSafePathSegment(c.raw), c.safe) << c.why;
        if (!c.safe) continue;
        Url url("http://h/api");
        url.pushNonEncodedPath(c.raw);
        url.pushEncodedPath("tail");
        EXPECT_EQ(url.toEncodedUrl(false), std::string("http://h/api/") + c.encoded + "/tail") << c.why;
        std::vector<std::string> back;
        ASSERT_TRUE(Url::FromEncodedPath(url.getEncodedPath(), back)) << c.why;
        EXPECT_EQ(back, (std::vector<std::string>{"api", c.raw, "tail"})) << c.why;
    }
}

TEST(Url, EncodedPathRangesAndSegmentsRoundTrip) {
    const std::vector<std::string> segments{"a", "directory", "api", "x y", "b/c"};
    EXPECT_EQ(Url::ToEncodedPath(segments, 1, 99), "directory/api/x%20y/b%2Fc");
    EXPECT_EQ(Url::ToEncodedPath(segments, 0, 1), "a");
    EXPECT_EQ(Url::ToEncodedPath(segments, 4, 2), "");
    std::vector<std::string> back;
    EXPECT_TRUE(Url::FromEncodedPath("/" + Url::ToEncodedPath(segments, 0, 5), back));
    EXPECT_EQ(back, segments);
    EXPECT_TRUE(Url::FromEncodedPath("/", back));
    EXPECT_EQ(back, std::vector<std::string>{""});
    EXPECT_FALSE(Url::FromEncodedPath("/a/%", back));
}

TEST(Url, QueryItemsKeepTheirOrder) {
    Url url("http://h/p");
    url.addQueryItem("returncontent", "false");
    url.addQueryItem("doctype", "part metadata");
    url.addQueryItem("doctype", "second");
    EXPECT_EQ(url.toEncodedUrl(false),
              "http://h/p?returncontent=false&doctype=part%20metadata&doctype=second");
    url.setQueryItem("doctype", "a+b");
    EXPECT_EQ(url.getEncodedQuery(), "returncontent=false&doctype=a%2Bb");
    url.removeQueryItem("returncontent");
    EXPECT_EQ(url.getEncodedQuery(), "doctype=a%2Bb");
    url.setQueryItem("new", "1");
    EXPECT_EQ(url.getEncodedQuery(), "doctype=a%2Bb&new=1");
}

TEST(Url, DisplayableFormHidesCredentialsAndSecretQueryValues) {
    Url url(
        "https://perlanth:s3cr3t-api-key@dir.example:8443/directory/api?apikey=K1&access_token=T2&"
        "Signature=S3&sig=S4&code=C5&page=2&doctype=conf&X-Amz-Credential=C6");
    const std::string shown = url.toDisplayableUrl();
    EXPECT_EQ(
        shown,
        "https://dir.example:8443/directory/api?apikey=***&access_token=***&Signature=***&sig=***&code=***&"
        "page=2&doctype=conf&X-Amz-Credential=***");
    for (const char* secret : {"perlanth", "s3cr3t", "K1", "T2", "S3", "S4", "C5", "C6"}) {
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(url.toEncodedUrl(false).find("s3cr3t"), std::string::npos);
    EXPECT_NE(url.toEncodedUrl(true).find("perlanth:s3cr3t-api-key@"), std::string::npos);
}

TEST(Url, CredentialsAreSetAndCleared) {
    Url url("http://h/");
    EXPECT_FALSE(url.hasCredentials());
    url.setCredentials("perlanth", "key");
    EXPECT_TRUE(url.hasCredentials());
    EXPECT_EQ(url.toEncodedUrl(true), "http://perlanth:key@h/");
    url.clearCredentials();
    EXPECT_FALSE(url.hasCredentials());
    EXPECT_EQ(url.getPassword(), "");
}

TEST(Url, LoopbackHostsAreLiteralsOrLocalhost) {
    struct Case {
        std::string text;
        bool address;  // IsLoopbackAddress
        bool host;     // IsLoopbackHost
    };
    const Case cases[] = {
        {"127.0.0.1", true, true},
        {"127.255.3.4", true, true},
        {"::1", true, true},
        {"0:0:0:0:0:0:0:1", true, true},
        {"[::1]", false, true},
        {"localhost", false, true},
        {"LocalHost", false, true},
        {"127.example.com", false, false},
        {"127.0.0.1.example.com", false, false},
        {"localhost.example.com", false, false},
        {"example.localhost", false, false},
        {"127.1", false, false},
        {"127.0.0.256", false, false},
        {"128.0.0.1", false, false},
        {"0.0.0.0", false, false},
        {"::", false, false},
        {"::ffff:127.0.0.1", true, true},
        {"::ffff:127.9.8.7", true, true},
        {"::ffff:7f00:1", true, true},
        {"localhost.", false, false},
        {"[::ffff:127.0.0.1]", false, true},
        {"::ffff:128.0.0.1", false, false},
        {"::ffff:10.0.0.1", false, false},
        {"::127.0.0.1", false, false},
        {"[::2]", false, false},
        {"[127.0.0.1]", false, false},
        {"[::1", false, false},
        {std::string("127.0.0.1\0.example.com", 23), false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Url::IsLoopbackAddress(c.text), c.address) << c.text;
        EXPECT_EQ(Url::IsLoopbackHost(c.text), c.host) << c.text;
    }
    // Through the parser: the host keeps its brackets and loses its percent escapes.
    EXPECT_TRUE(Url::IsLoopbackHost(Url("http://[::1]:8080/x").getHost()));
    EXPECT_FALSE(Url::IsLoopbackHost(Url("http://127.0.0.1%00.example.com/x").getHost()));
}

TEST(Url, CredentialsOnlyOverHttpsOrToLoopback) {
    struct Case {
        const char* text;
        bool allowed;
    };
    const Case cases[] = {
        {"https://directory.example/api", true},
        {"HTTPS://Directory.Example:8443/api", true},
        {"https://user:secret@203.0.113.5/x", true},
        {"http://localhost:8080/directory", true},
        {"http://LOCALHOST/x", true},
        {"HTTP://127.0.0.1/x", true},
        {"http://127.0.0.2:9200/idx", true},
        {"http://127.255.255.254/x", true},
        {"http://[::1]:8080/x", true},
        {"http://[0:0:0:0:0:0:0:1]/x", true},
        {"http://[::ffff:127.0.0.1]/x", true},
        {"http://user:pw@localhost/x", true},
        {"http://directory.example/api", false},
        {"http://search.example:9200/idx", false},
        {"http://128.0.0.1/x", false},
        {"http://0.0.0.0/x", false},
        {"http://[::]/x", false},
        {"http://[::2]/x", false},
        {"http://[::ffff:10.0.0.1]/x", false},
        {"http://127.example.com/x", false},
        {"http://localhost.example.com/x", false},
        {"http://127.0.0.1%00.example.com/x", false},
        {"http://127.0.0.1.nip.example/x", false},
        // Other schemes never carry credentials, not even to this machine.
        {"ftp://127.0.0.1/x", false},
        {"ws://localhost/x", false},
        {"wss://directory.example/x", false},
        {"file://localhost/etc/passwd", false},
        {"httpx://localhost/x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const Url url(c.text);
        EXPECT_EQ(url.mayCarryCredentials(), c.allowed) << c.text << " host '" << url.getHost() << "'";
    }
    // A URL assembled from parts follows the same rule.
    Url built;
    built.setScheme("HTTP");
    built.setHost("[::1]");
    EXPECT_TRUE(built.mayCarryCredentials());
    built.setHost("192.0.2.1");
    EXPECT_FALSE(built.mayCarryCredentials());
    built.setScheme("https");
    EXPECT_TRUE(built.mayCarryCredentials());
    built.setHost("");
    EXPECT_FALSE(built.mayCarryCredentials());
    // A relative URL has neither scheme nor host.
    Url relative;
    ASSERT_TRUE(relative.fromEncodedUtf8String("/api/x?token=1", nullptr, true, 4096));
    EXPECT_FALSE(relative.mayCarryCredentials());
}

class HeaderAdder : public kx::http::HttpAuthenticatorInterface {
public:
    HeaderAdder(std::string name, std::string value, bool refuse = false)
        : mName(std::move(name)), mValue(std::move(value)), mRefuse(refuse) {}
    bool isEqual(const HttpAuthenticatorInterface& other) const override {
        auto* same = dynamic_cast<const HeaderAdder*>(&other);
        return same != nullptr && same->mName == mName && same->mValue == mValue;
    }
    bool authenticate(const kx::Url&, HttpHeaders& headers, std::string& error) const override {
        if (mRefuse) {
            error = "refused";
            return false;
        }
        headers.addHeaderValue(mName, mValue);
        return true;
    }
    std::unique_ptr<HttpAuthenticatorInterface> clone() const override {
        return std::unique_ptr<HttpAuthenticatorInterface>(new HeaderAdder(mName, mValue, mRefuse));
    }

private:
    std::string mName, mValue;
    bool mRefuse;
};

class OtherAuthenticator : public HeaderAdder {
public:
    OtherAuthenticator() : HeaderAdder("x-other", "1") {}
    std::unique_ptr<HttpAuthenticatorInterface> clone() const override {
        return std::unique_ptr<HttpAuthenticatorInterface>(new OtherAuthenticator);
    }
};

TEST(HttpUrl, CopiesCloneAuthenticatorsAndSharePoliciesUntilEdited) {
    HttpUrl url("https://h/directory");
    EXPECT_TRUE(url.isValid());
    EXPECT_FALSE(HttpUrl("ftp://h/").isValid());
    EXPECT_FALSE(HttpUrl("").isValid());
    url.addAuthenticator(std::unique_ptr<kx::http::HttpAuthenticatorInterface>(new HeaderAdder("x-a", "1")));
    url.addAuthenticator(std::unique_ptr<kx::http::HttpAuthenticatorInterface>(new OtherAuthenticator));
    url.editPolicies().sslValidatePolicy = kx::http::HttpPolicies::SSLValidateNone;

    HttpUrl copy(url);
    ASSERT_EQ(copy.getAuthenticators().size(), 2u);
    EXPECT_NE(copy.getAuthenticators()[0].get(), url.getAuthenticators()[0].get());
    EXPECT_TRUE(copy.getAuthenticators()[0]->isEqual(*url.getAuthenticators()[0]));
    EXPECT_EQ(copy.getPolicies().get(), url.getPolicies().get());

    // Editing either side's policies never changes the other's.
    copy.editPolicies().sslValidatePolicy = kx::http::HttpPolicies::SSLValidatePeerAndHost;
    url.editPolicies().caBundlePath = "/ca.pem";
    EXPECT_EQ(url.getPolicies()->sslValidatePolicy, kx::http::HttpPolicies::SSLValidateNone);
    EXPECT_EQ(copy.getPolicies()->caBundlePath, "");

    EXPECT_EQ(copy.removeAuthenticatorsOfType<OtherAuthenticator>(), 1u);
    HttpHeaders headers;
    std::string error;
    EXPECT_TRUE(copy.authenticate(headers, error));
    EXPECT_EQ(headers.getEntries().size(), 1u);
    EXPECT_TRUE(url.authenticate(headers, error));
    EXPECT_TRUE(headers.hasHeader("x-other"));

    url.addAuthenticator(
        std::unique_ptr<kx::http::HttpAuthenticatorInterface>(new HeaderAdder("x", "y", true)));
    EXPECT_FALSE(url.authenticate(headers, error));
    EXPECT_EQ(error, "refused");
}

TEST(HttpPolicies, UrlPoliciesOverrideTheProcessDefaultFieldByField) {
    using kx::http::HttpPolicies;
    EXPECT_EQ(HttpPolicies::ResolveSSLValidatePolicy(nullptr), HttpPolicies::SSLValidatePeerAndHost);
    auto base = std::make_shared<HttpPolicies>();
    base->sslValidatePolicy = HttpPolicies::SSLValidateNone;
    base->proxyUrl = "http://proxy:3128";
    HttpPolicies::SetProcessDefault(base);
    EXPECT_EQ(HttpPolicies::ResolveSSLValidatePolicy(nullptr), HttpPolicies::SSLValidateNone);
    HttpPolicies own;
    own.sslValidatePolicy = HttpPolicies::SSLValidatePeerAndHost;
    EXPECT_EQ(HttpPolicies::ResolveSSLValidatePolicy(&own), HttpPolicies::SSLValidatePeerAndHost);
    EXPECT_EQ(HttpPolicies::Resolve(&own).proxyUrl, "http://proxy:3128");
    HttpPolicies::SetProcessDefault(nullptr);
    EXPECT_EQ(HttpPolicies::ResolveSSLValidatePolicy(nullptr), HttpPolicies::SSLValidatePeerAndHost);
}

TEST(HttpHeaders, NamesIgnoreCaseAndKeepValuesInOrder) {
    HttpHeaders headers;
    headers.addHeaderValue("Digest", "md5=a");
    headers.addHeaderValue("digest", "sha256=b");
    headers.setHeaderValue("Content-Type", "text/plain");
    headers.setHeaderValue("CONTENT-TYPE", "application/json");
    ASSERT_NE(headers.getHeaderValues("DIGEST"), nullptr);
    EXPECT_EQ(*headers.getHeaderValues("DIGEST"), (std::vector<std::string>{"md5=a", "sha256=b"}));
    std::string value;
    EXPECT_TRUE(headers.getHeaderValue("content-type", value));
    EXPECT_EQ(value, "application/json");
    EXPECT_EQ(headers.getEntries()[1].name, "Content-Type");
    headers.removeHeader("digest");
    EXPECT_EQ(headers.getHeaderValues("Digest"), nullptr);
    EXPECT_TRUE(headers.addHeaderLine("X-Perlanth-Data-Length:   42 \r\n"));
    EXPECT_TRUE(headers.getHeaderValue("x-perlanth-data-length", value));
    EXPECT_EQ(value, "42");
    EXPECT_FALSE(headers.addHeaderLine("no colon"));
    EXPECT_FALSE(headers.addHeaderLine(": no name"));
}

TEST(HttpHeaders, ExtractsKeyPairsAndParameters) {
    std::map<std::string, std::string> pairs;
    const std::vector<std::string> digest{
        "md5=1B2M2Y8AsgTpgAmY7PhCfg==,SHA256=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=",
        " extra = \"quoted\" "};
    EXPECT_TRUE(kx::http::HttpHeaders::ExtractHeaderKeyPairValues(&digest, pairs));
    EXPECT_EQ(pairs["md5"], "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(pairs["sha256"], "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(pairs["extra"], "quoted");
    const std::vector<std::string> bad{"novalue,k=v"};
    pairs.clear();
    EXPECT_FALSE(kx::http::HttpHeaders::ExtractHeaderKeyPairValues(&bad, pairs));
    EXPECT_EQ(pairs["k"], "v");
    EXPECT_TRUE(kx::http::HttpHeaders::ExtractHeaderKeyPairValues(nullptr, pairs));

    struct Case {
        const char* value;
        const char* parameter;
        const char* expected;  // nullptr: missing
    };
    const Case cases[] = {
        {"multipart/form-data; boundary=abc", "boundary", "abc"},
        {"multipart/mixed;BOUNDARY=\"a;b \\\"c\\\"\"; charset=x", "boundary", "a;b \"c\""},
        {"form-data; name=\"jobinfo\"; filename=\"a b.json\"", "filename", "a b.json"},
        {"form-data; name=\"jobinfo\"", "filename", nullptr},
        {"multipart/form-data", "boundary", nullptr},
        {"text/plain; charset = utf-8 ", "charset", "utf-8"},
    };
    for (const Case& c : cases) {
        std::string value;
        const bool found = kx::http::HttpHeaders::ExtractHeaderValueParameter(c.value, c.parameter, value);
        EXPECT_EQ(found, c.expected != nullptr) << c.value;
        if (c.expected != nullptr) {
            EXPECT_EQ(value, c.expected) << c.value;
        }
    }
}

TEST(HttpResult, ReservationsOnAPeersWordAreCapped) {
    EXPECT_EQ(kx::http::ReserveForDeclaredLength(0), 0u);
    EXPECT_EQ(kx::http::ReserveForDeclaredLength(4096), 4096u);
    EXPECT_EQ(kx::http::ReserveForDeclaredLength(uint64_t(1) << 50), size_t(256) << 20);
}

}  // namespace
