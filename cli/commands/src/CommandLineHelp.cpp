// The parser's texts for users: the help of the tool, of a group and of a command, and the
// command word nearest to a mistyped one.
#include <algorithm>
#include <iostream>

#include "cli/commands/CommandLineParser.h"
#include "kxSystem/kxStringUtils.h"

namespace tq {

namespace {

void appendIndented(std::string& out, const std::string& text, const char* indent) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += indent;
        out.append(text, start, end - start);
        out += '\n';
        start = end + 1;
    }
}

// Edits between two words, a swap of neighbours counting as one (optimal string alignment).
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string> CommandLineParser::pathWords(const std::string& path) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        words.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::vector<std::string> CommandLineParser::childWords(const std::string& nodePath) const {
    const size_t depth = nodePath.empty() ? 0 : pathWords(nodePath).size();
    std::vector<std::string> words;
    for (const Usage& usage : mUsages) {
        const std::vector<std::string> path = pathWords(usage.path);
        if (path.size() != depth + 1) continue;
        if (!nodePath.empty() && usage.path.rfind(nodePath + "/", 0) != 0) continue;
        if (std::find(words.begin(), words.end(), path.back()) == words.end()) words.push_back(path.back());
    }
    return words;
}

std::string CommandLineParser::nearestWord(const std::string& nodePath, const std::string& typed) const {
    const std::string wanted = kx::kxStringUtils::toLower(typed);
    std::string best;
    size_t bestDistance = std::string::npos;
    for (const std::string& word : childWords(nodePath)) {
        // A unique beginning counts as a near miss too ("zelv" for "zelvorix").
        const size_t distance =
            wanted.size() >= 3 && word.rfind(wanted, 0) == 0 ? 1 : editDistance(wanted, word);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = word;
        } else if (distance == bestDistance) {
            best.clear();  // two as near: suggest neither
        }
    }
    const size_t limit = std::max<size_t>(1, std::min<size_t>(2, wanted.size() / 3));
    return bestDistance <= limit ? best : std::string();
}

void CommandLineParser::printHelp(bool withDescription, bool withOptions) const {
    std::cout << helpText(withDescription, withOptions);
    std::cout.flush();
}

std::string CommandLineParser::helpText(bool withDescription, bool withOptions) const {
    const std::string program = programName();
    std::string text = "Usage: " + program + " <command> [<arguments>]\n";
    text += program + " <group> --help documents the commands of a group (" + program +
            " zelvorix --help),\n" + program + " <command> --help one command (" + program +
            " zelvorix info --help).\n\nCommands:\n";
    appendUsages(text, std::string(), withDescription, withOptions);
    return text;
}

void CommandLineParser::appendUsages(std::string& text, const std::string& nodePath, bool withDescription,
                                     bool withOptions) const {
    for (const Usage& usage : mUsages) {
        if (!nodePath.empty() && usage.path.rfind(nodePath + "/", 0) != 0) continue;
        text += "  " + kx::kxStringUtils::join(pathWords(usage.path), " ");
        if (!usage.usageLine.empty()) text += " " + usage.usageLine;
        text += "\n";
        if (withDescription && !usage.description.empty()) appendIndented(text, usage.description, "      ");
        if (withOptions && !usage.optionDoc.empty()) appendIndented(text, usage.optionDoc, "      ");
    }
}

std::string CommandLineParser::nodeCommandList(const std::string& nodePath) const {
    std::string text;
    for (const Usage& usage : mUsages) {
        if (usage.path.rfind(nodePath + "/", 0) != 0 || isInnerNode(usage.path)) continue;
        text += programName() + " " + kx::kxStringUtils::join(pathWords(usage.path), " ");
        if (!usage.usageLine.empty()) text += " " + usage.usageLine;
        text += "\n";
    }
    return text;
}

std::string CommandLineParser::nodeHelpText(const std::string& nodePath) const {
    const Usage* node = findUsage(nodePath);
    const std::string program = programName();
    std::string text = "Usage: " + program + " " + kx::kxStringUtils::join(pathWords(nodePath), " ") +
                       " <command> [<arguments>]\n";
    if (node != nullptr && !node->description.empty()) text += "\n" + node->description + "\n";
    text += "\nCommands:\n";
    appendUsages(text, nodePath, true, true);
    return text;
}

bool CommandLineParser::isInnerNode(const std::string& path) const {
    for (const CommandLine& line : mCommandLines) {
        if (kx::kxStringUtils::join(line.words, "/") == path) return false;
    }
    return true;
}

std::string CommandLineParser::commandHelpText(const std::string& path) const {
    const Usage* usage = findUsage(path);
    if (usage == nullptr) return std::string();
    std::string text = "Usage: " + programName() + " " + kx::kxStringUtils::join(pathWords(path), " ");
    if (!usage->usageLine.empty()) text += " " + usage->usageLine;
    text += "\n";
    if (!usage->description.empty()) text += "\n" + usage->description + "\n";
    if (!usage->optionDoc.empty()) text += "\n" + usage->optionDoc + "\n";
    return text;
}

}  // namespace tq
