#pragma once
// Headless OpenGL context on EGL: a pbuffer surface and a desktop OpenGL context, current on the
// thread that called initialize, with GLEW bound and the context described by a kxGLConfiguration.
//
// Displays tried in order: EGL_DEFAULT_DISPLAY, the Mesa surfaceless platform, the X11 platform.
// EGL keeps one display per platform in a process and eglTerminate ends every context on it, so the
// display is shared: each held context counts as one holder and the last one terminates it.
//
// Threads: one object is used from one thread (the one its context is current on).

#include <cstdint>
#include <memory>
#include <string>

#include "kxSystem/kxVariant.h"
#include "rendering/gl/kxGLConfiguration.h"

namespace tq {
namespace solvers {

// Requested OpenGL version: 1 = 2.0, 2 = 2.1, 3 = 3.0 ... 12 = 4.5, 13 = 4.6; 0 and other codes give
// no number, which requests 4.4.
enum GLContextVersion : uint32_t {
    GLCV_None = 0,
    GLCV_2_0,
    GLCV_2_1,
    GLCV_3_0,
    GLCV_3_1,
    GLCV_3_2,
    GLCV_3_3,
    GLCV_4_0,
    GLCV_4_1,
    GLCV_4_2,
    GLCV_4_3,
    GLCV_4_4,
    GLCV_4_5,
    GLCV_4_6
};

// The EGL vendor library (with the GL dispatch library it loads) and the DRI driver, once a context
// has loaded them, stay mapped to the end of the process: their one-time allocations are never
// freed, and unloading them (eglTerminate, then dlclose of whatever loaded them) would leave those
// blocks unreachable, a leak for the leak check at exit that no module can be named for.
void pinGLDrivers();

struct EGLContextState;

class HeadlessGLContext {
public:
    HeadlessGLContext();
    ~HeadlessGLContext();
    HeadlessGLContext(const HeadlessGLContext&) = delete;
    HeadlessGLContext& operator=(const HeadlessGLContext&) = delete;

    // Only while no context is held.
    void setContextOptions(uint32_t version, bool coreProfile);
    // Creates the context with a width x height pbuffer and makes it current; flag has no effect.
    // False (context destroyed, size -1) on any failure, also when a context was already held.
    bool initialize(int width, int height, bool flag);
    bool isInitialized() const { return mEGLState != nullptr; }
    int getWidth() const { return mWidth; }
    int getHeight() const { return mHeight; }
    const kx::kxGLConfiguration& getGLConfiguration() const { return mGLConfiguration; }
    // Clears the configuration, destroys the context, sets the size to -1.
    void release();

    static void getGLVersionNumbers(uint32_t version, int& major, int& minor);
    // "eglError EGL_BAD_DISPLAY" ...; "eglError UNKNOWN (0x3010)" outside 0x3000..0x300E.
    static std::string eglErrorToString(int32_t code);
    // Number of contexts holding the process's display of the named platform (tests).
    static int GetDisplayHolderCount(const std::string& displayName);

    // EGL report: sets capabilities["EGL"] to {"default_display", "platforms" (GBM, Wayland, X11,
    // surfaceless), "devices"}, each display described by queryEGLDisplayInfo. Needs no context; a
    // display that a context holds is initialised again (a no-op) and never terminated here.
    static void reportEGLCapabilities(kx::kxVariant::kxVariantMapImpl& capabilities);
    // The EGL entry points the report uses, as plain function types (EGLDisplay, EGLDeviceEXT are
    // pointers, EGLint is 32 bits, EGLBoolean unsigned).
    using DisplayDriverNameFn = const char* (*)(void* display);
    using QueryDevicesFn = unsigned (*)(int32_t maxDevices, void** devices, int32_t* count);
    // The report map; "devices" null without a device query, the error text when it fails.
    static kx::kxVariant::kxVariantMapImpl queryEGLDisplays(DisplayDriverNameFn driverName,
                                                            QueryDevicesFn queryDevices);
    // {"error": "EGL_NO_DISPLAY"} or {"error": "eglInitialize : ..."}, else "Vendor", "Version",
    // "Apis", "Extensions" (words) and "Driver", null where EGL answers nothing.
    static kx::kxVariant::kxVariantMapImpl queryEGLDisplayInfo(DisplayDriverNameFn driverName, void* display);

private:
    bool createEGLContext(int major, int minor);
    void destroyEGLContext();

    int32_t mWidth;
    int32_t mHeight;
    uint32_t mVersion;
    kx::kxGLConfiguration mGLConfiguration;
    bool mCoreProfile;
    std::unique_ptr<EGLContextState> mEGLState;  // null while no context is held
};

}  // namespace solvers
}  // namespace tq
