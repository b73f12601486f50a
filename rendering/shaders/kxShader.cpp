/*
 * Turns up to five stage texts into a linked GL program and serves its uniform and attribute
 * locations. The file loads, the recompile and the update from texts all end in
 * loadFromSourceCode, which builds a new program beside the current one and swaps it in only on
 * success. Stage texts are stored preprocessed but without the prefix, so that a recompile can
 * apply another one. The setters work on GL's current program with locations cached here, so
 * activate must come before them, and again after a build, which can leave no program current.
 */
#include "rendering/shaders/kxShader.h"

#include <GL/glew.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxResources.h"

namespace kx {

namespace {
// Marks a program or stage slot that holds no GL object; cleanup tests for it before each detach
// and delete.
constexpr unsigned kNone = 0xFFFFFFFFu;

// The prefix goes in front of every stage that has a text, its "#version" line moved first again.
void applyPrefix(const std::string& prefix, std::string (&texts)[5]) {
    if (prefix.empty()) return;
    // Empty texts must stay empty, because the build skips an optional stage by its empty text; a
    // prefix alone would make it compile a geometry or tessellation stage nobody supplied.
    for (std::string& text : texts) {
        if (!text.empty()) {
            text = prefix + text;
            kxShader::checkVersionString(text);
        }
    }
}

// The sampler types that take part in the build's unit numbering; a uniform of another type, such
// as a shadow sampler, takes no number.
bool isUnitSampler(GLenum type) {
    return type == GL_SAMPLER_2D || type == GL_SAMPLER_3D || type == GL_SAMPLER_CUBE ||
           type == GL_SAMPLER_2D_RECT;
}
}  // namespace

// The position of a name here is its index in attribLocations, so reordering the table changes
// what each index means to code that reads the locations.
const char* const kxShader::msAttribNames[kAttribCount] = {
    "vertexPosition",    "vertexBlendWeight", "vertexNormal",       "vertexColor0",      "vertexColor1",
    "vertexFog",         "vertexPSize",       "vertexBlendIndices", "vertexTCoord0",     "vertexTCoord1",
    "vertexTCoord2",     "vertexTCoord3",     "vertexTCoord4",      "vertexTCoord5",     "vertexTCoord6",
    "vertexTCoord7",     "vertexTCoord8",     "vertexTCoord9",      "vertexTCoord10",    "vertexTangent",
    "vertexBitangent",   "vertexUserByte0",   "vertexUserByte1",    "vertexUserByte2",   "vertexUserByte3",
    "vertexUserUByte0",  "vertexUserUByte1",  "vertexUserUByte2",   "vertexUserUByte3",  "vertexUserShort0",
    "vertexUserShort1",  "vertexUserShort2",  "vertexUserShort3",   "vertexUserUShort0", "vertexUserUShort1",
    "vertexUserUShort2", "vertexUserUShort3", "vertexUserInt0",     "vertexUserInt1",    "vertexUserInt2",
    "vertexUserInt3",    "vertexUserUInt0",   "vertexUserUInt1",    "vertexUserUInt2",   "vertexUserUInt3"};

kxShader::kxShader(const std::string& name)
    : vertexFileName("autogenVertexShader"),
      fragmentFileName("autogenFragmentShader"),
      shaderName(name),
      programId(kNone) {
    for (int i = 0; i < kAttribCount; ++i) {
        attribLocations[i] = 0;
        attribConversionKinds[i] = 0;
    }
    // With every slot and programId marked empty, destroying a shader that was never built makes
    // no GL delete calls.
    for (unsigned& stage : stageShaders) stage = kNone;
}

kxShader::~kxShader() { deleteContext(); }

bool kxShader::ReadTextFile(const std::string& path, std::string& text) {
    // "#/..." names a resource compiled into a library (kxResources.h).
    if (path.compare(0, 2, "#/") == 0) return kx::rc::GetResource(path, text);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    // An empty file counts as read: inserting no characters sets the fail bit of the string
    // stream, not of the file stream tested here.
    return !in.bad();
}

bool kxShader::loadFromFiles(const std::string& vertexFile, const std::string& geometryFile,
                             const std::string& pixelFile, const std::string& prefix, kxShaderMgr* manager,
                             bool compileCheck, bool linkCheck, bool validateCheck,
                             const std::string& includeFolder, const kxMaterialInfo::Material* entry) {
    return loadFromFiles(vertexFile, "", "", geometryFile, pixelFile, prefix, manager, compileCheck,
                         linkCheck, validateCheck, includeFolder, entry);
}

bool kxShader::loadFromFiles(const std::string& vertexFile, const std::string& hullFile,
                             const std::string& domainFile, const std::string& geometryFile,
                             const std::string& pixelFile, const std::string& prefix, kxShaderMgr* manager,
                             bool compileCheck, bool linkCheck, bool validateCheck,
                             const std::string& includeFolder, const kxMaterialInfo::Material* entry) {
    if (entry != nullptr) {
        // The new copy is complete before the old one is released, so entry may point to this
        // shader's own material.
        material = std::make_shared<const kxMaterialInfo::Material>(*entry);
    } else if (!material) {
        return false;
    }
    const std::string* files[5] = {&vertexFile, &hullFile, &domainFile, &geometryFile, &pixelFile};
    std::string* names[5] = {&vertexFileName, &hullFileName, &domainFileName, &geometryFileName,
                             &fragmentFileName};
    std::string texts[5];
    for (int i = 0; i < 5; ++i) {
        *names[i] = *files[i];
        if (!files[i]->empty() && !ReadTextFile(*files[i], texts[i])) {
            KX_LOG_CRITICAL(nullptr) << "Fail to load shader source file " << *files[i];
            return false;
        }
    }
    for (std::string& text : texts) preprocess(text, &material->defines, includeFolder, nullptr);
    // Stored after preprocessing and before the prefix, which recompileShader relies on: with
    // prefix A now and B later, it builds B + text, not B + A + text.
    vertexSource = texts[0];
    hullSource = texts[1];
    domainSource = texts[2];
    geometrySource = texts[3];
    fragmentSource = texts[4];
    applyPrefix(prefix, texts);
    return loadFromSourceCode(texts[0], texts[1], texts[2], texts[3], texts[4], manager, compileCheck,
                              linkCheck, validateCheck);
}

bool kxShader::recompileShader(const std::string& prefix, kxShaderMgr* manager, bool compileCheck,
                               bool linkCheck, bool validateCheck) {
    // Works on copies, since applyPrefix edits in place. No file is read again, so edits to
    // sources or includes on disk need loadFromFiles.
    std::string texts[5] = {vertexSource, hullSource, domainSource, geometrySource, fragmentSource};
    applyPrefix(prefix, texts);
    return loadFromSourceCode(texts[0], texts[1], texts[2], texts[3], texts[4], manager, compileCheck,
                              linkCheck, validateCheck);
}

bool kxShader::updateFromSourceCode(std::string vertex, std::string geometry, std::string fragment,
                                    const std::string& includeFolder, kxShader* parent, kxShaderMgr* manager,
                                    bool compileCheck, bool linkCheck, bool validateCheck) {
    // With a parent only the parent's material counts; if it has none the call fails, even when
    // this shader has its own.
    const kxMaterialInfo::Material* entry = parent != nullptr ? parent->getMaterial() : getMaterial();
    if (entry == nullptr) return false;
    preprocess(vertex, &entry->defines, includeFolder, parent);
    preprocess(geometry, &entry->defines, includeFolder, parent);
    preprocess(fragment, &entry->defines, includeFolder, parent);
    vertexSource = vertex;
    geometrySource = geometry;
    fragmentSource = fragment;
    return loadFromSourceCode(vertex, "", "", geometry, fragment, manager, compileCheck, linkCheck,
                              validateCheck);
}

bool kxShader::loadFromSourceCode(const std::string& vertex, const std::string& hull,
                                  const std::string& domain, const std::string& geometry,
                                  const std::string& fragment, kxShaderMgr* manager, bool compileCheck,
                                  bool linkCheck, bool validateCheck) {
    // GLEW entry points are null until GLEW has loaded them, so a build attempted too early fails
    // here instead of calling through a null pointer.
    if (glCreateProgram == nullptr) return false;
    const GLuint program = glCreateProgram();
    if (program == 0) return false;
    std::vector<std::string> lines;
    // Stage order of the build: vertex, fragment, hull, domain, geometry.
    struct Stage {
        const std::string* text;
        GLenum glType;
        ShaderType type;
        const std::string* name;
        int slot;  // index in stageShaders
    };
    // Slots follow stageShaders, not the build order: hull is built third but kept in slot 3, and
    // geometry is built last but kept in slot 2.
    const Stage stages[] = {{&vertex, GL_VERTEX_SHADER, ST_Vertex, &vertexFileName, 0},
                            {&fragment, GL_FRAGMENT_SHADER, ST_Fragment, &fragmentFileName, 1},
                            {&hull, GL_TESS_CONTROL_SHADER, ST_Hull, &hullFileName, 3},
                            {&domain, GL_TESS_EVALUATION_SHADER, ST_Domain, &domainFileName, 4},
                            {&geometry, GL_GEOMETRY_SHADER, ST_Geometry, &geometryFileName, 2}};
    unsigned created[5] = {kNone, kNone, kNone, kNone, kNone};
    bool compileFailed = false;
    for (const Stage& stage : stages) {
        // Slots 0 and 1, vertex and fragment, are compiled even when their text is empty; only the
        // other three stages are optional.
        if (stage.slot >= 2 && stage.text->empty()) continue;
        const GLuint shader = glCreateShader(stage.glType);
        glAttachShader(program, shader);
        const char* source = stage.text->c_str();
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        created[stage.slot] = shader;
        // Without compileCheck the status is not queried and compileFailed stays false, which
        // leaves it to the link check to notice a bad stage.
        if (compileCheck) {
            GLint status = 0;
            glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
            PrintShaderInfoLog(*stage.name, shader, stage.type, lines);
            compileFailed |= status == 0;
        }
    }
    // GL takes the varying list into account at link time, so it has to be set before
    // glLinkProgram. Interleaved mode writes all of them to one buffer.
    if (material && !material->transformFeedbackVaryings.empty()) {
        std::vector<const char*> names;
        for (const std::string& name : material->transformFeedbackVaryings) names.push_back(name.c_str());
        glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(),
                                    GL_INTERLEAVED_ATTRIBS);
    }
    glLinkProgram(program);
    bool ok = true;
    bool setUp = false;
    if (linkCheck) {
        GLint status = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &status);
        PrintProgramInfoLog("link result of ", program, lines);
        // Evaluated on its own line so that the check also runs after a failed compile or link,
        // instead of being cut short by the && below.
        const bool varyings = checkTransformFeedbackVaryings(program);
        ok = !compileFailed && status != 0 && varyings;
        setUp = ok;
    } else if (!compileFailed) {
        // Without linkCheck the link status is not read, and the program is set up as long as no
        // compile failure is known.
        setUp = true;
    } else {
        ok = false;
        // The build has already failed here; validation only adds its text to the log.
        if (validateCheck) {
            glValidateProgram(program);
            GLint status = 0;
            glGetProgramiv(program, GL_VALIDATE_STATUS, &status);
            if (status == 0) PrintProgramInfoLog("validation result of ", program, lines);
        }
    }
    UniformTable locations;
    if (setUp) {
        // glUniform calls act on the program in use, so the new one must be current while its
        // samplers get their units.
        glUseProgram(program);
        GLint count = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
        // Counts across all samplers in the order GL lists the uniforms: a sampler2D a followed by
        // an array b of three gives a unit 0 and b[0] to b[2] units 1 to 3.
        int unit = -1;
        for (GLint index = 0; index < count; ++index) {
            char name[100] = {};
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, static_cast<GLuint>(index), sizeof(name), nullptr, &size, &type,
                               name);
            std::string base = name;
            // GL reports an array once, as "b[0]" with its size. For size 3 the loop below enters
            // b[0], b[1] and b[2]; plain "b" gets no entry, so a lookup must use the indexed name.
            const bool isArray = base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0;
            locations[base] = glGetUniformLocation(program, name);
            if (isArray) base.resize(base.size() - 3);
            // Array elements get their own entries and, for samplers, one unit each.
            for (GLint element = 0; element < (isArray ? size : 1); ++element) {
                const std::string elementName =
                    isArray ? base + "[" + std::to_string(element) + "]" : std::string(name);
                const GLint location = glGetUniformLocation(program, elementName.c_str());
                locations[elementName] = location;
                if (isUnitSampler(type)) {
                    ++unit;
                    glUniform1iv(location, 1, &unit);
                }
            }
        }
        // Leaves no program current, whatever was in use before the build.
        glUseProgram(0);
        if (validateCheck) {
            // Has to follow the unit assignment: samplers start at unit 0, and validation fails
            // when samplers of different types share a unit.
            glValidateProgram(program);
            GLint status = 0;
            glGetProgramiv(program, GL_VALIDATE_STATUS, &status);
            if (status == 0) {
                PrintProgramInfoLog("validation result of ", program, lines);
                ok = false;
            }
        }
    }
    if (!lines.empty()) {
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
        // The collected text is a debug message after a successful build and a warning after a
        // failed one.
        if (ok) {
            if (kxLog::msInstance == nullptr || kxLog::msInstance->isEnabled(kxLogDebug)) {
                kxLogObject(kxLogDebug, "gl", kxLog::msInstance, nullptr, false) << "\n" << text;
            }
        } else {
            kxLogObject(kxLogWarning, nullptr, kxLog::msInstance, nullptr, true) << "\n" << text;
        }
    }
    // Takes one pending GL error off, so that a later check does not blame its own call for it.
    glGetError();
    computeUniformCache(manager);
    if (ok) {
        // The order matters: deleteContext frees the objects the members still name, so it must
        // run before they take the new ones, and the attribute query reads programId, so it comes
        // last.
        deleteContext();
        programId = program;
        for (int i = 0; i < 5; ++i) stageShaders[i] = created[i];
        uniformLocations.swap(locations);
        initializeAttribLocations();
        return true;
    }
    // Only the new objects are deleted; the members still hold the previous program, its stages
    // and its locations.
    for (unsigned shader : created) {
        if (shader != kNone) {
            glDetachShader(program, shader);
            glDeleteShader(shader);
        }
    }
    glDeleteProgram(program);
    return false;
}

