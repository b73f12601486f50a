#include "cli/commands/CommandLineParser.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <list>
#include <utility>
#include <vector>

#include "cli/commands/ArgumentRedaction.h"
#include "kxRegExp/kxRegExp.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq {

namespace {

// Set by the signal handler, read by any thread of the command: a lock-free atomic serves both.
std::atomic<int> sStopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be usable in a signal handler");

void onStopSignal(int) { sStopRequested.store(1, std::memory_order_relaxed); }

// The cancel interface of a cancellable command: SIGINT and SIGTERM ask the command to stop while
// it runs; the previous signal dispositions come back afterwards.
class SignalCancel : public kx::kxCancelInterfaceReadOnly {
public:
    SignalCancel() {
        sStopRequested.store(0, std::memory_order_relaxed);
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &mOldInt);
        sigaction(SIGTERM, &action, &mOldTerm);
    }
    ~SignalCancel() override {
        sigaction(SIGINT, &mOldInt, nullptr);
        sigaction(SIGTERM, &mOldTerm, nullptr);
    }
    SignalCancel(const SignalCancel&) = delete;
    SignalCancel& operator=(const SignalCancel&) = delete;
    bool shouldCancel() const override { return sStopRequested.load(std::memory_order_relaxed) != 0; }

private:
    struct sigaction mOldInt {};
    struct sigaction mOldTerm {};
};

size_t utf8Length(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

bool isValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool refuse(const std::string& label, const std::string& reason) {
    return CommandLineParser::RefuseArgument(label, reason);
}

bool checkText(const std::string& text, int64_t minLength, int64_t maxLength, const char* pattern,
               const char* const* enumValues, const std::string& label) {
    if (!isValidUtf8(text)) {
        return refuse(label, "not valid UTF-8");
    }
    const size_t length = utf8Length(text);
    if (minLength >= 0 && length < static_cast<uint64_t>(minLength)) {
        return refuse(label, "shorter than " + std::to_string(minLength) + " characters");
    }
    if (maxLength >= 0 && length > static_cast<uint64_t>(maxLength)) {
        return refuse(label, "longer than " + std::to_string(maxLength) + " characters");
    }
    if (pattern != nullptr) {
        kx::kxRegExp expression(pattern);
        if (!expression.isValid()) {
            return refuse(label, expression.getErrorText());
        }
        if (!expression.matchWhole(text)) {
            return refuse(label, std::string("does not match the pattern ") + pattern);
        }
    }
    if (enumValues != nullptr) {
        std::string allowed;
        for (const char* const* it = enumValues; *it != nullptr; ++it) {
            if (text == *it) return true;
            if (!allowed.empty()) allowed += ", ";
            allowed += *it;
        }
        return refuse(label, "not one of " + allowed);
    }
    return true;
}

}  // namespace

CommandLineParser::CommandLineParser() {
    std::list<std::string> arguments;
    kx::kxSystemUtils::ExtractCommandLineUtf8(arguments);
    mArguments.assign(arguments.begin(), arguments.end());
}

CommandLineParser::CommandLineParser(std::vector<std::string> arguments) : mArguments(std::move(arguments)) {}

CommandLineParser::~CommandLineParser() = default;

void CommandLineParser::registerUsage(const char* path, const char* usageLine, const char* optionDoc,
                                      const char* description, bool) {
    auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    mUsages.push_back(Usage{text(path), text(usageLine), text(optionDoc), text(description)});
}

void CommandLineParser::registerCommandLine(const std::vector<std::string>& words, Handler handler,
                                            void* context) {
    CommandLine line;
    line.words = words;
    line.handler = handler;
    line.context = context;
    mCommandLines.push_back(std::move(line));
}

void CommandLineParser::registerCommandLine(const std::vector<std::string>& words, CancellableHandler handler,
                                            void* context) {
    CommandLine line;
    line.words = words;
    line.cancellableHandler = handler;
    line.context = context;
    mCommandLines.push_back(std::move(line));
}

const CommandLineParser::Usage* CommandLineParser::findUsage(const std::string& path) const {
    for (const Usage& usage : mUsages) {
        if (usage.path == path) return &usage;
    }
    return nullptr;
}

std::string CommandLineParser::programName() const {
    if (mArguments.empty() || mArguments[0].empty()) return "perlanth";
    const size_t slash = mArguments[0].rfind('/');
    return slash == std::string::npos ? mArguments[0] : mArguments[0].substr(slash + 1);
}

