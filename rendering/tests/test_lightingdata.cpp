// Generated lighting-data accessors and declarations, and the binding of their textures.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/shaders/kxLightingDataHelper.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {
using Source = kx::LightingDataSource;
using Descriptor = kx::LightingDataSource::Descriptor;

// The default size of 800 by 600 is not arbitrary for the callers: the binding test reads exactly
// these numbers back from the size uniform.
Source MakeSource(uint32_t texture, std::vector<Descriptor> descriptors, uint32_t width = 800,
                  uint32_t height = 600) {
    Source source;
    source.textureId = texture;
    source.width = width;
    source.height = height;
    source.descriptors = std::move(descriptors);
    return source;
}

// Two textures that carry two channels each, with swizzles of three, one, three and one
// components. The default names 12 and 15 serve the text tests, which need no GL object; the
// binding test passes generated names instead, since those are really bound.
std::vector<Source> WorkedExample(uint32_t first = 12, uint32_t second = 15) {
    return {MakeSource(first, {{"Color", "rgb"}, {"Depth", "a"}}),
            MakeSource(second, {{"Normal", "xyz"}, {"Flags", "w"}})};
}

const char* const kDefaultsWithSize =
    "#define getOutTexture(pTexCoord) (vec4(0.0,0.0,0.0,0.0))\n"
    "#define getOutTextureSize() (vec2(0.,0.))\n"
    "#define getReconstructedDepth(pTexCoord) (vec3(0.0,0.0,0.0))\n"
    "#define getReconstructedDepthSize() (vec2(0.,0.))\n"
    "#define getSI(pTexCoord) (float(0.0))\n"
    "#define getSISize() (vec2(0.,0.))\n"
    "#define getShininess(pTexCoord) (float(0.0))\n"
    "#define getShininessSize() (vec2(0.,0.))\n"
    "#define getSpecular(pTexCoord) (vec3(0.0,0.0,0.0))\n"
    "#define getSpecularSize() (vec2(0.,0.))\n";
}  // namespace

TEST(LightingData, WorkedExampleText) {
    kx::kxLightingDataHelper helper(true);
    helper.sendTextureStorageSize(true);
    EXPECT_TRUE(helper.computeShaderCodeFromLightingData(WorkedExample()));
    // The description is each channel's name followed by its swizzle, joined without separators.
    // Texture names and sizes are not part of it, which is why a change of texture alone does not
    // count as a new layout.
    EXPECT_EQ(helper.getLightDataDescription(), "ColorrgbDepthaNormalxyzFlagsw");
    EXPECT_EQ(helper.getLightDataDeclareShaderCode(),
              "uniform sampler2D LightingTexture0;uniform vec2 LightingTexture0Size;"
              "uniform sampler2D LightingTexture1;uniform vec2 LightingTexture1Size;");
    // The order is part of the expectation: accessors follow the sources and their channels as
    // given, each with its size line directly below, and the defaults come last.
    EXPECT_EQ(helper.getLightDataShaderCode(),
              std::string("#define getColor(pTexCoord) (texture(LightingTexture0, pTexCoord).rgb)\n"
                          "#define getColorSize() (LightingTexture0Size)\n"
                          "#define getDepth(pTexCoord) (texture(LightingTexture0, pTexCoord).a)\n"
                          "#define getDepthSize() (LightingTexture0Size)\n"
                          "#define getNormal(pTexCoord) (texture(LightingTexture1, pTexCoord).xyz)\n"
                          "#define getNormalSize() (LightingTexture1Size)\n"
                          "#define getFlags(pTexCoord) (texture(LightingTexture1, pTexCoord).w)\n"
                          "#define getFlagsSize() (LightingTexture1Size)\n") +
                  kDefaultsWithSize);
    // The return value tells whether the text was generated anew. The same layout a second time
    // gives false, so a caller can keep the shaders it has.
    EXPECT_FALSE(helper.computeShaderCodeFromLightingData(WorkedExample()));

    std::string defines = "#define A\n";
    // The commands are appended, so the text already in the string must survive in front of them.
    // The declarations travel inside the replace command, while the accessors follow as plain
    // defines.
    helper.addLightingDataShaderCommands(defines);
    EXPECT_EQ(defines, "#define A\n#replace(LIGHTING_DATA_DECLARE_INTERFACE," +
                           helper.getLightDataDeclareShaderCode() + ")\n" + helper.getLightDataShaderCode() +
                           "#define LIGHTING_DATA\n");
}

