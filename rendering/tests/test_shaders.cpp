// Shader catalog, preprocessor, diagnostics, programs and manager; a catalog shader draws an
// indexed geometry into a framebuffer whose pixels are checked.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "RendererFixture.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/shaders/kxMaterialInfo.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {
// Ends in a slash because file names are appended to it directly.
const std::string kData = std::string(KX_RENDERING_TEST_DATA) + "/shaders/";

// A folder of include files for the preprocessor table.
struct IncludeFolder {
    // Declared before path, which is built from it; members are initialised in the order of
    // declaration.
    kxtest::TempFolder tmp{"kxshaderinc"};
    std::string path = tmp.path() + "/";
    // The files cover plain text with words to replace, an include inside an include, one that
    // brings itself back, and one in a subfolder.
    IncludeFolder() {
        write("a.inc", "A_CONTENT X Y");
        write("b.inc", "B_CONTENT");
        write("nested.inc", "#include \"b.inc\"\nNESTED");
        write("self.inc", "#include \"self.inc\"");
        write("sub/back.inc", "BACK");
    }
    // Creates the subfolder first when the name has one, since a stream cannot create folders. The
    // temporary stream is closed at the end of the statement, so the text is on disk before the
    // file is read.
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
    // Indices follow the names, giving "broken", "flatColor" and "wideLines" the positions 0, 1
    // and 2. Deleting a record can therefore shift the ones after it.
    EXPECT_EQ(info.getMaterial(0)->name, "broken");
    const kx::kxMaterialInfo::Material* flat = info.getMaterial(1);
    EXPECT_EQ(flat->vertexShader, "Common/flat.vert");
    EXPECT_EQ(flat->defines, std::vector<std::string>{"USE_UNIFORM_COLOR"});
    const kx::kxMaterialInfo::Material* wide = info.getMaterial(2);
    EXPECT_EQ(wide->geometryShaderMaxVerticesOut, "4");
    EXPECT_EQ(wide->geometryShaderOutput, "lineStrip");
    EXPECT_TRUE(wide->defines.empty());
    // An index past either end gives null instead of a record.
    EXPECT_EQ(info.getMaterial(3), nullptr);
    EXPECT_EQ(info.getMaterial(-1), nullptr);
    // Lookup by name fills a record owned by the caller, whereas lookup by index returns a
    // pointer.
    kx::kxMaterialInfo::Material copy;
    EXPECT_TRUE(info.getMaterial("wideLines", copy));
    EXPECT_EQ(copy.geometryShader, "Lines/wide.geom");
    EXPECT_TRUE(info.deleteMaterial("broken"));
    EXPECT_FALSE(info.deleteMaterial("broken"));
    IncludeFolder folder;
    const std::string absent = folder.path + "missing/catalog.json";
    kx::kxMaterialInfo missing;
    missing.updateInfo(absent);
    EXPECT_EQ(missing.getMaterialQuantity(), 0u);
    // The path is remembered even though nothing could be loaded from it.
    EXPECT_EQ(missing.getCatalogJsonPath(), absent);
    // The capture has been running since the start, so a single line also shows that the good
    // catalog logged nothing.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "CRITICAL:Fail to parse shader catalog " + absent);
}

