// Settings of the server tools: PostgreSQL parameters, HTTP client maps, security scopes, the server
// configuration files and OpenID Connect settings (against the directory double's provider).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "kxTestPeer.h"
#include "orvane/tqConfigurationCipher.h"
#include "orvane/tqHttpClientConfiguration.h"
#include "orvane/tqHttpSecurityScope.h"
#include "orvane/tqOidcAuthParameters.h"
#include "orvane/tqPgParameters.h"
#include "orvane/tqServerConfiguration.h"

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

Map json(const std::string& text) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error << text;
    return value.isMap() ? *value.toMap() : Map();
}

TEST(PgParameters, ReadTheirKeysWithDefaultsAndRefuseBadOnes) {
    kxtest::LogCapture log;
    kx::pg::kxPostgreConnectionParameters p;
    ASSERT_TRUE(tq::pg::LoadPgParameters(json(R"({"user": "u", "dbname": "d", "other": 1})"), "Cli", p));
    EXPECT_EQ(p.toConnInfo(),
              "host='127.0.0.1' port='5432' user='u' dbname='d' sslmode='prefer' connect_timeout='10' "
              "application_name='Cli'");
    ASSERT_TRUE(tq::pg::LoadPgParameters(
        json(R"({"host": "db", "port": 6000, "user": "u", "password": "pw", "dbname": "d",
                 "sslmode": "verify-full", "connect_timeout": 0})"),
        "Cli", p));
    EXPECT_EQ(p.describe(), "u@db:6000/d");
    EXPECT_EQ(p.password, "pw");
    EXPECT_EQ(p.connectTimeoutSec, 0);

    const struct {
        const char* map;
        const char* reason;
    } refused[] = {
        {"{}", "user is missing"},
        {R"({"user": "u"})", "dbname is missing"},
        {R"({"user": "", "dbname": "d"})", "user must be a non-empty text"},
        {R"({"host": "", "user": "u", "dbname": "d"})", "host must be a non-empty text"},
        {R"({"host": 3, "user": "u", "dbname": "d"})", "host must be a text"},
        {R"({"port": 0, "user": "u", "dbname": "d"})", "port must be an integer from 1 to 65535"},
        {R"({"port": "5432", "user": "u", "dbname": "d"})", "port must be an integer from 1 to 65535"},
        {R"({"user": "u", "dbname": "d", "password": 12})", "password must be a text"},
        {R"({"user": "u", "dbname": "d", "sslmode": "on"})",
         "sslmode must be one of disable, allow, prefer, require, verify-ca, verify-full"},
        {R"({"user": "u", "dbname": "d", "connect_timeout": -1})",
         "connect_timeout must be an integer from 0 to 3600"},
    };
    for (const auto& c : refused) {
        log.clear();
        kx::pg::kxPostgreConnectionParameters untouched;
        EXPECT_FALSE(tq::pg::LoadPgParameters(json(c.map), "Cli", untouched)) << c.map;
        ASSERT_EQ(log.lines().size(), 1u) << c.map;
        EXPECT_EQ(log.lines()[0], std::string("WARNING:Invalid postgres parameters of Cli : ") + c.reason);
        EXPECT_TRUE(untouched.user.empty());
    }
}

TEST(HttpSecurityScope, TextsOfTheFlagsInOrder) {
    EXPECT_EQ(tq::HttpSecurityScopeToString(tq::HSS_Backend), "back.perlanth");
    EXPECT_EQ(tq::HttpSecurityScopeToString(tq::HSS_JobService), "back.taskwell");
    EXPECT_EQ(tq::HttpSecurityScopeToString(tq::HSS_SuperAdmin), "back.superadmin");
    EXPECT_EQ(tq::HttpSecurityScopeToString(64 | 4 | 1), "back.perlanth back.superadmin");
    EXPECT_EQ(tq::HttpSecurityScopeToString(0), "");
}

