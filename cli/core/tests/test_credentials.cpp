// Directory credentials: a nickname of the tool's configuration file becomes a URL with the
// nickname's credentials and the signed native token, checked by the directory double.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "cli/core/CliConfFile.h"
#include "cli/core/DirectoryCredentials.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "orvane/tqConfigurationCipher.h"
#include "wendrel/HttpConnection.h"
#include "wendrel/HttpHelpers.h"
#include "wendrel/OAuth2Authenticator.h"

namespace {

using kx::http::HttpUrl;
using Map = kx::kxVariant::kxVariantMapImpl;

// Forty bytes, above the 32 that the loader asks of a native token key.
const std::string kKey(40, 'n');

// Decodes the text between the first and second dot of a token, its claims, without checking the
// signature. The expectations do not stop the test: a payload that is not a JSON map comes back as
// an empty map, and the caller's own comparisons then fail.
Map claimsOf(const std::string& token) {
    const size_t first = token.find('.'), second = token.find('.', first + 1);
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(
        kx::base64Decode(token.substr(first + 1, second - first - 1), bytes, kx::Base64CharSet::UrlSafe));
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(
        kx::json::Json2Variant::LoadFromString(std::string(bytes.begin(), bytes.end()), value, error));
    return value.isMap() ? *value.toMap() : Map();
}

// Gives each test a fresh folder holding the key file and the place of the configuration file. The
// loaded path and the environment variables belong to the whole process, so TearDown has to undo
// them or they would leak into the next test.
class Credentials : public ::testing::Test {
protected:
    void SetUp() override {
        root = mTmp.path();
        conf = root + "/conf_4_1.json";
        keyFile = root + "/native.key";
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before its mode is changed and before a loader reads it.
        std::ofstream(keyFile) << kKey << "\n";
        ::chmod(keyFile.c_str(), 0600);
        ::setenv(tq::conf::kCipherKeyFileVariable, (root + "/cipher.key").c_str(), 1);
        ::setenv(tq::cli::kNativeTokenKeyFileVariable, keyFile.c_str(), 1);
        // Only the path is registered here; the file itself appears with the first writeEntries
        // call.
        tq::cli::SetLoadedConfFilePath(conf);
    }
    void TearDown() override {
        tq::cli::SetLoadedConfFilePath("");
        ::unsetenv(tq::conf::kCipherKeyFileVariable);
        ::unsetenv(tq::cli::kNativeTokenKeyFileVariable);
        ::unsetenv(tq::cli::kNativeTokenKeyVariable);
    }
    // Opening the stream truncates the file, so entries of an earlier call are gone. Tests that
    // call this twice rely on LoadDirectoryCredentials reading the file again.
    void writeEntries(const std::string& entries) {
        std::ofstream(conf) << "{\"directory_collection\": {" << entries << "}}";
    }
    // The returned pointer still belongs to the URL's authenticator list, so it must not outlive
    // the URL. It is null when no authenticator of the list has this type.
    const tq::BackendPrivateUrlAuthenticator* native(const HttpUrl& url) {
        for (const auto& a : url.getAuthenticators()) {
            if (auto* found = dynamic_cast<const tq::BackendPrivateUrlAuthenticator*>(a.get())) return found;
        }
        return nullptr;
    }
    kxtest::TempFolder mTmp{"clicred"};
    std::string root, conf, keyFile;
};

// Walks through the refusals in a table, then through the two failures of the native token key.
// Each case must return false and log exactly the expected critical text.
TEST_F(Credentials, RefusalsSayWhyOnce) {
    kxtest::LogCapture log;
    const std::string noCredentials =
        "CRITICAL:No credentials registered for 'dev' in '" + conf +
        "'\nuse cli conf directory register* to register them or edit configuration file";
    // The "Dev" case shows that nicknames are compared with their case. The entry with a url but
    // neither apiKey nor openidconnect is refused without a critical line.
    const struct {
        std::string entries;
        std::string line;  // empty: no line
    } cases[] = {
        {"", noCredentials},
        {R"("Dev": {"url": "https://127.0.0.1:1/directory", "apiKey": "k"})", noCredentials},
        {R"("dev": {"url": "https://127.0.0.1:1/directory"})", ""},
        {R"("dev": {"apiKey": "k"})",
         "CRITICAL:Fail to parse the url registered for 'dev' : URL has no scheme"},
        {R"("dev": {"apiKey": "k", "url": "ftp://h/directory"})",
         "CRITICAL:Fail to parse the url registered for 'dev' : not an http(s) url"},
        {R"("dev": {"apiKey": "k", "url": "http://dir.example:80/directory"})",
         "CRITICAL:Refuse the url registered for 'dev' (http://dir.example:80/directory) : plain http sends "
         "the "
         "credentials in clear, use https (plain http is accepted for a loopback host only)"},
        {R"("dev": {"apiKey": "k", "url": "https://h:1/directory",
            "http_client_configuration": {"client_certificate": {"password": "x"}}})",
         "CRITICAL:Fail to load directory http policies : client_certificate/p12 must be a text"},
        {R"("dev": {"url": "https://h:1/directory", "openidconnect": {"m2m_auth": {}}})",
         "CRITICAL:Fail to load oidc auth settings"},
    };
    for (const auto& c : cases) {
        writeEntries(c.entries);
        log.clear();
        HttpUrl url;
        EXPECT_FALSE(tq::cli::LoadDirectoryCredentials("dev", url, tq::HSS_Backend)) << c.entries;
        // Critical lines are joined without a separator, so a message logged twice fails the
        // comparison just as a missing one does. Lines of other levels are ignored.
        std::string critical;
        for (const std::string& line : log.lines()) {
            if (line.rfind("CRITICAL:", 0) == 0) critical += line;
        }
        EXPECT_EQ(critical, c.line) << c.entries;
    }

    // This entry is complete, which leaves the key as the only possible reason for the refusals
    // below.
    writeEntries(R"("dev": {"url": "https://h:1/directory", "apiKey": "k"})");
    ::setenv(tq::cli::kNativeTokenKeyFileVariable, (root + "/missing.key").c_str(), 1);
    log.clear();
    HttpUrl url;
    EXPECT_FALSE(tq::cli::LoadDirectoryCredentials("dev", url, tq::HSS_Backend));
    EXPECT_EQ(log.lines().back(),
              "CRITICAL:Fail to load the native token key : no key in PERLANTH_NATIVE_TOKEN_KEY, "
              "PERLANTH_NATIVE_TOKEN_KEY_FILE or " +
                  root + "/missing.key");
    ::setenv(tq::cli::kNativeTokenKeyVariable, "too short", 1);
    // The file variable still points to the missing file, yet the message is now about the length:
    // the key given directly in the environment is looked at first. Its 9 bytes are below the
    // minimum of 32.
    EXPECT_FALSE(tq::cli::LoadDirectoryCredentials("dev", url, tq::HSS_Backend));
    EXPECT_EQ(log.lines().back(),
              "CRITICAL:Fail to load the native token key : the key must hold at least 32 bytes");
    // A refused key must not be echoed in the log.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("too short"), std::string::npos);
}

// Follows an apiKey entry into the URL: user and password, policies, and a native token whose
// claims depend on the segment offset taken from the registered URL.
TEST_F(Credentials, ApiKeyEntryGetsBasicCredentialsPoliciesAndTheNativeToken) {
    kxtest::LogCapture log;
    writeEntries(R"("dev": {"url": "https://h.example:8443/a/directory", "apiKey": "k3y",
                  "openidconnect": {"m2m_auth": {}},
                  "http_client_configuration": {"verify_ssl_peer": false}})");
    HttpUrl url;
    ASSERT_TRUE(tq::cli::LoadDirectoryCredentials("dev", url, tq::HSS_Backend));
    EXPECT_EQ(url.getUser(), "perlanth");
    EXPECT_EQ(url.getPassword(), "k3y");
    // One authenticator means the native token alone: with an apiKey present, the m2m_auth block
    // adds no second one.
    ASSERT_EQ(url.getAuthenticators().size(), 1u) << "the OpenID settings are not read";
    ASSERT_NE(url.getPolicies(), nullptr);
    EXPECT_EQ(url.getPolicies()->sslValidatePolicy, kx::http::HttpPolicies::SSLValidateNone);
    const tq::BackendPrivateUrlAuthenticator* authenticator = native(url);
    ASSERT_NE(authenticator, nullptr);
    // The base path /a/directory has two segments, and the offset is the index of the last one,
    // hence 1.
    EXPECT_EQ(authenticator->getSegmentOffset(), 1);

    // The token covers the path from the base URL's last segment on.
    HttpUrl request(url);
    // The full path is now /a/directory/api/x%20y. Offset 1 drops the segment "a" from the
    // endpoint claim, and the escape stays encoded because the claim is compared in its encoded
    // form.
    request.pushEncodedPath("api/x%20y");
    std::string token;
    Map claims;
    ASSERT_TRUE(authenticator->createNativeToken(request, token, claims));
    // The claims handed back must be the ones inside the token, so the checks below hold for both.
    EXPECT_EQ(claims, claimsOf(token));
    ASSERT_EQ(claims.size(), 6u);
    EXPECT_EQ(claims["endpoint"].toString(), "/directory/api/x%20y");
    EXPECT_EQ(claims["perlanth-version"].toString(), "4.1");
    EXPECT_EQ(claims["tokentype"].toString(), "TT_Internal");
    // The token is valid for 120 seconds from the moment it is issued.
    EXPECT_EQ(claims["exp"].toInteger(), claims["iat"].toInteger() + 120);
    EXPECT_EQ(claims["nbf"].toInteger(), claims["iat"].toInteger());

    // Covers the lower end of the offset: a URL without a path and one with a single segment both
    // give 0.
    writeEntries(
        R"("root": {"url": "https://h.example:8443", "apiKey": "k"}, "one": {"url": "https://h:1/directory",
                  "apiKey": "k"})");
    HttpUrl bare, one;
    ASSERT_TRUE(tq::cli::LoadDirectoryCredentials("root", bare, tq::HSS_Backend));
    ASSERT_TRUE(tq::cli::LoadDirectoryCredentials("one", one, tq::HSS_Backend));
    EXPECT_EQ(native(bare)->getSegmentOffset(), 0);
    EXPECT_EQ(native(one)->getSegmentOffset(), 0);
    // An entry without http_client_configuration gets no policies of its own.
    EXPECT_EQ(bare.getPolicies(), nullptr);
    // Signs the earlier request with an authenticator of offset 0, so the claim now keeps the
    // leading /a.
    ASSERT_TRUE(native(bare)->createNativeToken(request, token, claims));
    EXPECT_EQ(claims["endpoint"].toString(), "/a/directory/api/x%20y");
}

