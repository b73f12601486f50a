#include <gtest/gtest.h>
#include <signal.h>

#include "cli/commands/CommandLineParser.h"
#include "kxSystem/testsupport/LogCapture.h"

using namespace tq;

namespace {

struct Calls {
    std::vector<std::string> seen;
    ProcessReturnCodes answer = PRC_Success;
};

ProcessReturnCodes recordPlain(const std::vector<std::string>& args, void* context) {
    Calls* calls = static_cast<Calls*>(context);
    calls->seen.push_back("plain:" + args.back());
    return calls->answer;
}

ProcessReturnCodes recordCancellable(const std::vector<std::string>& args, void* context,
                                     const kx::kxCancelInterfaceReadOnly& cancel) {
    Calls* calls = static_cast<Calls*>(context);
    calls->seen.push_back("cancel:" + args.back() + (cancel.shouldCancel() ? ":stop" : ":go"));
    return calls->answer;
}

void registerAll(CommandLineParser& parser, Calls& calls) {
    parser.registerUsage("version", "[--output-file|-o <val>]", "--output-file|-o <val>:", "Prints.", false);
    parser.registerUsage("cli", "", "", "", false);
    parser.registerUsage("cli/conf", "", "", "Manages.", false);
    parser.registerUsage("cli/conf/init", "[-l <val>]", "", "Inits.", false);
    parser.registerCommandLine({"version"}, recordPlain, &calls);
    parser.registerCommandLine({"cli", "conf", "init"}, recordCancellable, &calls);
    parser.registerCommandLine({"cli", "conf"}, recordPlain, &calls);
}

TEST(CommandLineParser, DispatchesTheLongestMatchWithTheWholeVector) {
    kxtest::LogCapture log;
    Calls calls;
    CommandLineParser parser({"/usr/bin/perlanth", "cli", "conf", "init", "-l", "auto"});
    registerAll(parser, calls);
    EXPECT_EQ(parser.parseCommandLine(), PRC_Success);
    EXPECT_EQ(calls.seen, std::vector<std::string>{"cancel:auto:go"});
}

TEST(CommandLineParser, UnknownMissingAndInnerCommandsAnswer252) {
    kxtest::LogCapture log;
    struct Case {
        std::vector<std::string> arguments;
        std::string logLine;
    } cases[] = {
        {{"perlanth"}, "CRITICAL:No command given"},
        {{"perlanth", "verzion"}, "CRITICAL:Unknown command verzion, see perlanth help"},
        {{"perlanth", "Top Secret"}, "CRITICAL:Unknown command <argument 1 hidden>, see perlanth help"},
        {{"perlanth", "cli"}, "CRITICAL:Incomplete command cli"},
    };
    for (const Case& c : cases) {
        log.clear();
        Calls calls;
        CommandLineParser parser(c.arguments);
        registerAll(parser, calls);
        testing::internal::CaptureStdout();
        EXPECT_EQ(parser.parseCommandLine(), PRC_InvalidArguments);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(calls.seen.empty());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], c.logLine);
    }
}

TEST(CommandLineParser, InvalidArgumentsShowTheCommandDocumentation) {
    kxtest::LogCapture log;
    Calls calls;
    calls.answer = PRC_InvalidArguments;
    CommandLineParser parser({"perlanth", "version", "-x"});
    registerAll(parser, calls);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.parseCommandLine(), PRC_InvalidArguments);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Usage: perlanth version [--output-file|-o <val>]\n\nPrints.\n\n--output-file|-o <val>:\n");
}

TEST(CommandLineParser, HelpListsEveryPathInOrder) {
    Calls calls;
    CommandLineParser parser({"perlanth"});
    registerAll(parser, calls);
    EXPECT_EQ(parser.helpText(true, false),
              "Usage: perlanth <command> [<arguments>]\n"
              "Calling a command without its arguments shows its documentation.\n\nCommands:\n"
              "  version [--output-file|-o <val>]\n      Prints.\n"
              "  cli\n"
              "  cli conf\n      Manages.\n"
              "  cli conf init [-l <val>]\n      Inits.\n");
}

