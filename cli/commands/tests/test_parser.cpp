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

TEST(CommandLineParser, UnknownMissingAndInnerCommandsAnswer252OnStandardError) {
    kxtest::LogCapture log;
    struct Case {
        std::vector<std::string> arguments;
        std::string logLine;
        std::string err;  // what follows on standard error
    } cases[] = {
        {{"perlanth"}, "CRITICAL:No command given", "Usage: perlanth <command> [<arguments>]\n"},
        {{"perlanth", "verzion"},
         "CRITICAL:Unknown command verzion (did you mean version?), see perlanth help",
         ""},
        {{"perlanth", "Top Secret"}, "CRITICAL:Unknown command <argument 1 hidden>, see perlanth help", ""},
        {{"perlanth", "ci"}, "CRITICAL:Unknown command ci (did you mean cli?), see perlanth help", ""},
        {{"perlanth", "cli"},
         "CRITICAL:Incomplete command cli, see perlanth cli --help",
         "perlanth cli conf\nperlanth cli conf init [-l <val>]\n"},
        {{"perlanth", "cli", "cnof"},
         "CRITICAL:Unknown command cli cnof (did you mean cli conf?), see perlanth cli --help",
         "perlanth cli conf\nperlanth cli conf init [-l <val>]\n"},
    };
    for (const Case& c : cases) {
        log.clear();
        Calls calls;
        CommandLineParser parser(c.arguments);
        registerAll(parser, calls);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(parser.parseCommandLine(), PRC_InvalidArguments);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.logLine;
        EXPECT_EQ(err.substr(0, c.err.size()), c.err) << c.logLine;
        EXPECT_TRUE(calls.seen.empty());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], c.logLine);
    }
}

TEST(CommandLineParser, HelpAndVersionRequestsAnswerOnStandardOutput) {
    kxtest::LogCapture log;
    ProcessReturnCodes (*const help)(const std::vector<std::string>&,
                                     void*) = [](const std::vector<std::string>& args, void* context) {
        static_cast<Calls*>(context)->seen.push_back("help:" + std::to_string(args.size()) + ":" + args[1]);
        return PRC_Success;
    };
    struct Case {
        std::vector<std::string> arguments;
        std::string call;  // the handler run, if any
        std::string out;   // the beginning of standard output
    } cases[] = {
        {{"perlanth", "--help"}, "help:2:help", ""},
        {{"perlanth", "-h", "-d"}, "help:3:help", ""},
        {{"perlanth", "--version"}, "plain:version", ""},
        {{"perlanth", "cli", "-h"},
         "",
         "Usage: perlanth cli <command> [<arguments>]\n\nCommands:\n  cli conf\n"},
        {{"perlanth", "cli", "cnof", "--help"}, "", "Usage: perlanth cli <command> [<arguments>]\n"},
        {{"perlanth", "verzion", "--help"}, "", "Usage: perlanth <command> [<arguments>]\n"},
    };
    for (const Case& c : cases) {
        log.clear();
        Calls calls;
        CommandLineParser parser(c.arguments);
        registerAll(parser, calls);
        parser.registerUsage("help", "[--description|-d]", "", "Lists.", false);
        parser.registerCommandLine({"help"}, help, &calls);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(parser.parseCommandLine(), PRC_Success) << c.arguments[1];
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.arguments[1];
        EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.arguments[1];
        EXPECT_EQ(calls.seen, c.call.empty() ? std::vector<std::string>() : std::vector<std::string>{c.call});
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(CommandLineParser, NearestCommandWord) {
    Calls calls;
    CommandLineParser parser({"perlanth"});
    registerAll(parser, calls);
    parser.registerUsage("zelvorix", "", "", "", false);
    for (const char* word : {"info", "restore", "migrate", "checkintegrity", "dump", "unpack"}) {
        parser.registerUsage((std::string("zelvorix/") + word).c_str(), "", "", "", false);
    }
    const struct {
        const char* node;
        const char* typed;
        const char* nearest;
    } cases[] = {
        {"", "verison", "version"},    // two letters swapped: one edit
        {"", "VERSION", "version"},    // letter case is not an edit
        {"", "zelv", "zelvorix"},      // a unique beginning
        {"", "vrsn", ""},              // two edits for four letters: too far
        {"", "xyz", ""},               //
        {"zelvorix", "inof", "info"},  //
        {"zelvorix", "chekintegrity", "checkintegrity"},
        {"zelvorix", "dumb", "dump"},  //
        {"zelvorix", "version", ""},   // not a word of this group
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parser.nearestWord(c.node, c.typed), c.nearest) << c.node << " " << c.typed;
    }
}

TEST(CommandLineParser, InvalidArgumentsShowTheCommandDocumentation) {
    kxtest::LogCapture log;
    struct Case {
        std::vector<std::string> arguments;
        ProcessReturnCodes answer;
        bool documented;
    } cases[] = {
        {{"perlanth", "version", "-x"}, PRC_InvalidArguments, true},
        {{"perlanth", "version", "x"}, PRC_CannotOpenFile, false},
        {{"perlanth", "version", "./--help"}, PRC_CannotOpenFile, false},
    };
    for (const Case& c : cases) {
        Calls calls;
        calls.answer = c.answer;
        CommandLineParser parser(c.arguments);
        registerAll(parser, calls);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(parser.parseCommandLine(), c.answer);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(),
            c.documented
                ? "Usage: perlanth version [--output-file|-o <val>]\n\nPrints.\n\n--output-file|-o <val>:\n"
                : "")
            << c.arguments.back() << " " << c.answer;
        EXPECT_EQ(calls.seen, std::vector<std::string>{"plain:" + c.arguments.back()});
    }
}

