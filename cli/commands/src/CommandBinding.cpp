#include "cli/commands/CommandBinding.h"

#include <algorithm>

#include "cli/commands/ArgumentRedaction.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"

namespace tq {
namespace binding {

namespace {

// "<val>" or, for an enumerated value, the allowed texts in angle brackets.
std::string placeholder(const ArgSpec& arg) {
    if (!arg.enumValues.empty()) return "<" + kx::kxStringUtils::join(arg.enumValues, "|") + ">";
    return "<val>";
}

bool extract(const ArgSpec& arg, const std::string& text, size_t index, ParsedArguments::Value& value) {
    const std::string label = arg.label(index);
    if (arg.value == ValueKind::Integer) {
        return CommandLineParser::ExtractArgInt(value.integer, text, arg.minimum, arg.maximum, label);
    }
    std::vector<const char*> enumList;
    for (const std::string& allowed : arg.enumValues) enumList.push_back(allowed.c_str());
    enumList.push_back(nullptr);
    const char* const* enumValues = arg.enumValues.empty() ? nullptr : enumList.data();
    const char* pattern = arg.hasPattern ? arg.pattern.c_str() : nullptr;
    if (arg.value == ValueKind::HttpUrl) {
        return CommandLineParser::ExtractArgHttpUrl(value.url, text, arg.minLength, arg.maxLength, pattern,
                                                    enumValues, label);
    }
    if (arg.value == ValueKind::Path) {
        return CommandLineParser::ExtractArgFileSystemPath(value.text, text, arg.minLength, arg.maxLength,
                                                           pattern, enumValues, label);
    }
    return CommandLineParser::ExtractArgString(value.text, text, arg.minLength, arg.maxLength, pattern,
                                               enumValues, label);
}

}  // namespace

ArgSpec ArgSpec::positional(const std::string& name, ValueKind value) {
    ArgSpec arg;
    arg.kind = ArgKind::Positional;
    arg.value = value;
    arg.name = name;
    return arg;
}

ArgSpec ArgSpec::valueSwitch(std::vector<std::string> spellings, ValueKind value) {
    ArgSpec arg;
    arg.kind = ArgKind::Switch;
    arg.value = value;
    arg.spellings = std::move(spellings);
    return arg;
}

ArgSpec ArgSpec::flag(std::vector<std::string> spellings) {
    ArgSpec arg;
    arg.kind = ArgKind::Flag;
    arg.value = ValueKind::None;
    arg.spellings = std::move(spellings);
    arg.hasDefault = true;
    arg.defaultValue = "False";
    return arg;
}

ArgSpec& ArgSpec::withDefault(const std::string& text) {
    hasDefault = true;
    defaultValue = text;
    return *this;
}
ArgSpec& ArgSpec::withDescription(const std::string& text) {
    description = text;
    return *this;
}
ArgSpec& ArgSpec::withExample(const std::string& text) {
    example = text;
    return *this;
}
ArgSpec& ArgSpec::withEnum(std::vector<std::string> values) {
    enumValues = std::move(values);
    return *this;
}
ArgSpec& ArgSpec::withLength(int64_t minimumLength, int64_t maximumLength) {
    minLength = minimumLength;
    maxLength = maximumLength;
    return *this;
}
ArgSpec& ArgSpec::withMinimum(int64_t bound) {
    hasMinimum = true;
    minimum = bound;
    return *this;
}
ArgSpec& ArgSpec::withMaximum(int64_t bound) {
    hasMaximum = true;
    maximum = bound;
    return *this;
}
ArgSpec& ArgSpec::withPattern(const std::string& expression) {
    hasPattern = true;
    pattern = expression;
    return *this;
}
ArgSpec& ArgSpec::asSecret() {
    secret = true;
    return *this;
}

std::string ArgSpec::label(size_t index) const {
    if (kind == ArgKind::Positional) {
        if (value == ValueKind::Integer) return "arg \"" + name + "\"";
        return "for arg \"" + name + "\" @" + std::to_string(index);
    }
    std::string longForm = spellings.empty() ? std::string() : spellings.front();
    for (const std::string& spelling : spellings) {
        if (spelling.rfind("--", 0) == 0) {
            longForm = spelling;
            break;
        }
    }
    for (char& c : longForm) {
        if (c == '-') c = '_';
    }
    return "arg \"" + longForm + "\"";
}

std::string ArgSpec::usageItem() const {
    switch (kind) {
        case ArgKind::Positional:
            return "<" + name + ">";
        case ArgKind::Flag:
            return "[" + kx::kxStringUtils::join(spellings, "|") + "]";
        case ArgKind::Switch:
            return "[" + kx::kxStringUtils::join(spellings, "|") + " " + placeholder(*this) + "]";
    }
    return std::string();
}

std::string ArgSpec::optionDocBlock() const {
    std::string text;
    switch (kind) {
        case ArgKind::Positional:
            text = "<" + name + ">:";
            break;
        case ArgKind::Flag:
            text = kx::kxStringUtils::join(spellings, "|") + ":";
            break;
        case ArgKind::Switch:
            text = kx::kxStringUtils::join(spellings, "|") + " " + placeholder(*this) + ":";
            break;
    }
    auto line = [&text](const char* key, const std::string& entry) {
        text += "\n\t";
        text += key;
        text += " : ";
        // Continuation lines of a value begin with a tab and four blanks.
        for (char c : entry) {
            if (c == '\n') {
                text += "\n\t    ";
            } else {
                text += c;
            }
        }
    };
    // Keys in ascending byte order of their names.
    if (hasDefault) line("default", defaultValue);
    if (!description.empty()) line("description", description);
    if (!enumValues.empty()) {
        std::string list = "[";
        for (size_t i = 0; i < enumValues.size(); ++i) {
            if (i > 0) list += ", ";
            list += "'" + enumValues[i] + "'";
        }
        line("enum", list + "]");
    }
    if (!example.empty()) line("example", example);
    if (maxLength >= 0) line("maxLength", std::to_string(maxLength));
    if (hasMaximum) line("maximum", std::to_string(maximum));
    if (minLength >= 0) line("minLength", std::to_string(minLength));
    if (hasMinimum) line("minimum", std::to_string(minimum));
    if (hasPattern) line("pattern", pattern);
    return text;
}

std::string CommandSpec::path() const { return kx::kxStringUtils::join(words, "/"); }

std::string CommandSpec::usageLine() const {
    std::vector<std::string> items;
    for (const ArgSpec& arg : arguments) items.push_back(arg.usageItem());
    return kx::kxStringUtils::join(items, " ");
}

std::string CommandSpec::optionDoc() const {
    std::vector<std::string> blocks;
    for (const ArgSpec& arg : arguments) blocks.push_back(arg.optionDocBlock());
    return kx::kxStringUtils::join(blocks, "\n");
}

bool CommandSpec::takesSecret() const {
    return std::any_of(arguments.begin(), arguments.end(), [](const ArgSpec& arg) { return arg.secret; });
}

UsageEntry UsageEntry::node(const std::string& path, const std::string& description) {
    return UsageEntry{path, std::string(), std::string(), description};
}

UsageEntry UsageEntry::command(const CommandSpec& command) {
    return UsageEntry{command.path(), command.usageLine(), command.optionDoc(), command.description};
}

void registerUsages(CommandLineParser& parser, const std::vector<UsageEntry>& entries) {
    for (const UsageEntry& entry : entries) {
        parser.registerUsage(entry.path.c_str(), entry.usageLine.c_str(), entry.optionDoc.c_str(),
                             entry.description.c_str(), false);
    }
}

ProcessReturnCodes parseArguments(const CommandSpec& command, const std::vector<std::string>& arguments,
                                  ParsedArguments& out) {
    std::vector<ParsedArguments::Value>& values = out.values();
    values.assign(command.arguments.size(), ParsedArguments::Value());
    size_t positionalCount = 0;
    for (size_t k = 0; k < command.arguments.size(); ++k) {
        const ArgSpec& arg = command.arguments[k];
        if (arg.kind == ArgKind::Positional) {
            ++positionalCount;
        } else {
            if (arg.hasDefault && arg.kind == ArgKind::Switch) {
                if (arg.value == ValueKind::Integer) {
                    values[k].integer = std::stoll(arg.defaultValue);
                } else {
                    values[k].text = arg.defaultValue;
                }
            }
        }
    }

    const size_t n = arguments.size();
    const size_t first = command.words.size() + 1;
    size_t positional = 0;
    for (size_t k = 0; k < command.arguments.size(); ++k) {
        const ArgSpec& arg = command.arguments[k];
        if (arg.kind != ArgKind::Positional) continue;
        const size_t i = first + positional++;
        if (n <= i) {
            KX_LOG_CRITICAL(nullptr) << "Not enough arguments";
            return PRC_InvalidArguments;
        }
        if (!extract(arg, arguments[i], i, values[k])) return PRC_InvalidArguments;
        values[k].present = true;
    }
    // Every element after the positionals must be a declared switch: an extra word is refused, never
    // ignored, also by a command that declares no switch at all.
    size_t i = first + positionalCount;
    while (i < n) {
        const std::string& element = arguments[i];
        size_t matched = command.arguments.size();
        for (size_t k = 0; k < command.arguments.size() && matched == command.arguments.size(); ++k) {
            const ArgSpec& arg = command.arguments[k];
            if (arg.kind == ArgKind::Positional) continue;
            for (const std::string& spelling : arg.spellings) {
                if (spelling == element) {
                    matched = k;
                    break;
                }
            }
        }
        if (matched == command.arguments.size()) {
            // Where a secret is expected, anything out of place may be it without its switch.
            KX_LOG_CRITICAL(nullptr) << "unexpected switch "
                                     << (command.takesSecret() ? describeStrayArgument(element, i) : element);
            return PRC_InvalidArguments;
        }
        const ArgSpec& arg = command.arguments[matched];
        if (arg.kind == ArgKind::Flag) {
            values[matched].flag = true;
            values[matched].present = true;
            ++i;
            continue;
        }
        if (i + 1 >= n) {
            KX_LOG_CRITICAL(nullptr) << "missing value for switch " << element;
            return PRC_InvalidArguments;
        }
        const CommandLineParser::TypedSwitch typed(element);
        if (!extract(arg, arguments[i + 1], i + 1, values[matched])) return PRC_InvalidArguments;
        values[matched].present = true;
        i += 2;
    }
    return PRC_Success;
}

}  // namespace binding
}  // namespace tq
