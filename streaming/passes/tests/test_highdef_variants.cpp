// High-definition program variants (names, defines, keys, cache, attribute read modes) checked
// against the GL program's own sources and uniforms, and the per-instance callback's uniforms read
// back from GL.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "streaming/passes/zqHighDefShaderVariants.h"

namespace {

using Variants = zq::zqHighDefShaderVariants;
using Mode = Variants::Mode;

// Ends in a slash because file names such as catalog.json are appended to it directly.
const std::string kData = std::string(ZQ_PASSES_TEST_DATA) + "/variants/";

// The parents "zqGBufferHighDef" and "zqGBufferHighDefDrawCutPlaneEdges" of the test catalog.
bool registerParents(kx::kxShaderMgr& manager) {
    // The same directory serves as the manager's shader folder and as the place of the catalog;
    // the result is that of the catalog parse, which the tests assert before they ask for a
    // variant.
    manager.setShaderFolder(kData);
    return manager.parseAndAnalyzeCatalogFile(kData + "catalog.json");
}

// The vertex stage text GL holds for the program.
std::string glVertexSource(const kx::kxShader& shader) {
    // Room for four attached shaders; count receives how many were really written, so the loop
    // never reads an unused entry.
    GLuint stages[4] = {};
    GLsizei count = 0;
    glGetAttachedShaders(shader.getProgramId(), 4, &count, stages);
    for (GLsizei i = 0; i < count; ++i) {
        GLint type = 0;
        glGetShaderiv(stages[i], GL_SHADER_TYPE, &type);
        if (type != GL_VERTEX_SHADER) continue;
        // GL counts the terminating null in the source length and writes it into the buffer. The
        // string is sized for it and drops it afterwards, so that searches and comparisons see
        // only the shader text.
        GLint length = 0;
        glGetShaderiv(stages[i], GL_SHADER_SOURCE_LENGTH, &length);
        std::string text(size_t(length), '\0');
        glGetShaderSource(stages[i], length, nullptr, &text[0]);
        if (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    // A program without an attached vertex shader gives an empty string, which then fails the
    // version check in expectStage.
    return std::string();
}

// The stage begins with the version line; the define lines come before the parent's own text.
void expectStage(const std::string& text, const std::string& version, const std::string& defines) {
    // A reverse search limited to position 0 succeeds only if the text starts with the version
    // line, so a match further down does not count.
    EXPECT_EQ(text.rfind(version, 0), 0u) << text.substr(0, 80);
    const size_t at = text.find(defines);
    // The fatal assertion leaves only this helper, not the calling test, which goes on with its
    // later checks.
    ASSERT_NE(at, std::string::npos) << text.substr(0, 200);
    EXPECT_LT(at, text.find("// A parent in the shape"));
}

// Linear search for the attribute index of a name, -1 when it is absent. The tests index
// attribConversionKinds with the result directly, so the names they pass must be in msAttribNames.
int slot(const char* name) {
    for (int i = 0; i < kx::kxShader::kAttribCount; ++i)
        if (std::string(kx::kxShader::msAttribNames[i]) == name) return i;
    return -1;
}

// The flags are positional: conditions(true, false, false, false, true) means instancing plus
// extended G-buffer and nothing else.
Variants::Conditions conditions(bool instancing, bool transparent, bool cut, bool grouped, bool extended) {
    Variants::Conditions c;
    c.instancing = instancing;
    c.transparent = transparent;
    c.cutPlanes = cut;
    c.groupedCutPlanes = grouped;
    c.extendedGBuffer = extended;
    return c;
}

// Name, key and defines are computed from mode, format and conditions alone, so this test needs
// neither a GL context nor a shader manager.
TEST(HighDefVariants, NamesDefinesAndKeys) {
    struct Case {
        Mode mode;
        uint32_t format;
        Variants::Conditions c;
        uint32_t key;
        const char* name;
        const char* defines;
    };
    // The expected keys are sums of bits: cut-plane edges 1, instancing 2, transparent 4, cut
    // planes 8, grouped 16, a non-zero format 32, features 64, extended 128. The first case is 2 +
    // 32 + 128 = 162, the second 1 + 8 + 16 = 25. Formats 1, 2 and 3 all set the same bit, and the
    // edges mode changes the base name but adds no define. A variant without instancing still says
    // so in its name, though not in its defines.
    const Case cases[] = {
        {Mode::GBuffer, 2, conditions(true, false, false, false, true), 162,
         "zqGBufferHighDef_instancing_optimizedVBO_gbuffer_extended",
         "#define ENABLE_INSTANCING\n#define OPTIMIZED_VBO\n#define GBUFFER_EXTENDED_FOR_FEATURES\n"},
        {Mode::CutPlaneEdges, 0, conditions(false, false, true, true, false), 25,
         "zqGBufferHighDefDrawCutPlaneEdges_noInstancing_cutplanes_groupedcutplanes",
         "#define CUT_PLANES\n#define CUT_PLANES_GROUPED\n"},
        {Mode::GBuffer, 0, conditions(false, false, false, false, false), 0, "zqGBufferHighDef_noInstancing",
         ""},
        {Mode::Features, 1, conditions(false, true, false, false, true), 4 + 32 + 64 + 128,
         "zqGBufferHighDef_noInstancing_transparent_optimizedVBO_features_gbuffer_extended",
         "#define TRANSPARENT\n#define OPTIMIZED_VBO\n#define FOR_FEATURES\n#define "
         "GBUFFER_EXTENDED_FOR_FEATURES\n"},
        {Mode::CutPlaneEdges, 3, conditions(true, true, true, true, true), 191,
         "zqGBufferHighDefDrawCutPlaneEdges_instancing_transparent_cutplanes_groupedcutplanes_optimizedVBO_"
         "gbuffer_"
         "extended",
         "#define ENABLE_INSTANCING\n#define TRANSPARENT\n#define CUT_PLANES\n#define CUT_PLANES_GROUPED\n"
         "#define OPTIMIZED_VBO\n#define GBUFFER_EXTENDED_FOR_FEATURES\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Variants::VariantKey(c.mode, c.format, c.c), c.key);
        EXPECT_EQ(Variants::VariantName(c.mode, c.format, c.c), c.name);
        EXPECT_EQ(Variants::VariantDefines(c.mode, c.format, c.c), c.defines);
    }
}

TEST(HighDefVariants, DerivedOnceCachedAndReadModes) {
    KX_REQUIRE_GL();
    kx::kxShaderMgr manager;
    Variants variants;
    const Variants::Conditions extended = conditions(true, false, false, false, true);
    // No base program yet: null, nothing cached; a later call after the catalog derives it.
    EXPECT_EQ(variants.getShaderHighDef(&manager, Mode::GBuffer, 2, extended), nullptr);
    // The failed request must leave no entry under its key, or the same request after the catalog
    // is loaded would keep returning null.
    EXPECT_EQ(variants.getCachedVariant(162), nullptr);
    ASSERT_TRUE(registerParents(manager));

    kx::kxShader* instanced = variants.getShaderHighDef(&manager, Mode::GBuffer, 2, extended);
    ASSERT_NE(instanced, nullptr);
    // The derived program is also registered with the manager under its variant name, which is
    // what lets a second cache find it below.
    EXPECT_EQ(instanced, manager.get("zqGBufferHighDef_instancing_optimizedVBO_gbuffer_extended"));
    EXPECT_EQ(variants.getCachedVariant(162), instanced);
    expectStage(glVertexSource(*instanced), "#version 150\n",
                "#define ENABLE_INSTANCING\n#define OPTIMIZED_VBO\n#define GBUFFER_EXTENDED_FOR_FEATURES\n");
    GLint linked = 0;
    glGetProgramiv(instanced->getProgramId(), GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    // With the optimized format the two integer attributes have different conversion kinds, 1 for
    // the short and 2 for the unsigned short; the format 0 variant further down has 0 in every
    // slot.
    EXPECT_EQ(instanced->attribConversionKinds[slot("vertexUserShort0")], 1);
    EXPECT_EQ(instanced->attribConversionKinds[slot("vertexUserUShort1")], 2);
    // A cached variant asks nothing of the manager.
    EXPECT_EQ(variants.getShaderHighDef(nullptr, Mode::GBuffer, 2, extended), instanced);

    const Variants::Conditions edges = conditions(false, false, true, true, false);
    kx::kxShader* plain = variants.getShaderHighDef(&manager, Mode::CutPlaneEdges, 0, edges);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(variants.getCachedVariant(25), plain);
    expectStage(glVertexSource(*plain), "#version 130\n", "#define CUT_PLANES\n#define CUT_PLANES_GROUPED\n");
    // Instancing appears in this variant's name only as noInstancing, so no such define may reach
    // the source.
    EXPECT_EQ(glVertexSource(*plain).find("#define ENABLE_INSTANCING"), std::string::npos);
    for (int i = 0; i < kx::kxShader::kAttribCount; ++i) EXPECT_EQ(plain->attribConversionKinds[i], 0) << i;
    // Another pass's cache finds the program the manager already holds.
    Variants other;
    // The second cache starts empty, so pointer equality shows that the program was looked up and
    // not derived again.
    EXPECT_EQ(other.getShaderHighDef(&manager, Mode::CutPlaneEdges, 0, edges), plain);
}

TEST(HighDefVariants, PreInstancePassUniforms) {
    KX_REQUIRE_GL();
    kx::kxShaderMgr manager;
    ASSERT_TRUE(registerParents(manager));
    Variants variants;
    // Six matrices numbered straight through: element e of matrix m holds 16 * m + e. Each value
    // thus tells which instance and element it came from, and a readback that wrote nothing would
    // leave zeros that match no expected element.
    std::vector<float> matrices(16 * 6);
    std::vector<int> ids = {10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < matrices.size(); ++i) matrices[i] = float(i);

    struct Case {
        bool instanced;
        uint32_t first;
        uint32_t count;
    };
    // The single draw takes instance 3, the instanced one instances 2, 3 and 4. Both start above 0
    // so that an ignored firstInstance shows, and both stay within the six entries.
    for (const Case& c : {Case{false, 3, 1}, Case{true, 2, 3}}) {
        SCOPED_TRACE(c.instanced ? "instanced" : "single");
        kx::kxShader* shader = variants.getShaderHighDef(&manager, Mode::GBuffer, 0,
                                                         conditions(c.instanced, false, false, false, false));
        ASSERT_NE(shader, nullptr);
        // The batch data carries uniform locations but no program, and a location has meaning only
        // for its own program, so the shader is made current before the callback runs.
        shader->activate();
        zq::zqInstanciedBatchData data(zq::zqInstanciedBatchData::kBatchKind);
        EXPECT_EQ(data.batchKind, 4224);
        data.matrices = matrices.data();
        data.ids = ids.data();
        data.matricesLocation =
            shader->getUniformLocation(c.instanced ? "InstanceModelMatrices[0]" : "InstanceModelMatrices");
        // An array uniform may be known by its bare name or by its first element, so a negative
        // result is retried with the bare name. Location 0 is valid, hence the tests against less
        // than zero.
        if (data.matricesLocation < 0)
            data.matricesLocation = shader->getUniformLocation("InstanceModelMatrices");
        data.idsLocation =
            shader->getUniformLocation(c.instanced ? "InstanceModelIds[0]" : "InstanceModelIds");
        if (data.idsLocation < 0) data.idsLocation = shader->getUniformLocation("InstanceModelIds");
        ASSERT_GE(data.matricesLocation, 0);
        ASSERT_GE(data.idsLocation, 0);
        data.instanced = c.instanced;
        data.firstInstance = c.first;
        data.instanceCount = c.count;
        unsigned counter = 0;
        Variants::PreInstancePass(nullptr, nullptr, counter, &data);
        const GLuint program = shader->getProgramId();
        for (uint32_t k = 0; k < c.count; ++k) {
            float matrix[16] = {};
            // Uniform elements count from 0 while the source counts from firstInstance: in the
            // instanced case k = 1 reads InstanceModelMatrices[1] and expects matrix 3, values 48
            // to 63, with id 13.
            const std::string index = c.instanced ? "[" + std::to_string(k) + "]" : "";
            glGetUniformfv(program, glGetUniformLocation(program, ("InstanceModelMatrices" + index).c_str()),
                           matrix);
            // Exact comparison is fine here, as small whole numbers are represented exactly in a
            // float.
            for (int e = 0; e < 16; ++e) EXPECT_EQ(matrix[e], float((c.first + k) * 16 + e));
            const GLint idLocation = glGetUniformLocation(program, ("InstanceModelIds" + index).c_str());
            // The id uniform is read as an integer when instanced and as a float when single, so
            // each branch uses the matching query.
            if (c.instanced) {
                GLint id = 0;
                glGetUniformiv(program, idLocation, &id);
                EXPECT_EQ(id, ids[c.first + k]);
            } else {
                GLfloat id = 0;
                glGetUniformfv(program, idLocation, &id);
                EXPECT_EQ(id, float(ids[c.first]));
            }
        }
        kx::kxShader::release();
    }
    // GL keeps an error until it is queried, so this one check covers the calls of both cases.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