// Catalogs are a few kilobytes: one over the bound (a sparse file of 2 GiB, or one byte too many) is
// refused by name without being read (the child's footprint stays small); one at the bound loads.
TEST(ShaderCatalog, LargeCatalogsAreRefusedUnread) {
    IncludeFolder folder;
    const std::string sparse = folder.path + "sparse.json";
    std::ofstream(sparse) << "{\"flatColor\": {\"vertexShader\": \"Common/flat.vert\"}}";
    // Extends the file to 2 GiB without writing the data. The cast comes before the shift because
    // 2 << 30 does not fit a 32-bit int.
    ASSERT_EQ(::truncate(sparse.c_str(), off_t(2) << 30), 0);
    const std::string member = "{\"flatColor\": {\"vertexShader\": \"Common/flat.vert\"}}";
    // Spaces after the closing brace are valid JSON, so the file at the bound and the one a byte
    // longer differ in size alone.
    const std::string atBound =
        member + std::string(kx::kxMaterialInfo::kMaxCatalogBytes - member.size(), ' ');
    folder.write("bound.json", atBound);
    folder.write("over.json", atBound + " ");
    const struct {
        std::string path;
        bool loads;
    } cases[] = {{sparse, false}, {folder.path + "over.json", false}, {folder.path + "bound.json", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each catalog is loaded in its own child process, so the memory growth measured belongs
        // to that load. The exit code names the failed check: 1 for the path, 2 for a catalog that
        // should load, 3 for one that should be refused.
        const kxtest::ChildRun run = kxtest::runInChild(
            [&c] {
                kxtest::LogCapture log;
                kx::kxMaterialInfo info;
                info.updateInfo(c.path);
                if (info.getCatalogJsonPath() != c.path) return 1;
                if (c.loads) return info.getMaterialQuantity() == 1 && log.lines().empty() ? 0 : 2;
                // A refusal logs two lines in this order: the size, then the general parse
                // failure.
                const std::vector<std::string> expected = {
                    "CRITICAL:Shader catalog " + c.path + " is larger than 4194304 bytes",
                    "CRITICAL:Fail to parse shader catalog " + c.path};
                return info.getMaterialQuantity() == 0 && log.lines() == expected ? 0 : 3;
            },
            60);
        ASSERT_TRUE(run.ran);
        EXPECT_EQ(run.exitCode, 0);
        // The limit is 64 MiB, far under the 2 GiB a full read of the sparse file would need.
        EXPECT_LT(run.growthKb(), 64u * 1024);
    }
}

TEST(ShaderPreprocessor, GoldenTable) {
    IncludeFolder folder;
    // The input is rewritten in place by preprocess and the whole resulting text is compared,
    // including the newlines it adds.
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> defines;
        std::string expected;
    };
    // Defines go right after the version line with the last one on top, so A, B comes out as B, A,
    // then an empty line. Without a version line the block opens the text, which is why "body"
    // gains a leading newline. Replacement works on plain text, not whole words, and also reaches
    // lines above the directive: COLORS turns into redS. A missing file or an unquoted include
    // gives the input back untouched, without even the defines, while a malformed replace line
    // stays in place and the rest is still processed.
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
        // A new shader for each case, because preprocessing records the included names in it.
        kx::kxShader shader("s");
        std::string text = c.input;
        shader.preprocess(text, &c.defines, folder.path, nullptr);
        EXPECT_EQ(text, c.expected) << c.name;
    }
    // A file that includes itself stops after the pass cap with a log line.
    kxtest::LogCapture log;
    kx::kxShader shader("loop");
    // Expanding this line puts the same line back, so the text never runs out of includes and only
    // the pass cap ends the loop.
    std::string text = "#include \"self.inc\"";
    shader.preprocess(text, nullptr, folder.path, nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("stopped after 64 passes"), std::string::npos);
    // The included names are recorded in the shader and its parent.
    kx::kxShader parent("p");
    // Preprocessing the child with a parent given records names in both. "b.inc" is reached only
    // through "nested.inc", so nested names count as well.
    kx::kxShader child("c");
    text = "#include \"nested.inc\"";
    child.preprocess(text, nullptr, folder.path, &parent);
    EXPECT_EQ(child.getIncludedFiles().count("b.inc"), 1u);
    EXPECT_EQ(parent.getIncludedFiles().count("nested.inc"), 1u);
}

