// The embedded shader sources: every program of the two catalogs compiles and links on the software
// renderer with its defines and includes, and names only embedded sources.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxSceneGraph/kxLight.h"
#include "kxSystem/kxResources.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/shaders/kxLightingDataHelper.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

// The text of resource "#/<path>" with its #include lines replaced by their resources.
bool expand(const std::string& path, std::string& out, std::string& error, int depth = 0) {
    std::string text;
    // The depth limit ends include cycles, which would otherwise recurse without end; they are
    // reported with the same message as a missing resource.
    if (depth > 8 || !kx::rc::GetResource("#/" + path, text)) {
        error = "no resource #/" + path;
        return false;
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline still counts as a line.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind("#include \"", 0) == 0) {
            // The prefix is 10 characters long, so the name runs from there to the last quote: for
            // #include "a/b.glsl" the quote is at 18, giving 8 characters. Names are resolved from
            // the resource root, not from the including file, and only directives starting in the
            // first column are recognised.
            const std::string included = line.substr(10, line.rfind('"') - 10);
            if (!expand(included, out, error, depth + 1)) return false;
        } else {
            out += line + "\n";
        }
        at = end + 1;
    }
    return true;
}

// Returns 0 with the reason in log when a source is missing or does not compile. A shader that was
// created but failed is deleted here, so the caller owns only a non-zero result.
GLuint compile(GLenum stage, const std::string& path, const std::vector<std::string>& defines,
               std::string& log) {
    std::string body;
    if (!expand(path, body, log)) return 0;
    // Defines go after the version line.
    const size_t firstLine = body.find('\n') + 1;
    std::string header;
    for (const std::string& define : defines) header += "#define " + define + "\n";
    // GLSL wants the version directive ahead of the defines. With "#version 330" as first line the
    // cut is at 13, just after its newline.
    const std::string source = body.substr(0, firstLine) + header + body.substr(firstLine);
    GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Zero-filled and read with one byte to spare, so the text is terminated even if the log
        // is cut.
        char buffer[4096] = {};
        glGetShaderInfoLog(shader, sizeof(buffer) - 1, nullptr, buffer);
        log = path + ": " + buffer;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// A file that cannot be read or parsed records a failure and gives an empty map, so the caller's
// loop simply has no entries. The map is returned by value because the variant holding it ends
// with this function.
Map loadCatalog(const std::string& name) {
    kx::kxVariant value;
    std::string error, text;
    std::ifstream in(std::string(KX_JOBRENDERER_CATALOG_DIR) + "/" + name);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << name << ": " << error;
    return value.isMap() ? *value.toMap() : Map();
}

TEST(JobRendererShaders, EveryCatalogProgramCompilesAndLinks) {
    // Comes before the registration, so leaving the test here would leave no count to balance.
    KX_REQUIRE_GL();
    tq::solvers::registerGLRendererResources();
    std::set<std::string> embedded;
    for (const std::string& name : tq::solvers::getEmbeddedResourceNames()) embedded.insert(name);
    int programs = 0;
    for (const std::string& catalog : tq::solvers::getShaderCatalogNames()) {
        for (const auto& entry : loadCatalog(catalog)) {
            SCOPED_TRACE(catalog + " " + entry.first);
            const Map& program = *entry.second.toMap();
            std::vector<std::string> defines;
            // The defines are optional in a catalog entry; both shader paths are required.
            if (program.count("defines")) {
                for (const auto& d : *program.at("defines").toList()) defines.push_back(d.toString());
            }
            const std::string vertex = program.at("vertexShader").toString();
            const std::string pixel = program.at("pixelShader").toString();
            // Checks the name separately from compiling, so that a path outside the embedded set
            // is reported as such.
            EXPECT_TRUE(embedded.count("#/" + vertex)) << vertex;
            EXPECT_TRUE(embedded.count("#/" + pixel)) << pixel;
            std::string log;
            GLuint vs = compile(GL_VERTEX_SHADER, vertex, defines, log);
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
            // Deleting the program first detaches both shaders, so the two deletions after it free
            // them at once.
            glDeleteProgram(linked);
            glDeleteShader(vs);
            glDeleteShader(fs);
            ++programs;
        }
    }
    // Without a lower bound the test would pass on empty catalogs, where the loop body never runs.
    EXPECT_GE(programs, 20);
    tq::solvers::unregisterGLRendererResources();
}

// A null shader or a program id of 0 counts as not linked, and GL is not asked about it.
GLint linkStatus(const kx::kxShader* shader) {
    GLint ok = 0;
    if (shader != nullptr && shader->getProgramId() != 0)
        glGetProgramiv(shader->getProgramId(), GL_LINK_STATUS, &ok);
    return ok;
}

// The light shaders as the lighting of the G-buffer derives them: per light type and attenuation
// flags, over the G-buffer channels of the Blinn-Phong pass. Each variant links and reads the
// uniforms of its light type (a variant that fell back to the unlit branch would not).
TEST(JobRendererShaders, LightShaderVariantsLinkWithTheirLightUniforms) {
    KX_REQUIRE_GL();
    tq::solvers::registerGLRendererResources();
    {
        // The inner scope ends the manager's life before the resources it reads from are
        // unregistered.
        kx::kxShaderMgr shaders;
        shaders.setShaderFolder("#/");
        shaders.setGLSLCompilationCheckFlags(true, true, true);
        ASSERT_TRUE(shaders.parseAndAnalyzeCatalogFile(std::string(KX_JOBRENDERER_CATALOG_DIR) +
                                                       "/SolverShaders.json"));
        // Names the catalog program from which the variants of each light type are derived.
        shaders.setLightShaderFromType(kx::kxLight::LT_SPOT, "tqSpot");
        shaders.setLightShaderFromType(kx::kxLight::LT_POINT, "tqPoint");
        shaders.setLightShaderFromType(kx::kxLight::LT_DIRECTIONAL, "tqDirectional");

        GLuint textures[4] = {};
        // Only the texture names are needed: nothing is drawn, so the textures get no storage.
        glGenTextures(4, textures);
        std::vector<kx::LightingDataSource> sources(4);
        for (size_t i = 0; i < sources.size(); ++i) sources[i].textureId = textures[i];
        // The order of the sources matters: with four of them, numbered from 0, the last sampler
        // is the LightingTexture3 looked up for each variant.
        sources[0].descriptors = {{"Normal", "rgb"}, {"MaterialIDLSB", "a"}};
        sources[1].descriptors = {{"InstanceID", "rgb"}, {"MaterialIDMSB", "a"}};
        sources[2].descriptors = {{"MaterialData", "rgba"}};
        sources[3].descriptors = {{"MaterialStateTable", "rgba"}};
        kx::kxLightingDataHelper lightingData(false);
        ASSERT_TRUE(lightingData.computeShaderCodeFromLightingData(sources));

        struct Case {
            kx::kxLight::LightType type;
            float farAttenuation;
            uint8_t diffuse, specular;
            std::vector<std::string> uniforms;  // active in the variant
        };
        // Each row must differ from the others in type, attenuation or flags. The rows with a far
        // attenuation of 5 expect the attenuation uniform; the rows with 0 do not ask for it.
        const std::vector<Case> cases = {
            {kx::kxLight::LT_DIRECTIONAL, 0.0f, 1, 1, {"uLight.LightDirection", "uLight.LightIntensity"}},
            {kx::kxLight::LT_DIRECTIONAL, 0.0f, 0, 0, {"uLight.LightDirection", "uLight.LightDiffuseColor"}},
            {kx::kxLight::LT_POINT, 0.0f, 1, 0, {"uLight.LightPosition", "uLight.LightIntensity"}},
            {kx::kxLight::LT_POINT, 5.0f, 1, 1, {"uLight.LightPosition", "uLight.AttenuationData"}},
            {kx::kxLight::LT_SPOT,
             0.0f,
             1,
             1,
             {"uLight.LightPosition", "uLight.LightDirection", "uLight.SpotCutOff"}},
            {kx::kxLight::LT_SPOT, 5.0f, 0, 1, {"uLight.SpotCutOff", "uLight.AttenuationData"}},
        };
        std::set<const kx::kxShader*> variants;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(int(c.type)) + " far " + std::to_string(c.farAttenuation));
            kx::kxPointer<kx::kxLight> light(new kx::kxLight(c.type));
            light->farAttenuation = c.farAttenuation;
            light->diffuseUsed = c.diffuse;
            light->specularUsed = c.specular;
            kx::kxShader* shader = shaders.getLightBasedShader(light.get(), false, nullptr, lightingData);
            ASSERT_NE(shader, nullptr);
            EXPECT_TRUE(linkStatus(shader));
            variants.insert(shader);
            for (const std::string& uniform : c.uniforms) {
                // GL returns -1 for a uniform that is not active, so one that is declared but
                // unused in the variant fails here too.
                EXPECT_GE(glGetUniformLocation(shader->getProgramId(), uniform.c_str()), 0) << uniform;
            }
            // Every variant reads the G-buffer through the generated samplers.
            EXPECT_GE(glGetUniformLocation(shader->getProgramId(), "LightingTexture3"), 0);
        }
        // The set holds shader addresses, so two cases answered with the same shader would make it
        // smaller than the six cases.
        EXPECT_EQ(variants.size(), cases.size());
        for (const char* name : {"tqSpot", "tqPoint", "tqDirectional"})
            EXPECT_TRUE(linkStatus(shaders.get(name))) << name;
        // The pointers kept in the set are not used past this point, where the manager drops the
        // variants.
        shaders.clearLightBasedShaders();
        shaders.destroyShaderMap();
        glDeleteTextures(4, textures);
    }
    tq::solvers::unregisterGLRendererResources();
}

}  // namespace
