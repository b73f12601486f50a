#pragma once
// The one mechanism behind every generated command group binding: a group is a table of documented
// paths and commands; from it come the usage lines, the option documentation texts, the
// registration with the parser and the argument parsing of each handler.
//
// A binding declares its table once (a function-local static, so the texts outlive the parser's
// use of them) and writes one small handler per command:
//
//     ProcessReturnCodes VersionHandler(const std::vector<std::string>& args, void* context) {
//         binding::ParsedArguments values;
//         if (binding::parseArguments(versionCommand(), args, values) != PRC_Success)
//             return PRC_InvalidArguments;
//         return static_cast<CliCliCommands*>(context)->VersionImpl(values.text(0));
//     }
//
// Values are indexed by the argument's position in the command's declaration (positionals first,
// then switches in usage-line order).

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/commands/CommandLineParser.h"

namespace tq {
namespace binding {

enum class ArgKind { Positional, Switch, Flag };
enum class ValueKind { Text, Path, Integer, HttpUrl, None };

struct ArgSpec {
    ArgKind kind = ArgKind::Positional;
    ValueKind value = ValueKind::Text;
    std::string name;                    // positional name, without angle brackets
    std::vector<std::string> spellings;  // switch spellings, in documented order
    bool hasDefault = false;             // a flag always has "False"
    std::string defaultValue;
    std::string description;  // "\n" separates lines
    std::string example;
    std::vector<std::string> enumValues;
    int64_t minLength = -1;
    int64_t maxLength = -1;
    bool hasMinimum = false;
    int64_t minimum = std::numeric_limits<int64_t>::min();
    bool hasMaximum = false;
    int64_t maximum = std::numeric_limits<int64_t>::max();
    bool hasPattern = false;
    std::string pattern;
    bool secret = false;  // a pass phrase, password or key: a misplaced one is never logged

    static ArgSpec positional(const std::string& name, ValueKind value);
    static ArgSpec valueSwitch(std::vector<std::string> spellings, ValueKind value);
    static ArgSpec flag(std::vector<std::string> spellings);

    ArgSpec& withDefault(const std::string& text);
    ArgSpec& withDescription(const std::string& text);
    ArgSpec& withExample(const std::string& text);
    ArgSpec& withEnum(std::vector<std::string> values);
    ArgSpec& withLength(int64_t minimumLength, int64_t maximumLength);
    ArgSpec& withMinimum(int64_t bound);
    ArgSpec& withMaximum(int64_t bound);
    ArgSpec& withPattern(const std::string& expression);
    ArgSpec& asSecret();

    // A switch with a value and no declared default: handed over as a pointer, null when absent.
    bool isOptionalValue() const { return kind == ArgKind::Switch && !hasDefault; }
    // The label the extraction routines name the argument by (index: its place in the vector).
    std::string label(size_t index) const;
    // "[--output-file|-o <val>]", "<directory_nickname>", "[--description|-d]".
    std::string usageItem() const;
    // Header line and one line per declared key, joined by "\n", no final line feed.
    std::string optionDocBlock() const;
};

struct CommandSpec {
    std::vector<std::string> words;
    std::string description;
    std::vector<ArgSpec> arguments;

    std::string path() const;       // words joined by "/"
    std::string usageLine() const;  // usage items joined by " "
    std::string optionDoc() const;  // blocks joined by "\n"
    bool takesSecret() const;       // one of its arguments is secret
};

// One registerUsage entry of a group: an inner node (documentation only) or a command.
struct UsageEntry {
    std::string path;
    std::string usageLine;
    std::string optionDoc;
    std::string description;

    static UsageEntry node(const std::string& path, const std::string& description);
    static UsageEntry command(const CommandSpec& command);
};

// Registers every entry, in order, with the flag false.
void registerUsages(CommandLineParser& parser, const std::vector<UsageEntry>& entries);

class ParsedArguments {
public:
    struct Value {
        std::string text;
        kx::http::HttpUrl url;
        int64_t integer = 0;
        bool flag = false;
        bool present = false;  // given on the command line (a positional: always once parsed)
    };

    std::string& text(size_t index) { return mValues.at(index).text; }
    kx::http::HttpUrl& url(size_t index) { return mValues.at(index).url; }
    int64_t& integer(size_t index) { return mValues.at(index).integer; }
    bool& flag(size_t index) { return mValues.at(index).flag; }
    // The value of an optional switch, null when the switch was not given.
    const std::string* optional(size_t index) const {
        const Value& value = mValues.at(index);
        return value.present ? &value.text : nullptr;
    }
    std::vector<Value>& values() { return mValues; }

private:
    std::vector<Value> mValues;
};

// Checks the arguments of one command line against the command's declaration: positionals at
// 1 + words, then switches (any order, repeated ones: the last counts). PRC_Success with every
// value in out, or PRC_InvalidArguments after the one CRITICAL line of the failure ("Not enough
// arguments", "missing value for switch " + switch, "unexpected switch " + the argument, shown as
// describeStrayArgument shows it when the command takes a secret) or the extraction routine's own
// report.
ProcessReturnCodes parseArguments(const CommandSpec& command, const std::vector<std::string>& arguments,
                                  ParsedArguments& out);

}  // namespace binding
}  // namespace tq
