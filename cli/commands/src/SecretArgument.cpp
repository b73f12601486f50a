/*
 * Replaces a command line argument by the secret it refers to: "-" reads a line of standard input,
 * "env:NAME" reads an environment variable, and other text is the secret itself.
 * ResolveSecretArgument chooses the source and reports each refusal through refuse(), while
 * ReadSecretLine holds a NoEcho for as long as the line is read.
 */
#include "cli/commands/SecretArgument.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "cli/commands/CommandLineParser.h"
#include "kxSystem/kxLogObject.h"

namespace tq {

namespace {

// Switches terminal echo off while a secret is typed; does nothing when standard input is not a
// terminal.
class NoEcho {
public:
    NoEcho() {
        if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &mSaved) == 0) {
            termios quiet = mSaved;
            quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
            // Set only when the change succeeded, so the destructor restores nothing it did not
            // save.
            mActive = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        }
    }
    ~NoEcho() {
        if (mActive) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &mSaved);
            std::cerr << std::endl;  // the line end the typist did not see
        }
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    termios mSaved{};
    bool mActive = false;
};

bool isVariableName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool refuse(const std::string& label, const std::string& reason) {
    return CommandLineParser::RefuseArgument(label, reason);
}

}  // namespace

std::string ReadSecretLine() {
    NoEcho noEcho;
    std::string line;
    std::getline(std::cin, line);
    // getline removes only the line feed, so input with "\r\n" ends would leave a carriage return
    // in the secret.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool ResolveSecretArgument(std::string& value, const std::string& label, bool allowEmpty) {
    if (value == "-") {
        if (!std::cin.good()) return refuse(label, "the standard input holds no line");
        std::string line = ReadSecretLine();
        // An empty line on a good stream was really entered and is left to allowEmpty; a last line
        // without a line end is accepted too.
        if (line.empty() && !std::cin.good()) return refuse(label, "the standard input holds no line");
        value.swap(line);
    } else if (value.rfind("env:", 0) == 0) {
        // Skips the four characters of "env:", so "env:TOKEN" gives "TOKEN".
        const std::string name = value.substr(4);
        if (!isVariableName(name))
            return refuse(label, "env: must be followed by an environment variable name");
        const char* text = std::getenv(name.c_str());
        if (text == nullptr) return refuse(label, "the environment variable " + name + " is not set");
        value = text;
    }
    if (value.empty() && !allowEmpty) return refuse(label, "the secret is empty");
    return true;
}

}  // namespace tq