namespace {

bool isHelpRequest(const std::string& argument) { return argument == "--help" || argument == "-h"; }

// The places of a command's arguments as its usage line declares them ("<file> [--conf-file|-c <val>]
// [--description|-d]"): the positionals first, then switches, each with or without a value.
struct ArgumentPlaces {
    size_t positionals = 0;
    std::vector<std::pair<std::string, bool>> switches;  // spelling, takes the next element as value
};

ArgumentPlaces argumentPlaces(const std::string& usageLine) {
    ArgumentPlaces places;
    size_t i = 0;
    while (i < usageLine.size()) {
        const char open = usageLine[i];
        if (open != '<' && open != '[') {
            ++i;
            continue;
        }
        size_t end = usageLine.find(open == '<' ? '>' : ']', i);
        if (end == std::string::npos) end = usageLine.size();
        if (open == '<') {
            ++places.positionals;
        } else {
            // "--conf-file|-c <val>": the spellings, then the value's placeholder when it takes one.
            const std::string item = usageLine.substr(i + 1, end - i - 1);
            const size_t blank = item.find(' ');
            for (const std::string& spelling : kx::kxStringUtils::split(item.substr(0, blank), '|', true)) {
                places.switches.emplace_back(spelling, blank != std::string::npos);
            }
        }
        i = end + 1;
    }
    return places;
}

}  // namespace

bool CommandLineParser::asksForHelp(const CommandLine& line) const {
    const Usage* usage = findUsage(kx::kxStringUtils::join(line.words, "/"));
    const ArgumentPlaces places = argumentPlaces(usage != nullptr ? usage->usageLine : std::string());
    size_t i = 1 + line.words.size();
    for (size_t k = 0; k < places.positionals && i < mArguments.size(); ++k, ++i) {
        if (isHelpRequest(mArguments[i])) return true;
    }
    // Where a switch is expected: a declared one is skipped with its value, anything else alone.
    while (i < mArguments.size()) {
        const std::string& element = mArguments[i];
        const auto declared = std::find_if(places.switches.begin(), places.switches.end(),
                                           [&](const std::pair<std::string, bool>& declaredSwitch) {
                                               return declaredSwitch.first == element;
                                           });
        if (declared == places.switches.end() && isHelpRequest(element)) return true;
        i += declared != places.switches.end() && declared->second ? 2 : 1;
    }
    return false;
}

ProcessReturnCodes writeStandardOutput(const std::string& text) {
    std::cout << text;
    std::cout.flush();
    if (!std::cout) {
        std::cout.clear();
        KX_LOG_CRITICAL(nullptr) << "Fail to write the result to the standard output";
        return PRC_Failed;
    }
    return PRC_Success;
}

const CommandLineParser::CommandLine* CommandLineParser::findCommandLine() const {
    const CommandLine* best = nullptr;
    for (const CommandLine& line : mCommandLines) {
        if (line.words.empty() || line.words.size() + 1 > mArguments.size()) continue;
        bool matches = true;
        for (size_t i = 0; i < line.words.size() && matches; ++i) {
            matches = mArguments[i + 1] == line.words[i];
        }
        if (matches && (best == nullptr || line.words.size() > best->words.size())) {
            best = &line;
        }
    }
    return best;
}

ProcessReturnCodes CommandLineParser::run(const CommandLine& line,
                                          const std::vector<std::string>& arguments) {
    if (line.handler != nullptr) return line.handler(arguments, line.context);
    SignalCancel cancel;
    return line.cancellableHandler(arguments, line.context, cancel);
}

ProcessReturnCodes CommandLineParser::answerWithoutCommand() {
    const size_t given = mArguments.empty() ? 0 : mArguments.size() - 1;
    // --help, -h and --version in place of a command are the help and version commands.
    if (given > 0 && (isHelpRequest(mArguments[1]) || mArguments[1] == "--version")) {
        const std::vector<std::string> words{isHelpRequest(mArguments[1]) ? "help" : "version"};
        for (const CommandLine& line : mCommandLines) {
            if (line.words != words) continue;
            std::vector<std::string> arguments(mArguments);
            arguments[1] = words[0];
            return run(line, arguments);
        }
    }
    // The longest leading run of words that names a documented inner node.
    std::string nodePath;
    size_t nodeWords = 0;
    for (size_t count = given; count > 0; --count) {
        std::vector<std::string> words(mArguments.begin() + 1, mArguments.begin() + 1 + count);
        const std::string path = kx::kxStringUtils::join(words, "/");
        if (findUsage(path) != nullptr) {
            nodePath = path;
            nodeWords = count;
            break;
        }
    }
    if (std::any_of(mArguments.begin() + (given > 0 ? 1 : 0), mArguments.end(), isHelpRequest)) {
        return writeStandardOutput(nodePath.empty() ? helpText(false, false) : nodeHelpText(nodePath));
    }
    if (given == 0) {
        KX_LOG_CRITICAL(nullptr) << "No command given";
        std::cerr << helpText(false, false);
    } else if (nodeWords == given) {
        KX_LOG_CRITICAL(nullptr) << "Incomplete command " << nodePath << ", see " << programName() << " "
                                 << kx::kxStringUtils::join(pathWords(nodePath), " ") << " --help";
        std::cerr << nodeCommandList(nodePath);
    } else {
        const std::string& typed = mArguments[nodeWords + 1];
        std::string line = "Unknown command ";
        if (!nodePath.empty()) line += kx::kxStringUtils::join(pathWords(nodePath), " ") + " ";
        line += describeArgument(typed, nodeWords + 1);
        const std::string near = nearestWord(nodePath, typed);
        if (!near.empty()) {
            line += " (did you mean ";
            if (!nodePath.empty()) line += kx::kxStringUtils::join(pathWords(nodePath), " ") + " ";
            line += near + "?)";
        }
        line += nodePath.empty() ? ", see " + programName() + " help"
                                 : ", see " + programName() + " " +
                                       kx::kxStringUtils::join(pathWords(nodePath), " ") + " --help";
        KX_LOG_CRITICAL(nullptr) << line;
        if (!nodePath.empty()) std::cerr << nodeCommandList(nodePath);
    }
    std::cerr.flush();
    return PRC_InvalidArguments;
}

