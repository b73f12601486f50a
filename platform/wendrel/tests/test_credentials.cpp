// Credentials against the directory double: OAuth2 client credentials and bearer tokens, and TLS
// verification that stays on unless a policy turns it off (with a WARNING).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpHelpers.h"
#include "wendrel/OAuth2Authenticator.h"

namespace {

using kx::http::HttpConnection;
using kx::http::HttpHelpers;
using kx::http::HttpPolicies;
using kx::http::HttpResult;
using kx::http::HttpUrl;
using kx::http::OAuth2Authenticator;
using kx::http::OAuth2TokenCache;

// Counts log lines, not occurrences: a line that holds the fragment twice still adds one.
size_t countPaths(const kxtest::TestPeer& peer, const std::string& fragment) {
    size_t count = 0;
    for (const std::string& line : peer.requestLog()) count += line.find(fragment) != std::string::npos;
    return count;
}

std::unique_ptr<kx::http::HttpAuthenticatorInterface> bearer(const kxtest::TestPeer& peer,
                                                             const std::string& secret,
                                                             kx::http::HttpConnectionPool* pool = nullptr) {
    // The authenticator shares ownership of the token cache, so the cache outlives this function.
    // The pool goes in as a bare pointer and stays the caller's.
    auto cache = std::make_shared<OAuth2TokenCache>(HttpUrl(peer.baseUrl() + "/_oidc/token"),
                                                    "perlanth-client", secret, "back.connector", pool);
    return std::unique_ptr<kx::http::HttpAuthenticatorInterface>(new OAuth2Authenticator(cache));
}

TEST(OAuth2, TokensAreRequestedOnceAndSentAsBearer) {
    kxtest::TestPeer peer("directory/directory_double.py",
                          {"--oidc-client", "perlanth-client:cl13nt-s3cret"});
    ASSERT_TRUE(peer.isRunning()) << peer.startError();
    HttpUrl url(peer.baseUrl() + "/directory/api/backend/build/b1/reusestats");
    HttpConnection connection;
    // With no authenticator on the URL the double answers 401, which proves that the later
    // successes come from the token. This request is also the first entry in the peer's log.
    EXPECT_FALSE(HttpHelpers::HttpGet(connection, url));
    EXPECT_EQ(connection.getLastHttpReturnCode(), 401);

    kx::http::HttpConnectionPool pool;
    url.addAuthenticator(bearer(peer, "cl13nt-s3cret", &pool));
    const HttpUrl copy(url);  // shares the token cache
    for (int i = 0; i < 3; ++i) {
        // Rounds 0 and 2 use url and round 1 uses the copy, so a token fetched through one object
        // has to serve the other.
        ASSERT_TRUE(HttpHelpers::HttpGet(connection, i % 2 ? copy : url)) << connection.getLastErrorMsg();
    }
    EXPECT_EQ(countPaths(peer, "\"path\": \"/_oidc/token\""), 1u);
    const std::vector<std::string> log = peer.requestLog();
    // The five entries are the anonymous GET, one token request and three authorized GETs. That
    // order makes log[1] the token request, so the size must hold before it is indexed.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_NE(log[1].find("\"body\": \"grant_type=client_credentials&scope=back.connector\""),
              std::string::npos)
        << log[1];
    EXPECT_NE(log.back().find("Bearer "), std::string::npos);
    EXPECT_TRUE(url.getAuthenticators()[0]->isEqual(*copy.getAuthenticators()[0]));
}

TEST(OAuth2, ARefusedClientFailsTheRequestWithoutShowingTheSecret) {
    kxtest::TestPeer peer("directory/directory_double.py", {"--oidc-client", "perlanth-client:right-secret"});
    ASSERT_TRUE(peer.isRunning()) << peer.startError();
    HttpUrl url(peer.baseUrl() + "/directory/api/backend/build/b1/reusestats");
    // The double was started with another secret for this client, so the token request itself is
    // refused.
    url.addAuthenticator(bearer(peer, "wrong-s3cret-value"));
    HttpConnection connection;
    EXPECT_FALSE(HttpHelpers::HttpGet(connection, url));
    const std::string& message = connection.getLastErrorMsg();
    EXPECT_NE(message.find("authentication failed: Fail to obtain an OAuth2 token from"), std::string::npos)
        << message;
    EXPECT_NE(message.find("(invalid_client)"), std::string::npos) << message;
    // The error text may end up in logs, so it must name the cause without repeating the secret
    // that was sent.
    EXPECT_EQ(message.find("wrong-s3cret-value"), std::string::npos) << message;
    // The request log holds no GET for the resource: the failure came at the token step, before
    // the real request went out.
    EXPECT_EQ(countPaths(peer, "reusestats"), 0u);
}

TEST(OAuth2, AShortLivedTokenIsRenewedForEachRequest) {
    // A lifetime below the renewal margin: every request asks for a new token.
    kxtest::TestPeer peer("directory/directory_double.py",
                          {"--oidc-client", "perlanth-client:s", "--token-lifetime", "10"});
    ASSERT_TRUE(peer.isRunning()) << peer.startError();
    HttpUrl url(peer.baseUrl() + "/directory/api/backend/build/b1/reusestats");
    url.addAuthenticator(bearer(peer, "s"));
    HttpConnection connection;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(HttpHelpers::HttpGet(connection, url)) << connection.getLastErrorMsg();
    // Three GETs cost three token requests here, against one for three GETs when the token lives
    // long enough to be reused.
    EXPECT_EQ(countPaths(peer, "\"path\": \"/_oidc/token\""), 3u);
}