TEST(HttpClientConfiguration, MapsBecomePoliciesOverTheDefault) {
    using kx::http::HttpPolicies;
    std::shared_ptr<HttpPolicies> policies;
    std::string error;
    ASSERT_TRUE(tq::http::LoadOverrideHttpPolicies(Map(), policies, error));
    EXPECT_EQ(*policies, HttpPolicies());
    ASSERT_TRUE(tq::http::LoadOverrideHttpPolicies(json(R"({"verify_ssl_peer": false, "http_proxy": "none",
                 "client_certificate": {"p12": "/c.p12", "password": "pw"}})"),
                                                   policies, error));
    EXPECT_EQ(policies->sslValidatePolicy, HttpPolicies::SSLValidateNone);
    EXPECT_EQ(policies->proxyUrl, "none");
    EXPECT_EQ(policies->clientCertificateP12Path, "/c.p12");
    EXPECT_EQ(policies->clientCertificatePassword, "pw");
    ASSERT_TRUE(tq::http::LoadOverrideHttpPolicies(
        json(R"({"verify_ssl_peer": true, "client_certificate": false})"), policies, error));
    EXPECT_EQ(policies->sslValidatePolicy, HttpPolicies::SSLValidatePeerAndHost);
    EXPECT_TRUE(policies->clientCertificateP12Path.empty());

    const struct {
        const char* map;
        const char* error;
    } refused[] = {
        {R"({"verify_ssl_peer": "no"})", "verify_ssl_peer must be a boolean"},
        {R"({"http_proxy": true})", "http_proxy must be a text"},
        {R"({"client_certificate": true})", "client_certificate must be an object or false"},
        {R"({"client_certificate": {"password": "x"}})", "client_certificate/p12 must be a text"},
        {R"({"client_certificate": {"p12": "a", "password": 1}})",
         "client_certificate/password must be a text"},
    };
    for (const auto& c : refused) {
        std::shared_ptr<HttpPolicies> kept = policies;
        EXPECT_FALSE(tq::http::LoadOverrideHttpPolicies(json(c.map), kept, error)) << c.map;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(kept, policies) << "nothing replaced on failure";
    }
}

class ConfigurationFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = mTmp.path();
        ::setenv(tq::conf::kCipherKeyFileVariable, (root + "/cipher.key").c_str(), 1);
    }
    void TearDown() override { ::unsetenv(tq::conf::kCipherKeyFileVariable); }
    std::string read(const std::string& name) {
        std::string content, error;
        kx::kxDirUtils::ReadFileUtf8(root + "/" + name, content, error);
        return content;
    }
    kxtest::TempFolder mTmp{"orvane"};
    std::string root;
};

using ServerConfiguration = ConfigurationFolder;

TEST_F(ServerConfiguration, InitWritesTheDefaultsWithSecretsCiphered) {
    kxtest::LogCapture log;
    const std::string path = root + "/conf_4_1.json";
    {
        tq::directory::Configuration conf;
        ASSERT_TRUE(conf.loadFromFile(path, tq::ServiceConfigurationBase::LoadMode_AcceptMissing));
        conf.getConfWriter()["server"] = kx::kxVariant(json(R"({"secret": "s", "port": 443})"));
        ASSERT_TRUE(conf.saveToFile(path, true, true));
    }
    const Map stored = json(read("conf_4_1.json"));
    const kx::kxVariant* password = stored.findPath("postgres/password");
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(tq::conf::IsCipheredText(password->toString()));
    EXPECT_TRUE(tq::conf::IsCipheredText(stored.findPath("server/secret")->toString()));
    EXPECT_EQ(stored.findPath("server/port")->toInteger(), 443) << "unknown fields are kept";
    EXPECT_EQ(stored.findPath("postgres/dbname")->toString(), "vorlane_perlanth_directory");
    EXPECT_EQ(stored.findPath("log/folder")->toString(), "/var/log/vorlane-perlanth-directory");

    tq::proxy::Configuration proxy;
    ASSERT_TRUE(
        proxy.loadFromFile(root + "/missing.json", tq::ServiceConfigurationBase::LoadMode_AcceptMissing));
    ASSERT_TRUE(proxy.saveToFile(root + "/proxy.json", true, true));
    ASSERT_TRUE(proxy.loadFromFile(root + "/proxy.json", tq::ServiceConfigurationBase::LoadMode_Existing));
    EXPECT_EQ(proxy.getConfReader().findPath("postgres/dbname")->toString(), "vorlane_perlanth_proxy");
    EXPECT_EQ(proxy.getConfReader().findPath("postgres/password")->toString(), "") << "deciphered on load";
    EXPECT_FALSE(proxy.loadFromFile(root + "/missing.json", tq::ServiceConfigurationBase::LoadMode_Existing));
    EXPECT_FALSE(
        proxy.loadFromFile(root + "/missing.json", tq::ServiceConfigurationBase::LoadMode_Consolidate));

    std::ofstream(root + "/bad.json") << R"({"postgres": {"port": "5432"}})";
    log.clear();
    EXPECT_FALSE(proxy.loadFromFile(root + "/bad.json", tq::ServiceConfigurationBase::LoadMode_Consolidate));
    EXPECT_EQ(log.lines().back(),
              "CRITICAL:Invalid configuration file " + root + "/bad.json : postgres/port must be an integer");
    std::ofstream(root + "/bad.json") << R"({"postgres": [], "log": {}})";
    EXPECT_FALSE(proxy.loadFromFile(root + "/bad.json", tq::ServiceConfigurationBase::LoadMode_Consolidate));
    EXPECT_EQ(proxy.getLastError(),
              "Invalid configuration file " + root + "/bad.json : postgres must be an object");
}