// "--help" or "-h" in an argument's place after a command's words documents the command on standard
// output before any argument is read: the handler does not run, whatever else the line holds.
TEST(CommandLineParser, HelpAfterTheWordsDocumentsTheCommand) {
    kxtest::LogCapture log;
    const std::string version =
        "Usage: perlanth version [--output-file|-o <val>]\n\nPrints.\n\n--output-file|-o <val>:\n";
    const std::string init = "Usage: perlanth cli conf init [-l <val>]\n\nInits.\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {{"perlanth", "version", "--help"}, version},
        {{"perlanth", "version", "-h"}, version},
        {{"perlanth", "version", "-o", "--help", "--help"}, version},  // after a value that reads as help
        {{"perlanth", "version", "-x", "Top Secret", "-h"}, version},
        {{"perlanth", "version", "--help", "--help"}, version},
        {{"perlanth", "cli", "conf", "init", "-l", "auto", "--help"}, init},
        {{"perlanth", "cli", "conf", "--help"}, "Usage: perlanth cli conf\n\nManages.\n"},
    };
    for (const Case& c : cases) {
        log.clear();
        Calls calls;
        CommandLineParser parser(c.arguments);
        registerAll(parser, calls);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(parser.parseCommandLine(), PRC_Success);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.arguments.back();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(calls.seen.empty()) << c.arguments.back();
        EXPECT_TRUE(log.lines().empty());
    }
    // A command registered without documentation still answers with its usage.
    Calls calls;
    CommandLineParser parser({"perlanth", "bare", "-h"});
    parser.registerCommandLine({"bare"}, recordPlain, &calls);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.parseCommandLine(), PRC_Success);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Usage: perlanth bare\n");
    EXPECT_TRUE(calls.seen.empty());
}

// A switch's value is taken whatever it looks like: "--help" or "-h" there is the value and the command
// runs. Where a positional or a switch is expected they ask for the documentation; an element the
// usage line does not declare takes no value.
TEST(CommandLineParser, HelpIsAskedOnlyInAnArgumentsPlace) {
    kxtest::LogCapture log;
    ProcessReturnCodes (*const record)(const std::vector<std::string>&,
                                       void*) = [](const std::vector<std::string>& args, void* context) {
        std::string line;
        for (size_t i = 1; i < args.size(); ++i) line += (i > 1 ? " " : "") + args[i];
        static_cast<Calls*>(context)->seen.push_back(line);
        return PRC_Success;
    };
    const std::string copy =
        "Usage: perlanth copy <source> <target> [--mode|-m <fast|safe>] [--verbose|-v]\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string call;  // the command line the handler saw; empty: the documentation was printed
    } cases[] = {
        {{"perlanth", "copy", "--help"}, ""},                            // the first positional's place
        {{"perlanth", "copy", "a", "-h"}, ""},                           // the second's
        {{"perlanth", "copy", "a", "b", "-v", "--help"}, ""},            // after a switch without value
        {{"perlanth", "copy", "a", "b", "-m", "fast", "-h"}, ""},        // after a switch's value
        {{"perlanth", "copy", "a", "b", "--bogus", "--help"}, ""},       // after an undeclared element
        {{"perlanth", "copy", "a", "b", "-m", "--help", "--help"}, ""},  // the value, then a request
        {{"perlanth", "copy", "a", "b", "-m", "--help"}, "copy a b -m --help"},
        {{"perlanth", "copy", "a", "b", "--mode", "-h", "-v"}, "copy a b --mode -h -v"},
        {{"perlanth", "copy", "a", "b", "-v", "-m", "-h"}, "copy a b -v -m -h"},
        {{"perlanth", "version", "-o", "--help"}, "version -o --help"},
        {{"perlanth", "version", "--output-file", "-h"}, "version --output-file -h"},
        {{"perlanth", "cli", "conf", "init", "-l", "--help"}, "cli conf init -l --help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call.empty() ? c.arguments.back() : c.call);
        log.clear();
        Calls calls;
        CommandLineParser parser(c.arguments);
        parser.registerUsage("version", "[--output-file|-o <val>]", "", "Prints.", false);
        parser.registerUsage("cli/conf/init", "[-l <val>]", "", "Inits.", false);
        parser.registerUsage("copy", "<source> <target> [--mode|-m <fast|safe>] [--verbose|-v]", "",
                             "Copies.", false);
        parser.registerCommandLine({"version"}, record, &calls);
        parser.registerCommandLine({"cli", "conf", "init"}, record, &calls);
        parser.registerCommandLine({"copy"}, record, &calls);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(parser.parseCommandLine(), PRC_Success);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (c.call.empty()) {
            EXPECT_EQ(out.rfind(copy, 0), 0u) << out;
            EXPECT_TRUE(calls.seen.empty());
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(calls.seen, std::vector<std::string>{c.call});
        }
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(CommandLineParser, HelpListsEveryPathInOrder) {
    Calls calls;
    CommandLineParser parser({"perlanth"});
    registerAll(parser, calls);
    EXPECT_EQ(parser.helpText(true, false),
              "Usage: perlanth <command> [<arguments>]\n"
              "perlanth <group> --help documents the commands of a group (perlanth zelvorix --help),\n"
              "perlanth <command> --help one command (perlanth zelvorix info --help).\n\nCommands:\n"
              "  version [--output-file|-o <val>]\n      Prints.\n"
              "  cli\n"
              "  cli conf\n      Manages.\n"
              "  cli conf init [-l <val>]\n      Inits.\n");
    EXPECT_EQ(parser.nodeHelpText("cli"),
              "Usage: perlanth cli <command> [<arguments>]\n\nCommands:\n"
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
