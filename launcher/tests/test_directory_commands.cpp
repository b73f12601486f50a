// The directory group's account commands as a user runs them, against the directory double: the
// credentials written to the tool's file (secrets ciphered only), the super-administrator
// registration with its credentials, native token and token body, the listing and the removal.
#include <sys/stat.h>

#include "LauncherFixture.h"
#include "gravik/kxJson2Variant.h"
#include "kxOpenSSL/kxHmac.h"
#include "kxSystem/kxBase64.h"
#include "kxTestPeer.h"
#include "orvane/tqConfigurationCipher.h"

namespace {

using kxtest::contains;
using kxtest::readFile;
using kxtest::Result;
using kxtest::writeFile;
using Map = kx::kxVariant::kxVariantMapImpl;

// The 48 characters are the whole HMAC key. The key file holds them with a newline added, while
// the tests verify with this string alone, so a signature matches only when the tool leaves the
// newline out of the key.
const std::string kNativeKey(48, 'z');

Map parse(const std::string& json) { return kxtest::parseJsonMap(json); }

// Text that does not decode fails the test without stopping it. The result may hold zero bytes,
// since a signature is decoded with it as well as the JSON parts.
std::string decoded(const std::string& base64url) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(kx::base64Decode(base64url, bytes, kx::Base64CharSet::UrlSafe)) << base64url;
    return std::string(bytes.begin(), bytes.end());
}

// The claims of an HS256 token signed with key; empty when the signature does not match.
Map verifiedClaims(const std::string& token, const std::string& key) {
    // The signed text is everything before the last dot: in "aa.bb.cc" first is 2 and second is 5,
    // so the MAC covers the five characters "aa.bb". A token with no dot, or with a single one
    // (both searches find the same), gives an empty map.
    const size_t first = token.find('.'), second = token.rfind('.');
    if (first == std::string::npos || second == first) return Map();
    const kxOpenSSL::Sha256Digest mac = kxOpenSSL::hmacSha256(key.data(), key.size(), token.data(), second);
    // Compared as raw digest bytes. A mismatch reports nothing here; callers notice it because
    // they assert the number of claims next.
    if (decoded(token.substr(second + 1)) != std::string(mac.begin(), mac.end())) return Map();
    // The header is compared as text, so the order of its members and the absence of spaces count
    // too.
    EXPECT_EQ(decoded(token.substr(0, first)), "{\"alg\":\"HS256\",\"typ\":\"JWT\"}");
    // The part between the dots: for "aa.bb.cc" this is substr(3, 2), "bb".
    return parse(decoded(token.substr(first + 1, second - first - 1)));
}

// The plain text of the ciphered value at a slash-separated path. A missing or unciphered value
// gives a marker in angle brackets, so that a comparison fails with the reason in its message.
// Deciphering here works because Launcher::SetUp points this process and the tool at the same
// cipher key file.
std::string deciphered(const Map& content, const char* path) {
    const kx::kxVariant* value = content.findPath(path);
    if (value == nullptr) return "<missing>";
    std::string plain, error;
    if (!tq::conf::DecipherText(value->toString(), plain, error)) return "<not ciphered: " + error + ">";
    return plain;
}

// Gives the tool its native-token key through a file named in the environment. No directory double
// is started here: the test that needs one starts it with the same key file, and the others only
// work on configuration files.
class DirectoryCommands : public kxtest::Launcher {
protected:
    void SetUp() override {
        // Must come first: it sets root, below which the key file is written.
        Launcher::SetUp();
        nativeKeyFile = root + "/native.key";
        writeFile(nativeKeyFile, kNativeKey + "\n");
        ::chmod(nativeKeyFile.c_str(), 0600);
        ::setenv("PERLANTH_NATIVE_TOKEN_KEY_FILE", nativeKeyFile.c_str(), 1);
    }
    // Both variables are removed, though SetUp sets only the first: a test may set the key itself,
    // and a value left behind would be inherited by the programs that later tests start.
    void TearDown() override {
        ::unsetenv("PERLANTH_NATIVE_TOKEN_KEY_FILE");
        ::unsetenv("PERLANTH_NATIVE_TOKEN_KEY");
        Launcher::TearDown();
    }
    // Path of the key file, read by the tool through the environment and handed to the double on
    // its command line.
    std::string nativeKeyFile;
};