class OidcSettings : public ::testing::Test {
protected:
    kxtest::TestPeer provider{"directory/directory_double.py", {"--oidc-client", "c:s"}};
    Map settings(const std::string& endpoint) {
        return json(R"({"common": {"configuration_endpoint": ")" + endpoint +
                    R"("}, "m2m_auth": {"client_id": "c", "client_secret": "s"}})");
    }
};

TEST_F(OidcSettings, LoadFetchesTheTokenEndpoint) {
    ASSERT_TRUE(provider.isRunning()) << provider.startError();
    kxtest::LogCapture log;
    const std::string discovery = provider.baseUrl() + "/_oidc/.well-known/openid-configuration";
    tq::oidc::AuthParameters parameters(2);
    ASSERT_TRUE(parameters.loadFromVariantMap(settings(discovery))) << parameters.getLastError();
    EXPECT_EQ(parameters.getEndpointUrl().toEncodedUrl(false), provider.baseUrl() + "/_oidc/token");
    EXPECT_EQ(parameters.getClientId(), "c");
    EXPECT_EQ(parameters.getClientSecret(), "s");
    EXPECT_EQ(parameters.getScope(), "");
    EXPECT_EQ(parameters.getEndpointUrl().getPolicies(), nullptr);

    Map withScope = settings(discovery);
    withScope["m2m_auth"].editMap()->operator[]("scope") = kx::kxVariant(std::string("openid"));
    withScope["common"].editMap()->operator[]("http_client_configuration") =
        kx::kxVariant(json(R"({"http_proxy": false})"));
    tq::oidc::AuthParameters second(2);
    ASSERT_TRUE(second.loadFromVariantMap(withScope)) << second.getLastError();
    EXPECT_EQ(second.getScope(), " openid");
    ASSERT_NE(second.getEndpointUrl().getPolicies(), nullptr);
    EXPECT_EQ(second.getEndpointUrl().getPolicies()->proxyUrl, "none");
}

TEST_F(OidcSettings, RefusesIncompleteSettingsAndPlainHttpToOtherHosts) {
    ASSERT_TRUE(provider.isRunning()) << provider.startError();
    kxtest::LogCapture log;
    const struct {
        Map map;
        int type;
        const char* error;
    } cases[] = {
        {settings("http://perlanth.example/x"), 2,
         "common/configuration_endpoint must use https : http://perlanth.example/x"},
        {settings("not a url"), 2, "common/configuration_endpoint is not a valid http(s) url"},
        {settings("ftp://127.0.0.1/x"), 2, "common/configuration_endpoint is not a valid http(s) url"},
        {json(R"({"common": {"configuration_endpoint": "https://a/b"}, "m2m_auth": {"client_id": "c"}})"), 2,
         "m2m_auth/client_secret is missing"},
        {json(R"({"m2m_auth": {"client_id": "c", "client_secret": "s"}})"), 2,
         "common/configuration_endpoint is missing"},
        {settings("https://a/b"), 1, "configuration type 1 is not supported"},
        {settings(provider.baseUrl() + "/_oidc/nothing"), 2, nullptr},
    };
    for (const auto& c : cases) {
        tq::oidc::AuthParameters parameters(c.type);
        log.clear();
        EXPECT_FALSE(parameters.loadFromVariantMap(c.map));
        if (c.error != nullptr) {
            EXPECT_EQ(parameters.getLastError().rfind(c.error, 0), 0u) << parameters.getLastError();
        } else {
            EXPECT_EQ(parameters.getLastError().rfind("Fail to fetch the OpenID provider configuration", 0),
                      0u)
                << parameters.getLastError();
        }
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].find("s\""), std::string::npos);
    }
}

}  // namespace
