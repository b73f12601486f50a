// The tool as a user runs it: the real launcher program in a temporary HOME and working folder.
#include <algorithm>
#include <map>

#include "LauncherFixture.h"
#include "gravik/kxJson2Variant.h"
#include "orvane/tqConfigurationCipher.h"

namespace {

using kxtest::contains;
using kxtest::Launcher;
using kxtest::readFile;
using kxtest::Result;
using kxtest::writeFile;

// Kept without a line feed: the standard output adds one, an output file does not. The broken
// configuration test also searches for this text to show that no version was printed.
const char kVersionLine[] = "VorlanePerlanthCli v4.1.24.7186 #9a016eff14406b1e 2026-2";

TEST_F(Launcher, VersionPrintsTheVersionLine) {
    Result r = run({"version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string(kVersionLine) + "\n");

    // Both spellings name one switch, so this gives it twice. Only the second path may be written;
    // the first must not even be created, which the check on a.txt shows.
    r = run({"version", "-o", root + "/a.txt", "--output-file", root + "/v.txt"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(root + "/v.txt"), kVersionLine) << "the last occurrence counts, no line feed";
    EXPECT_FALSE(std::ifstream(root + "/a.txt").good());

    // The folder is missing, so the open itself fails. The result must not fall back to standard
    // output, hence the check for an empty one.
    r = run({"version", "-o", root + "/missing/v.txt"});
    EXPECT_EQ(r.exitCode, 249);
    EXPECT_TRUE(contains(r.err, "CRITICAL Fail to open output file " + root + "/missing/v.txt")) << r.err;
    EXPECT_EQ(r.out, "");
}

// A result that cannot be written is a failure, on a file and on the standard output.
TEST_F(Launcher, UnwrittenResultsFail) {
    // On Linux /dev/full opens normally and each write fails with "no space left", so this reaches
    // the write error and not the open error tested above.
    Result r = run({"version", "-o", "/dev/full"});
    EXPECT_EQ(r.exitCode, 249);
    EXPECT_TRUE(contains(r.err, "CRITICAL Fail to write output file /dev/full")) << r.err;
    // (A command that starts no GL or OpenCL driver: those leave leaks of unloaded modules under
    // the leak checker.)
    r = run({"version"}, std::string(), "/dev/full");
    // A short text can stay in a stream buffer until it is flushed, so the exit code has to take
    // the final flush into account and not just the print call.
    EXPECT_EQ(r.exitCode, 249);
    r = run({"help"}, std::string(), "/dev/full");
    EXPECT_EQ(r.exitCode, 249);
}

TEST_F(Launcher, HelpListsTheCommands) {
    Result r = run({"help"});
    EXPECT_EQ(r.exitCode, 0);
    // Each text runs from the indent to the line feed, so a switch added to or removed from a
    // command breaks its match. "  cli conf\n" matches the group's own line only, as its
    // subcommands have more words before the line feed.
    for (const char* line : {"  version [--output-file|-o <val>]\n", "  help [--description|-d]\n",
                             "  cipher [--value|-v <val>]\n", "  cli conf\n",
                             "  cli conf init [--location|-l <.|userscope|systemscope|auto>]\n",
                             "  cli conf searchpath\n", "  systeminfo [--output-file|-o <val>]\n"}) {
        EXPECT_TRUE(contains(r.out, line)) << line << r.out;
    }
    EXPECT_FALSE(contains(r.out, "Manages the configuration file"));
    // Both spellings of the flag at once: repeating a flag is accepted and means the same as
    // giving it once.
    r = run({"help", "-d", "--description"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "  cli conf\n      Manages the configuration file of the PerlanthCLI.\n"))
        << r.out;
}

TEST_F(Launcher, SysteminfoPrintsAJsonReport) {
    // The job renderer plug-in of the configuration completes the report.
    ASSERT_EQ(::mkdir((home + "/.vorlane-perlanth-cli").c_str(), 0700), 0);
    // The file is written by hand instead of with "cli conf init", so it sets the plug-in folder
    // and nothing else. The folder made above has to exist first.
    writeFile(userConf, std::string("{\"taskwell\": {\"rendererpluginfolder\": \"") + KX_TASKWELL_PLUGINS +
                            "/good\"}}");
    Result r = run({"systeminfo"});
    EXPECT_EQ(r.exitCode, 0);
    kx::kxVariant report;
    std::string error;
    // The captured output is parsed exactly as printed, so log text mixed into standard output
    // would spoil the report. ASSERT is needed here because the checks below read the parsed
    // value.
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(r.out, report, error)) << error << r.out;
    ASSERT_TRUE(report.isMap());
    EXPECT_TRUE(report.toMap()->count("cpu"));
    // Only the presence of these keys is checked, since what they hold depends on the drivers and
    // devices of the machine that runs the test.
    for (const char* key : {"OpenGL", "OpenCL", "Vulkan"})
        EXPECT_TRUE(report.toMap()->count(key)) << key << r.out;
    EXPECT_EQ(run({"systeminfo", "-o", root + "/missing/r.json"}).exitCode, 249);
}

TEST_F(Launcher, ArgumentErrorsExit252WithTheirMessage) {
    // One character over the limit of 1024, the shortest value that is too long. It also serves
    // below to check that a refused value is not echoed.
    const std::string longValue(1025, 'k');
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"verzion"}, "CRITICAL Unknown command verzion"},
        {{}, "CRITICAL No command given"},
        {{"cli", "conf"}, "CRITICAL Incomplete command cli/conf, see perlanth cli conf --help"},
        {{"cipher", "-v"}, "CRITICAL missing value for switch -v\n"},
        {{"cipher", "--value", longValue},
         "CRITICAL Invalid value for --value : longer than 1024 characters"},
        {{"cipher", "-v", "cipher=abc"}, "CRITICAL Invalid value for -v : does not match the pattern"},
        {{"cipher", "-v", ""}, "CRITICAL Invalid value for -v : shorter than 1 characters"},
        {{"cli", "conf", "init", "-l", "Auto"}, "CRITICAL Invalid value for -l : not one of"},
        {{"version", "--output"}, "CRITICAL unexpected switch --output\n"},
        {{"help", "-x"}, "CRITICAL unexpected switch -x\n"},
        {{"cli", "conf", "init", "--location=auto"}, "CRITICAL unexpected switch --location=auto\n"},
        {{"version", "v3rsion.txt"}, "CRITICAL unexpected switch v3rsion.txt\n"},
        // Anything out of place in a command that takes a secret may be one.
        {{"cipher", "--value=s3cr3t!Value"}, "CRITICAL unexpected switch <argument 2, 20 characters>\n"},
        {{"cipher", "s3cr3t!Value"}, "CRITICAL unexpected switch <argument 2, 12 characters>\n"},
        {{"cipher", "swordfish"}, "CRITICAL unexpected switch <argument 2, 9 characters>\n"},
        {{"zelvorix", "info", "x", "swordfish"}, "CRITICAL unexpected switch <argument 4, 9 characters>\n"},
    };
    // A message that ends with a line feed pins the end of the line; the others match a beginning
    // only. In the masked cases the place counts from 1 after the program name:
    // "--value=s3cr3t!Value" is argument 2, with 8 + 12 = 20 characters.
    for (const Case& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.exitCode, 252) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << c.message << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.message;
        // These three searches run for every case, so no message may show the long value or either
        // secret, whichever way it was typed.
        EXPECT_FALSE(contains(r.err, longValue));
        EXPECT_FALSE(contains(r.err, "s3cr3t!Value"));
        EXPECT_FALSE(contains(r.err, "swordfish"));
    }
    // searchpath declares no arguments, so a plain word is refused just like an unknown switch.
    EXPECT_EQ(run({"cli", "conf", "searchpath", "anything", "-x"}).exitCode, 252);
}

