// The directory and proxy command bindings: what each command line hands to its operation, and the
// refusals (exit code 252 and their one CRITICAL line) before any operation runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cli/commands/CliDirectoryCommands.h"
#include "cli/commands/CliProxyCommands.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using tq::ProcessReturnCodes;

std::string join(const std::vector<std::string>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) text += (i > 0 ? "|" : "") + values[i];
    return text;
}
std::string b(bool flag) { return flag ? "T" : "F"; }
std::string u(const kx::http::HttpUrl& url) { return url.toEncodedUrl(false); }

// Both groups on one parser; every operation records "Name(arguments joined by |)".
class Recorder : public tq::CliDirectoryCommands, public tq::CliProxyCommands {
public:
    explicit Recorder(tq::CommandLineParser& parser)
        : CliDirectoryCommands(parser), CliProxyCommands(parser) {}
    std::string call;

    ProcessReturnCodes record(const std::string& name, const std::vector<std::string>& values) {
        call = name + "(" + join(values) + ")";
        return tq::PRC_Success;
    }
    ProcessReturnCodes DirectoryConfInitImpl(std::string& c) override { return record("DirConfInit", {c}); }
    ProcessReturnCodes DirectoryConfConsolidateImpl(std::string& c) override {
        return record("DirConfConsolidate", {c});
    }
    ProcessReturnCodes DirectoryInitImpl(std::string& c, int64_t& t) override {
        return record("DirInit", {c, std::to_string(t)});
    }
    ProcessReturnCodes DirectoryRegistersuperadminImpl(std::string& n, std::string& code,
                                                       const kx::kxCancelInterfaceReadOnly& cancel) override {
        return record("SuperAdmin", {n, code, b(cancel.shouldCancel())});
    }
    ProcessReturnCodes DirectoryRegisterapikeyImpl(std::string& n, kx::http::HttpUrl& url, std::string& key,
                                                   std::string& loc, bool& noSsl, std::string& p12,
                                                   std::string& pwd) override {
        return record("ApiKey", {n, u(url), key, loc, b(noSsl), p12, pwd});
    }
    ProcessReturnCodes DirectoryRegisteroidcImpl(std::string& n, kx::http::HttpUrl& url,
                                                 kx::http::HttpUrl& oidc, std::string& id,
                                                 std::string& secret, std::string& loc, bool& noSsl,
                                                 std::string& p12, std::string& pwd, bool& noProxy) override {
        return record("Oidc", {n, u(url), u(oidc), id, secret, loc, b(noSsl), p12, pwd, b(noProxy)});
    }
    ProcessReturnCodes DirectoryUnregisterImpl(std::string& n, std::string& loc) override {
        return record("Unregister", {n, loc});
    }
    ProcessReturnCodes DirectoryListImpl(std::string& loc, bool& ext) override {
        return record("List", {loc, b(ext)});
    }
    ProcessReturnCodes ProxyConfInitImpl(std::string& c) override { return record("ProxyConfInit", {c}); }
    ProcessReturnCodes ProxyConfConsolidateImpl(std::string& c) override {
        return record("ProxyConfConsolidate", {c});
    }
    ProcessReturnCodes ProxyInitImpl(std::string& c, int64_t& t) override {
        return record("ProxyInit", {c, std::to_string(t)});
    }
};

struct Outcome {
    ProcessReturnCodes code;
    std::string call;
    std::vector<std::string> log;
};

Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), "perlanth");
    kxtest::LogCapture log;
    tq::CommandLineParser parser(args);
    Recorder group(parser);
    const ProcessReturnCodes code = parser.parseCommandLine();
    return Outcome{code, group.call, log.lines()};
}

const std::string kUrl = "https://127.0.0.1:8443/directory";
const std::string kOidc = "https://idp.example/.well-known/openid-configuration";