TEST(LightingData, GenerationCases) {
    struct Case {
        const char* what;
        std::vector<Source> sources;
        bool sizes;
        const char* description;
        const char* declarations;
        const char* firstLine;  // first accessor line, or the full text when it is short
    };
    // Numbers in the sampler names count textured sources only, so in the first case Color is read
    // from LightingTexture0 although its source is second in the list. The description follows the
    // sources and not the accessors: "Depthxy" appears in it even though two components do not fit
    // the one-component Depth and getDepth falls back to its default. That case therefore begins
    // with the default of Color, the first channel in the order of the defaults.
    const std::vector<Case> cases = {
        {"texture-less source first: not numbered",
         {MakeSource(0, {{"Normal", "xyz"}}), MakeSource(3, {{"Color", "rgb"}})},
         false,
         "Colorrgb",
         "uniform sampler2D LightingTexture0;",
         "#define getColor(pTexCoord) (texture(LightingTexture0, pTexCoord).rgb)\n"},
        {"wrong swizzle length keeps the default",
         {MakeSource(3, {{"Depth", "xy"}})},
         false,
         "Depthxy",
         "uniform sampler2D LightingTexture0;",
         "#define getColor(pTexCoord) (vec3(0.0,0.0,0.0))\n"},
        {"channel outside the table: accessor whatever its length",
         {MakeSource(3, {{"InstanceID", "r"}})},
         false,
         "InstanceIDr",
         "uniform sampler2D LightingTexture0;",
         "#define getInstanceID(pTexCoord) (texture(LightingTexture0, pTexCoord).r)\n"},
        {"empty name: skipped, swizzle in the description",
         {MakeSource(3, {{"", "rg"}, {"Color", "rgb"}})},
         false,
         "rgColorrgb",
         "uniform sampler2D LightingTexture0;",
         "#define getColor(pTexCoord) (texture(LightingTexture0, pTexCoord).rgb)\n"},
        {"OutTexture from a texture: getIn, getInOffset, getInSize",
         {MakeSource(3, {{"OutTexture", "rgba"}})},
         true,
         "OutTexturergba",
         "uniform sampler2D LightingTexture0;uniform vec2 LightingTexture0Size;",
         "#define getIn(pTexCoord) (texture(LightingTexture0, pTexCoord).rgba)\n"
         "#define getInOffset(pTexCoord, pOffset) (texture2DLodOffset(LightingTexture0, pTexCoord, 0.0, "
         "pOffset).rgba)\n"
         "#define getInSize() (LightingTexture0Size)\n"},
        {"textured source without channels still declared",
         {MakeSource(3, {}), MakeSource(4, {{"SI", "r"}})},
         false,
         "SIr",
         "uniform sampler2D LightingTexture0;uniform sampler2D LightingTexture1;",
         "#define getSI(pTexCoord) (texture(LightingTexture1, pTexCoord).r)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new helper for each case starts with an empty description, so every layout in the
        // table differs from it and the generation must report true.
        kx::kxLightingDataHelper helper(false);
        helper.sendTextureStorageSize(c.sizes);
        ASSERT_TRUE(helper.computeShaderCodeFromLightingData(c.sources));
        EXPECT_EQ(helper.getLightDataDescription(), c.description);
        EXPECT_EQ(helper.getLightDataDeclareShaderCode(), c.declarations);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test of the prefix. The full text is printed on failure because the prefix alone would
        // not show what came instead.
        EXPECT_EQ(helper.getLightDataShaderCode().rfind(c.firstLine, 0), 0u)
            << helper.getLightDataShaderCode();
        const std::string& code = helper.getLightDataShaderCode();
        // Size accessors are all or nothing: the switch governs those of the textures and those of
        // the defaults alike, so one occurrence is enough to decide.
        EXPECT_EQ(code.find("Size()") != std::string::npos, c.sizes);
        // The default getOutTexture is present in every case except the one where a texture
        // supplies that channel, because getIn then takes its place. The open bracket in the
        // search text keeps getOutTextureSize from matching.
        EXPECT_EQ(code.find("getOutTexture(") == std::string::npos,
                  std::string(c.description) == "OutTexturergba");
    }
}

TEST(LightingData, EmptyLayouts) {
    // Component counts just outside one to four give an empty text and are not clamped to the
    // nearest vector type.
    EXPECT_EQ(kx::kxLightingDataHelper::DescriptorToShaderCode(0), "");
    EXPECT_EQ(kx::kxLightingDataHelper::DescriptorToShaderCode(4), "vec4");
    EXPECT_EQ(kx::kxLightingDataHelper::DescriptorToShaderCode(5), "");

    kx::kxLightingDataHelper helper(true);
    // The first source has a texture but no channels, the second a channel but no texture, so
    // neither adds to the description. It stays as empty as that of a new helper, and nothing is
    // generated.
    EXPECT_FALSE(
        helper.computeShaderCodeFromLightingData({MakeSource(3, {}), MakeSource(0, {{"Color", "rgb"}})}));
    std::string defines;
    helper.addLightingDataShaderCommands(defines);
    // Without generated text even the LIGHTING_DATA define is left out, so a shader can tell that
    // there is no lighting data.
    EXPECT_EQ(defines, "");

    // Gives the helper a description that is not empty, so that the two calls after it show the
    // difference between an empty list and a list whose sources have no texture.
    ASSERT_TRUE(helper.computeShaderCodeFromLightingData(WorkedExample()));
    // An empty list keeps the description and the texts.
    EXPECT_FALSE(helper.computeShaderCodeFromLightingData({}));
    EXPECT_EQ(helper.getLightDataDescription(), "ColorrgbDepthaNormalxyzFlagsw");
    // Texture-less sources only: the description becomes empty and the nine defaults remain.
    ASSERT_TRUE(helper.computeShaderCodeFromLightingData({MakeSource(0, {{"Color", "rgb"}})}));
    EXPECT_EQ(helper.getLightDataDescription(), "");
    EXPECT_EQ(helper.getLightDataDeclareShaderCode(), "");
    const std::string& code = helper.getLightDataShaderCode();
    // One line for each of the nine defaults. Sizes were not asked for on this helper; with them
    // there would be eighteen lines.
    EXPECT_EQ(std::count(code.begin(), code.end(), '\n'), 9);
    helper.addLightingDataShaderCommands(defines);
    // Text has been generated this time, so the replace command is written even with nothing to
    // declare, and the marker in the shader is replaced by an empty text.
    EXPECT_EQ(defines.rfind("#replace(LIGHTING_DATA_DECLARE_INTERFACE,)\n", 0), 0u);
}

namespace {
// A program that samples LightingTexture0 (and reads its size) but not LightingTexture1.
std::unique_ptr<kx::kxShader> FirstTextureShader(kx::kxShaderMgr& manager) {
    auto shader = std::make_unique<kx::kxShader>("lightingData");
    const std::string vertex = "#version 330 compatibility\nvoid main() { gl_Position = gl_Vertex; }\n";
    // LightingTexture1 is declared but never sampled, so the linker can drop it and its location
    // lookup then yields -1. The binding test depends on this difference between a declared and an
    // active uniform.
    const std::string fragment =
        "#version 330 compatibility\nuniform sampler2D LightingTexture0;uniform vec2 LightingTexture0Size;\n"
        "uniform sampler2D LightingTexture1;\n"
        "void main() { gl_FragColor = texture(LightingTexture0, gl_FragCoord.xy / LightingTexture0Size); }\n";
    // A failed compile or link gives null, which the caller must check before it takes the raw
    // pointer.
    if (!shader->loadFromSourceCode(vertex, "", "", "", fragment, &manager, true, true, false))
        return nullptr;
    return shader;
}

// Reads only the 2D target of the unit and gives 0 when nothing is bound there. It leaves that
// unit active, so code after it cannot rely on the unit that was active before.
GLint BoundTexture(unsigned unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    return name;
}
}  // namespace

TEST(LightingData, BindingFollowsTheCurrentShader) {
    KX_REQUIRE_GL();
    GLuint textures[3];
    glGenTextures(3, textures);
    kx::kxShaderMgr manager;
    std::unique_ptr<kx::kxShader> owned = FirstTextureShader(manager);
    ASSERT_NE(owned, nullptr);
    // Taken before the move, because the unique pointer no longer gives access to the shader once
    // it has been handed to the manager.
    kx::kxShader* shader = owned.get();
    ASSERT_TRUE(manager.registerShader(std::move(owned), true));

    kx::kxLightingDataHelper helper(true);
    helper.sendTextureStorageSize(true);
    ASSERT_TRUE(helper.computeShaderCodeFromLightingData(WorkedExample(textures[0], textures[1])));
    uint32_t unit = 0;
    // No current shader yet: nothing is decided, both textures bound.
    helper.enableLightingDataUniforms(manager, unit);
    EXPECT_EQ(unit, 2u);
    // The assignment yields the variable itself, so it is reset and passed by reference in one
    // step. Disabling has to start at the same unit as enabling did, or it would clear other units
    // than those that were bound.
    helper.disableLightingDataUniforms(unit = 0);

    manager.use(shader);
    unit = 0;
    helper.enableLightingDataUniforms(manager, unit);
    // The program does not use LightingTexture1, so that texture takes no unit and the counter
    // stops at 1, where it reached 2 without a current shader.
    EXPECT_EQ(unit, 1u);
    EXPECT_EQ(BoundTexture(0), static_cast<GLint>(textures[0]));
    // Starts at -1 so that a query that writes nothing cannot pass for unit 0. The uniform holds
    // the number of the texture unit, not the name of the texture.
    GLint sampler = -1;
    glGetUniformiv(shader->getProgramId(), shader->getUniformLocation("LightingTexture0"), &sampler);
    EXPECT_EQ(sampler, 0);
    GLfloat size[2] = {0, 0};
    glGetUniformfv(shader->getProgramId(), shader->getUniformLocation("LightingTexture0Size"), size);
    EXPECT_EQ(size[0], 800.0f);
    EXPECT_EQ(size[1], 600.0f);
    unit = 0;
    helper.disableLightingDataUniforms(unit);
    // Disabling advances the counter just as enabling did, past the one unit in use.
    EXPECT_EQ(unit, 1u);
    EXPECT_EQ(BoundTexture(0), 0);

    // New names, same layout: no regeneration, the new texture is bound on the next draw.
    EXPECT_FALSE(helper.computeShaderCodeFromLightingData(WorkedExample(textures[2], textures[1])));
    // The description is unchanged, so the text stays, but the helper must still have taken over
    // the new texture names from the call that returned false.
    helper.enableLightingDataUniforms(manager, unit = 0);
    EXPECT_EQ(BoundTexture(0), static_cast<GLint>(textures[2]));
    helper.disableLightingDataUniforms(unit = 0);

    // A texture-less first source: the second one is LightingTexture0 in the text and in the binding.
    kx::kxLightingDataHelper shifted(true);
    ASSERT_TRUE(shifted.computeShaderCodeFromLightingData(
        {MakeSource(0, {{"Normal", "xyz"}}), MakeSource(textures[1], {{"Color", "rgb"}})}));
    // The list grows without changing the description: the extra position is never bound.
    EXPECT_FALSE(shifted.computeShaderCodeFromLightingData({MakeSource(0, {{"Normal", "xyz"}}),
                                                            MakeSource(textures[1], {{"Color", "rgb"}}),
                                                            MakeSource(textures[2], {})}));
    // Puts a wrong unit into the sampler first. The 0 read back below can then come only from the
    // helper and not from the earlier draw. The call writes to the program in use, so the shader
    // must still be current.
    glUniform1i(shader->getUniformLocation("LightingTexture0"), 7);
    shifted.enableLightingDataUniforms(manager, unit = 0);
    EXPECT_EQ(unit, 1u);
    EXPECT_EQ(BoundTexture(0), static_cast<GLint>(textures[1]));
    glGetUniformiv(shader->getProgramId(), shader->getUniformLocation("LightingTexture0"), &sampler);
    EXPECT_EQ(sampler, 0);
    shifted.disableLightingDataUniforms(unit = 0);
    EXPECT_EQ(BoundTexture(0), 0);

    // The program is released and unit 0 made active again before the textures go, so the test
    // leaves neither a current shader nor another unit selected.
    manager.use(nullptr);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(3, textures);
}
