#pragma once
// One GLSL program: up to five stage texts, the GL program and stage objects built from them, the
// locations of the 45 standard vertex attributes and a cache of uniform locations.
//
// Files:   kxShaderPreprocessor.cpp  preprocess (defines, #include, #replace, #version first)
//          kxShaderDiagnostics.cpp   compile and link log blocks, transform-feedback check
//          kxShader.cpp              loads, the program build, uniforms and attributes
//
// GL calls need the context current on the calling thread; the destructor deletes GL objects.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rendering/shaders/kxMaterialInfo.h"
#include "rendering/textures/kxTextureManager.h"

namespace kx {

class kxShaderMgr;

class kxShader {
public:
    // Uniform name -> location; looked up by any text without a copy.
    using UniformTable = std::map<std::string, int, std::less<>>;
    enum ShaderType { ST_Vertex = 0, ST_Geometry = 1, ST_Fragment = 2, ST_Hull = 3, ST_Domain = 4 };
    static constexpr int kAttribCount = 45;
    // Passes of the preprocessor before it gives up on a text that keeps changing (self includes,
    // substitutions that bring themselves back).
    static constexpr int kMaxPreprocessPasses = 64;
    static const char* const msAttribNames[kAttribCount];

    explicit kxShader(const std::string& name);
    ~kxShader();
    kxShader(const kxShader&) = delete;
    kxShader& operator=(const kxShader&) = delete;

    // Reads, preprocesses and builds; material may be null when the shader has one already (a copy is
    // kept, so the shader never depends on the catalog's lifetime). False keeps the previous program.
    bool loadFromFiles(const std::string& vertexFile, const std::string& hullFile,
                       const std::string& domainFile, const std::string& geometryFile,
                       const std::string& pixelFile, const std::string& prefix, kxShaderMgr* manager,
                       bool compileCheck, bool linkCheck, bool validateCheck,
                       const std::string& includeFolder, const kxMaterialInfo::Material* material);
    bool loadFromFiles(const std::string& vertexFile, const std::string& geometryFile,
                       const std::string& pixelFile, const std::string& prefix, kxShaderMgr* manager,
                       bool compileCheck, bool linkCheck, bool validateCheck,
                       const std::string& includeFolder, const kxMaterialInfo::Material* material);
    bool recompileShader(const std::string& prefix, kxShaderMgr* manager, bool compileCheck, bool linkCheck,
                         bool validateCheck);
    // Builds the program from texts as they are (no preprocessing).
    bool loadFromSourceCode(const std::string& vertex, const std::string& hull, const std::string& domain,
                            const std::string& geometry, const std::string& fragment, kxShaderMgr* manager,
                            bool compileCheck, bool linkCheck, bool validateCheck);
    // Preprocesses and builds vertex, geometry and fragment texts with the parent's (or own) defines.
    bool updateFromSourceCode(std::string vertex, std::string geometry, std::string fragment,
                              const std::string& includeFolder, kxShader* parent, kxShaderMgr* manager,
                              bool compileCheck, bool linkCheck, bool validateCheck);

    // Moves the first "#version" line to the front (a text without one gains a leading line feed).
    static void checkVersionString(std::string& text);
    // Expands text in place; left unchanged when an include line cannot be parsed or read.
    void preprocess(std::string& text, const std::vector<std::string>* defines,
                    const std::string& includeFolder, kxShader* parent);

    // Diagnostic blocks appended to lines; false when the driver had no text.
    bool PrintShaderInfoLog(const std::string& sourceName, unsigned shader, ShaderType type,
                            std::vector<std::string>& lines) const;
    bool PrintProgramInfoLog(const std::string& kind, unsigned program,
                             std::vector<std::string>& lines) const;
    // Checks the varyings of program (the one just linked) against the material's list.
    bool checkTransformFeedbackVaryings(unsigned program) const;
    // "#\t" + piece for each line of a driver log (\r\n and \r taken as line ends).
    static void AppendLogLines(const std::string& log, std::vector<std::string>& lines);

    // Whole file into text; false when it cannot be read. A path starting with "#/" is a registered
    // resource (kx::rc), as the shader folder "#/" of embedded sources gives.
    static bool ReadTextFile(const std::string& path, std::string& text);

    // Stored ended with a newline when not empty.
    void setAdditionalInfo(const std::string& info) {
        additionalInfo = info;
        if (!additionalInfo.empty() && additionalInfo.back() != '\n') additionalInfo += '\n';
    }
    void deleteContext();
    void activate() const;
    static void release();
    static void BindOnly(int unit, int target, int texture);
    // Binds texture to unit and points the named sampler of this program (current) at the unit; an
    // empty reference changes nothing.
    void setSampler(int unit, std::string_view name, const TextureReference& texture) const;
    void initializeAttribLocations();
    void computeUniformCache(kxShaderMgr*) {}

    // Location from the cache; -1 (ignored by GL) for a name the program does not have.
    int getUniformLocation(std::string_view name) const;
    void setUniformNameVec2f(const char* name, const float* values, int count) const;
    void setUniformNameScalarf(const char* name, const float* values, int count) const;
    void setUniformNameScalari(const char* name, const int* values, int count) const;

    const std::string& getShaderName() const { return shaderName; }
    unsigned getProgramId() const { return programId; }
    const kxMaterialInfo::Material* getMaterial() const { return material.get(); }
    const UniformTable& getUniformLocations() const { return uniformLocations; }
    const std::set<std::string>& getIncludedFiles() const { return includedFiles; }

    std::string vertexSource, hullSource, domainSource, geometrySource, fragmentSource;
    std::string vertexFileName, hullFileName, domainFileName, geometryFileName, fragmentFileName;
    std::string shaderName;
    std::string parentShaderName;
    std::string additionalInfo;
    int attribLocations[kAttribCount];
    int attribConversionKinds[kAttribCount];

private:
    std::set<std::string> includedFiles;
    // Replaced as a whole by each successful load, so that a failed one never mixes locations of the
    // new program with the old program still in use.
    UniformTable uniformLocations;
    std::shared_ptr<const kxMaterialInfo::Material> material;  // own copy of the catalog entry
    unsigned stageShaders[5];                                  // vertex, fragment, geometry, hull, domain
    unsigned programId;
};

}  // namespace kx