TEST(ServerBindings, ValuesReachTheOperations) {
    const std::string path1024(1024, 'p');
    ::setenv("PERLANTH_TEST_SECRET", "from-env", 1);
    const struct {
        std::vector<std::string> args;
        std::string call;
    } cases[] = {
        {{"directory", "conf", "init"}, "DirConfInit()"},
        {{"directory", "conf", "init", "-c", ""}, "DirConfInit()"},
        {{"directory", "conf", "consolidate", "--conf-file", path1024},
         "DirConfConsolidate(" + path1024 + ")"},
        {{"directory", "init"}, "DirInit(|10)"},
        {{"directory", "init", "--pg-wait-timeout", "360", "-c", "d.json", "--pg-wait-timeout", "10"},
         "DirInit(d.json|10)"},
        {{"directory", "registersuperadmin", "nick", "c0de"}, "SuperAdmin(nick|c0de|F)"},
        {{"directory", "registerapikey", "n", kUrl, "k3y"}, "ApiKey(n|" + kUrl + "|k3y|auto|F||)"},
        {{"directory", "registerapikey", "n", "http://127.0.0.1:1/a/B/directory", "k", "--nosslcheck",
          "--nosslcheck", "-l", ".", "--mtls-cert-p12", "-l", "--mtls-cert-pwd", "env:PERLANTH_TEST_SECRET"},
         "ApiKey(n|http://127.0.0.1:1/a/B/directory|k|.|T|-l|from-env)"},
        {{"directory", "registerapikey", "n", "https://[::1]:9999/directory", "env:PERLANTH_TEST_SECRET"},
         "ApiKey(n|https://[::1]:9999/directory|from-env|auto|F||)"},
        {{"directory", "registeroidc", "n", kUrl, kOidc, "id", "s3cret", "--noproxyforoidc", "-l",
          "userscope"},
         "Oidc(n|" + kUrl + "|" + kOidc + "|id|s3cret|userscope|F|||T)"},
        {{"directory", "unregister", "n", "--location", "systemscope"}, "Unregister(n|systemscope)"},
        {{"directory", "unregister", "-l"}, "Unregister(-l|auto)"},
        {{"directory", "list"}, "List(auto|F)"},
        {{"directory", "list", "-v", "-l", "systemscope"}, "List(systemscope|T)"},
        {{"directory", "list", "--ext-info", "--verbose"}, "List(auto|T)"},
        {{"proxy", "conf", "init"}, "ProxyConfInit()"},
        {{"proxy", "conf", "consolidate", "-c", "p.json"}, "ProxyConfConsolidate(p.json)"},
        {{"proxy", "init"}, "ProxyInit(|10)"},
        {{"proxy", "init", "--pg-wait-timeout", "360", "-c", "/p"}, "ProxyInit(/p|360)"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, tq::PRC_Success) << join(c.args) << " " << (r.log.empty() ? "" : r.log.back());
        EXPECT_EQ(r.call, c.call) << join(c.args);
    }
    ::unsetenv("PERLANTH_TEST_SECRET");
}

