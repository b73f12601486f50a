/*
 * Turns GL info logs into report lines and compares a program's transform feedback varyings with
 * the expected ones. Both print methods get the text through fetchLog, then append a header, the
 * log split by AppendLogLines and a closing line to the caller's vector. Without a log they return
 * false and leave that vector untouched. The calls query GL objects, so a GL context must be
 * current.
 */
#include <GL/glew.h>

#include <vector>

#include "kxSystem/kxLogObject.h"
#include "rendering/shaders/kxShader.h"

namespace kx {

namespace {
const char* const kClosingLine = "###########################################";

// The search continues behind each inserted replacement, so inserted text is never matched again.
// search must not be empty, since an empty one matches everywhere and the loop would not end.
void replaceAll(std::string& text, const std::string& search, const std::string& replacement) {
    size_t position = 0;
    while ((position = text.find(search, position)) != std::string::npos) {
        text.replace(position, search.size(), replacement);
        position += replacement.size();
    }
}

bool fetchLog(unsigned object, bool program, std::string& log) {
    GLint length = 0;
    if (program) {
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    // GL counts the terminator in this length and reports 0 when there is no log. On a false
    // return log keeps its old value.
    if (length < 1) return false;
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    if (program) {
        glGetProgramInfoLog(object, length, nullptr, buffer.data());
    } else {
        glGetShaderInfoLog(object, length, nullptr, buffer.data());
    }
    // A length of 1 can stand for a lone terminator, which counts as no log too.
    if (buffer[0] == '\0') return false;
    log = buffer.data();
    return true;
}
}  // namespace

void kxShader::AppendLogLines(const std::string& log, std::vector<std::string>& lines) {
    std::string text = log;
    // Pairs go first; otherwise "a\r\nb" would become "a\n\nb" and gain an empty line.
    replaceAll(text, "\r\n", "\n");
    replaceAll(text, "\r", "\n");
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        // Empty pieces are kept: "x\n" gives "#\tx" and then "#\t".
        lines.push_back("#\t" +
                        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

bool kxShader::PrintShaderInfoLog(const std::string& sourceName, unsigned shader, ShaderType,
                                  std::vector<std::string>& lines) const {
    std::string log;
    if (!fetchLog(shader, false, log)) return false;
    lines.push_back("######## compile result of '" + sourceName + "' ########");
    AppendLogLines(log, lines);
    lines.push_back(kClosingLine);
    return true;
}

bool kxShader::PrintProgramInfoLog(const std::string& kind, unsigned program,
                                   std::vector<std::string>& lines) const {
    std::string log;
    if (!fetchLog(program, true, log)) return false;
    lines.push_back("######## " + kind + " '" + shaderName + "' ########");
    const std::pair<const char*, const std::string*> stages[] = {{"#\tvertex   => '", &vertexFileName},
                                                                 {"#\thull     => '", &hullFileName},
                                                                 {"#\tdomain   => '", &domainFileName},
                                                                 {"#\tgeometry => '", &geometryFileName},
                                                                 {"#\tfragment => '", &fragmentFileName}};
    for (const auto& stage : stages) {
        // Stages without a file name get no line.
        if (!stage.second->empty()) lines.push_back(stage.first + *stage.second + "'");
    }
    lines.push_back("#");
    AppendLogLines(log, lines);
    lines.push_back(kClosingLine);
    return true;
}

bool kxShader::checkTransformFeedbackVaryings(unsigned program) const {
    if (!material || material->transformFeedbackVaryings.empty()) return true;
    for (size_t i = 0; i < material->transformFeedbackVaryings.size(); ++i) {
        const std::string& expected = material->transformFeedbackVaryings[i];
        char name[256] = {};
        GLsizei length = 0;
        GLsizei size = 0;
        GLenum type = 0;
        // name starts zeroed, so if GL rejects the index and writes nothing, it compares as empty
        // text and a non-empty expected name counts as lost.
        glGetTransformFeedbackVarying(program, static_cast<GLuint>(i), 256, &length, &size, &type, name);
        if (expected != name) {
            KX_LOG_DEBUG(nullptr) << "Error: target transform feedback varying " << expected << " lost";
            return false;
        }
    }
    return true;
}

}  // namespace kx