ProcessReturnCodes CommandLineParser::parseCommandLine() {
    const CommandLine* best = findCommandLine();
    if (best == nullptr) return answerWithoutCommand();
    const std::string path = kx::kxStringUtils::join(best->words, "/");
    // A help request answers before any argument is read (a file named "--help" is "./--help").
    if (asksForHelp(*best)) {
        std::string text = commandHelpText(path);
        if (text.empty())
            text = "Usage: " + programName() + " " + kx::kxStringUtils::join(best->words, " ") + "\n";
        return writeStandardOutput(text);
    }
    const ProcessReturnCodes result = run(*best, mArguments);
    // A refused command line is followed by the command's documentation.
    if (result == PRC_InvalidArguments) {
        std::cerr << commandHelpText(path);
        std::cerr.flush();
    }
    return result;
}

bool CommandLineParser::ExtractArgString(std::string& value, const std::string& text, int64_t minLength,
                                         int64_t maxLength, const char* pattern,
                                         const char* const* enumValues, const std::string& label) {
    if (!checkText(text, minLength, maxLength, pattern, enumValues, label)) return false;
    value = text;
    return true;
}

bool CommandLineParser::ExtractArgFileSystemPath(std::string& value, const std::string& text,
                                                 int64_t minLength, int64_t maxLength, const char* pattern,
                                                 const char* const* enumValues, const std::string& label) {
    if (!checkText(text, minLength, maxLength, pattern, enumValues, label)) return false;
    if (text.find('\0') != std::string::npos) return refuse(label, "holds a NUL character");
    value = text;
    return true;
}

bool CommandLineParser::ExtractArgHttpUrl(kx::http::HttpUrl& value, const std::string& text,
                                          int64_t minLength, int64_t maxLength, const char* pattern,
                                          const char* const* enumValues, const std::string& label) {
    if (!checkText(text, minLength, maxLength, pattern, enumValues, label)) return false;
    kx::http::HttpUrl url;
    std::string reason;
    if (!url.fromEncodedUtf8String(text, &reason, false, 4096))
        return refuse(label, "not a valid url : " + reason);
    if (!url.isValid()) return refuse(label, "not an http or https url");
    value = std::move(url);
    return true;
}

bool CommandLineParser::ExtractArgInt(int64_t& value, const std::string& text, int64_t minimum,
                                      int64_t maximum, const std::string& label) {
    size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (start >= text.size()) return refuse(label, "not an integer");
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return refuse(label, "not an integer");
    }
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size()) {
        return refuse(label, "out of the 64-bit integer range");
    }
    if (parsed < minimum) return refuse(label, "below the minimum " + std::to_string(minimum));
    if (parsed > maximum) return refuse(label, "above the maximum " + std::to_string(maximum));
    value = parsed;
    return true;
}

std::string CommandLineParser::ArgumentName(const std::string& label) {
    const std::string positional = "for arg \"";
    const std::string named = "arg \"";
    if (label.rfind(positional, 0) == 0) {
        const size_t close = label.find('"', positional.size());
        const std::string tail = close == std::string::npos ? std::string() : label.substr(close + 1);
        if (close != std::string::npos && tail.size() > 2 && tail.compare(0, 2, " @") == 0) {
            return "<" + label.substr(positional.size(), close - positional.size()) + "> (argument " +
                   tail.substr(2) + ")";
        }
        return label;
    }
    if (label.rfind(named, 0) == 0 && label.size() > named.size() + 1 && label.back() == '"') {
        std::string name = label.substr(named.size(), label.size() - named.size() - 1);
        if (name.rfind("_", 0) != 0) return "<" + name + ">";
        // The switch's long spelling, its hyphens back in place.
        for (char& c : name) {
            if (c == '_') c = '-';
        }
        return name;
    }
    return label;
}

namespace {
thread_local const std::string* sTypedSwitch = nullptr;  // set by the innermost TypedSwitch
}  // namespace

CommandLineParser::TypedSwitch::TypedSwitch(const std::string& spelling) : mPrevious(sTypedSwitch) {
    sTypedSwitch = &spelling;
}

CommandLineParser::TypedSwitch::~TypedSwitch() { sTypedSwitch = mPrevious; }

bool CommandLineParser::RefuseArgument(const std::string& label, const std::string& reason) {
    KX_LOG_CRITICAL(nullptr) << "Invalid value for "
                             << (sTypedSwitch != nullptr ? *sTypedSwitch : ArgumentName(label)) << " : "
                             << reason;
    return false;
}

}  // namespace tq
