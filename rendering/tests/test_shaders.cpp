// Shader catalog, preprocessor, diagnostics, programs and manager; a catalog shader draws an
// indexed geometry into a framebuffer whose pixels are checked.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "glcontext/testsupport/GLTestContext.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/shaders/kxMaterialInfo.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {
const std::string kData = std::string(KX_RENDERING_TEST_DATA) + "/shaders/";

// A folder of include files for the preprocessor table.
struct IncludeFolder {
    std::string path;
    IncludeFolder() {
        char name[] = "/tmp/kxshaderincXXXXXX";
        path = std::string(mkdtemp(name)) + "/";
        write("a.inc", "A_CONTENT X Y");
        write("b.inc", "B_CONTENT");
        write("nested.inc", "#include \"b.inc\"\nNESTED");
        write("self.inc", "#include \"self.inc\"");
        write("sub/back.inc", "BACK");
    }
    ~IncludeFolder() { std::system(("rm -rf " + path).c_str()); }
    void write(const std::string& name, const std::string& text) {
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) std::system(("mkdir -p " + path + name.substr(0, slash)).c_str());
        std::ofstream(path + name) << text;
    }
};
}  // namespace

TEST(ShaderCatalog, RecordsInNameOrder) {
    kxtest::LogCapture log;
    kx::kxMaterialInfo info;
    info.updateInfo(kData + "catalog.json");
    ASSERT_EQ(info.getMaterialQuantity(), 3u);
    EXPECT_EQ(info.getMaterial(0)->name, "broken");
    const kx::kxMaterialInfo::Material* flat = info.getMaterial(1);
    EXPECT_EQ(flat->vertexShader, "Common/flat.vert");
    EXPECT_EQ(flat->defines, std::vector<std::string>{"USE_UNIFORM_COLOR"});
    const kx::kxMaterialInfo::Material* wide = info.getMaterial(2);
    EXPECT_EQ(wide->geometryShaderMaxVerticesOut, "4");
    EXPECT_EQ(wide->geometryShaderOutput, "lineStrip");
    EXPECT_TRUE(wide->defines.empty());
    EXPECT_EQ(info.getMaterial(3), nullptr);
    EXPECT_EQ(info.getMaterial(-1), nullptr);
    kx::kxMaterialInfo::Material copy;
    EXPECT_TRUE(info.getMaterial("wideLines", copy));
    EXPECT_EQ(copy.geometryShader, "Lines/wide.geom");
    EXPECT_TRUE(info.deleteMaterial("broken"));
    EXPECT_FALSE(info.deleteMaterial("broken"));
    kx::kxMaterialInfo missing;
    missing.updateInfo("/nonexistent/catalog.json");
    EXPECT_EQ(missing.getMaterialQuantity(), 0u);
    EXPECT_EQ(missing.getCatalogJsonPath(), "/nonexistent/catalog.json");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "CRITICAL:Fail to parse shader catalog /nonexistent/catalog.json");
}

TEST(ShaderPreprocessor, GoldenTable) {
    IncludeFolder folder;
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> defines;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", {"A"}, ""},
        {"defines and version",
         "#version 330\nbody",
         {"A", "B"},
         "#version 330\n#define B\n#define A\n\nbody"},
        {"no version", "body", {}, "\nbody"},
        {"indented include", "  #include \"a.inc\"  \nx", {}, "\n  A_CONTENT X Y  \nx"},
        {"backslashes", "#include \"sub\\back.inc\"", {}, "\nBACK"},
        {"no closing quote", "#include \"b.inc", {}, "\nB_CONTENT"},
        {"two identical lines", "#include \"b.inc\"\n#include \"b.inc\"", {}, "\nB_CONTENT\nB_CONTENT"},
        {"nested include", "#include \"nested.inc\"", {}, "\nB_CONTENT\nNESTED"},
        {"default shader", "#include \"missing.inc\" DEFAULTSHADER(\"b.inc\")", {}, "\nB_CONTENT"},
        {"replace groups", "#include \"a.inc\" REPLACE(X, 1) REPLACE(Y, 2)", {}, "\nA_CONTENT 1 2"},
        {"substitution", "COLORS\n#replace(COLOR, red)\nCOLOR", {}, "\nredS\n\nred"},
        {"seven characters", "#replac", {}, "\n#replac"},
        // Faults: left unchanged, or ended after a bounded number of passes.
        {"no double quote", "#version 1\n#include a.inc", {"A"}, "#version 1\n#include a.inc"},
        {"missing file", "#include \"none.inc\"", {"A"}, "#include \"none.inc\""},
        {"malformed replace", "#replace(NOCOMMA)\nx", {}, "\n#replace(NOCOMMA)\nx"},
        {"empty replace name", "#replace( , v)\nx", {}, "\n#replace( , v)\nx"},
        {"empty search", "#include \"b.inc\" REPLACE(, 1)", {}, "\nB_CONTENT"},
    };
    for (const Case& c : cases) {
        kx::kxShader shader("s");
        std::string text = c.input;
        shader.preprocess(text, &c.defines, folder.path, nullptr);
        EXPECT_EQ(text, c.expected) << c.name;
    }
    // A file that includes itself stops after the pass cap with a log line.
    kxtest::LogCapture log;
    kx::kxShader shader("loop");
    std::string text = "#include \"self.inc\"";
    shader.preprocess(text, nullptr, folder.path, nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("stopped after 64 passes"), std::string::npos);
    // The included names are recorded in the shader and its parent.
    kx::kxShader parent("p");
    kx::kxShader child("c");
    text = "#include \"nested.inc\"";
    child.preprocess(text, nullptr, folder.path, &parent);
    EXPECT_EQ(child.getIncludedFiles().count("b.inc"), 1u);
    EXPECT_EQ(parent.getIncludedFiles().count("nested.inc"), 1u);
}