// Every command that help lists: the help of its group ("perlanth zelvorix --help", "perlanth --help"
// for the top-level ones) documents it on standard output; an undeclared switch or an extra word after
// its declared arguments is refused before anything is done, the reason and the command's
// documentation on standard error and nothing on standard output. "--help" or "-h" after a command's
// words, where a positional or a switch is expected, prints the command's documentation on standard
// output and succeeds, before any argument is read; as a switch's value it is that value.
TEST_F(Launcher, EveryCommandOfTheHelpIsDocumentedAndRefusesBadArguments) {
    // A value each positional accepts, by the name the usage line gives it.
    const std::map<std::string, std::string> samples = {
        {"api_key", "k3y"},
        {"build_description_file", root + "/job.json"},
        {"buildid", "{48577a06-4733-4510-a49a-ce2202134617}"},
        {"client_id", "client"},
        {"client_secret", "secret"},
        {"com_id", "com"},
        {"cpu_count", "2"},
        {"directory_nickname", "nick"},
        {"directory_url", "http://127.0.0.1:9/directory"},
        {"dstzelvorix", root + "/out.zelvorix"},
        {"filebasename", "2026-12-17"},
        {"geometry_pool_id", "geom_0123456789abcdef0123456789abcdef"},
        {"index_url", "http://127.0.0.1:9/docindexer"},
        {"input_file", root + "/in.bin"},
        {"job_file", root + "/job.ndjson"},
        {"job_id", "0123456789abcdef0123456789abcdef"},
        {"listeningport", "20000"},
        {"loglevel", "INFO"},
        {"maxthread", "1"},
        {"maxtimesec", "60"},
        {"memorylimitmb", "512"},
        {"oidc_conf_url", "https://127.0.0.1:9/oidc"},
        {"openglprovider", "none"},
        {"output_file", root + "/out.bin"},
        {"outputfolder", root + "/out"},
        {"passphrase", "pass"},
        {"postgresurl", "postgres://127.0.0.1:5432"},
        {"project_id", "prj_0123456789abcdef0123456789abcdef"},
        {"projectid", "prj_0123456789abcdef0123456789abcdef"},
        {"registration_code", "code"},
        {"srczelvorix", root + "/in.zelvorix"},
        {"tmp_folder", root + "/tmp"},
        {"tmpfolder", root + "/tmp"},
        {"zelvorix", root + "/in.zelvorix"},
    };
    // The arguments that hold a secret, as the usage lines name them, and the commands that take one.
    const char* const secretItems[] = {"<passphrase>",    "<registration_code>", "<api_key>",
                                       "<client_secret>", "[--password",         "[--value|",
                                       "[--mtls-cert-pwd"};
    // Compared as a whole at the end, so the order must be the one in which help lists the
    // commands. A new command whose usage line matches a secretItems marker needs an entry here.
    // The markers are searched as substrings: "[--value|" is found in "[--value|-v".
    const std::vector<std::string> kSecretCommands = {"cipher",
                                                      "zelvorix info",
                                                      "zelvorix restore",
                                                      "zelvorix migrate",
                                                      "zelvorix dump",
                                                      "zelvorix unpack",
                                                      "directory registersuperadmin",
                                                      "directory registerapikey",
                                                      "directory registeroidc"};
    std::vector<std::string> secretCommands;
    const Result help = run({"help"});
    ASSERT_EQ(help.exitCode, 0);
    // "  <words> <positionals> [<switches>]" per documented path, inner nodes included.
    std::vector<std::vector<std::string>> lines;
    // The 10 skips "Commands:\n" itself, so reading starts at the first line below that heading.
    std::istringstream text(help.out.substr(help.out.find("Commands:\n") + 10));
    for (std::string line; std::getline(text, line);) {
        // Command lines are indented by two spaces; blank lines and unindented text are passed
        // over.
        if (line.rfind("  ", 0) != 0) continue;
        std::istringstream items(line);
        std::vector<std::string> words;
        // Splitting at white space cuts a switch with a value in two, "[--output-file|-o" and
        // "<val>]". The switch parsing further down relies on this.
        for (std::string item; items >> item;) words.push_back(item);
        lines.push_back(words);
    }
    size_t commands = 0;
    for (const std::vector<std::string>& line : lines) {
        std::vector<std::string> args;
        bool named = true;
        // Builds the shortest complete call: path words as they are, a sample for each positional,
        // stopping at the first switch. "zelvorix info <zelvorix> [--password <val>]" becomes
        // zelvorix, info and the path of in.zelvorix under root.
        for (const std::string& item : line) {
            if (item.front() == '[') break;
            if (item.front() == '<') {
                const std::string name = item.substr(1, item.size() - 2);
                const auto sample = samples.find(name);
                // A positional with an unknown name is reported and its command left out, while
                // the loop goes on with the others. Adding a positional to the tool therefore
                // means adding a sample to the map.
                if (sample == samples.end()) {
                    ADD_FAILURE() << "no sample value for <" << name << ">";
                    named = false;
                    break;
                }
                args.push_back(sample->second);
            } else {
                args.push_back(item);
            }
        }
        // An inner node is the start of a longer path.
        const bool node = std::any_of(lines.begin(), lines.end(), [&](const std::vector<std::string>& other) {
            // The size test comes first because std::equal reads as many elements from other as
            // line has. Being strictly longer also keeps a line from matching itself. "cli conf"
            // is a node because "cli conf init" begins with the same words.
            return other.size() > line.size() && std::equal(line.begin(), line.end(), other.begin());
        });
        // Inner nodes cannot be run on their own, as "cli conf" exits 252 as incomplete, so only
        // complete commands are counted and tested.
        if (!named || node) continue;
        ++commands;
        std::string command;
        std::vector<std::string> words;
        // command is the full usage line joined again with single spaces, while words keeps the
        // path alone. The "<val>]" half of a switch starts with '<' and so stays out of words too.
        for (const std::string& item : line) {
            command += (command.empty() ? "" : " ") + item;
            if (item.front() != '<' && item.front() != '[') words.push_back(item);
        }
        std::string wordsText;
        for (const std::string& word : words) wordsText += (wordsText.empty() ? "" : " ") + word;
        // Only the start of the documentation, up to the last path word. It serves to find where
        // the documentation begins in a longer output.
        const std::string documentation = "Usage: perlanth " + wordsText;
        // The switches of the usage line ("[--output-file|-o", "<val>]"; "[--description|-d]"): the
        // first spelling of each, and whether the next element is its value.
        std::vector<std::pair<std::string, bool>> switches;
        for (const std::string& item : line) {
            if (item.front() != '[') continue;
            // A closing bracket in the same element means that no value follows:
            // "[--description|-d]" is a flag, "[--output-file|-o" takes a value. The flag loses
            // both brackets, the other just the opening one. A switch with a single spelling, such
            // as "[--password", has no '|', so substr keeps all of it.
            const bool flag = item.back() == ']';
            const std::string spellings = item.substr(1, item.size() - (flag ? 2 : 1));
            switches.emplace_back(spellings.substr(0, spellings.find('|')), !flag);
        }

        // Dropping the last word gives the group: "zelvorix info" asks "zelvorix --help", while
        // "version" leaves only "--help". The line feeds around the expected text below make it
        // match a whole line.
        std::vector<std::string> group(words.begin(), words.end() - 1);
        group.push_back("--help");
        const Result groupHelp = run(group);
        EXPECT_EQ(groupHelp.exitCode, 0) << command;
        EXPECT_TRUE(contains(groupHelp.out, "\n  " + command + "\n")) << command << "\n" << groupHelp.out;
        EXPECT_EQ(groupHelp.err, "") << command;

        // A command that takes a secret shows a stray argument by its place and length only: it may
        // be the secret typed without its switch.
        const bool secret = std::any_of(line.begin(), line.end(), [&](const std::string& item) {
            return std::any_of(std::begin(secretItems), std::end(secretItems),
                               [&](const char* marker) { return contains(item, marker); });
        });
        if (secret) secretCommands.push_back(wordsText);
        std::string refusedDocumentation;  // what follows a refusal on standard error
        // One extra looks like a switch and one like a plain word. Commands with a secret also get
        // a bare secret and one glued to a switch name.
        std::vector<std::string> extras{"--bogus", "extra"};
        if (secret) extras.insert(extras.end(), {"swordfish", "--password=swordfish"});
        for (const std::string& extra : extras) {
            std::vector<std::string> refused = args;
            refused.push_back(extra);
            const Result r = run(refused);
            // The stray argument comes right after args, so its place is args.size() + 1. For
            // "cipher swordfish" that gives "<argument 2, 9 characters>".
            const std::string shown = secret ? "<argument " + std::to_string(args.size() + 1) + ", " +
                                                   std::to_string(extra.size()) + " characters>"
                                             : extra;
            EXPECT_EQ(r.exitCode, 252) << command << " " << extra << "\n" << r.err;
            EXPECT_TRUE(contains(r.err, "CRITICAL unexpected switch " + shown + "\n" + documentation))
                << command << " " << extra << "\n"
                << r.err;
            if (secret) {
                // This searches all of standard error, the documentation included, so the
                // documentation of a command with a secret must not contain the word "extra"
                // either.
                EXPECT_FALSE(contains(r.err, extra)) << command << "\n" << r.err;
            }
            EXPECT_EQ(r.out, "") << command << " " << extra;
            // The test for npos is needed because substr throws when the start is past the end.
            // Without a match the text stays empty, and the comparisons with the help output below
            // then fail instead.
            if (r.err.find(documentation) != std::string::npos)
                refusedDocumentation = r.err.substr(r.err.find(documentation));
        }

        // Alone after the words, and after the positionals and a stray switch.
        std::vector<std::string> alone = words;
        // The positionals are left out on purpose: asking for help must work before the required
        // arguments are complete.
        alone.push_back("--help");
        std::vector<std::string> last = args;
        // The same stray switch was refused with 252 above. With "-h" behind it the call must
        // succeed, so the request for help wins over an earlier error.
        last.push_back("--bogus");
        last.push_back("-h");
        for (const std::vector<std::string>& asked : {alone, last}) {
            const Result r = run(asked);
            EXPECT_EQ(r.exitCode, 0) << command << " " << asked.size() << "\n" << r.err;
            // rfind with position 0 tests for a beginning. The first line must repeat the usage
            // line exactly as help lists it, positionals and switches included.
            EXPECT_EQ(r.out.rfind("Usage: perlanth " + command + "\n", 0), 0u) << command << "\n" << r.out;
            // Help on request and the text after a refusal must be identical to the last
            // character; only the stream and the exit code differ.
            EXPECT_EQ(r.out, refusedDocumentation) << command;
            EXPECT_EQ(r.err, "") << command;
        }

        // "--help" after a switch without value asks for the documentation; as a switch's value it is
        // the value: the stray element after it is refused (or the value itself, by its bounds).
        for (const std::pair<std::string, bool>& declared : switches) {
            std::vector<std::string> asked = args;
            asked.push_back(declared.first);
            // A flag consumes nothing, so the "--help" after it stands where a switch is expected
            // and is taken as the request.
            if (!declared.second) {
                asked.push_back("--help");
                const Result r = run(asked);
                EXPECT_EQ(r.exitCode, 0) << command << " " << declared.first << "\n" << r.err;
                EXPECT_EQ(r.out, refusedDocumentation) << command << " " << declared.first;
                EXPECT_EQ(r.err, "") << command << " " << declared.first;
                continue;
            }
            // Here "--help" is consumed as the value, which leaves "--bogus" as the stray element.
            // It is the last one, so asked.size() is its place: "cipher --value --help --bogus"
            // reports argument 4, with 7 characters.
            asked.insert(asked.end(), {"--help", "--bogus"});
            const Result r = run(asked);
            const std::string stray =
                secret ? "<argument " + std::to_string(asked.size()) + ", 7 characters>" : "--bogus";
            EXPECT_EQ(r.exitCode, 252) << command << " " << declared.first << "\n" << r.err;
            EXPECT_EQ(r.out, "") << command << " " << declared.first;
            // Which refusal appears depends on the switch. Free text accepts "--help" and the
            // stray element is reported, whereas a switch with a fixed list of values, such as
            // --location, can reject "--help" first.
            EXPECT_TRUE(contains(r.err, "CRITICAL unexpected switch " + stray + "\n" + documentation) ||
                        contains(r.err, "CRITICAL Invalid value for " + declared.first + " : "))
                << command << " " << declared.first << "\n"
                << r.err;
        }
    }
    // Guards against a change in the help layout that would leave the loop little or nothing to
    // test. As a lower bound it needs no change when commands are added.
    EXPECT_GE(commands, 30u) << help.out;
    EXPECT_EQ(secretCommands, kSecretCommands);
}

