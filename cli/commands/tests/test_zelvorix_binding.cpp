#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/CliZelvorixCommands.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

// Records the operation called and the values it received, joined by "|".
class RecordingZelvorix : public tq::CliZelvorixCommands {
public:
    explicit RecordingZelvorix(tq::CommandLineParser& parser) : CliZelvorixCommands(parser) {}

    std::string call;

    tq::ProcessReturnCodes ZelvorixInfoImpl(std::string& path, std::string& password,
                                            const kx::kxCancelInterfaceReadOnly&) override {
        return record({"info", path, password});
    }
    tq::ProcessReturnCodes ZelvorixRestoreImpl(std::string& path, std::string& passphrase,
                                               std::string& nickname, int64_t& workers,
                                               const kx::kxCancelInterfaceReadOnly&) override {
        return record({"restore", path, passphrase, nickname, std::to_string(workers)});
    }
    tq::ProcessReturnCodes ZelvorixMigrateImpl(std::string& source, std::string& passphrase,
                                               std::string& target, kx::Url& url, std::string& tmp,
                                               std::string& script, bool& diag, int64_t& workers,
                                               const kx::kxCancelInterfaceReadOnly&) override {
        return record({"migrate", source, passphrase, target, url.getScheme() + ":" + url.getHost(), tmp,
                       script, diag ? "diag" : "nodiag", std::to_string(workers)});
    }
    tq::ProcessReturnCodes ZelvorixCheckintegrityImpl(std::string& path) override {
        return record({"checkintegrity", path});
    }
    tq::ProcessReturnCodes ZelvorixDumpImpl(std::string& target, std::string& passphrase,
                                            std::string& nickname, std::string& buildId, int64_t& workers,
                                            std::string& checksums, bool& noStats,
                                            const kx::kxCancelInterfaceReadOnly&) override {
        return record({"dump", target, passphrase, nickname, buildId, std::to_string(workers), checksums,
                       noStats ? "nostats" : "stats"});
    }
    tq::ProcessReturnCodes ZelvorixUnpackImpl(std::string& path, std::string& passphrase,
                                              std::string& nickname,
                                              const kx::kxCancelInterfaceReadOnly&) override {
        return record({"unpack", path, passphrase, nickname});
    }

private:
    tq::ProcessReturnCodes record(const std::vector<std::string>& values) {
        for (size_t i = 0; i < values.size(); ++i) call += (i ? "|" : "") + values[i];
        return tq::PRC_Success;
    }
};

const std::string kBuild = "{48577a06-4733-4510-a49a-ce2202134617}";

TEST(ZelvorixBinding, ArgumentsReachTheOperationsOrAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string call;     // empty: refused with 252
        std::string logPart;  // part of the refusal's line
    };
    const std::vector<Case> cases{
        {{"info", "p.zelvorix"}, "info|p.zelvorix|", ""},
        {{"info", "p.zelvorix", "--password", ""}, "info|p.zelvorix|", ""},
        {{"info", "p.zelvorix", "--password"}, "", "missing value for switch --password"},
        {{"restore", "p.zelvorix"}, "", "Not enough arguments"},
        {{"restore", "", "pass", "nick"}, "", "srczelvorix"},
        {{"restore", "p.zelvorix", "", "nick"}, "restore|p.zelvorix||nick|2", ""},
        {{"restore", "p.zelvorix", "pass", "nick", "-w", "8", "--worker-count", "3"},
         "restore|p.zelvorix|pass|nick|3",
         ""},
        {{"restore", "p.zelvorix", "pass", "nick", "-w", "9"},
         "",
         "Invalid value for -w : above the maximum 8"},
        {{"restore", "p.zelvorix", "pass", "two words"}, "", "directory_nickname"},
        {{"migrate", "a", "p", "b", "postgresql://u:pw@db:5432", "/tmp", "-w", "32", "--diag-script",
          "--script", "s.js"},
         "migrate|a|p|b|postgresql:db|/tmp|s.js|diag|32",
         ""},
        {{"migrate", "a", "p", "b", "pg://db:5400", "/tmp", "-w", "9"},
         "migrate|a|p|b|pg:db|/tmp||nodiag|9",
         ""},
        {{"migrate", "a", "p", "b", "pg://db:5400", "/tmp", "-w", "33"},
         "",
         "Invalid value for -w : above the maximum 32"},
        {{"migrate", "a", "p", "b", "pg://db:5400", "/tmp", "--worker-count", "33"},
         "",
         "Invalid value for --worker-count : above the maximum 32"},
        {{"migrate", "a", "p", "b", "pg://db:0", "/tmp"}, "", "postgresurl"},
        {{"migrate", "a", "p", "b", "pg://db:123456", "/tmp"}, "", "postgresurl"},
        {{"migrate", "a", "p", "b", "pg://db", "/tmp"}, "", "postgresurl"},
        {{"migrate", "a", "p", "b", "mysql://db:3306", "/tmp"}, "", "postgresurl"},
        {{"checkintegrity", "p.zelvorix"}, "checkintegrity|p.zelvorix", ""},
        {{"checkintegrity", "p.zelvorix", "--bogus", "extra"}, "", "unexpected switch --bogus"},
        {{"dump", "d.zelvorix", "", "nick", kBuild}, "dump|d.zelvorix||nick|" + kBuild + "|2||stats", ""},
        {{"dump", "d.zelvorix", "pw", "nick", kBuild, "--no-generation-stats", "--checksum-file", "c.txt"},
         "dump|d.zelvorix|pw|nick|" + kBuild + "|2|c.txt|nostats",
         ""},
        {{"dump", "d.zelvorix", "pw", "nick", kBuild, "--no-generation-stats", "yes"},
         "",
         "unexpected switch"},
        {{"dump", "d.zelvorix", "pw", "nick", "48577a06-4733-4510-a49a-ce2202134617"}, "", "buildid"},
        {{"dump", "d.zelvorix", "pw", "nick", "{48577A06-4733-4510-A49A-CE2202134617}"}, "", "buildid"},
        {{"dump", "d.zelvorix", "pw", "nick", kBuild, "-w", "9"}, "", "Invalid value for -w : "},
        {{"unpack", "u.zelvorix", "pw", "nick"}, "unpack|u.zelvorix|pw|nick", ""},
        // The pass phrase makes any stray argument a possible secret: its place and length only.
        {{"unpack", "u.zelvorix", "pw", "nick", "--bogus"},
         "",
         "unexpected switch <argument 6, 7 characters>"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"perlanth", "zelvorix"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[2] + " " + args.back());
        kxtest::LogCapture log;
        tq::CommandLineParser parser(args);
        RecordingZelvorix group(parser);
        const tq::ProcessReturnCodes code = parser.parseCommandLine();
        EXPECT_EQ(group.call, c.call);
        EXPECT_EQ(code, c.call.empty() ? tq::PRC_InvalidArguments : tq::PRC_Success);
        if (!c.logPart.empty()) {
            bool found = false;
            for (const std::string& line : log.lines())
                found = found || line.find(c.logPart) != std::string::npos;
            EXPECT_TRUE(found) << (log.lines().empty() ? "" : log.lines().front());
        }
    }
}

