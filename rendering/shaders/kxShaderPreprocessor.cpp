/*
 * Expands the include and replace directives of shader source and puts its #version line first.
 * Preprocessing works on a copy: defines are prepended, then passes over the lines repeat until
 * one changes nothing or the pass limit is reached. The caller's text is assigned only at the end,
 * so an include that cannot be parsed or read leaves it as it was. The names of included files are
 * gathered along the way, for the parent shader as well.
 */
#include <algorithm>
#include <sstream>

#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "rendering/shaders/kxShader.h"

namespace kx {

namespace {

const char* const kSpaces = " \t\n\v\f\r";

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(kSpaces);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(kSpaces);
    return text.substr(first, last - first + 1);
}

// Always yields at least one piece, so callers may read index 0 unchecked. Splitting #include
// "a.glsl" at the quotes gives three pieces: the directive, a.glsl and an empty one.
std::vector<std::string> splitKeepEmpty(const std::string& text, char separator) {
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == separator) {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    return pieces;
}

// Forward scan that resumes after each insertion; an empty search text changes nothing.
void replaceAll(std::string& text, const std::string& search, const std::string& replacement) {
    if (search.empty()) return;
    size_t position = 0;
    while ((position = text.find(search, position)) != std::string::npos) {
        text.replace(position, search.size(), replacement);
        // Skipping the inserted text keeps the loop finite when the replacement contains the
        // search text, as when "a" becomes "aa".
        position += replacement.size();
    }
}

void removeAll(std::string& text, char c) {
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
}

bool debugAccepted() { return kxLog::msInstance == nullptr || kxLog::msInstance->isEnabled(kxLogDebug); }

}  // namespace

// GLSL allows only whitespace and comments ahead of #version, but preprocess puts defines there.
// "#define A\n#version 330\nvoid" becomes "#version 330\n#define A\n\nvoid"; the old line leaves
// an empty one behind.
void kxShader::checkVersionString(std::string& text) {
    const size_t start = text.find("#version");
    if (start == std::string::npos) {
        text = "\n" + text;
        return;
    }
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    text = line + "\n" + text.substr(0, start) + text.substr(end);
}

void kxShader::preprocess(std::string& text, const std::vector<std::string>* defines,
                          const std::string& includeFolder, kxShader* parent) {
    if (text.empty()) return;
    includedFiles.clear();
    std::string working = text;
    if (defines != nullptr) {
        // Each define goes in front of the previous ones, so {"A 1", "B 2"} puts B above A.
        for (const std::string& define : *defines) working = "#define " + define + "\n" + working;
    }
    bool changed = true;
    int passes = 0;
    while (changed) {
        if (++passes > kMaxPreprocessPasses) {
            KX_LOG_WARNING(nullptr) << "Shader preprocessing of '" << shaderName << "' stopped after "
                                    << kMaxPreprocessPasses << " passes (recursive include or substitution)";
            break;
        }
        changed = false;
        // Lines are read from a copy while working is edited, so directives brought in by an
        // include are handled in the next pass.
        const std::string snapshot = working;
        std::istringstream lines(snapshot);
        std::string raw;
        while (std::getline(lines, raw)) {
            const std::string line = trimmed(raw);
            // Both directives are 8 characters long, so a shorter line cannot hold one.
            if (line.size() < 8) continue;
            if (line.find("#include") == 0) {
                const std::vector<std::string> pieces = splitKeepEmpty(line, '"');
                if (pieces.size() < 2) {
                    if (debugAccepted())
                        kxLogObject(kxLogDebug, nullptr, kxLog::msInstance)
                            << "failed to parse shader: " << line;
                    return;
                }
                std::string fileName = trimmed(pieces[1]);
                std::replace(fileName.begin(), fileName.end(), '\\', '/');
                std::string path = includeFolder + fileName;
                std::vector<std::string> groups;
                // This piece ends at the next quote. For REPLACE(N, 4) it holds the whole group,
                // but for DEFAULTSHADER("b.glsl") only the part up to the parenthesis, which is
                // why that value is read from the full line below.
                if (pieces.size() > 2) groups = splitKeepEmpty(pieces[2], ')');
                if (!path.empty()) {
                    includedFiles.insert(fileName);
                    if (parent != nullptr) parent->includedFiles.insert(fileName);
                    for (const std::string& group : groups) {
                        if (trimmed(splitKeepEmpty(group, '(')[0]) != "DEFAULTSHADER") continue;
                        const size_t open = line.find("DEFAULTSHADER(");
                        if (open == std::string::npos) continue;  // no value position: ignored
                        // 14 is the length of "DEFAULTSHADER(". The text up to the closing
                        // parenthesis is "b.glsl" with its quotes, and dropping the first and last
                        // character leaves the bare name.
                        const size_t valueStart = open + 14;
                        const size_t close = line.find(')', valueStart);
                        std::string value = close == std::string::npos
                                                ? line.substr(std::min(line.size(), valueStart + 1))
                                                : line.substr(valueStart, close - valueStart);
                        if (close != std::string::npos)
                            value = value.size() >= 2 ? value.substr(1, value.size() - 2) : "";
                        // The file named here is read instead of the quoted one, while
                        // includedFiles keeps the quoted name.
                        path = includeFolder + value;
                    }
                }
                std::string include;
                if (!ReadTextFile(path, include)) {
                    if (debugAccepted())
                        kxLogObject(kxLogDebug, nullptr, kxLog::msInstance) << "could not open " << fileName;
                    return;
                }
                // These substitutions touch only the included text, before it is inserted, and run
                // in order, so a later group sees the result of an earlier one.
                for (const std::string& group : groups) {
                    const std::vector<std::string> parts = splitKeepEmpty(group, '(');
                    if (trimmed(parts[0]) != "REPLACE" || parts.size() < 2) continue;
                    const std::vector<std::string> arguments = splitKeepEmpty(parts[1], ',');
                    if (arguments.size() < 2) continue;  // no replacement: ignored
                    std::string search = arguments[0];
                    removeAll(search, '"');
                    search = trimmed(search);
                    std::string replacement = arguments[1];
                    removeAll(replacement, '"');
                    removeAll(replacement, ')');
                    replaceAll(include, search, trimmed(replacement));
                }
                replaceAll(working, line, include);
                changed = true;
            } else if (line.find("#replace") == 0) {
                // Taking the first '(' and the last ')' lets the replacement hold parentheses and
                // commas: #replace(COLOR, vec3(1.0, 0.0, 0.0)) splits at the first comma into
                // COLOR and vec3(1.0, 0.0, 0.0).
                const size_t open = line.find('(');
                const size_t close = line.rfind(')');
                if (open == std::string::npos || close == std::string::npos || close <= open) continue;
                const std::string inner = line.substr(open + 1, close - open - 1);
                const size_t comma = inner.find(',');
                if (comma == std::string::npos) continue;
                const std::string name = trimmed(inner.substr(0, comma));
                if (name.empty()) continue;  // malformed: left in place, changes nothing
                // The directive must go first, or the next line would rewrite the name inside it.
                // The match is on plain text, not whole words, so replacing N also alters NORMAL.
                replaceAll(working, line, "");
                replaceAll(working, name, trimmed(inner.substr(comma + 1)));
                changed = true;
            }
        }
    }
    // Runs after the last pass because a #version line may itself come from an include. It is
    // reached after hitting the pass limit too, with whatever was expanded so far.
    checkVersionString(working);
    text = working;
}

}  // namespace kx