// A file really named "--help" is reached as "./--help"; "--help" itself asks for the documentation.
TEST_F(Launcher, AFileNamedHelpIsReachedThroughItsFolder) {
    // The content is deliberately not a valid pack, so info fails with 249. The file name on
    // standard output shows that the argument was taken as a path and not as a request for help.
    writeFile(work + "/--help", "not a pack");
    Result r = run({"zelvorix", "info", "./--help"});
    EXPECT_EQ(r.exitCode, 249) << r.err;
    EXPECT_TRUE(contains(r.out, "##### File name ##### : ./--help\n")) << r.out;
    r = run({"zelvorix", "info", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Usage: perlanth zelvorix info <zelvorix> [--password <val>]\n", 0), 0u) << r.out;
    // As a switch's value it is the file's name.
    ASSERT_EQ(std::remove((work + "/--help").c_str()), 0);
    // The text file was removed just before, so the file parsed below can only be the one that
    // init wrote.
    r = run({"proxy", "conf", "init", "-c", "--help"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "INFO     Conf file '--help' was initialized\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Usage:")) << r.out;
    kx::kxVariant configuration;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(readFile(work + "/--help"), configuration, error))
        << error;
    EXPECT_TRUE(configuration.isMap());
}

TEST_F(Launcher, OptionDocumentationIsExact) {
    struct Case {
        std::vector<std::string> args;
        std::string doc;
    } cases[] = {
        {{"cipher", "-v"},
         "Usage: perlanth cipher [--value|-v <val>]\n\n"
         "Ciphers a value for use within configuration files (like `conf consolidate`). If called without "
         "-v, command "
         "will be interactive.\n\n"
         "--value|-v <val>:\n\tmaxLength : 1024\n\tminLength : 1\n\tpattern : ^(?!cipher=).*$\n"},
        {{"version", "-o"},
         "Usage: perlanth version [--output-file|-o <val>]\n\n"
         "Outputs the version of the tool on the standard output (stdout).\n\n"
         "--output-file|-o <val>:\n\tdefault : \n\tdescription : instead of stdout, specifies a destination "
         "file "
         "within which the version string should be written\n"},
        {{"help", "-z"},
         "Usage: perlanth help [--description|-d]\n\n"
         "List all CLI commands. Command detail documentation is available by calling desired command "
         "without "
         "arguments.\n\n"
         "--description|-d:\n\tdefault : False\n\tdescription : display command description\n"},
        {{"cli", "conf", "consolidate", "-l"},
         "Usage: perlanth cli conf consolidate [--location|-l <.|userscope|systemscope|auto>]\n\n"
         "Validates the content of the configuration file and ciphers all the sensitive fields. See the "
         "`cipher` CLI "
         "option to pre-cipher values.\n\n"
         "--location|-l <.|userscope|systemscope|auto>:\n\tdefault : auto\n\tdescription : predefined "
         "location of "
         "the configuration file. '`.`' will be in the current working directory. '`userscope`' will be in "
         "`%APPDATA%` on Windows and `~/` on Linux. '`systemscope`' will be in `%PROGRAMDATA%` on Windows "
         "and "
         "`/etc/` on Linux. '`auto` will use search path to find configuration file and will default to "
         "userscope "
         "if no existing file was found.\n\tenum : ['.', 'userscope', 'systemscope', 'auto']\n"},
    };
    // Each call has an argument error, a missing value or an unknown switch, which makes the tool
    // print its documentation on standard error.
    for (const Case& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.exitCode, 252);
        const size_t at = r.err.find("Usage: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        // Compares from "Usage: " to the end of the stream, so nothing may follow the
        // documentation. Any change of wording, default or listed value has to be repeated in the
        // table.
        EXPECT_EQ(r.err.substr(at), c.doc);
        EXPECT_EQ(r.out, "");
    }
}

// The steps build on each other: no file, then a user file, then a file in the working folder that
// hides it. "[x]" marks the one file in use, not every file that exists. The first listing also
// needs a machine without a system configuration file.
TEST_F(Launcher, SearchPathInitAndShadowing) {
    const std::string workConf = work + "/conf_4_1.json";
    const std::string systemConf = "/etc/vorlane-perlanth-cli/conf_4_1.json";
    Result r = run({"cli", "conf", "searchpath"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "INFO     Cli conf file search path :\n  [ ] " + workConf + "\n  [ ] " +
                                    userConf + "\n  [ ] " + systemConf + "\n"))
        << r.out;

    // Without -l the location is auto, which falls back to the user's folder because no file
    // exists yet.
    r = run({"cli", "conf", "init"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "Conf file '" + userConf + "' was initialized")) << r.out;
    struct stat st;
    ASSERT_EQ(::stat(userConf.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. The file can hold secrets, so only its owner
    // may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    kx::kxVariant content;
    std::string error;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromFile(userConf, content, error)) << error;
    EXPECT_TRUE(content.toMap()->count("directory_collection"));
    EXPECT_EQ(content.toMap()->findPath("log/folder")->toString(), "/var/log/vorlane-perlanth-cli");

    r = run({"cli", "conf", "searchpath"});
    EXPECT_TRUE(contains(r.out, "  [ ] " + workConf + "\n  [x] " + userConf + "\n")) << r.out;

    r = run({"cli", "conf", "init", "-l", "."});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.out, "Conf file '" + workConf + "' was initialized")) << r.out;
    r = run({"cli", "conf", "searchpath"});
    // The user file still exists but loses its mark, since the working folder comes first in the
    // search path.
    EXPECT_TRUE(contains(r.out, "  [x] " + workConf + "\n  [ ] " + userConf + "\n")) << r.out;

    // Root can write under /etc, so the call would not fail as expected and could leave a real
    // system file that changes what other tests find.
    if (::geteuid() != 0) {
        r = run({"cli", "conf", "init", "-l", "systemscope"});
        EXPECT_EQ(r.exitCode, 243) << r.out;
    }
}