TEST(ShaderDiagnostics, LogLines) {
    std::vector<std::string> lines;
    // A carriage return with its newline is one break, and a lone carriage return is a break too.
    // Two breaks give three lines.
    kx::kxShader::AppendLogLines("one\r\ntwo\rthree", lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"#\tone", "#\ttwo", "#\tthree"}));
    // The function appends to the list, so the earlier lines must go first.
    lines.clear();
    kx::kxShader::AppendLogLines("message\n", lines);
    // Text that ends in a newline yields one more, empty line.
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
    // A copy, not a reference, so it still shows the old table after the failed reload below.
    const kx::kxShader::UniformTable table = shader.getUniformLocations();
    // Array elements have entries of their own, although GL itself reports an array once, under
    // its [0] name.
    EXPECT_EQ(table.count("offsets[2]"), 1u);
    EXPECT_EQ(table.count("maps[1]"), 1u);
    EXPECT_EQ(table.count("flatColor"), 1u);
    EXPECT_EQ(shader.attribLocations[0], glGetAttribLocation(program, "vertexPosition"));
    // Sampler units: the array's elements and the cube get units of their own.
    glUseProgram(program);
    // Equal start values make the checks below fail if a query writes nothing.
    GLint units[3] = {-1, -1, -1};
    glGetUniformiv(program, table.at("maps[0]"), &units[0]);
    glGetUniformiv(program, table.at("maps[1]"), &units[1]);
    glGetUniformiv(program, table.at("cube"), &units[2]);
    glUseProgram(0);
    // GL refuses to draw when samplers of different types share a texture unit, so the cube must
    // not sit on the unit of a 2D map.
    EXPECT_NE(units[0], units[1]);
    EXPECT_NE(units[1], units[2]);
    EXPECT_NE(units[0], units[2]);

    // Capturing starts after the good build, so the log holds the failed reload alone.
    kxtest::LogCapture log;
    EXPECT_FALSE(shader.loadFromFiles(kData + "Common/flat.vert", "", kData + "Common/broken.frag", "",
                                      nullptr, true, true, false, kData, nullptr));
    // A failed build changes neither program nor table, so locations fetched earlier stay valid
    // and the shader can still draw.
    EXPECT_EQ(shader.getProgramId(), program);
    EXPECT_EQ(shader.getUniformLocations(), table);
    // All diagnostics of one build arrive as a single log entry with line breaks inside it.
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string& block = log.lines()[0];
    // The vertex stage compiles without a log: the block starts with the fragment's.
    EXPECT_EQ(block.rfind(
                  "WARNING:\n######## compile result of '" + kData + "Common/broken.frag' ########\n#\t", 0),
              0u)
        << block;
    // The link section follows the compile results and pairs the stages with their files. The two
    // spaces after "of" are part of the expected text.
    EXPECT_NE(block.find("######## link result of  'flatColor' ########\n#\tvertex   => '" + kData +
                         "Common/flat.vert'\n#\tfragment => '" + kData + "Common/broken.frag'\n#\n"),
              std::string::npos)
        << block;
    EXPECT_NE(block.find("\n###########################################"), std::string::npos);
    // GL errors stay pending until they are read; one left here would show up in a later check.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(ShaderManager, CatalogReadAgainAndCustomShaders) {
    KX_REQUIRE_GL();
    kxtest::LogCapture log;
    kx::kxShaderMgr manager;
    manager.setShaderFolder(kData);
    EXPECT_FALSE(
        manager.parseAndAnalyzeCatalogFile(kData + "catalog.json"));  // "broken" and "wideLines" fail
    // The false result above does not mean an empty manager: the entries that built are
    // registered, and the failed one is absent.
    kx::kxShader* flat = manager.get("flatColor");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(manager.get("broken"), nullptr);
    // Reading the catalog again replaces its records; the shader keeps its own.
    manager.parseCatalogFile(kData + "catalog.json");
    ASSERT_NE(flat->getMaterial(), nullptr);
    EXPECT_EQ(flat->getMaterial()->defines, std::vector<std::string>{"USE_UNIFORM_COLOR"});
    // Recompiling after the catalog was read again works from the shader's own record, with the
    // extra define added.
    EXPECT_TRUE(flat->recompileShader("#define EXTRA\n", &manager, true, true, true));

    std::unique_ptr<kx::kxShader> custom(new kx::kxShader("custom"));
    ASSERT_TRUE(custom->loadFromSourceCode(flat->vertexSource, "", "", "", flat->fragmentSource, &manager,
                                           true, true, false));
    // Taken before the move, which leaves the unique pointer null.
    kx::kxShader* customPointer = custom.get();
    ASSERT_TRUE(manager.registerShader(std::move(custom), true));
    EXPECT_TRUE(manager.use("flatColor"));
    EXPECT_TRUE(manager.use("custom"));
    EXPECT_EQ(manager.getCurrent(), customPointer);
    EXPECT_EQ(manager.getPrevious(), flat);
    // Removing the custom shaders also clears the current shader, which was one of them and would
    // otherwise dangle. The previous one came from the catalog and stays.
    manager.cleanCustomMap(false);
    EXPECT_EQ(manager.get("custom"), nullptr);
    EXPECT_EQ(manager.getCurrent(), nullptr);
    EXPECT_EQ(manager.getPrevious(), flat);
    EXPECT_FALSE(manager.use("nothing"));
}

