/*
 * Queries the current OpenGL context and keeps the answers as plain members, which the lookup and
 * the variant export then read without any GL call. A read starts from cleared values, takes the
 * identifying texts, parses the version numbers out of them, and uses those numbers to choose how
 * the profile and the extensions are fetched. The context must therefore be current, and the GLEW
 * entry points loaded, before initializeGLConfiguration runs. A failed query does not stop the
 * read; it only makes the final result false.
 */
#include "rendering/gl/kxGLConfiguration.h"

#include <GL/glew.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <sstream>

#include "kxSystem/kxLogObject.h"
#include "rendering/gl/kxGLErrors.h"

namespace kx {

namespace {
const char* const kUnknown = "Unknown";

// On failure into is left as it was, so a member cleared beforehand keeps "Unknown".
bool readString(GLenum name, const char* failure, std::string& into) {
    const GLubyte* text = glGetString(name);
    if (text == nullptr) {
        KX_LOG_DEBUG("gl") << failure;
        return false;
    }
    into = reinterpret_cast<const char*>(text);
    return true;
}

// Takes the leading integer and ignores what follows: "60abc" gives 60, "abc" gives 0. A number
// too large even for long long fails the extraction and also gives 0.
int readInt(const std::string& text) {
    std::istringstream in(text);
    long long value = 0;
    if (!(in >> value)) {
        return 0;
    }
    // Clamps instead of wrapping: 3000000000 becomes 2147483647.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}
}  // namespace

// The numbers and flags have no initialisers of their own, so this call is what gives them defined
// values.
kxGLConfiguration::kxGLConfiguration() { clearGLConfiguration(); }

kxGLConfiguration::~kxGLConfiguration() = default;

void kxGLConfiguration::clearGLConfiguration() {
    mVendor = kUnknown;
    mRenderer = kUnknown;
    mVersion = kUnknown;
    mShadingLanguageVersion = kUnknown;
    mExtensions.clear();
    mShadingLanguageMajor = 0;
    mShadingLanguageMinor = 0;
    mMajorVersion = 0;
    mMinorVersion = 0;
    mInitialized = false;
    mCoreProfile = false;
}

bool kxGLConfiguration::initializeGLConfiguration() {
    // Without this a second read would append the extensions again and keep old texts where a
    // query now fails.
    clearGLConfiguration();
    // The &= below does not short-circuit, so later queries still run after one has failed.
    bool ok = true;
    ok &= readString(GL_VENDOR, "Fail to retrieve GL_VENDOR", mVendor);
    ok &= readString(GL_RENDERER, "Fail to retrieve GL_RENDERER", mRenderer);
    if (readString(GL_VERSION, "Fail to retrieve GL_VERSION", mVersion)) {
        SplitGLVersionString(mVersion, mMajorVersion, mMinorVersion);
    } else {
        ok = false;
    }
    if (readString(GL_SHADING_LANGUAGE_VERSION, "Fail to retrieve GL_SHADING_LANGUAGE_VERSION",
                   mShadingLanguageVersion)) {
        SplitGLVersionString(mShadingLanguageVersion, mShadingLanguageMajor, mShadingLanguageMinor);
    } else {
        ok = false;
    }
    // Profiles exist from OpenGL 3.2 on: 3.1 skips the query and stays false, 3.2 and 4.0 make it.
    if (mMajorVersion > 3 || (mMajorVersion == 3 && mMinorVersion >= 2)) {
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        mCoreProfile = (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
    }
    // From 3.0 on names are fetched one by one, since a core profile no longer answers
    // glGetString(GL_EXTENSIONS). glGetStringi is a pointer loaded by GLEW and may be null, which
    // leads to the single text below.
    if (mMajorVersion >= 3 && glGetStringi != nullptr) {
        // Drops errors of earlier calls, which would otherwise be charged to the first extension.
        kxGL::ClearErrors();
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i) {
            const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
            if (glGetError() != GL_NO_ERROR) {
                KX_LOG_DEBUG("gl") << "Got an opengl error while fetching GL_EXTENSIONS [" << i << "]";
                ok = false;
                // One failing index loses only its own name; the others are still collected.
                continue;
            }
            if (name != nullptr) {
                mExtensions.emplace_back(reinterpret_cast<const char*>(name));
            }
        }
        kxGL::ClearErrors();
    } else {
        const GLubyte* text = glGetString(GL_EXTENSIONS);
        if (text == nullptr) {
            KX_LOG_DEBUG("gl") << "Fail to retrieve GL_EXTENSIONS";
            ok = false;
        } else {
            // A copy for the tokenizer; the driver's text stays untouched.
            const size_t length = std::strlen(reinterpret_cast<const char*>(text));
            // strtok_r writes terminators into the text it splits. The extra byte holds the
            // closing zero, which the copy of length + 1 bytes brings along.
            std::unique_ptr<char[]> buffer(new char[length + 1]);
            std::memcpy(buffer.get(), text, length + 1);
            char* state = nullptr;
            for (char* token = strtok_r(buffer.get(), " \t\n", &state); token != nullptr;
                 token = strtok_r(nullptr, " \t\n", &state)) {
                mExtensions.emplace_back(token);
            }
        }
    }
    // False does not mean empty: whatever was read stays in the members.
    mInitialized = ok;
    return ok;
}

bool kxGLConfiguration::isSupportedExtension(const std::string& name) const {
    for (const std::string& extension : mExtensions) {
        if (extension == name) {
            return true;
        }
    }
    return false;
}

void kxGLConfiguration::toVariantMap(kxVariant::kxVariantMapImpl& map) const {
    map["gpu"] = kxVariant(mVendor + " " + mRenderer);
    map["version"] = kxVariant(mVersion);
    map["glsl"] = kxVariant(mShadingLanguageVersion);
    kxVariant& extensions = map["extensions"];
    // A list already in the map is kept and extended, so exporting twice into one map lists the
    // names twice. Any other value is replaced by an empty list.
    if (!extensions.isList()) {
        extensions = kxVariant(kxVariant::kxVariantListImpl());
    }
    kxVariant::kxVariantListImpl& list = *extensions.editList();
    for (const std::string& name : mExtensions) {
        list.emplace_back(name);
    }
    map["coreprofile"] = kxVariant(isOpenGLCoreProfile());
}

// Parses the first word only: "4.60 build 7" gives 4 and 60, "3.3.0" gives 3 and 3, and "OpenGL ES
// 3.2" gives 0 and 0 because its first word is "OpenGL".
void kxGLConfiguration::SplitGLVersionString(const std::string& text, int& major, int& minor) {
    major = 0;
    minor = 0;
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    if (start == text.size()) {
        return;
    }
    std::string word = text.substr(start);
    const size_t space = word.find(' ');
    if (space != std::string::npos) {
        word.resize(space);
    }
    const size_t dot = word.find('.');
    // Without a dot this is the whole word and rest is empty, so "4" gives 4 and 0.
    const std::string majorText = word.substr(0, dot);
    std::string rest = dot == std::string::npos ? std::string() : word.substr(dot + 1);
    const size_t dot2 = rest.find('.');
    if (dot2 != std::string::npos) {
        rest.resize(dot2);
    }
    major = readInt(majorText);
    minor = readInt(rest);
}

}  // namespace kx