TEST_F(Credentials, AuthenticatorsCompareByKeyAndNeverSendAnUnsignedRequest) {
    kxtest::LogCapture log;
    // b differs from a in the offset alone and c in the key alone, so each comparison tests one
    // property.
    const tq::BackendPrivateUrlAuthenticator a(kKey, 0), b(kKey, 3), c(std::string(40, 'o'), 0);
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_FALSE(a.isEqual(c));
    // An authenticator of another type must compare as different too.
    auto bearerCache =
        std::make_shared<kx::http::OAuth2TokenCache>(HttpUrl("https://idp/t"), "i", "s", "", nullptr);
    EXPECT_FALSE(a.isEqual(kx::http::OAuth2Authenticator(bearerCache)));
    const auto copy = b.clone();
    EXPECT_TRUE(copy->isEqual(a));
    // isEqual ignores the offset, so the clone's offset needs a check of its own.
    EXPECT_EQ(dynamic_cast<const tq::BackendPrivateUrlAuthenticator&>(*copy).getSegmentOffset(), 3);

    kx::http::HttpHeaders headers;
    std::string error;
    ASSERT_TRUE(a.authenticate(HttpUrl("https://h/directory/api"), headers, error));
    EXPECT_TRUE(headers.hasHeader("x-perlanth-private"));

    // With a key of 5 bytes the token cannot be created. authenticate must then report failure and
    // leave the header out, so that the caller does not send the request unsigned.
    const tq::BackendPrivateUrlAuthenticator weak("short", 0);
    kx::http::HttpHeaders none;
    EXPECT_FALSE(weak.authenticate(HttpUrl("https://h/directory/api"), none, error));
    EXPECT_EQ(error, "Fail to create native token");
    EXPECT_FALSE(none.hasHeader("x-perlanth-private"));
    EXPECT_EQ(log.lines().back(), "WARNING:Fail to create native token");
}