TEST(ServerBindings, RefusalsExit252BeforeTheOperation) {
    const std::string secret = "s3cr3t-never-logged";
    const auto apiKey = [&](const std::string& url) {
        return std::vector<std::string>{"directory", "registerapikey", "n", url, secret};
    };
    const std::string pattern =
        "does not match the pattern ^https?:\\/\\/[^@\\/A-Z]+?(:[1-9][0-9]{0,4})(\\/.*)?\\/directory$";
    const struct {
        std::vector<std::string> args;
        std::string line;  // the CRITICAL line
    } cases[] = {
        {{"directory", "list", "-l"}, "missing value for switch -l"},
        {{"directory", "list", "-l", "Auto"},
         "Invalid value for -l : not one of ., userscope, systemscope, auto"},
        {{"directory", "init", "--pg-wait-timeout", "9"},
         "Invalid value for --pg-wait-timeout : below the minimum 10"},
        {{"directory", "init", "--pg-wait-timeout", "361"},
         "Invalid value for --pg-wait-timeout : above the maximum 360"},
        {{"proxy", "init", "--pg-wait-timeout", "ten"},
         "Invalid value for --pg-wait-timeout : not an integer"},
        {{"proxy", "conf", "init", "--pg-wait-timeout", "20"}, "unexpected switch --pg-wait-timeout"},
        {{"directory", "conf", "init", "-c", std::string(1025, 'p')},
         "Invalid value for -c : longer than 1024 characters"},
        {{"directory", "registersuperadmin", "nick"}, "Not enough arguments"},
        {{"directory", "registersuperadmin", "ni ck", "code"},
         "Invalid value for <directory_nickname> (argument 3) : does not match the pattern \\S+"},
        {{"directory", "registersuperadmin", std::string(65, 'n'), "code"},
         "Invalid value for <directory_nickname> (argument 3) : longer than 64 characters"},
        {{"directory", "unregister", "n", "extra.json"}, "unexpected switch extra.json"},
        // A command that takes secrets does not show a word it did not expect: it may be one.
        {{"directory", "registerapikey", "n", kUrl, "k", secret},
         "unexpected switch <argument 6, 19 characters>"},
        {apiKey("https://127.0.0.1/directory"),
         "Invalid value for <directory_url> (argument 4) : " + pattern},
        {apiKey("https://127.0.0.1:0443/directory"),
         "Invalid value for <directory_url> (argument 4) : " + pattern},
        {apiKey("https://Dir.example:443/directory"),
         "Invalid value for <directory_url> (argument 4) : " + pattern},
        {apiKey("https://u@dir.example:443/directory"),
         "Invalid value for <directory_url> (argument 4) : " + pattern},
        {apiKey("https://dir.example:443/directory/"),
         "Invalid value for <directory_url> (argument 4) : " + pattern},
        {apiKey("https://dir.example:443/directoryx"),
         "Invalid value for <directory_url> (argument 4) : " + pattern},
        {apiKey("https://dir.example:123456/directory"),
         "Invalid value for <directory_url> (argument 4) : " + pattern},
        {apiKey("https://dir.example:99999/directory"),
         "Invalid value for <directory_url> (argument 4) : not a valid url : URL holds a port outside 1 to "
         "65535"},
        {apiKey("http://dir.example:80/directory"),
         "Invalid value for <directory_url> (argument 4) : plain http is accepted for a loopback host only, "
         "use "
         "https"},
        {{"directory", "registerapikey", "n", kUrl, ""},
         "Invalid value for <api_key> (argument 5) : shorter than 1 characters"},
        {{"directory", "registerapikey", "n", kUrl, "env:PERLANTH_TEST_UNSET"},
         "Invalid value for <api_key> (argument 5) : the environment variable PERLANTH_TEST_UNSET is not "
         "set"},
        {{"directory", "registerapikey", "n", kUrl, "env:"},
         "Invalid value for <api_key> (argument 5) : env: must be followed by an environment variable name"},
        {{"directory", "registerapikey", "n", kUrl, secret, "--mtls-cert-pwd", "env:PERLANTH_TEST_UNSET"},
         "Invalid value for --mtls-cert-pwd : the environment variable PERLANTH_TEST_UNSET is not "
         "set"},
        {{"directory", "registerapikey", "n", kUrl, secret, "--mtls-cert-pwd"},
         "missing value for switch --mtls-cert-pwd"},
        {{"directory", "registeroidc", "n", kUrl, "http://idp.example/x", "id", secret},
         "Invalid value for <oidc_conf_url> (argument 5) : does not match the pattern "
         "^https:\\/\\/([^\\/]*?)\\/.*$"},
        {{"directory", "registeroidc", "n", kUrl, "https://idp.example", "id", secret},
         "Invalid value for <oidc_conf_url> (argument 5) : does not match the pattern "
         "^https:\\/\\/([^\\/]*?)\\/.*$"},
        {{"directory", "registeroidc", "n", kUrl, kOidc, "id"}, "Not enough arguments"},
        {{"directory", "registeroidc", "n", kUrl, kOidc, "", secret},
         "Invalid value for <client_id> (argument 6) : shorter than 1 characters"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, tq::PRC_InvalidArguments) << join(c.args);
        EXPECT_EQ(r.call, "") << join(c.args);
        ASSERT_EQ(r.log.size(), 1u) << join(c.args);
        EXPECT_EQ(r.log[0], "CRITICAL:" + c.line) << join(c.args);
        EXPECT_EQ(r.log[0].find(secret), std::string::npos);
    }
}