void kxShader::deleteContext() {
    if (programId != kNone) {
        // Stages are detached first because GL only flags an attached shader for deletion and
        // keeps it until it is detached.
        for (int slot : {0, 1, 2, 3, 4}) {
            if (stageShaders[slot] != kNone) glDetachShader(programId, stageShaders[slot]);
        }
    }
    for (int slot : {2, 3, 4, 0, 1}) {
        if (stageShaders[slot] != kNone) glDeleteShader(stageShaders[slot]);
        // Resetting the slots, and programId below, makes a second call harmless, such as the
        // destructor's after an explicit one.
        stageShaders[slot] = kNone;
    }
    if (programId != kNone) glDeleteProgram(programId);
    programId = kNone;
}

void kxShader::activate() const { glUseProgram(programId); }

void kxShader::release() { glUseProgram(0); }

void kxShader::BindOnly(int unit, int target, int texture) {
    // The chosen unit stays active afterwards, so a later glBindTexture without its own
    // glActiveTexture lands on it.
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    glBindTexture(static_cast<GLenum>(target), static_cast<GLuint>(texture));
}

void kxShader::setSampler(int unit, std::string_view name, const TextureReference& texture) const {
    if (!texture.isValid()) {
        return;
    }
    // The texture is bound even when the program lacks the sampler; the location is then -1 and GL
    // ignores the uniform call.
    BindOnly(unit, int(texture.getDescriptor().target), int(texture.getTextureId()));
    const GLint value = unit;
    glUniform1iv(getUniformLocation(name), 1, &value);
}

void kxShader::initializeAttribLocations() {
    // An attribute the linked program does not use gets -1, so callers have to test the location
    // before using it.
    for (int i = 0; i < kAttribCount; ++i)
        attribLocations[i] = glGetAttribLocation(programId, msAttribNames[i]);
}

int kxShader::getUniformLocation(std::string_view name) const {
    auto found = uniformLocations.find(name);
    return found == uniformLocations.end() ? -1 : found->second;
}

void kxShader::setUniformNameVec2f(const char* name, const float* values, int count) const {
    // count is in vectors, not floats: 3 reads six values. The location comes from this shader but
    // applies to whichever program is current.
    glUniform2fv(getUniformLocation(name), count, values);
}
void kxShader::setUniformNameScalarf(const char* name, const float* values, int count) const {
    glUniform1fv(getUniformLocation(name), count, values);
}
void kxShader::setUniformNameScalari(const char* name, const int* values, int count) const {
    glUniform1iv(getUniformLocation(name), count, values);
}

}  // namespace kx