// Indexed triangles loaded by loadGPUData and drawn by drawGeometry with the catalog shader into an
// 8 x 8 RGBA8 render target whose pixels are read back.
class ShaderDraw : public kxtest::RendererTest {};

TEST_F(ShaderDraw, CatalogShaderDrawsIndexedGeometry) {
    kx::kxShaderMgr* manager = kx::kxGLRenderer::GetShaderManager();
    ASSERT_NE(manager, nullptr);
    manager->setShaderFolder(kData);
    manager->parseAndAnalyzeCatalogFile(kData + "catalog.json");
    // The result of the parse is ignored because other catalog entries fail to build; this shader
    // is the one that matters.
    kx::kxShader* flat = manager->get("flatColor");
    ASSERT_NE(flat, nullptr);

    kx::kxPointer<kx::FrameBufferObject> target(new kx::FrameBufferObject(true));
    kx::FBODescriptor descriptor(8, 8, kx::TT_Texture2D);
    const kx::FBOColorDescriptor color(kx::TM_Dynamic, false, kx::TextureInternalFormat(GL_RGBA8),
                                       kx::TextureExternalFormat(GL_RGBA), kx::TextureType(GL_UNSIGNED_BYTE),
                                       kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0);
    descriptor.editColorDescriptors().push_back(color);
    descriptor.setDepthDescriptor(kx::FBOColorDescriptor(
        kx::TM_Dynamic, false, kx::TextureInternalFormat(GL_DEPTH24_STENCIL8),
        kx::TextureExternalFormat(GL_DEPTH_STENCIL), kx::TextureType(GL_UNSIGNED_INT_24_8),
        kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0));
    target->setDescriptor(descriptor);
    // Black, so a pixel the quad misses reads 0 in red, green and blue.
    target->setClearColor(Wm4::ColorRGBA(0, 0, 0, 1));

    // A quad over the left half (x in -1..0), as two triangles.
    kx::kxAttributes layout;
    // Three floats for each of four vertices make 48 bytes, exactly the size of the positions
    // copied into the buffer below.
    layout.SetPositionChannels(3);
    const float positions[] = {-1, -1, 0, 0, -1, 0, 0, 1, 0, -1, 1, 0};
    // The triangles 0-1-2 and 0-2-3 share the diagonal from corner 0 to corner 2.
    const uint16_t indices16[] = {0, 1, 2, 0, 2, 3};
    struct Case {
        const char* name;
        kx::kxIndexBuffer::IndexBufferType type;
        unsigned instances;
        bool pointerForm;  // the loading, binding drawGeometry of two buffers
    };
    const Case cases[] = {{"16-bit", kx::kxIndexBuffer::IBT_16BIT, 1, true},
                          {"32-bit", kx::kxIndexBuffer::IBT_32BIT, 1, false},
                          {"instanced", kx::kxIndexBuffer::IBT_32BIT, 2, false}};
    for (const Case& c : cases) {
        // New buffers for each case, since loading drops the copy in main memory and the end of
        // the loop deletes the one on the GPU.
        kx::kxPointer<kx::kxVertexBuffer> vertices(new kx::kxVertexBuffer(layout, 4));
        std::memcpy(vertices->GetData(), positions, sizeof(positions));
        kx::kxPointer<kx::kxIndexBuffer> indices(new kx::kxIndexBuffer(6, c.type));
        for (int i = 0; i < 6; ++i) {
            // The width of an element must match the buffer type. Six 16-bit indices fill 12 bytes
            // of raw data and have to be written as such.
            if (c.type == kx::kxIndexBuffer::IBT_16BIT) {
                static_cast<uint16_t*>(indices->GetRawData())[i] = indices16[i];
            } else {
                indices->GetData()[i] = indices16[i];
            }
        }
        kx::kxPointer<kx::kxGeometry> geometry(new kx::kxGeometry(vertices, indices));
        target->beginCapture(true, GL_COLOR_BUFFER_BIT);
        // Must come before the uniforms are set, because glUniform4fv acts on the program in use.
        manager->use(flat);
        const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
        glUniform4fv(flat->getUniformLocation("flatColor"), 1, orange);
        // Instance 1 moves the quad to the right half.
        const float offsets[6] = {0, 0, 1, 0, 0, 0};
        // The count is in vectors, not floats: (0,0), (1,0) and (0,0). Adding 1 to x moves the
        // range -1..0 to 0..1 for instance 1.
        flat->setUniformNameVec2f("offsets[0]", offsets, 3);
        // The form taking two buffers loads and binds them itself. The geometry form expects both
        // done beforehand and leaves the unbinding to the caller.
        if (c.pointerForm) {
            renderer->drawGeometry(vertices, indices, GL_TRIANGLES);
        } else {
            ASSERT_TRUE(renderer->loadGPUData(vertices, false));
            ASSERT_TRUE(renderer->loadGPUData(indices, false));
            EXPECT_FALSE(vertices->isCPUDataLoaded());  // not kept
            renderer->enableVBuffer(vertices);
            renderer->enableIBuffer(indices);
            renderer->drawGeometry(geometry, c.instances);
            renderer->disableVBuffer(vertices);
            renderer->disableIBuffer();
        }
        manager->use(nullptr);
        target->endCapture();
        // Holds for both forms: the buffers stay on the GPU after drawing, until they are deleted
        // explicitly.
        EXPECT_TRUE(vertices->hasGPUData() && indices->hasGPUData()) << c.name;
        const unsigned char* pixels = static_cast<const unsigned char*>(target->beginReadContent());
        ASSERT_NE(pixels, nullptr);
        // Golden image: the covered columns orange, the rest the clear colour.
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Four bytes a pixel and eight pixels a row: x = 3, y = 2 starts at byte (2 * 8 +
                // 3) * 4 = 76.
                const unsigned char* p = pixels + (y * 8 + x) * 4;
                // The left half of clip space falls on columns 0 to 3. With two instances the
                // second quad fills columns 4 to 7.
                const bool covered = x < 4 || c.instances == 2;
                EXPECT_EQ(p[0], covered ? 255 : 0) << c.name << " " << x << "," << y;
                // The green value 0.5 times 255 is 127.5, stored as 128.
                EXPECT_EQ(p[1], covered ? 128 : 0) << c.name << " " << x << "," << y;
                EXPECT_EQ(p[2], 0) << c.name;
            }
        }
        // Ends the read that began above; the pixel pointer is not used past this point.
        target->endReadContent();
        EXPECT_TRUE(renderer->deleteGPUData(vertices));
        EXPECT_TRUE(renderer->deleteGPUData(indices));
        EXPECT_FALSE(vertices->hasGPUData());
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(ShaderManager, DerivedShaders) {
    KX_REQUIRE_GL();
    kxtest::LogCapture log;
    kx::kxShaderMgr manager;
    manager.setShaderFolder(kData);
    manager.parseAndAnalyzeCatalogFile(kData + "catalog.json");
    kx::kxShader* flat = manager.get("flatColor");
    ASSERT_NE(flat, nullptr);

    std::string text = "#version 330";
    // The version line is cut from the text and returned with a newline, which is added when the
    // text ends without one.
    EXPECT_EQ(kx::kxShaderMgr::manageVersion(text), "#version 330\n");
    EXPECT_EQ(text, "");  // a one-line version text is not doubled
    text = "#version 450 core\nbody";
    EXPECT_EQ(kx::kxShaderMgr::manageVersion(text), "#version 450 core\n");
    EXPECT_EQ(text, "body");
    // A version line counts only at the very start. In the last text it stands on the second line,
    // so nothing is cut.
    for (std::string unchanged : {"", "#versio", "x\n#version 330\n"}) {
        const std::string before = unchanged;
        EXPECT_EQ(kx::kxShaderMgr::manageVersion(unchanged), "");
        EXPECT_EQ(unchanged, before);
    }

    // An unknown parent gives null and leaves the name free, so the next call can use it.
    EXPECT_EQ(manager.createShader("flat_v", "missing", "#define A", 0), nullptr);
    kx::kxShader* derived = manager.createShader("flat_v", "flatColor", "#define A", 0);
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(manager.get("flat_v"), derived);
    EXPECT_NE(derived->getProgramId(), flat->getProgramId());
    EXPECT_EQ(derived->parentShaderName, "flatColor");
    // The missing newline is added, which keeps the define apart from the source that follows it.
    EXPECT_EQ(derived->additionalInfo, "#define A\n");
    // Generated stages get names built from the shader's name and the stage. The geometry stage
    // has no source here and so gets no name.
    EXPECT_EQ(derived->vertexFileName, "flat_v_autogen_vert");
    EXPECT_EQ(derived->fragmentFileName, "flat_v_autogen_frag");
    EXPECT_EQ(derived->geometryFileName, "");
    EXPECT_EQ(derived->geometrySource, "");
    // Works on a copy because manageVersion edits its argument.
    std::string rest = flat->vertexSource;
    const std::string versionLine = kx::kxShaderMgr::manageVersion(rest);
    EXPECT_EQ(versionLine, "#version 330 compatibility\n");
    // Version line, defines, the parent's stage; the build preprocesses it again with the parent's
    // catalog defines, which stand after the version line.
    EXPECT_EQ(derived->vertexSource, versionLine + "#define USE_UNIFORM_COLOR\n\n#define A\n" + rest);
    // A registered name is returned whatever the defines.
    EXPECT_EQ(manager.createShader("flat_v", "flatColor", "#define B\n", 0), derived);

    // A version other than 0 replaces the parent's version line, so "#version 330 compatibility"
    // turns into "#version 450". The 0 used above keeps the parent's.
    kx::kxShader* versioned = manager.createShader("flat_450", "flatColor", "", 450);
    ASSERT_NE(versioned, nullptr);
    EXPECT_EQ(versioned->vertexSource.rfind("#version 450\n", 0), 0u) << versioned->vertexSource;
    EXPECT_EQ(versioned->fragmentSource.rfind("#version 450\n", 0), 0u);
    EXPECT_NE(versioned->getProgramId(), 0u);

    // A child of a derived shader is registered without a program (its parent has no catalog entry).
    kx::kxShader* grandChild = manager.createShader("flat_v_child", "flat_v", "#define C\n", 0);
    ASSERT_NE(grandChild, nullptr);
    // All bits set marks a shader without a program, so a non-null result from createShader does
    // not mean it can draw.
    EXPECT_EQ(grandChild->getProgramId(), 0xFFFFFFFFu);

    // This message goes to the standard error stream and not to the log, so it has to be captured
    // separately.
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.create("x", "", nullptr, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nkxShaderMgr::create : cannot create shader because parent has not been created");

    // Reloading the catalog shader re-derives its direct child.
    const unsigned oldProgram = derived->getProgramId();
    manager.updateShaderCode("flatColor");
    // The derived object stays the same and only its program changes, so pointers to it survive a
    // reload while stored program ids do not. Its extra defines are kept for the rebuild.
    EXPECT_NE(derived->getProgramId(), oldProgram);
    EXPECT_EQ(derived->additionalInfo, "#define A\n");

    // Numbers are handed out in order of first registration, and a repeated name gets its old
    // number back: 0, 1, then 0 again. An unknown shader gives all bits set.
    EXPECT_EQ(manager.registerItemBasedPassShader("flat_v"), 0u);
    EXPECT_EQ(manager.registerItemBasedPassShader("flatColor"), 1u);
    EXPECT_EQ(manager.registerItemBasedPassShader("flat_v"), 0u);
    EXPECT_EQ(manager.registerItemBasedPassShader("nothing"), 0xFFFFFFFFu);
}