TEST(ZelvorixBinding, PassPhraseFromTheEnvironmentIsNeverShown) {
    ::setenv("ZELVORIX_BINDING_PASS", "s3cret", 1);
    kxtest::LogCapture log;
    tq::CommandLineParser parser(
        {"perlanth", "zelvorix", "unpack", "u", "env:ZELVORIX_BINDING_PASS", "nick"});
    RecordingZelvorix group(parser);
    EXPECT_EQ(parser.parseCommandLine(), tq::PRC_Success);
    ::unsetenv("ZELVORIX_BINDING_PASS");
    EXPECT_EQ(group.call, "unpack|u|env:ZELVORIX_BINDING_PASS|nick");
    tq::CommandLineParser other(
        {"perlanth", "zelvorix", "info", "p", "--password", "env:ZELVORIX_BINDING_UNSET"});
    RecordingZelvorix refused(other);
    EXPECT_EQ(other.parseCommandLine(), tq::PRC_InvalidArguments);
    EXPECT_EQ(refused.call, "");
}

TEST(ZelvorixBinding, OptionTexts) {
    EXPECT_EQ(
        tq::CliZelvorixCommands::CheckintegrityCommand().optionDoc(),
        "<srczelvorix>:\n\tdescription : an zelvorix file\n\texample : C:/mybuild.zelvorix\n\tminLength : 1");
    EXPECT_EQ(tq::CliZelvorixCommands::DumpCommand().usageLine(),
              "<dstzelvorix> <passphrase> <directory_nickname> <buildid> [--worker-count|-w <val>] "
              "[--checksum-file <val>] [--no-generation-stats]");
    EXPECT_EQ(
        tq::CliZelvorixCommands::DumpCommand().optionDoc(),
        "<dstzelvorix>:\n\tdescription : the destination for the zelvorix file\n\texample : "
        "C:/mybuild.zelvorix\n\tminLength : 1\n"
        "<passphrase>:\n\tdescription : the passphrase of the zelvorix\n\texample : tulipgarden77\n\t"
        "minLength : 0\n"
        "<directory_nickname>:\n\tdescription : a nickname used to reference an "
        "PerlanthDirectory/credentials pair previously registered on the cli\n\texample : my_directory\n\t"
        "maxLength : 64\n\tminLength : 1\n\tpattern : \\S+\n"
        "<buildid>:\n\tdescription : the unique identifier of a build\n\texample : "
        "{48577a06-4733-4510-a49a-ce2202134617}\n\tmaxLength : 38\n\tminLength : 38\n\tpattern : "
        "^\\{[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}\\}$\n"
        "--worker-count|-w <val>:\n\tdefault : 2\n\tdescription : the maximum number of concurrent "
        "workers\n\tmaximum : 8\n\tminimum : 1\n"
        "--checksum-file <val>:\n\tdefault : \n\tdescription : the file where to store checksums of the "
        "zelvorix file\n\tminLength : 1\n"
        "--no-generation-stats:\n\tdefault : False\n\tdescription : when set to true, does not pack the "
        "files `generation_statistics.json` and `generation_statistics.html` within the zelvorix");
    EXPECT_EQ(tq::CliZelvorixCommands::Usages().front().description,
              "Regroups various operations relative to Zelvorix files.");
    EXPECT_EQ(tq::CliZelvorixCommands::Usages().size(), 7u);
}

}  // namespace