// One authenticator serves the copies of a URL on several connections at once.
TEST_F(Credentials, OneAuthenticatorSignsOnSeveralThreads) {
    // The authenticator is shared by reference, so it must stay alive until the joins below.
    const tq::BackendPrivateUrlAuthenticator shared(kKey, 0);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&shared, &good, t] {
            const HttpUrl url("https://h/directory/api/t" + std::to_string(t));
            for (int i = 0; i < 40; ++i) {
                kx::http::HttpHeaders headers;
                std::string error;
                // A failed signature is skipped and shows up as a total below 240.
                if (!shared.authenticate(url, headers, error)) continue;
                const Map claims = claimsOf(headers.getHeaderValues("x-perlanth-private")->at(0));
                // Each thread signs a path of its own, so a token mixed up between threads would
                // carry a foreign endpoint and add 0 instead of 1.
                good += claims.at("endpoint").toString() == "/directory/api/t" + std::to_string(t);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 6 threads times 40 requests.
    EXPECT_EQ(good.load(), 240);
}

// Sends real requests to the directory double to show that both the nickname's credentials and the
// native token are needed.
TEST_F(Credentials, RequestsReachTheDirectoryWithBothCredentials) {
    // The double reads the same key file as the tool, so their signatures agree until a test sets
    // another key.
    kxtest::TestPeer directory(
        "directory/directory_double.py",
        {"--api-key", "k3y", "--oidc-client", "client:s3cret", "--native-token-key-file", keyFile});
    ASSERT_TRUE(directory.isRunning()) << directory.startError();
    const std::string base = directory.baseUrl() + "/directory";
    writeEntries(R"("key": {"url": ")" + base + R"(", "apiKey": "k3y"},
                  "oidc": {"url": ")" +
                 base + R"(", "openidconnect": {"common": {"configuration_endpoint": ")" +
                 directory.baseUrl() + R"(/_oidc/.well-known/openid-configuration"},
                  "m2m_auth": {"client_id": "client", "client_secret": "s3cret", "scope": "openid"}}},
                  "wrong": {"url": ")" +
                 base + R"(", "apiKey": "nope"})");
    kx::http::HttpConnection connection;
    // Here 404 is the success: the credentials were accepted and only the project is unknown,
    // whereas a refused credential gives 401 as below.
    for (const char* nickname : {"key", "oidc"}) {
        HttpUrl url;
        ASSERT_TRUE(tq::cli::LoadDirectoryCredentials(nickname, url, tq::HSS_JobService)) << nickname;
        url.pushEncodedPath("/api/manage/projects/p1");
        kx::http::HttpHelpers::HttpGet(connection, url);
        EXPECT_EQ(connection.getLastHttpReturnCode(), 404) << nickname << " " << connection.getLastErrorMsg();
    }
    // The entry asks for the scope "openid" alone; the part before the encoded space is added for
    // the HSS_JobService argument.
    bool scoped = false;
    for (const std::string& line : directory.requestLog()) {
        scoped = scoped || line.find("scope=back.taskwell%20openid") != std::string::npos;
    }
    EXPECT_TRUE(scoped) << "the security scope begins the requested scope";

    // Wrong apiKey with the right native key: the token alone does not open the directory.
    HttpUrl wrong;
    ASSERT_TRUE(tq::cli::LoadDirectoryCredentials("wrong", wrong, tq::HSS_Backend));
    wrong.pushEncodedPath("/api/manage/projects/p1");
    kx::http::HttpHelpers::HttpGet(connection, wrong);
    EXPECT_EQ(connection.getLastHttpReturnCode(), 401);
    ::setenv(tq::cli::kNativeTokenKeyVariable, std::string(40, 'o').c_str(), 1);
    // The reverse case, the right apiKey with a token signed by another key. The variable set
    // above wins over the key file that the double still uses.
    HttpUrl otherKey;
    ASSERT_TRUE(tq::cli::LoadDirectoryCredentials("key", otherKey, tq::HSS_Backend));
    otherKey.pushEncodedPath("/api/manage/projects/p1");
    kx::http::HttpHelpers::HttpGet(connection, otherKey);
    EXPECT_EQ(connection.getLastHttpReturnCode(), 401) << "a token under another key is refused";
}

}  // namespace