TEST_F(Launcher, BrokenConfigurationInTheWorkingFolderExits234) {
    ASSERT_EQ(run({"cli", "conf", "init"}).exitCode, 0);  // a valid user file is shadowed
    // In turn: JSON cut short, a list where a map is needed, an unknown log level, a ciphered text
    // that does not decipher, and a wrong value for a yes or no setting.
    for (const std::string broken : {"{\"log\": ", "[1, 2]", "{\"log\": {\"level\": \"loud\"}}",
                                     "{\"directory_collection\": {\"d\": {\"apiKey\": \"cipher=AAAA\"}}}",
                                     "{\"http_client_configuration\": {\"verify_ssl_peer\": \"yes\"}}"}) {
        writeFile(work + "/conf_4_1.json", broken);
        // version needs no setting from the file, yet a broken one stops it too. The tool must not
        // move on to the valid user file further down the search path.
        Result r = run({"version"});
        EXPECT_EQ(r.exitCode, 234) << broken;
        EXPECT_TRUE(contains(r.err, "WARNING  Fail to load conf file " + work + "/conf_4_1.json")) << r.err;
        EXPECT_FALSE(contains(r.out, kVersionLine));
    }
}

TEST_F(Launcher, CipheredValuesLoadBackAndConsolidateCiphersSecrets) {
    Result r = run({"cipher", "-v", "my-api-key"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(r.out.rfind("cipher=", 0), 0u) << r.out;
    ASSERT_EQ(r.out.back(), '\n');
    // Drops the final line feed so that the ciphered text can be deciphered here and placed in the
    // JSON below.
    const std::string cipheredKey = r.out.substr(0, r.out.size() - 1);
    struct stat st;
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string plain, error;
    // This runs in the test process while the value was ciphered by the launcher, so both have to
    // use the same key file.
    ASSERT_TRUE(tq::conf::DecipherText(cipheredKey, plain, error)) << error;
    EXPECT_EQ(plain, "my-api-key");

    // "-" as the value means reading it from standard input, and the line feed that ends the input
    // is not part of the value.
    r = run({"cipher", "-v", "-"}, "from-stdin\n");
    ASSERT_EQ(r.exitCode, 0);
    ASSERT_TRUE(tq::conf::DecipherText(r.out.substr(0, r.out.size() - 1), plain, error)) << error;
    EXPECT_EQ(plain, "from-stdin");

    r = run({"cipher"}, "typed value\n");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Type value to cipher and press Enter :\ncipher=", 0), 0u) << r.out;

    // With no input the prompt still appears, then the empty value is refused. Both streams are
    // compared exactly, so the message on standard error ends without a line feed.
    r = run({"cipher"});
    EXPECT_EQ(r.exitCode, 245);
    EXPECT_EQ(r.out, "Type value to cipher and press Enter :\n");
    EXPECT_EQ(r.err, "Value is empty !");

    // A file with one pre-ciphered and two plain secrets.
    ::mkdir((home + "/.vorlane-perlanth-cli").c_str(), 0700);
    writeFile(
        userConf,
        "{\"directory_collection\": {\"prod\": {\"url\": \"https://dir.example/directory\", \"apiKey\": \"" +
            cipheredKey +
            "\"}, \"oidc\": {\"url\": \"https://x/directory\", \"openidconnect\": {\"m2m_auth\": "
            "{\"client_id\": \"id\", \"client_secret\": \"plain-secret\"}}, "
            "\"http_client_configuration\": {\"client_certificate\": {\"p12\": \"c.p12\", "
            "\"password\": \"plain-password\"}}}}}");
    // The plain secrets must be ciphered and the ready "cipher=" value kept. Ciphering that one
    // again would show below, where a single deciphering has to give "my-api-key".
    r = run({"cli", "conf", "consolidate"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The warning names the field by its path in the file and must not show the value; the next
    // check covers both streams for that.
    EXPECT_TRUE(contains(
        r.err, "WARNING  Sensitive field 'directory_collection/oidc/openidconnect/m2m_auth/client_secret'"))
        << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "plain-secret"));
    EXPECT_TRUE(contains(r.out, "Conf file '" + userConf + "' was consolidated"));
    const std::string onDisk = readFile(userConf);
    EXPECT_FALSE(contains(onDisk, "plain-secret"));
    EXPECT_FALSE(contains(onDisk, "plain-password"));
    EXPECT_FALSE(contains(onDisk, "my-api-key"));
    // Checked again because consolidate rewrote the file: the result must be private to its owner,
    // however the test created it.
    ASSERT_EQ(::stat(userConf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    kx::kxVariant content;
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(onDisk, content, error)) << error;
    for (const char* path :
         {"directory_collection/prod/apiKey",
          "directory_collection/oidc/openidconnect/m2m_auth/client_secret",
          "directory_collection/oidc/http_client_configuration/client_certificate/password"}) {
        // findPath gives a null pointer for a missing path, so the ASSERT has to come before the
        // value is used.
        const kx::kxVariant* value = content.toMap()->findPath(path);
        ASSERT_NE(value, nullptr) << path;
        ASSERT_TRUE(tq::conf::IsCipheredText(value->toString())) << path;
        // Deciphering proves more than the "cipher=" prefix does: the stored text must be readable
        // with the current key.
        ASSERT_TRUE(tq::conf::DecipherText(value->toString(), plain, error)) << error;
    }
    ASSERT_TRUE(tq::conf::DecipherText(
        content.toMap()->findPath("directory_collection/prod/apiKey")->toString(), plain, error));
    EXPECT_EQ(plain, "my-api-key");
    EXPECT_EQ(content.toMap()->findPath("directory_collection/prod/url")->toString(),
              "https://dir.example/directory");

    // searchpath serves here as a harmless command that loads the file again; a plain secret left
    // in it would bring back the warning.
    r = run({"cli", "conf", "searchpath"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(contains(r.err, "WARNING")) << "every secret is ciphered now\n" << r.err;
}

TEST_F(Launcher, ConsolidateWithoutAFileExits244) {
    // No file was created, so auto settles on the user's path, which the message names. A missing
    // file gives 244 here, unlike the 234 of a file that exists but cannot be loaded.
    Result r = run({"cli", "conf", "consolidate"});
    EXPECT_EQ(r.exitCode, 244);
    EXPECT_TRUE(contains(r.err, "CRITICAL Fail to open file " + userConf)) << r.err;
}

}  // namespace