// Collects the log's WARNING lines.
class Warnings : public kx::kxLog::Handler {
public:
    // Keeps exact WARNING entries; errors and lower levels are dropped, so the line count in the
    // test is a count of warnings.
    void write(const kx::kxLog::LogEntry& entry, bool) override {
        if (entry.mLevel == kx::kxLogWarning) lines.push_back(entry.mMessage);
    }
    std::vector<std::string> lines;
};

// One certificate and one TLS peer serve the whole suite, which is why they are static and made
// before the first test.
class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sTmp.reset(new kxtest::TempFolder("kxtls"));
        sFolder = sTmp->path();
        // The host in the URL is an IP address, so the certificate carries it as an IP
        // subjectAltName for host verification to match. The single quotes keep a folder path with
        // spaces as one shell word.
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            sFolder + "/key.pem' -out '" + sFolder + "/cert.pem' 2>/dev/null";
        // A failed ASSERT returns from this function at once and leaves sPeer null, which SetUp
        // then reports for each test.
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
        sPeer = new kxtest::TestPeer("directory/directory_double.py", {"--tls-cert", sFolder + "/cert.pem",
                                                                       "--tls-key", sFolder + "/key.pem"});
    }
    static void TearDownTestSuite() {
        delete sPeer;
        sPeer = nullptr;
        // The folder goes after the peer, which was started with the key and certificate paths
        // inside it.
        sTmp.reset();
    }
    void SetUp() override { ASSERT_TRUE(sPeer != nullptr && sPeer->isRunning()); }
    static HttpUrl url() {
        return HttpUrl("https://127.0.0.1:" + std::to_string(sPeer->port()) + "/_double/echo");
    }

    static std::string sFolder;
    static kxtest::TestPeer* sPeer;
    static std::unique_ptr<kxtest::TempFolder> sTmp;
};

std::unique_ptr<kxtest::TempFolder> Tls::sTmp;
std::string Tls::sFolder;
kxtest::TestPeer* Tls::sPeer = nullptr;

TEST_F(Tls, AnUnknownCertificateIsRefusedByDefault) {
    HttpConnection connection;
    EXPECT_FALSE(HttpHelpers::HttpGet(connection, url()));
    EXPECT_NE(connection.getLastErrorMsg().find("SSL"), std::string::npos) << connection.getLastErrorMsg();
}

TEST_F(Tls, ATrustedCertificateIsAcceptedWithVerificationOn) {
    HttpUrl trusted = url();
    // The certificate is self-signed, so it can act as its own CA bundle. The validation policy is
    // left untouched, so the request passes with verification on.
    trusted.editPolicies().caBundlePath = sFolder + "/cert.pem";
    HttpConnection connection;
    EXPECT_TRUE(HttpHelpers::HttpGet(connection, trusted)) << connection.getLastErrorMsg();
}

TEST_F(Tls, TurningVerificationOffWorksAndWarnsOncePerHost) {
    kx::kxLog::createInstance(false);
    auto warnings = std::make_shared<Warnings>();
    kx::kxLog::msInstance->installHandler(warnings);
    HttpUrl unchecked = url();
    unchecked.editPolicies().sslValidatePolicy = HttpPolicies::SSLValidateNone;
    EXPECT_EQ(HttpPolicies::ResolveSSLValidatePolicy(unchecked.getPolicies().get()),
              HttpPolicies::SSLValidateNone);
    HttpConnection connection;
    EXPECT_TRUE(HttpHelpers::HttpGet(connection, unchecked)) << connection.getLastErrorMsg();
    // The second request to the same host must succeed without adding a second warning.
    EXPECT_TRUE(HttpHelpers::HttpGet(connection, unchecked)) << connection.getLastErrorMsg();
    // The handler and the log instance are removed before the ASSERT below, which would leave the
    // function early and keep them installed for later tests.
    kx::kxLog::msInstance->removeHandler(warnings.get());
    kx::kxLog::destroyInstance();
    ASSERT_EQ(warnings->lines.size(), 1u);
    EXPECT_EQ(warnings->lines[0],
              "TLS peer and host verification are off for requests to https://127.0.0.1:" +
                  std::to_string(sPeer->port()));
    // The process default with verification off is what a command's switch sets.
    auto off = std::make_shared<HttpPolicies>();
    off->sslValidatePolicy = HttpPolicies::SSLValidateNone;
    HttpPolicies::SetProcessDefault(off);
    // This URL sets no policy of its own, so the process default decides. EXPECT rather than
    // ASSERT lets the reset below run even if the request fails.
    EXPECT_TRUE(HttpHelpers::HttpGet(connection, url())) << connection.getLastErrorMsg();
    // The default is shared by the whole process and must be cleared; the refused request that
    // follows shows that verification is back on.
    HttpPolicies::SetProcessDefault(nullptr);
    EXPECT_FALSE(HttpHelpers::HttpGet(connection, url()));
}

}  // namespace
