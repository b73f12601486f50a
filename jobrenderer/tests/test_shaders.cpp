// The embedded shader sources: every program of the two catalogs compiles and links on the software
// renderer with its defines and includes, and names only embedded sources.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "glcontext/testsupport/GLTestContext.h"
#include "gravik/kxJson2Variant.h"
#include "jobrenderer/GLRendererResources.h"
#include "kxSystem/kxResources.h"

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

// The text of resource "#/<path>" with its #include lines replaced by their resources.
bool expand(const std::string& path, std::string& out, std::string& error, int depth = 0) {
    // The walk is depth first: an included text is appended to out at the place of its #include
    // line. After a failure out keeps what was gathered so far, so callers must drop it.
    std::string text;
    // The root has depth 0, so up to nine nested levels are read. A file that includes itself ends
    // here with an error and not in endless recursion.
    if (depth > 8 || !kx::rc::GetResource("#/" + path, text)) {
        error = "no resource #/" + path;
        return false;
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // Only a directive at the start of a line with exactly one space is expanded; other
        // spellings go through to the GLSL compiler as they are.
        if (line.rfind("#include \"", 0) == 0) {
            // The prefix up to and including the opening quote is 10 characters. For #include
            // "a/b.glsl" the closing quote is at 18, which leaves the 8 characters of the path.
            const std::string included = line.substr(10, line.rfind('"') - 10);
            if (!expand(included, out, error, depth + 1)) return false;
        } else {
            out += line + "\n";
        }
        at = end + 1;
    }
    return true;
}

// Returns a shader the caller must delete, or 0 with the reason in log; on failure nothing is left
// to delete.
GLuint compile(GLenum stage, const std::string& path, const std::vector<std::string>& defines,
               std::string& log) {
    std::string body;
    if (!expand(path, body, log)) return 0;
    // Defines go after the version line.
    const size_t firstLine = body.find('\n') + 1;
    std::string header;
    for (const std::string& define : defines) header += "#define " + define + "\n";
    const std::string source = body.substr(0, firstLine) + header + body.substr(firstLine);
    GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    // The null length array means the text is zero-terminated. GL copies it during the call, so
    // the local string may go away afterwards.
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buffer[4096] = {};
        glGetShaderInfoLog(shader, sizeof(buffer) - 1, nullptr, buffer);
        log = path + ": " + buffer;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

Map loadCatalog(const std::string& name) {
    kx::kxVariant value;
    std::string error, text;
    std::ifstream in(std::string(KX_JOBRENDERER_CATALOG_DIR) + "/" + name);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << name << ": " << error;
    // Anything but a JSON object becomes an empty map, so the caller's loop just finds no
    // programs; the count at the end of the test then shows the loss.
    return value.isMap() ? *value.toMap() : Map();
}

TEST(JobRendererShaders, EveryCatalogProgramCompilesAndLinks) {
    KX_REQUIRE_GL();
    // Must come before the first compile, because expand looks its texts up among the registered
    // resources.
    tq::solvers::registerGLRendererResources();
    std::set<std::string> embedded;
    for (const std::string& name : tq::solvers::getEmbeddedResourceNames()) embedded.insert(name);
    int programs = 0;
    for (const std::string& catalog : tq::solvers::getShaderCatalogNames()) {
        for (const auto& entry : loadCatalog(catalog)) {
            SCOPED_TRACE(catalog + " " + entry.first);
            const Map& program = *entry.second.toMap();
            std::vector<std::string> defines;
            if (program.count("defines")) {
                for (const auto& d : *program.at("defines").toList()) defines.push_back(d.toString());
            }
            const std::string vertex = program.at("vertexShader").toString();
            const std::string pixel = program.at("pixelShader").toString();
            EXPECT_TRUE(embedded.count("#/" + vertex)) << vertex;
            EXPECT_TRUE(embedded.count("#/" + pixel)) << pixel;
            std::string log;
            GLuint vs = compile(GL_VERTEX_SHADER, vertex, defines, log);
            // Fatal, unlike the name checks above, since a program cannot be linked from a missing
            // shader.
            ASSERT_NE(vs, 0u) << log;
            GLuint fs = compile(GL_FRAGMENT_SHADER, pixel, defines, log);
            ASSERT_NE(fs, 0u) << log;
            GLuint linked = glCreateProgram();
            glAttachShader(linked, vs);
            glAttachShader(linked, fs);
            glLinkProgram(linked);
            GLint ok = 0;
            glGetProgramiv(linked, GL_LINK_STATUS, &ok);
            char buffer[4096] = {};
            glGetProgramInfoLog(linked, sizeof(buffer) - 1, nullptr, buffer);
            EXPECT_TRUE(ok) << buffer;
            // Deleting the program detaches its shaders, so the two deletions that follow free
            // them at once.
            glDeleteProgram(linked);
            glDeleteShader(vs);
            glDeleteShader(fs);
            ++programs;
        }
    }
    // Guards against a hollow pass: with empty or unreadable catalogs the loops would check
    // nothing.
    EXPECT_GE(programs, 20);
    tq::solvers::unregisterGLRendererResources();
}

}  // namespace
