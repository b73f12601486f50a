#pragma once
// Description of the OpenGL implementation behind the current context: vendor, renderer, version
// texts, their parsed numbers, the extension list and the profile. Filled on the context's thread by
// initializeGLConfiguration; afterwards read-only and shareable. The members are read directly.

#include <string>
#include <vector>

#include "kxSystem/kxVariant.h"

namespace kx {

class kxGLConfiguration {
public:
    kxGLConfiguration();
    ~kxGLConfiguration();

    // Texts "Unknown", no extension, numbers 0, flags false.
    void clearGLConfiguration();
    // Reads everything from the current context; a failed query logs a DEBUG "gl" line and the read
    // goes on. Returns (and keeps in mInitialized) whether every query succeeded.
    bool initializeGLConfiguration();
    bool isInitialized() const { return mInitialized; }
    bool isOpenGLCoreProfile() const { return mCoreProfile; }
    // Exact, case-sensitive match of one listed name.
    bool isSupportedExtension(const std::string& name) const;
    // "gpu", "version", "glsl", "coreprofile" replaced; names appended to the list under "extensions".
    void toVariantMap(kxVariant::kxVariantMapImpl& map) const;
    // Leading "major.minor" of a version text; 0 and 0 when the first word holds no number.
    static void SplitGLVersionString(const std::string& text, int& major, int& minor);

    std::string mVendor;
    std::string mRenderer;
    std::string mVersion;
    std::string mShadingLanguageVersion;
    std::vector<std::string> mExtensions;  // in the context's order, duplicates kept
    int mShadingLanguageMajor;
    int mShadingLanguageMinor;
    int mMajorVersion;
    int mMinorVersion;
    bool mInitialized;
    bool mCoreProfile;
};

}  // namespace kx