TEST(CommandLineParser, ExtractionRoutinesCheckEveryBound) {
    kxtest::LogCapture log;
    std::string value = "untouched";
    const char* const locations[] = {".", "userscope", "systemscope", "auto", nullptr};
    EXPECT_TRUE(
        CommandLineParser::ExtractArgString(value, "auto", -1, -1, nullptr, locations, "arg \"__location\""));
    EXPECT_EQ(value, "auto");
    EXPECT_FALSE(
        CommandLineParser::ExtractArgString(value, "Auto", -1, -1, nullptr, locations, "arg \"__location\""));
    EXPECT_EQ(value, "auto");
    EXPECT_EQ(log.lines().back(),
              "CRITICAL:Invalid value for --location : not one of ., userscope, systemscope, auto");
    EXPECT_TRUE(CommandLineParser::ExtractArgString(value, "\xc3\xa9\xc3\xa9", 2, 2, nullptr, nullptr, "l"))
        << "lengths count characters";
    EXPECT_FALSE(CommandLineParser::ExtractArgString(value, "\xc3", -1, -1, nullptr, nullptr, "l"));
    EXPECT_FALSE(
        CommandLineParser::ExtractArgString(value, "cipher=x", 1, 1024, "^(?!cipher=).*$", nullptr, "l"));
    EXPECT_TRUE(
        CommandLineParser::ExtractArgString(value, "a cipher=x", 1, 1024, "^(?!cipher=).*$", nullptr, "l"));
    EXPECT_FALSE(CommandLineParser::ExtractArgString(value, "x", -1, -1, "(", nullptr, "l"));
    int64_t number = 0;
    EXPECT_TRUE(CommandLineParser::ExtractArgInt(number, "-9223372036854775808", INT64_MIN, INT64_MAX, "n"));
    EXPECT_EQ(number, INT64_MIN);
    for (const char* bad : {"", "-", "+", " 1", "1 ", "0x10", "1e3"}) {
        EXPECT_FALSE(CommandLineParser::ExtractArgInt(number, bad, INT64_MIN, INT64_MAX, "n")) << bad;
    }
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("cipher=x"), std::string::npos) << "refused values never reach the log";
    }
}

}  // namespace

namespace {

ProcessReturnCodes stopsItself(const std::vector<std::string>&, void* context,
                               const kx::kxCancelInterfaceReadOnly& cancel) {
    bool* seen = static_cast<bool*>(context);
    seen[0] = cancel.shouldCancel();
    ::raise(SIGINT);  // caught by the parser while the command runs
    seen[1] = cancel.shouldCancel();
    return PRC_Cancelled;
}

TEST(CommandLineParser, SigintAsksACancellableCommandToStop) {
    bool seen[2] = {true, false};
    CommandLineParser parser({"perlanth", "taskwell", "solver"});
    parser.registerCommandLine({"taskwell", "solver"}, stopsItself, seen);
    EXPECT_EQ(parser.parseCommandLine(), PRC_Cancelled);
    EXPECT_FALSE(seen[0]);
    EXPECT_TRUE(seen[1]);
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "the previous disposition is back";
}

// Refusals name the argument as it is written on the command line, never by its internal label.
TEST(CommandLineParser, RefusalsNameTheArgumentAsTyped) {
    const struct {
        const char* label;
        const char* name;
    } cases[] = {
        {"for arg \"directory_nickname\" @3", "<directory_nickname> (argument 3)"},
        {"arg \"__workers\"", "--workers"},
        {"arg \"__pg_wait_timeout\"", "--pg-wait-timeout"},
        {"arg \"listeningport\"", "<listeningport>"},
        {"for arg \"x\"", "for arg \"x\""},
        {"arg \"", "arg \""},
        {"l", "l"},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandLineParser::ArgumentName(c.label), c.name) << c.label;
    kxtest::LogCapture log;
    int64_t number = 0;
    EXPECT_FALSE(CommandLineParser::ExtractArgInt(number, "99", 1, 32, "arg \"__workers\""));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "CRITICAL:Invalid value for --workers : above the maximum 32");
    {
        const std::string typed = "-w";
        const CommandLineParser::TypedSwitch spelling(typed);
        EXPECT_FALSE(CommandLineParser::ExtractArgInt(number, "0", 1, 32, "arg \"__workers\""));
        EXPECT_EQ(log.lines().back(), "CRITICAL:Invalid value for -w : below the minimum 1");
    }
    EXPECT_FALSE(CommandLineParser::ExtractArgInt(number, "0", 1, 32, "arg \"__workers\""));
    EXPECT_EQ(log.lines().back(), "CRITICAL:Invalid value for --workers : below the minimum 1");
}

}  // namespace