// Follows one API key from registration to use, then breaks the native-token key and the directory
// name in turn. The order matters: later steps rely on the "dev" entry and on the environment left
// by earlier ones.
TEST_F(DirectoryCommands, RegisteredApiKeyReachesTheDirectoryWithTheSignedRegistration) {
    kxtest::TestPeer directory("directory/directory_double.py",
                               {"--api-key", "K3y-s3cret", "--native-token-key-file", nativeKeyFile});
    ASSERT_TRUE(directory.isRunning()) << directory.startError();
    const std::string url = directory.baseUrl() + "/directory";

    // The API key comes from the standard input, out of the process listing.
    Result r = run({"directory", "registerapikey", "dev", url, "-"}, "K3y-s3cret\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "");
    const std::string onDisk = readFile(userConf);
    EXPECT_FALSE(contains(onDisk, "K3y-s3cret"));
    const Map content = parse(onDisk);
    EXPECT_TRUE(tq::conf::IsCipheredText(content.findPath("directory_collection/dev/apiKey")->toString()));
    EXPECT_EQ(deciphered(content, "directory_collection/dev/apiKey"), "K3y-s3cret");
    EXPECT_EQ(content.findPath("directory_collection/dev/url")->toString(), url);
    struct stat st;
    ASSERT_EQ(::stat(userConf.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: read and write for
    // the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Emptied so that the one entry expected below can only come from registersuperadmin.
    directory.clearRequestLog();
    r = run({"directory", "registersuperadmin", "dev", "C0DE-42"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "") << "nothing is logged on success";
    const std::vector<std::string> log = directory.requestLog();
    ASSERT_EQ(log.size(), 1u);
    const Map request = parse(log[0]);
    EXPECT_EQ(request.findPath("path")->toString(), "/directory/api/backend/registersuperadmin");
    EXPECT_EQ(request.findPath("status")->toInteger(), 200);
    const kx::kxVariant* headers = request.findPath("headers");
    ASSERT_NE(headers, nullptr);
    // 19 is the length of the text: 8 for the user name, 1 for the colon and 10 for the key.
    const std::string basic = "Basic " + kx::base64Encode("perlanth:K3y-s3cret", 19);
    EXPECT_EQ(headers->toMap()->findPath("authorization")->toList()->at(0).toString(), basic);
    const Map native = verifiedClaims(
        headers->toMap()->findPath("x-perlanth-private")->toList()->at(0).toString(), kNativeKey);
    // Also the signature check, since verifiedClaims returns an empty map when it fails; stopping
    // here keeps the at calls below from throwing on missing claims.
    ASSERT_EQ(native.size(), 6u);
    EXPECT_EQ(native.at("endpoint").toString(), "/directory/api/backend/registersuperadmin");
    // The token lives 120 seconds: issued at 1000, it expires at 1120.
    EXPECT_EQ(native.at("exp").toInteger(), native.at("iat").toInteger() + 120);

    // The request body is itself a token, signed with the same native key as the header but with
    // claims of its own. The copy the double kept must equal the body it logged.
    const std::string body = directory.readStateFile("superadmin.jwt");
    EXPECT_EQ(request.findPath("body")->toString(), body);
    const Map registration = verifiedClaims(body, kNativeKey);
    ASSERT_EQ(registration.size(), 5u) << body;
    EXPECT_EQ(registration.at("registrationcode").toString(), "C0DE-42");
    EXPECT_EQ(registration.at("tokentype").toString(), "TT_Internal");
    EXPECT_EQ(registration.at("nbf").toInteger(), registration.at("iat").toInteger());
    EXPECT_EQ(registration.at("exp").toInteger(), registration.at("iat").toInteger() + 120);

    // Without a native-token key nothing is sent; with another key the directory refuses.
    directory.clearRequestLog();
    ::setenv("PERLANTH_NATIVE_TOKEN_KEY_FILE", (root + "/none.key").c_str(), 1);
    // The file variable now names a file that does not exist. The empty request log shows that the
    // tool stops before it contacts the directory.
    r = run({"directory", "registersuperadmin", "dev", "C0DE-42"});
    EXPECT_EQ(r.exitCode, 232);
    EXPECT_TRUE(contains(r.err, "CRITICAL Fail to load the native token key : no key in")) << r.err;
    EXPECT_TRUE(directory.requestLog().empty());
    ::setenv("PERLANTH_NATIVE_TOKEN_KEY", std::string(40, 'q').c_str(), 1);
    // PERLANTH_NATIVE_TOKEN_KEY_FILE still names the missing file, so the key can only come from
    // PERLANTH_NATIVE_TOKEN_KEY. The tool accepts it and sends the request; the refusal is the
    // directory's, whose key differs.
    r = run({"directory", "registersuperadmin", "dev", "C0DE-42"});
    EXPECT_EQ(r.exitCode, 249);
    EXPECT_TRUE(contains(r.err, "CRITICAL Fail to POST " + url +
                                    "/api/backend/registersuperadmin : HTTP status 401, expected 200"))
        << r.err;

    // Same exit code as for the missing native-token key, so the message is what tells the two
    // failures apart.
    r = run({"directory", "registersuperadmin", "other", "C0DE-42"});
    EXPECT_EQ(r.exitCode, 232);
    EXPECT_TRUE(contains(r.err, "CRITICAL No credentials registered for 'other' in '" + userConf + "'"))
        << r.err;
    EXPECT_FALSE(contains(r.out + readFile(root + "/stderr"), "K3y-s3cret"));
}

TEST_F(DirectoryCommands, SecretsFromTheEnvironmentOrStandardInputAreStoredCiphered) {
    ::setenv("PERLANTH_TEST_API_KEY", "env-api-key", 1);
    // The API key is taken from the variable named after "env:", which leaves the single input
    // line to the "-" of the certificate password.
    Result r = run({"directory", "registerapikey", "prod", "https://dir.example:8443/directory",
                    "env:PERLANTH_TEST_API_KEY", "--mtls-cert-p12", "/certs/c.p12", "--mtls-cert-pwd", "-",
                    "--nosslcheck"},
                   "p12-password\n");
    ::unsetenv("PERLANTH_TEST_API_KEY");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Two "-" arguments share the standard input, one line each: the first line becomes the client
    // secret, the second the certificate password.
    r = run({"directory", "registeroidc", "m2m", "https://dir.example:8443/directory",
             "https://idp.example/.well-known/openid-configuration", "client-7", "-", "--mtls-cert-pwd", "-",
             "--noproxyforoidc", "--mtls-cert-p12", "/certs/m.p12"},
            "client-s3cret\nother-password\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string onDisk = readFile(userConf);
    for (const char* secret : {"env-api-key", "p12-password", "client-s3cret", "other-password"}) {
        EXPECT_FALSE(contains(onDisk, secret)) << secret;
    }
    const Map content = parse(onDisk);
    EXPECT_EQ(deciphered(content, "directory_collection/prod/apiKey"), "env-api-key");
    EXPECT_EQ(deciphered(content,
                         "directory_collection/prod/http_client_configuration/client_certificate/password"),
              "p12-password");
    EXPECT_EQ(deciphered(content, "directory_collection/m2m/openidconnect/m2m_auth/client_secret"),
              "client-s3cret");
    EXPECT_EQ(
        deciphered(content, "directory_collection/m2m/http_client_configuration/client_certificate/password"),
        "other-password");
    // The stored setting is the inverse of the option: --nosslcheck turns verify_ssl_peer to
    // false.
    EXPECT_FALSE(
        content.findPath("directory_collection/prod/http_client_configuration/verify_ssl_peer")->toBool());
    // This HTTP configuration belongs to the OpenID Connect part and is separate from the
    // directory's own, which holds the client certificate.
    EXPECT_FALSE(
        content
            .findPath("directory_collection/m2m/openidconnect/common/http_client_configuration/http_proxy")
            ->toBool());
    EXPECT_EQ(content.findPath("directory_collection/m2m/openidconnect/m2m_auth/client_id")->toString(),
              "client-7");

    // Re-registering replaces the kind of credentials and the certificate, and keeps other keys.
    r = run({"directory", "registerapikey", "m2m", "https://dir.example:8443/directory", "-"}, "new-key\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Map after = parse(readFile(userConf));
    EXPECT_EQ(after.findPath("directory_collection/m2m/openidconnect"), nullptr);
    // Unlike openidconnect, the certificate key stays in the file and reads as false.
    EXPECT_FALSE(
        after.findPath("directory_collection/m2m/http_client_configuration/client_certificate")->toBool());
    EXPECT_EQ(deciphered(after, "directory_collection/m2m/apiKey"), "new-key");

    // Empty input is an error, not an empty key. The message counts arguments after the program
    // name: directory is 1, registerapikey 2, x 3, the URL 4 and "-" 5.
    r = run({"directory", "registerapikey", "x", "https://dir.example:8443/directory", "-"}, "");
    EXPECT_EQ(r.exitCode, 252);
    EXPECT_TRUE(contains(
        r.err, "CRITICAL Invalid value for <api_key> (argument 5) : the standard input holds no line"))
        << r.err;
}

TEST_F(DirectoryCommands, ListAndUnregister) {
    // Registered before a-oidc but listed after it below: the listing goes by name, not by order
    // of registration.
    ASSERT_EQ(
        run({"directory", "registerapikey", "b-key", "https://127.0.0.1:8443/directory", "k", "--nosslcheck"})
            .exitCode,
        0);
    ASSERT_EQ(run({"directory", "registeroidc", "a-oidc", "https://dir.example:443/directory",
                   "https://idp.example/.well-known/openid-configuration", "id-1", "secret"})
                  .exitCode,
              0);
    Result r = run({"directory", "list", "-v"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(
        r.out, "INFO     From : " + userConf +
                   "\nRegistered directories : \n  - a-oidc : https://dir.example:443/directory "
                   "[OAuth2] id-1 @ https://idp.example/.well-known/openid-configuration\n  - b-key : "
                   "https://127.0.0.1:8443/directory [apiKey] [noSSLCheck]\n"))
        << r.out;
    // Without -v each URL is directly followed by a newline, so the match also shows that the
    // bracketed details are left out.
    r = run({"directory", "list"});
    EXPECT_TRUE(contains(r.out,
                         "\n  - a-oidc : https://dir.example:443/directory\n  - b-key : "
                         "https://127.0.0.1:8443/directory\n"))
        << r.out;

    EXPECT_EQ(run({"directory", "unregister", "b-key"}).exitCode, 0);
    // Removing an unknown name counts as success.
    EXPECT_EQ(run({"directory", "unregister", "never-registered"}).exitCode, 0);
    // The userscope location is the file used when -l is not given, as the empty listing that
    // follows shows.
    EXPECT_EQ(run({"directory", "unregister", "a-oidc", "-l", "userscope"}).exitCode, 0);
    r = run({"directory", "list"});
    EXPECT_TRUE(contains(r.out, "Registered directories :  empty\n")) << r.out;
    EXPECT_FALSE(contains(readFile(userConf), "oidc"));

    // The location "." means the working folder, where no configuration file exists yet: the
    // listing says "none", against "empty" for a file without entries.
    r = run({"directory", "list", "-l", "."});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "From : " + work + "/conf_4_1.json\nRegistered directories :  none\n"))
        << r.out;
    r = run({"directory", "unregister", "x", "-l", "."});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(std::ifstream(work + "/conf_4_1.json").good()) << "nothing to remove, nothing saved";
}

TEST_F(DirectoryCommands, ServerConfigurationFilesInitAndConsolidate) {
    // The path is relative to the working folder, and the tool has to create the folder dir
    // itself.
    Result r = run({"directory", "conf", "init", "-c", "dir/conf.json"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "INFO     Conf file 'dir/conf.json' was initialized")) << r.out;
    Map content = parse(readFile(work + "/dir/conf.json"));
    EXPECT_EQ(content.findPath("postgres/dbname")->toString(), "vorlane_perlanth_directory");
    // A match also shows that the default is stored ciphered, since deciphered returns a marker
    // otherwise.
    EXPECT_EQ(deciphered(content, "postgres/password"), "");

    // The file leaves out dbname and holds a key unknown to the postgres section, to show that
    // consolidating ciphers the password and changes neither.
    writeFile(work + "/proxy.json",
              "{\"postgres\": {\"user\": \"admin\", \"password\": \"pg-s3cret\"}, \"extra\": 1}");
    r = run({"proxy", "conf", "consolidate", "-c", "proxy.json"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "INFO     Conf file 'proxy.json' was consolidated")) << r.out;
    EXPECT_FALSE(contains(r.out, "pg-s3cret"));
    content = parse(readFile(work + "/proxy.json"));
    EXPECT_EQ(deciphered(content, "postgres/password"), "pg-s3cret");
    EXPECT_EQ(content.findPath("postgres/dbname"), nullptr) << "consolidate adds no default";
    EXPECT_EQ(content.findPath("extra")->toInteger(), 1);

    // Unlike init, consolidate needs an existing file.
    r = run({"proxy", "conf", "consolidate", "-c", "missing.json"});
    EXPECT_EQ(r.exitCode, 244);
    // A regular file stands where the folder should be, so the path cannot be created whatever
    // rights the test runs with.
    writeFile(root + "/file", "x");
    r = run({"directory", "conf", "init", "-c", root + "/file/conf.json"});
    EXPECT_EQ(r.exitCode, 243);
    EXPECT_FALSE(contains(r.out, "was initialized"));
}

}  // namespace