TEST(ShaderDiagnostics, LogLines) {
    std::vector<std::string> lines;
    kx::kxShader::AppendLogLines("one\r\ntwo\rthree", lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"#\tone", "#\ttwo", "#\tthree"}));
    lines.clear();
    kx::kxShader::AppendLogLines("message\n", lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"#\tmessage", "#\t"}));
}

TEST(ShaderProgram, BrokenShaderKeepsTheOldProgramAndTable) {
    KX_REQUIRE_GL();
    kx::kxMaterialInfo info;
    info.updateInfo(kData + "catalog.json");
    kx::kxMaterialInfo::Material flat;
    ASSERT_TRUE(info.getMaterial("flatColor", flat));
    kx::kxShader shader("flatColor");
    ASSERT_TRUE(shader.loadFromFiles(kData + "Common/flat.vert", "", kData + "Common/flat.frag", "", nullptr,
                                     true, true, false, kData, &flat));
    const unsigned program = shader.getProgramId();
    const std::map<std::string, int> table = shader.getUniformLocations();
    EXPECT_EQ(table.count("offsets[2]"), 1u);
    EXPECT_EQ(table.count("maps[1]"), 1u);
    EXPECT_EQ(table.count("flatColor"), 1u);
    EXPECT_EQ(shader.attribLocations[0], glGetAttribLocation(program, "vertexPosition"));
    // Sampler units: the array's elements and the cube get units of their own.
    glUseProgram(program);
    GLint units[3] = {-1, -1, -1};
    glGetUniformiv(program, table.at("maps[0]"), &units[0]);
    glGetUniformiv(program, table.at("maps[1]"), &units[1]);
    glGetUniformiv(program, table.at("cube"), &units[2]);
    glUseProgram(0);
    EXPECT_NE(units[0], units[1]);
    EXPECT_NE(units[1], units[2]);
    EXPECT_NE(units[0], units[2]);

    kxtest::LogCapture log;
    EXPECT_FALSE(shader.loadFromFiles(kData + "Common/flat.vert", "", kData + "Common/broken.frag", "",
                                      nullptr, true, true, false, kData, nullptr));
    EXPECT_EQ(shader.getProgramId(), program);
    EXPECT_EQ(shader.getUniformLocations(), table);
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string& block = log.lines()[0];
    // The vertex stage compiles without a log: the block starts with the fragment's.
    EXPECT_EQ(block.rfind(
                  "WARNING:\n######## compile result of '" + kData + "Common/broken.frag' ########\n#\t", 0),
              0u)
        << block;
    EXPECT_NE(block.find("######## link result of  'flatColor' ########\n#\tvertex   => '" + kData +
                         "Common/flat.vert'\n#\tfragment => '" + kData + "Common/broken.frag'\n#\n"),
              std::string::npos)
        << block;
    EXPECT_NE(block.find("\n###########################################"), std::string::npos);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(ShaderManager, CatalogReadAgainAndCustomShaders) {
    KX_REQUIRE_GL();
    kxtest::LogCapture log;
    kx::kxShaderMgr manager;
    manager.setShaderFolder(kData);
    EXPECT_FALSE(
        manager.parseAndAnalyzeCatalogFile(kData + "catalog.json"));  // "broken" and "wideLines" fail
    kx::kxShader* flat = manager.get("flatColor");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(manager.get("broken"), nullptr);
    // Reading the catalog again replaces its records; the shader keeps its own.
    manager.parseCatalogFile(kData + "catalog.json");
    ASSERT_NE(flat->getMaterial(), nullptr);
    EXPECT_EQ(flat->getMaterial()->defines, std::vector<std::string>{"USE_UNIFORM_COLOR"});
    EXPECT_TRUE(flat->recompileShader("#define EXTRA\n", &manager, true, true, true));

    std::unique_ptr<kx::kxShader> custom(new kx::kxShader("custom"));
    ASSERT_TRUE(custom->loadFromSourceCode(flat->vertexSource, "", "", "", flat->fragmentSource, &manager,
                                           true, true, false));
    kx::kxShader* customPointer = custom.get();
    ASSERT_TRUE(manager.registerShader(std::move(custom), true));
    EXPECT_TRUE(manager.use("flatColor"));
    EXPECT_TRUE(manager.use("custom"));
    EXPECT_EQ(manager.getCurrent(), customPointer);
    EXPECT_EQ(manager.getPrevious(), flat);
    manager.cleanCustomMap(false);
    EXPECT_EQ(manager.get("custom"), nullptr);
    EXPECT_EQ(manager.getCurrent(), nullptr);
    EXPECT_EQ(manager.getPrevious(), flat);
    EXPECT_FALSE(manager.use("nothing"));
}

// Indexed triangles drawn with the catalog shader into an 8 x 8 RGBA8 framebuffer.
TEST(ShaderDraw, CatalogShaderDrawsIndexedGeometry) {
    KX_REQUIRE_GL();
    kx::kxShaderMgr manager;
    manager.setShaderFolder(kData);
    manager.parseAndAnalyzeCatalogFile(kData + "catalog.json");
    kx::kxShader* flat = manager.get("flatColor");
    ASSERT_NE(flat, nullptr);

    GLuint texture = 0, framebuffer = 0, vao = 0, buffers[2] = {};
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 8, 8);
    // A quad over the left half (x in -1..0), as two triangles.
    const float positions[] = {-1, -1, 0, 0, -1, 0, 0, 1, 0, -1, 1, 0};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof(positions), positions, GL_STATIC_DRAW);
    const GLint location = flat->attribLocations[0];
    ASSERT_GE(location, 0);
    glEnableVertexAttribArray(static_cast<GLuint>(location));
    glVertexAttribPointer(static_cast<GLuint>(location), 3, GL_FLOAT, GL_FALSE, 0, nullptr);

    const uint16_t indices16[] = {0, 1, 2, 0, 2, 3};
    const uint32_t indices32[] = {0, 1, 2, 0, 2, 3};
    struct Case {
        const char* name;
        GLenum type;
        const void* data;
        size_t size;
        int instances;
    };
    const Case cases[] = {{"16-bit", GL_UNSIGNED_SHORT, indices16, sizeof(indices16), 1},
                          {"32-bit", GL_UNSIGNED_INT, indices32, sizeof(indices32), 1},
                          {"instanced", GL_UNSIGNED_INT, indices32, sizeof(indices32), 2}};
    for (const Case& c : cases) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(c.size), c.data, GL_STATIC_DRAW);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        manager.use(flat);
        const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
        glUniform4fv(flat->getUniformLocation("flatColor"), 1, color);
        // Instance 1 moves the quad to the right half.
        const float offsets[6] = {0, 0, 1, 0, 0, 0};
        flat->setUniformNameVec2f("offsets[0]", offsets, 3);
        glDrawElementsInstanced(GL_TRIANGLES, 6, c.type, nullptr, c.instances);
        manager.use(nullptr);
        unsigned char pixels[8 * 8 * 4] = {};
        glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        // Golden image: the covered columns orange, the rest the clear colour.
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const unsigned char* p = pixels + (y * 8 + x) * 4;
                const bool covered = x < 4 || c.instances == 2;
                EXPECT_EQ(p[0], covered ? 255 : 0) << c.name << " " << x << "," << y;
                EXPECT_EQ(p[1], covered ? 128 : 0) << c.name << " " << x << "," << y;
                EXPECT_EQ(p[2], 0) << c.name;
            }
        }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
}
