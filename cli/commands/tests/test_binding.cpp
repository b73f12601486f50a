/*
 * Checks how command lines are bound to command specifications and how arguments are shown in
 * messages. Four sample specifications cover the shapes of interest: switches only, a bounded
 * integer, positionals with a secret, and a mixture. The binding tests pass complete command lines
 * to parseArguments and compare the return code, the exact log lines and the values read back by
 * argument index. The others compare the usage and documentation texts of a specification, and the
 * two ways of describing an argument without giving away a secret.
 */
#include <gtest/gtest.h>

#include "cli/commands/ArgumentRedaction.h"
#include "cli/commands/CommandBinding.h"
#include "kxSystem/testsupport/LogCapture.h"

using namespace tq;
using namespace tq::binding;

namespace {

// A group shaped like the server groups: a command with a path switch, one with an integer
// switch, one with two positionals and no switches, one with two positionals and switches.
const CommandSpec& confInit() {
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid for the tables and values that use it. The other three work the same way.
    static const CommandSpec spec{
        {"proxy", "conf", "init"},
        "Initializes.",
        {ArgSpec::valueSwitch({"--conf-file", "-c"}, ValueKind::Path).withDefault("")}};
    return spec;
}
const CommandSpec& init() {
    // The default equals the minimum, so leaving the switch out is accepted, while an explicit 5
    // is refused.
    static const CommandSpec spec{{"proxy", "init"},
                                  "Init.",
                                  {ArgSpec::valueSwitch({"--pg-wait-timeout"}, ValueKind::Integer)
                                       .withDefault("10")
                                       .withMinimum(10)
                                       .withMaximum(360)}};
    return spec;
}
const CommandSpec& twoPositionals() {
    // The -1 leaves the length without an upper limit. Marking the second argument as secret
    // affects the whole command: stray arguments are then reported by place and length only.
    static const CommandSpec spec{
        {"directory", "registersuperadmin"},
        "Registers.",
        {ArgSpec::positional("directory_nickname", ValueKind::Text).withLength(1, 64).withPattern("\\S+"),
         ArgSpec::positional("registration_code", ValueKind::Text).withLength(1, -1).asSecret()}};
    return spec;
}
const CommandSpec& mixed() {
    // Values are read back by position in this list: 0 the source, 1 the worker count, 2 the
    // output folder, 3 the flag. Inserting an argument shifts the indexes used in the tests below.
    static const CommandSpec spec{{"zelvorix", "restore"},
                                  "Restores.",
                                  {ArgSpec::positional("srczelvorix", ValueKind::Path).withLength(1, -1),
                                   ArgSpec::valueSwitch({"--worker-count", "-w"}, ValueKind::Integer)
                                       .withDefault("2")
                                       .withMinimum(1)
                                       .withMaximum(8),
                                   ArgSpec::valueSwitch({"-o", "--output-folder"}, ValueKind::Path),
                                   ArgSpec::flag({"--ext-info", "--verbose", "-v"})}};
    return spec;
}

// Puts the program name in front, as in a real argument vector. It counts as word 0, so after a
// two-word command the first positional is argument 3, the number the messages show.
std::vector<std::string> line(std::vector<std::string> words) {
    words.insert(words.begin(), "perlanth");
    return words;
}

struct ParseCase {
    // A pointer to the function rather than the specification itself, which is built when the case
    // first runs.
    const CommandSpec& (*command)();
    std::vector<std::string> arguments;
    ProcessReturnCodes expected;
    std::vector<std::string> log;  // exact lines
};

TEST(CommandBinding, ArgumentChecksFollowTheGroupPattern) {
    // A switch with a value takes the next word whatever it looks like, so "-c --pg-wait-timeout"
    // succeeds. The form "--conf-file=x" is not split, and switches are case-sensitive.
    // Positionals are taken first: in "-w f.zel" the "-w" becomes the source and "f.zel" is the
    // stray word. Binding stops at the first fault, so "swordfish -x" logs one line. There "nick"
    // is argument 3 and "code" 4, which makes "swordfish" argument 5.
    const ParseCase cases[] = {
        {confInit, line({"proxy", "conf", "init"}), PRC_Success, {}},
        {confInit,
         line({"proxy", "conf", "init", "-c"}),
         PRC_InvalidArguments,
         {"CRITICAL:missing value for switch -c"}},
        {confInit, line({"proxy", "conf", "init", "-c", "a", "-c", "b"}), PRC_Success, {}},
        {confInit,
         line({"proxy", "conf", "init", "--conf-file=x"}),
         PRC_InvalidArguments,
         {"CRITICAL:unexpected switch --conf-file=x"}},
        {confInit,
         line({"proxy", "conf", "init", "-C", "x"}),
         PRC_InvalidArguments,
         {"CRITICAL:unexpected switch -C"}},
        {confInit, line({"proxy", "conf", "init", "-c", "--pg-wait-timeout"}), PRC_Success, {}},
        {confInit,
         line({"proxy", "conf", "init", "/tmp/conf.json"}),
         PRC_InvalidArguments,
         {"CRITICAL:unexpected switch /tmp/conf.json"}},
        {init, line({"proxy", "init"}), PRC_Success, {}},
        {init,
         line({"proxy", "init", "--pg-wait-timeout", "5"}),
         PRC_InvalidArguments,
         {"CRITICAL:Invalid value for --pg-wait-timeout : below the minimum 10"}},
        {init,
         line({"proxy", "init", "--pg-wait-timeout", "361"}),
         PRC_InvalidArguments,
         {"CRITICAL:Invalid value for --pg-wait-timeout : above the maximum 360"}},
        {init,
         line({"proxy", "init", "--pg-wait-timeout", "12x"}),
         PRC_InvalidArguments,
         {"CRITICAL:Invalid value for --pg-wait-timeout : not an integer"}},
        {init,
         line({"proxy", "init", "--pg-wait-timeout", "99999999999999999999"}),
         PRC_InvalidArguments,
         {"CRITICAL:Invalid value for --pg-wait-timeout : out of the 64-bit integer range"}},
        {twoPositionals,
         line({"directory", "registersuperadmin", "nick"}),
         PRC_InvalidArguments,
         {"CRITICAL:Not enough arguments"}},
        {twoPositionals,
         line({"directory", "registersuperadmin", "two words"}),
         PRC_InvalidArguments,
         {"CRITICAL:Invalid value for <directory_nickname> (argument 3) : does not match the pattern \\S+"}},
        // In a command that takes a secret, anything out of place may be that secret without its
        // switch: only its place and length show, whatever its shape.
        {twoPositionals,
         line({"directory", "registersuperadmin", "nick", "code", "swordfish", "-x"}),
         PRC_InvalidArguments,
         {"CRITICAL:unexpected switch <argument 5, 9 characters>"}},
        {twoPositionals,
         line({"directory", "registersuperadmin", "nick", "code", "--dry-run"}),
         PRC_InvalidArguments,
         {"CRITICAL:unexpected switch <argument 5, 9 characters>"}},
        {twoPositionals,
         line({"directory", "registersuperadmin", "nick", "code", "my secret key"}),
         PRC_InvalidArguments,
         {"CRITICAL:unexpected switch <argument 5, 13 characters>"}},
        {twoPositionals,
         line({"directory", "registersuperadmin", "nick", "code", "--code=s3cr3t"}),
         PRC_InvalidArguments,
         {"CRITICAL:unexpected switch <argument 5, 13 characters>"}},
        // A command without a secret names the argument.
        {mixed,
         line({"zelvorix", "restore", "f.zel", "swordfish"}),
         PRC_InvalidArguments,
         {"CRITICAL:unexpected switch swordfish"}},
        {mixed,
         line({"zelvorix", "restore", "f.zel", "-w"}),
         PRC_InvalidArguments,
         {"CRITICAL:missing value for switch -w"}},
        {mixed,
         line({"zelvorix", "restore", "-w", "f.zel"}),
         PRC_InvalidArguments,
         {"CRITICAL:unexpected switch f.zel"}},
        {mixed, line({"zelvorix", "restore", "f.zel", "-v", "--verbose", "-w", "8"}), PRC_Success, {}},
        {mixed,
         line({"zelvorix", "restore", ""}),
         PRC_InvalidArguments,
         {"CRITICAL:Invalid value for <srczelvorix> (argument 3) : shorter than 1 characters"}},
    };
    kxtest::LogCapture log;
    for (const ParseCase& c : cases) {
        // The capture is shared by the cases, so it must be emptied for log.lines() to hold the
        // lines of one case only. A successful case has to log nothing.
        log.clear();
        ParsedArguments values;
        EXPECT_EQ(parseArguments(c.command(), c.arguments, values), c.expected) << c.arguments.back();
        EXPECT_EQ(log.lines(), c.log) << c.arguments.back();
    }
}

TEST(CommandBinding, ValuesDefaultsAndOptionalPointers) {
    kxtest::LogCapture log;
    // One object serves several parses in a row, so each parse has to replace the values of the
    // one before.
    ParsedArguments values;
    ASSERT_EQ(
        parseArguments(confInit(), line({"proxy", "conf", "init", "-c", "a", "--conf-file", "b"}), values),
        PRC_Success);
    // Both spellings of a switch set the same value, and the last one given wins.
    EXPECT_EQ(values.text(0), "b");

    ASSERT_EQ(parseArguments(init(), line({"proxy", "init"}), values), PRC_Success);
    // The default is declared as the text "10" and read back as an integer.
    EXPECT_EQ(values.integer(0), 10);

    ASSERT_EQ(parseArguments(mixed(), line({"zelvorix", "restore", "-w"}), values), PRC_Success)
        << "a switch before the positionals is taken as the positional";
    EXPECT_EQ(values.text(0), "-w");
    // "-w" was used up as the source, so the worker count falls back to its default of 2. The
    // output folder has no default and was not given, which shows as a null pointer.
    EXPECT_EQ(values.integer(1), 2);
    EXPECT_EQ(values.optional(2), nullptr);
    EXPECT_FALSE(values.flag(3));

    ASSERT_EQ(parseArguments(mixed(), line({"zelvorix", "restore", "f", "-o", "-", "-v"}), values),
              PRC_Success);
    // Has to be fatal, because the next line dereferences the pointer. A lone "-" is accepted as
    // the value of a switch.
    ASSERT_NE(values.optional(2), nullptr);
    EXPECT_EQ(*values.optional(2), "-");
    EXPECT_TRUE(values.flag(3));
}

TEST(CommandBinding, UsageLineAndOptionDocumentationLayout) {
    const CommandSpec& spec = mixed();
    // Positionals stand bare and switches in square brackets, with their spellings in the order of
    // declaration. A flag has no value placeholder.
    EXPECT_EQ(spec.usageLine(),
              "<srczelvorix> [--worker-count|-w <val>] [-o|--output-folder <val>] [--ext-info|--verbose|-v]");
    // The properties of an argument come in alphabetical order, not in the order of the with...
    // calls: default, maximum, minimum. A flag documents the default False without declaring one,
    // and the last block ends without a line break.
    EXPECT_EQ(spec.optionDoc(),
              "<srczelvorix>:\n\tminLength : 1\n"
              "--worker-count|-w <val>:\n\tdefault : 2\n\tmaximum : 8\n\tminimum : 1\n"
              "-o|--output-folder <val>:\n"
              "--ext-info|--verbose|-v:\n\tdefault : False");
    // A switch is labelled by its long spelling, even when the short one is declared first, with
    // the dashes turned into underscores. The number passed in shows up only in the label of the
    // path positional, as "@3".
    EXPECT_EQ(spec.arguments[2].label(5), "arg \"__output_folder\"");
    EXPECT_EQ(spec.arguments[0].label(3), "for arg \"srczelvorix\" @3");
    EXPECT_EQ(ArgSpec::positional("listeningport", ValueKind::Integer).label(3), "arg \"listeningport\"");

    // A set of allowed values takes the place of "val" in the usage item. Further lines of a
    // description are indented by a tab and four blanks, so they stay under their property.
    ArgSpec described = ArgSpec::valueSwitch({"--format"}, ValueKind::Text)
                            .withDefault("")
                            .withDescription("first line\nsecond line")
                            .withEnum({"a", "b"})
                            .withExample("a")
                            .withPattern("^.*$");
    EXPECT_EQ(described.usageItem(), "[--format <a|b>]");
    EXPECT_EQ(described.optionDocBlock(),
              "--format <a|b>:\n\tdefault : \n\tdescription : first line\n\t    second line\n"
              "\tenum : ['a', 'b']\n\texample : a\n\tpattern : ^.*$");
    EXPECT_EQ(CommandSpec({{"psconverter", "version"}, "", {}}).usageLine(), "");
}

// A switch is shown, but what follows its "=" is hidden. A plain word such as "init" is shown,
// while "Secret123", with its capital and digits, is replaced by its place on the command line.
TEST(ArgumentRedaction, ShowsOnlySwitchesAndWords) {
    EXPECT_EQ(describeArgument("--conf-file", 3), "--conf-file");
    EXPECT_EQ(describeArgument("-v", 3), "-v");
    EXPECT_EQ(describeArgument("init", 3), "init");
    EXPECT_EQ(describeArgument("--password=hunter2", 3), "--password=<hidden>");
    EXPECT_EQ(describeArgument("Secret123", 7), "<argument 7 hidden>");
    EXPECT_EQ(describeArgument("-", 2), "<argument 2 hidden>");
    EXPECT_EQ(describeArgument("", 2), "<argument 2 hidden>");
}

// Stricter than describeArgument: even something shaped like a switch is reduced to place and
// length, since a secret may begin with a dash. The length counts decoded characters, so the last
// case has 5 bytes but 3 characters, and a length of 1 takes the singular.
TEST(ArgumentRedaction, StrayArgumentsShowTheirPlaceAndLengthOnly) {
    const struct {
        const char* argument;
        size_t index;
        const char* shown;
    } cases[] = {
        {"swordfish", 4, "<argument 4, 9 characters>"},
        {"--password", 3, "<argument 3, 10 characters>"},
        {"--password=hunter2", 3, "<argument 3, 18 characters>"},
        {"-v", 2, "<argument 2, 2 characters>"},
        {"x", 2, "<argument 2, 1 character>"},
        {"", 6, "<argument 6, 0 characters>"},
        {"\xc3\xa9t\xc3\xa9", 5, "<argument 5, 3 characters>"},  // characters, not bytes
    };
    for (const auto& c : cases) EXPECT_EQ(describeStrayArgument(c.argument, c.index), c.shown) << c.argument;
}

}  // namespace