TEST(ServerBindings, RegistrationOptionDocumentation) {
    tq::CommandLineParser parser(std::vector<std::string>{"perlanth"});
    Recorder group(parser);
    EXPECT_EQ(
        parser.commandHelpText("proxy/init"),
        "Usage: perlanth proxy init [--conf-file|-c <val>] [--pg-wait-timeout <val>]\n\n"
        "Initializes/Updates PerlanthProxy resources (PostgreSQL database, folders, ...). If the PostgreSQL "
        "database does not exists, a connection to the 'postgres' database will be made to create it. This "
        "command should be executed after each binary update.\n\n"
        "--conf-file|-c <val>:\n\tdefault : \n\tdescription : path to the PerlanthProxy configuration file. "
        "If left empty, it will default to '`%PROGRAMDATA%/vorlane-perlanth-proxy/conf_4_1.json`' on Windows "
        "or '`/etc/vorlane-perlanth-proxy/conf_4_1.json`' on Linux\n\tmaxLength : 1024\n\tminLength : 0\n"
        "--pg-wait-timeout <val>:\n\tdefault : 10\n\tdescription : the maximum wait duration when testing "
        "the availability of the PostgreSQL server\n\tmaximum : 360\n\tminimum : 10\n");
    const std::string help = parser.commandHelpText("directory/registersuperadmin");
    EXPECT_EQ(
        help,
        "Usage: perlanth directory registersuperadmin <directory_nickname> <registration_code>\n\n"
        "Registers a user on the PerlanthDirectory as a super administrator.\n\n"
        "<directory_nickname>:\n\tdescription : a nickname used to reference an PerlanthDirectory/"
        "credentials pair previously registered on the cli\n\texample : my_directory\n\tmaxLength : 64\n"
        "\tminLength : 1\n\tpattern : \\S+\n"
        "<registration_code>:\n\tdescription : a registration code retrieved from the endpoint "
        "`/directory/api/directorysession/requestsuperadminregistrationcode`\n\texample : "
        "9e3b7f1d5a2c8e6b4f0d9a7c3e5b1f8d2a6c4e0b7d9f3a5e1c8b6d2f4a0e7c9b\n\tminLength : 1\n");
    const std::string list = parser.commandHelpText("directory/list");
    EXPECT_NE(
        list.find(
            "--ext-info|--verbose|-v:\n\tdefault : False\n\tdescription : print extended informations\n"),
        std::string::npos)
        << list;
    std::string usages;
    for (const auto& entry : tq::CliDirectoryCommands::Usages())
        usages += entry.path + " " + entry.usageLine + "\n";
    EXPECT_EQ(
        usages,
        "directory \ndirectory/conf \ndirectory/conf/init [--conf-file|-c <val>]\n"
        "directory/conf/consolidate [--conf-file|-c <val>]\n"
        "directory/init [--conf-file|-c <val>] [--pg-wait-timeout <val>]\n"
        "directory/registersuperadmin <directory_nickname> <registration_code>\n"
        "directory/registerapikey <directory_nickname> <directory_url> <api_key> [--location|-l "
        "<.|userscope|systemscope|auto>] [--nosslcheck] [--mtls-cert-p12 <val>] [--mtls-cert-pwd <val>]\n"
        "directory/registeroidc <directory_nickname> <directory_url> <oidc_conf_url> <client_id> "
        "<client_secret> [--location|-l <.|userscope|systemscope|auto>] [--nosslcheck] [--mtls-cert-p12 "
        "<val>] [--mtls-cert-pwd <val>] [--noproxyforoidc]\n"
        "directory/unregister <directory_nickname> [--location|-l <.|userscope|systemscope|auto>]\n"
        "directory/list [--location|-l <.|userscope|systemscope|auto>] [--ext-info|--verbose|-v]\n");
}

}  // namespace
