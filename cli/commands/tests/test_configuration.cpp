/*
 * Covers the configuration layer from the ciphering of single values up to the start-up of the
 * command group. Text is ciphered with a key kept in a file; configuration files are loaded in one
 * of three modes, validated, deciphered in memory and ciphered again when saved. The tests share a
 * fixture that redirects HOME and the key file variable into a temporary folder, so each test
 * starts without a key or a user configuration. The last test also changes the base HTTP policies,
 * which live outside any configuration object.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "cli/commands/CliCliCommandsImpl.h"
#include "cli/core/CliConfFile.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "orvane/tqConfigurationCipher.h"
#include "orvane/tqServerConfiguration.h"
#include "orvane/tqServiceConfiguration.h"

namespace {

// Serves both suites through the aliases below, which give the tests their Cipher and
// Configuration suite names while keeping one set of helpers.
class HomeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = mTmp.path();
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null, hence the empty fallback.
        savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
        ::setenv("HOME", root.c_str(), 1);
        ::setenv(tq::conf::kCipherKeyFileVariable, (root + "/key").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("HOME", savedHome.c_str(), 1);
        ::unsetenv(tq::conf::kCipherKeyFileVariable);
    }
    void write(const std::string& name, const std::string& content) {
        // The stream is a temporary, so the content is flushed and closed when the statement ends
        // and can be loaded right after.
        std::ofstream(root + "/" + name, std::ios::binary | std::ios::trunc) << content;
    }
    std::string read(const std::string& name) {
        std::string content, error;
        kx::kxDirUtils::ReadFileUtf8(root + "/" + name, content, error);
        return content;
    }
    kxtest::TempFolder mTmp{"clicore"};
    std::string root, savedHome;
};

using Cipher = HomeFolder;
using Configuration = HomeFolder;

TEST_F(Cipher, RoundTripFreshNoncesAndRefusals) {
    std::string a, b, plain, error;
    // No key file exists yet, so this first call also creates the one that is inspected below.
    ASSERT_TRUE(tq::conf::CipherText("value", a, error)) << error;
    ASSERT_TRUE(tq::conf::CipherText("value", b, error)) << error;
    // Equal plain texts must give different ciphered texts, otherwise a reader of the file could
    // tell which secrets are the same.
    EXPECT_NE(a, b);
    EXPECT_TRUE(tq::conf::IsCipheredText(a));
    ASSERT_TRUE(tq::conf::DecipherText(a, plain, error)) << error;
    EXPECT_EQ(plain, "value");
    struct stat st;
    ASSERT_EQ(::stat((root + "/key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file holds the 64 hexadecimal characters of the key plus one more byte.
    EXPECT_EQ(read("key").size(), 65u);

    // The refused inputs are a bare prefix, a payload with characters outside base64, a text
    // without the prefix, a genuine text shortened by four characters and a payload too short to
    // be genuine.
    for (const std::string& bad : {std::string("cipher="), std::string("cipher=!!!"), std::string("plain"),
                                   a.substr(0, a.size() - 4), std::string("cipher=AgAAAA==")}) {
        EXPECT_FALSE(tq::conf::DecipherText(bad, plain, error)) << bad;
    }
    // Another key cannot open it.
    ::unlink((root + "/key").c_str());
    // With the key file removed, ciphering creates a new key. The text in a was made with the old
    // one, so it must fail authentication instead of giving wrong plain text.
    ASSERT_TRUE(tq::conf::CipherText("x", b, error));
    EXPECT_FALSE(tq::conf::DecipherText(a, plain, error));
    EXPECT_EQ(error, "Fail to decipher : authentication failed");
    write("key", "not a key");
    // A malformed key file is reported as such, not as a failed authentication, and b would open
    // with the right key.
    EXPECT_FALSE(tq::conf::DecipherText(b, plain, error));
    EXPECT_NE(error.find("expected 64 hexadecimal characters"), std::string::npos);
    ::unlink((root + "/key").c_str());
    EXPECT_FALSE(tq::conf::DecipherText(b, plain, error)) << "deciphering never creates a key";
    // Creating a key here could not help, since a new key never opens an existing text.
    EXPECT_FALSE(kx::kxDirUtils::FileExistsUtf8(root + "/key"));
}

TEST_F(Configuration, LoadModesDefaultsAndValidation) {
    kxtest::LogCapture log;
    tq::cli::Configuration conf;
    // Only AcceptMissing takes an absent file as an empty configuration; the other two modes fail
    // on the same path.
    EXPECT_TRUE(
        conf.loadFromFile(root + "/missing.json", tq::ServiceConfigurationBase::LoadMode_AcceptMissing));
    EXPECT_TRUE(conf.getConfReader().empty());
    EXPECT_FALSE(
        conf.loadFromFile(root + "/missing.json", tq::ServiceConfigurationBase::LoadMode_Consolidate));
    EXPECT_EQ(conf.getLastError(), "Fail to open file " + root + "/missing.json");
    EXPECT_FALSE(conf.loadFromFile(root + "/missing.json", tq::ServiceConfigurationBase::LoadMode_Existing));

    // Each row pairs a content with a fragment of the expected error, searched for inside the full
    // message. The rows go from text that is not JSON, over a wrong top-level type, to wrong types
    // deep inside a collection entry.
    struct Case {
        const char* content;
        const char* reason;
    } invalid[] = {
        {"{", "Fail to parse JSON"},
        {"\"text\"", "the content must be a JSON object"},
        {"{\"log\": []}", "log must be an object"},
        {"{\"log\": {\"level\": \"verbose\"}}", "log/level must be one of"},
        {"{\"directory_collection\": {\"n\": {\"url\": 5}}}", "directory_collection/n/url must be a text"},
        {"{\"directory_collection\": {\"n\": {\"http_client_configuration\": {\"client_certificate\": "
         "true}}}}",
         "client_certificate must be an object or false"},
        {"{\"directory_collection\": {\"n\": {\"openidconnect\": {\"m2m_auth\": {\"client_secret\": 1}}}}}",
         "m2m_auth/client_secret must be a text"},
    };
    for (const Case& c : invalid) {
        write("c.json", c.content);
        // AcceptMissing forgives only absence: a file that is there but invalid is refused in this
        // mode as well.
        EXPECT_FALSE(
            conf.loadFromFile(root + "/c.json", tq::ServiceConfigurationBase::LoadMode_AcceptMissing))
            << c.content;
        EXPECT_NE(conf.getLastError().find(c.reason), std::string::npos) << conf.getLastError();
    }

    write("c.json", "{\"log\": {\"level\": \"debug\"}, \"extra\": {\"kept\": 1}}");
    ASSERT_TRUE(conf.loadFromFile(root + "/c.json", tq::ServiceConfigurationBase::LoadMode_AcceptMissing));
    // The source has only log/level and extra/kept. After this save the file must also hold
    // log/folder and the HTTP defaults, while the level stays debug and the unknown extra key
    // survives.
    ASSERT_TRUE(conf.saveToFile(root + "/c.json", true, true));
    kx::kxVariant saved;
    std::string error;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromFile(root + "/c.json", saved, error));
    EXPECT_EQ(saved.toMap()->findPath("log/level")->toString(), "debug") << "existing values are kept";
    EXPECT_EQ(saved.toMap()->findPath("log/folder")->toString(), "/var/log/vorlane-perlanth-cli");
    EXPECT_TRUE(saved.toMap()->findPath("http_client_configuration/verify_ssl_peer")->toBool());
    EXPECT_EQ(saved.toMap()->findPath("extra/kept")->toInteger(), 1);
}

TEST_F(Configuration, SecretsAreCipheredOnSaveAndDecipheredOnLoad) {
    kxtest::LogCapture log;
    std::string preCiphered, error;
    ASSERT_TRUE(tq::conf::CipherText("pre", preCiphered, error));
    // One field is a plain secret and the other was ciphered beforehand, so the load has to treat
    // them differently.
    write("c.json", "{\"directory_collection\": {\"n\": {\"apiKey\": \"plain-key\", \"note\": \"" +
                        preCiphered + "\"}}}");
    tq::cli::Configuration conf;
    ASSERT_TRUE(conf.loadFromFile(root + "/c.json", tq::ServiceConfigurationBase::LoadMode_Consolidate));
    // Readers of the loaded configuration see the plain value, although the file holds the
    // ciphered one.
    EXPECT_EQ(conf.getConfReader().findPath("directory_collection/n/note")->toString(), "pre");
    // The single warning is for apiKey; note was already ciphered on disk and gives none.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "WARNING:Sensitive field 'directory_collection/n/apiKey' of '" + root +
                  "/c.json' is stored in plain text, run `cli conf consolidate` to cipher it");
    ASSERT_TRUE(conf.saveToFile(root + "/c.json", true, false));
    const std::string onDisk = read("c.json");
    EXPECT_EQ(onDisk.find("plain-key"), std::string::npos);
    kx::kxVariant saved;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(onDisk, saved, error));
    EXPECT_TRUE(
        tq::conf::IsCipheredText(saved.toMap()->findPath("directory_collection/n/apiKey")->toString()));
    // The name note does not make this field sensitive by itself. It was deciphered to \"pre\" in
    // memory, so the save has to know that it came from a ciphered text.
    EXPECT_TRUE(tq::conf::IsCipheredText(saved.toMap()->findPath("directory_collection/n/note")->toString()))
        << "a field ciphered by hand stays ciphered";
    struct stat st;
    ASSERT_EQ(::stat((root + "/c.json").c_str(), &st), 0);
    // The file was first created by a plain stream with default permissions, so the save must
    // narrow them to the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The warning of the first load is dropped, so that an empty log proves the consolidated file
    // raises none.
    log.clear();
    ASSERT_TRUE(conf.loadFromFile(root + "/c.json", tq::ServiceConfigurationBase::LoadMode_Existing));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(conf.getConfReader().findPath("directory_collection/n/apiKey")->toString(), "plain-key");

    std::string value = "v";
    // The value is replaced in place: the plain text goes in and the ciphered text comes out of
    // the same string.
    ASSERT_TRUE(tq::ServiceConfigurationBase::CipherValue(value, error));
    EXPECT_TRUE(tq::conf::IsCipheredText(value));
}

// The hint names the command that consolidates this kind of file.
TEST_F(Configuration, PlainSecretsNameTheirOwnConsolidateCommand) {
    write("s.json", "{\"postgres\": {\"password\": \"plain-pw\"}}");
    tq::cli::Configuration cli;
    tq::directory::Configuration directory;
    tq::proxy::Configuration proxy;
    const std::pair<tq::ServiceConfigurationBase*, const char*> cases[] = {
        {&cli, "cli conf consolidate"},
        {&directory, "directory conf consolidate"},
        {&proxy, "proxy conf consolidate"},
    };
    // Each kind of configuration is given a secret in a section it knows: the CLI one an apiKey in
    // directory_collection, the other two a postgres password.
    write("c.json", "{\"directory_collection\": {\"n\": {\"apiKey\": \"plain-key\"}}}");
    for (const auto& c : cases) {
        // A new capture for each case keeps the count at one; a shared one would also hold the
        // lines of earlier cases.
        kxtest::LogCapture log;
        const std::string file = c.first == &cli ? "c.json" : "s.json";
        ASSERT_TRUE(c.first->loadFromFile(root + "/" + file, tq::ServiceConfigurationBase::LoadMode_Existing))
            << c.first->getLastError();
        ASSERT_EQ(log.lines().size(), 1u) << c.second;
        EXPECT_NE(log.lines()[0].find(std::string("run `") + c.second + "` to cipher it"), std::string::npos)
            << log.lines()[0];
    }
}

TEST_F(Configuration, LocationsResolve) {
    std::string path = "untouched";
    // An unknown location fails and must leave the caller's path as it was.
    EXPECT_FALSE(tq::cli::GetConfFilePathFromLocation("elsewhere", path));
    EXPECT_EQ(path, "untouched");
    ASSERT_TRUE(tq::cli::GetConfFilePathFromLocation("systemscope", path));
    EXPECT_EQ(path, "/etc/vorlane-perlanth-cli/conf_4_1.json");
    ASSERT_TRUE(tq::cli::GetConfFilePathFromLocation("userscope", path));
    EXPECT_EQ(path, root + "/.vorlane-perlanth-cli/conf_4_1.json");
    ASSERT_TRUE(tq::cli::GetConfFilePathFromLocation(".", path));
    EXPECT_EQ(path, kx::kxDirUtils::GetCurrentWorkingDirUtf8() + "/conf_4_1.json");
    // This test writes no configuration file anywhere, and auto then gives the same path as
    // userscope.
    ASSERT_TRUE(tq::cli::GetConfFilePathFromLocation("auto", path));
    EXPECT_EQ(path, root + "/.vorlane-perlanth-cli/conf_4_1.json");
    EXPECT_EQ(tq::cli::GetDefaultLogFolder(), "/var/log/vorlane-perlanth-cli");
}

TEST_F(Configuration, StartUpRefusesAFileWithBadHttpSettings) {
    kxtest::LogCapture log;
    ::mkdir((root + "/.vorlane-perlanth-cli").c_str(), 0700);
    // The JSON itself is valid, but the proxy is a number, so the refusal comes from checking the
    // HTTP settings.
    write(".vorlane-perlanth-cli/conf_4_1.json", "{\"http_client_configuration\": {\"http_proxy\": 3}}");
    // The working folder of the test binary holds no conf_4_1.json.
    tq::CommandLineParser parser(std::vector<std::string>{"perlanth"});
    tq::CliCliCommandsImpl group(parser);
    ASSERT_EQ(group.getSearchPath().size(), 3u);
    EXPECT_FALSE(group.loadCliConfiguration());
    EXPECT_EQ(log.lines().back(),
              "WARNING:Fail to load conf file " + root + "/.vorlane-perlanth-cli/conf_4_1.json");
    // A refused file must not be reported as the loaded one.
    EXPECT_TRUE(tq::cli::GetLoadedConfFilePath().empty());

    kx::kxVariant::kxVariantMapImpl http;
    std::string error;
    // The text \"yes\" is not converted to a boolean; only a real boolean is accepted, as the next
    // assignment shows.
    http["verify_ssl_peer"] = kx::kxVariant(std::string("yes"));
    EXPECT_FALSE(tq::http::LoadAndApplyBaseHttpPolicies(http, error));
    EXPECT_EQ(error, "verify_ssl_peer must be a boolean");
    http["verify_ssl_peer"] = kx::kxVariant(false);
    EXPECT_TRUE(tq::http::LoadAndApplyBaseHttpPolicies(http, error));
    EXPECT_FALSE(tq::http::GetBaseHttpPolicies().verifySslPeer);
    // An empty map puts verifySslPeer back to true instead of keeping the false set just before.
    // It also leaves the shared policies at their default for tests that run later in this
    // process.
    EXPECT_TRUE(tq::http::LoadAndApplyBaseHttpPolicies(kx::kxVariant::kxVariantMapImpl(), error));
    EXPECT_TRUE(tq::http::GetBaseHttpPolicies().verifySslPeer);
}

}  // namespace
