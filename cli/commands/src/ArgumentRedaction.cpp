#include "cli/commands/ArgumentRedaction.h"

namespace tq {

namespace {

bool isSwitchShape(const std::string& text) {
    if (text.size() < 2 || text.size() > 64 || text[0] != '-') return false;
    size_t start = text[1] == '-' ? 2 : 1;
    if (start >= text.size()) return false;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool isWordShape(const std::string& text) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

}  // namespace

std::string describeArgument(const std::string& argument, size_t index) {
    if (isSwitchShape(argument) || isWordShape(argument)) {
        return argument;
    }
    const size_t equals = argument.find('=');
    if (equals != std::string::npos && isSwitchShape(argument.substr(0, equals))) {
        return argument.substr(0, equals) + "=<hidden>";
    }
    return "<argument " + std::to_string(index) + " hidden>";
}

std::string describeStrayArgument(const std::string& argument, size_t index) {
    size_t characters = 0;
    for (unsigned char c : argument) {
        if ((c & 0xC0) != 0x80) ++characters;  // UTF-8 continuation bytes add no character
    }
    return "<argument " + std::to_string(index) + ", " + std::to_string(characters) +
           (characters == 1 ? " character>" : " characters>");
}

}  // namespace tq
