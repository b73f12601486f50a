/*
 * Creates an OpenGL context on an EGL pbuffer, and separately reports what the EGL displays of the
 * machine offer. HeadlessGLContext::initialize turns the version code into numbers, lets
 * EGLContextState::create try several displays, then loads GLEW and reads the GL configuration, in
 * that order, since each step needs the one before. EGLContextState owns the EGL handles, and its
 * destructor undoes however much of the setup was reached. Displays are shared by the process, so
 * a holder count under gDisplayMutex decides who terminates one; the report consults the same
 * count before terminating.
 */
#include "rendering/glcontext/HeadlessGLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/gl/kxGLEWLoader.h"

#ifndef EGL_PLATFORM_SURFACELESS_MESA
// These tokens are defined only when the EGL headers lack them, so the code builds with older
// headers. Whether a platform is supported is known at run time, when eglGetPlatformDisplay
// returns a display or EGL_NO_DISPLAY.
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif
#ifndef EGL_PLATFORM_X11_EXT
#define EGL_PLATFORM_X11_EXT 0x31D5
#endif
#ifndef EGL_PLATFORM_GBM_MESA
#define EGL_PLATFORM_GBM_MESA 0x31D7
#endif
#ifndef EGL_PLATFORM_WAYLAND_EXT
#define EGL_PLATFORM_WAYLAND_EXT 0x31D8
#endif
#ifndef EGL_PLATFORM_DEVICE_EXT
#define EGL_PLATFORM_DEVICE_EXT 0x313F
#endif

namespace tq {
namespace solvers {

namespace {

// Holders of each initialised display. eglInitialize on an initialised display is a no-op and a
// single eglTerminate ends every context on it, so only the last holder terminates.
std::mutex gDisplayMutex;
// Both maps are guarded by gDisplayMutex. A count here is at least 1, as the entry is erased when
// it reaches 0; gDisplayByName keeps its entries after the last release.
std::map<EGLDisplay, int> gDisplayHolders;
std::map<std::string, EGLDisplay> gDisplayByName;

// Call once for each successful eglInitialize that a state keeps, paired with one releaseDisplay.
// Two contexts on one display bring the count to 2; the first release makes it 1 and returns
// false, the second erases the entry and returns true.
void acquireDisplay(EGLDisplay display, const char* name) {
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    ++gDisplayHolders[display];
    gDisplayByName[name] = display;
}

// True when the caller was the last holder and must terminate the display.
bool releaseDisplay(EGLDisplay display) {
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    auto found = gDisplayHolders.find(display);
    // A display without an entry has no other holder, so the caller is told to terminate it.
    if (found == gDisplayHolders.end()) {
        return true;
    }
    if (--found->second > 0) {
        return false;
    }
    gDisplayHolders.erase(found);
    return true;
}

// eglGetError describes the latest EGL call on this thread and resets the code, so call this once,
// directly after the failing call and before any other EGL call.
std::string lastError() { return HeadlessGLContext::eglErrorToString(eglGetError()); }

// Lets the report find out whether some context depends on the display, in which case it must not
// terminate it.
bool displayIsHeld(EGLDisplay display) {
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    auto found = gDisplayHolders.find(display);
    return found != gDisplayHolders.end() && found->second > 0;
}

// The pieces of text between single spaces, empty ones dropped.
kx::kxVariant words(const char* text) {
    // Null text gives a null variant, whereas empty text gives an empty list.
    if (text == nullptr) return kx::kxVariant();
    kx::kxVariant::kxVariantListImpl list;
    std::string current;
    // The loop also visits the terminator, so that the last word is stored before it ends. "OpenGL
    // OpenGL_ES " yields two entries, because the empty pieces from the double and trailing spaces
    // are dropped.
    for (const char* c = text;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!current.empty()) list.push_back(kx::kxVariant(current));
            current.clear();
            if (*c == '\0') break;
        } else {
            current += *c;
        }
    }
    return kx::kxVariant(list);
}

kx::kxVariant textOrNull(const char* text) { return text != nullptr ? kx::kxVariant(text) : kx::kxVariant(); }

}  // namespace

// Owner of one context and what it was built from. The default values mean "not created yet", and
// the destructor tests them, so a half-built state can be dropped at any step.
struct EGLContextState {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    bool holdsDisplay = false;  // counted as a holder of display (eglInitialize succeeded)

    static std::unique_ptr<EGLContextState> create(int width, int height, int major, int minor,
                                                   bool coreProfile);
    ~EGLContextState();
};

EGLContextState::~EGLContextState() {
    if (display == EGL_NO_DISPLAY) {
        return;
    }
    // Unbind only this state's own context: another context current on the thread stays current.
    const bool current = context != EGL_NO_CONTEXT && eglGetCurrentContext() == context;
    if ((current || context == EGL_NO_CONTEXT) &&
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) != EGL_TRUE) {
        KX_LOG_CRITICAL(nullptr) << "eglMakeCurrent : (unbind) " << lastError();
    }
    // Destroyed after the unbinding above, since EGL puts off the destruction of a context that is
    // still current.
    if (context != EGL_NO_CONTEXT) {
        if (eglDestroyContext(display, context) != EGL_TRUE) {
            KX_LOG_DEBUG("egl") << "eglDestroyContext : " << lastError();
        }
        context = EGL_NO_CONTEXT;
    }
    if (surface != EGL_NO_SURFACE) {
        if (eglDestroySurface(display, surface) != EGL_TRUE) {
            KX_LOG_DEBUG("egl") << "eglDestroySurface : " << lastError();
        }
        surface = EGL_NO_SURFACE;
    }
    // Must come last: the destroy calls above need an initialised display. holdsDisplay keeps a
    // state whose eglInitialize failed from giving up a count it never took.
    if (holdsDisplay && releaseDisplay(display)) {
        if (eglTerminate(display) != EGL_TRUE) {
            KX_LOG_DEBUG("egl") << "eglTerminate : " << lastError();
        }
    }
}

std::unique_ptr<EGLContextState> EGLContextState::create(int width, int height, int major, int minor,
                                                         bool coreProfile) {
    // A negative number means no version was asked for. Each part is replaced separately, so (-1,
    // -1) becomes 4.4.
    const int effectiveMajor = major < 0 ? 4 : major;
    const int effectiveMinor = minor < 0 ? 4 : minor;
    std::string errors;
    struct Attempt {
        const char* name;
        const char* noDisplayText;
        EGLenum platform;  // 0: eglGetDisplay(EGL_DEFAULT_DISPLAY)
    };
    static const Attempt kAttempts[] = {
        {"EGL_DEFAULT_DISPLAY", "eglGetDisplay(EGL_DEFAULT_DISPLAY) : ", 0},
        {"EGL_PLATFORM_SURFACELESS_MESA",
         "eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA) : ", EGL_PLATFORM_SURFACELESS_MESA},
        {"EGL_PLATFORM_X11_EXT", "eglGetPlatformDisplay(EGL_PLATFORM_X11_EXT) : ", EGL_PLATFORM_X11_EXT},
    };
    // The sizes are minimums, not exact values. EGL_PBUFFER_BIT is needed for the pbuffer surface
    // made later, and EGL_OPENGL_BIT limits the choice to configs that can run desktop OpenGL.
    const EGLint configAttributes[] = {EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_DEPTH_SIZE,
                                       24,
                                       EGL_STENCIL_SIZE,
                                       8,
                                       EGL_CONFORMANT,
                                       EGL_OPENGL_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_SURFACE_TYPE,
                                       EGL_PBUFFER_BIT,
                                       EGL_NONE};
    // The profile mask matters from version 3.2 on; for lower versions it has no effect.
    const EGLint contextAttributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,
        effectiveMajor,
        EGL_CONTEXT_MINOR_VERSION,
        effectiveMinor,
        EGL_CONTEXT_OPENGL_PROFILE_MASK,
        coreProfile ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
        EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
        EGL_FALSE,
        EGL_NONE};
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};

    // Each failed step adds a line to errors and goes on to the next display. Leaving the
    // iteration destroys state, which releases what it had acquired. lastError runs before that,
    // as the destructor's own EGL calls would replace the code.
    for (const Attempt& attempt : kAttempts) {
        std::unique_ptr<EGLContextState> state(new EGLContextState());
        const std::string name = attempt.name;
        state->display = attempt.platform == 0 ? eglGetDisplay(EGL_DEFAULT_DISPLAY)
                                               : eglGetPlatformDisplay(attempt.platform, nullptr, nullptr);
        if (state->display == EGL_NO_DISPLAY) {
            errors += attempt.noDisplayText + lastError() + "\n";
            continue;
        }
        EGLint eglMajor = 0;
        EGLint eglMinor = 0;
        if (eglInitialize(state->display, &eglMajor, &eglMinor) != EGL_TRUE) {
            errors += "eglInitialize " + name + " : " + lastError() + "\n";
            continue;
        }
        // Counted right after eglInitialize, so that failures in the steps below give the display
        // back through the destructor.
        acquireDisplay(state->display, attempt.name);
        state->holdsDisplay = true;
        EGLint count = 0;
        if (eglChooseConfig(state->display, configAttributes, &state->config, 1, &count) != EGL_TRUE) {
            errors += "eglChooseConfig " + name + " : " + lastError() + "\n";
            continue;
        }
        // eglChooseConfig succeeds even when no config matches, so the count has to be checked
        // separately.
        if (count <= 0) {
            errors +=
                "eglChooseConfig " + name + " : unexpected config count " + std::to_string(count) + "\n";
            continue;
        }
        // The API is chosen per thread and starts as OpenGL ES; without this call eglCreateContext
        // would not make a desktop OpenGL context.
        if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
            errors += "eglBindApid " + name + " : " + lastError() + "\n";
            continue;
        }
        KX_LOG_DEBUG("gl") << "eglCreateContext v" << effectiveMajor << "." << effectiveMinor << " "
                           << (coreProfile ? "core" : "compatibility") << " profile";
        state->context = eglCreateContext(state->display, state->config, EGL_NO_CONTEXT, contextAttributes);
        if (state->context == EGL_NO_CONTEXT) {
            errors += "eglCreateContext " + name + " : " + lastError() + "\n";
            continue;
        }
        state->surface = eglCreatePbufferSurface(state->display, state->config, surfaceAttributes);
        if (state->surface == EGL_NO_SURFACE) {
            errors += "eglCreatePbufferSurface " + name + " : " + lastError() + "\n";
            continue;
        }
        if (eglMakeCurrent(state->display, state->surface, state->surface, state->context) != EGL_TRUE) {
            errors += "eglMakeCurrent " + name + " : " + lastError() + "\n";
            continue;
        }
        KX_LOG_DEBUG("egl") << "EGL initialized with version " << eglMajor << "." << eglMinor << " from "
                            << name;
        // Errors of earlier displays appear only at DEBUG level once a later one works; the
        // warning below is for the case where none did.
        if (!errors.empty()) {
            KX_LOG_DEBUG("egl") << "Previous EGL initializations failed with following errors :\n" << errors;
        }
        return state;
    }
    KX_LOG_WARNING(nullptr) << "Fail to find a suitable EGL display \n" << errors;
    return nullptr;
}

// Without setContextOptions, initialize requests a 4.4 compatibility context: GLCV_None gives no
// version numbers and mCoreProfile is false.
HeadlessGLContext::HeadlessGLContext() : mWidth(-1), mHeight(-1), mVersion(GLCV_None), mCoreProfile(false) {}

// Defined here because the header only declares EGLContextState, and deleting it through the
// unique_ptr needs the complete type.
HeadlessGLContext::~HeadlessGLContext() { mEGLState.reset(); }

void HeadlessGLContext::setContextOptions(uint32_t version, bool coreProfile) {
    if (isInitialized()) {
        return;
    }
    mVersion = version;
    mCoreProfile = coreProfile;
}

bool HeadlessGLContext::initialize(int width, int height, bool /*flag*/) {
    int major = -1;
    int minor = -1;
    getGLVersionNumbers(mVersion, major, minor);
    // Stored before createEGLContext, which takes the pbuffer size from these members.
    mWidth = width;
    mHeight = height;
    bool ok = createEGLContext(major, minor) && mEGLState != nullptr;
    if (ok) {
        std::string glewError;
        // Needs the new context to be current. The configuration is read afterwards, because GL
        // calls go through the function pointers that GLEW loads.
        const unsigned code = kxGL::InitializeGLEW(&glewError);
        if (code != 0) {
            KX_LOG_CRITICAL(nullptr) << "glewInit error " << code << ", " << glewError;
            ok = false;
        }
    }
    if (ok && !mGLConfiguration.initializeGLConfiguration()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to retrieve OpenGL capabilities";
        ok = false;
    }
    if (ok) {
        // Checked first so that the capability map and its JSON are built only when they will be
        // logged.
        if (kx::kxLog::IsInstanceEnabled(kx::kxLogDebug)) {
            kx::kxVariant::kxVariantMapImpl map;
            mGLConfiguration.toVariantMap(map);
            std::string json;
            kx::json::Json2Variant::Convert(map, json, false);
            KX_LOG_DEBUG("gl") << "OpenGL context capabilities : " << json;
        }
        return true;
    }
    // Reached from any failed step. If a context was already held, createEGLContext refused and
    // that older context is destroyed here as well.
    mGLConfiguration.clearGLConfiguration();
    destroyEGLContext();
    kxGL::InitializeGLEW();
    mWidth = -1;
    mHeight = -1;
    return false;
}

// With no context held, destroyEGLContext finds a null state and only resets the size.
void HeadlessGLContext::release() {
    mGLConfiguration.clearGLConfiguration();
    destroyEGLContext();
    kxGL::InitializeGLEW();
    mWidth = -1;
    mHeight = -1;
}

bool HeadlessGLContext::createEGLContext(int major, int minor) {
    // Never replaces a held context; the caller sees false.
    if (mEGLState) {
        return false;
    }
    mEGLState = EGLContextState::create(mWidth, mHeight, major, minor, mCoreProfile);
    return mEGLState != nullptr;
}

void HeadlessGLContext::destroyEGLContext() {
    // Moved out first, so isInitialized already answers false while the EGL teardown runs.
    std::unique_ptr<EGLContextState> state = std::move(mEGLState);
    mWidth = -1;
    mHeight = -1;
    state.reset();
}

void HeadlessGLContext::getGLVersionNumbers(uint32_t version, int& major, int& minor) {
    // Indexed by the version code, so the order must match GLContextVersion. Code 6 gives 3.3 and
    // 11 gives 4.4; code 14 is past the end and gives -1, -1, as code 0 does.
    static const int kNumbers[][2] = {{-1, -1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}, {3, 3},
                                      {4, 0},   {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6}};
    if (version < sizeof(kNumbers) / sizeof(kNumbers[0])) {
        major = kNumbers[version][0];
        minor = kNumbers[version][1];
    } else {
        major = -1;
        minor = -1;
    }
}

std::string HeadlessGLContext::eglErrorToString(int32_t code) {
    static const char* const kNames[] = {
        "EGL_SUCCESS",       "EGL_NOT_INITIALIZED", "EGL_BAD_ACCESS",        "EGL_BAD_ALLOC",
        "EGL_BAD_ATTRIBUTE", "EGL_BAD_CONFIG",      "EGL_BAD_CONTEXT",       "EGL_BAD_CURRENT_SURFACE",
        "EGL_BAD_DISPLAY",   "EGL_BAD_MATCH",       "EGL_BAD_NATIVE_PIXMAP", "EGL_BAD_NATIVE_WINDOW",
        "EGL_BAD_PARAMETER", "EGL_BAD_SURFACE",     "EGL_CONTEXT_LOST"};
    // The codes are consecutive and kNames follows their order: 0x3008 - 0x3000 = 8 picks
    // EGL_BAD_DISPLAY.
    if (code >= 0x3000 && code <= 0x300E) {
        return std::string("eglError ") + kNames[code - 0x3000];
    }
    // Room enough: a 32-bit value prints as at most 8 hex digits plus the terminator, so -1
    // becomes "ffffffff".
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%x", static_cast<unsigned>(code));
    return std::string("eglError UNKNOWN (0x") + digits + ")";
}

// Expects one of the names in kAttempts. The result is 0 for a name that never initialised and for
// one whose last holder is gone. Names that lead to the same EGLDisplay share one count.
int HeadlessGLContext::GetDisplayHolderCount(const std::string& displayName) {
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    auto name = gDisplayByName.find(displayName);
    if (name == gDisplayByName.end()) {
        return 0;
    }
    auto found = gDisplayHolders.find(name->second);
    return found == gDisplayHolders.end() ? 0 : found->second;
}

kx::kxVariant::kxVariantMapImpl HeadlessGLContext::queryEGLDisplayInfo(DisplayDriverNameFn driverName,
                                                                       void* display) {
    kx::kxVariant::kxVariantMapImpl info;
    if (display == EGL_NO_DISPLAY) {
        info["error"] = kx::kxVariant("EGL_NO_DISPLAY");
        return info;
    }
    // Looked up before eglInitialize, which succeeds for held and unheld displays alike.
    // Terminating a held display would end the contexts living on it.
    const bool held = displayIsHeld(display);
    if (eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
        info["error"] = kx::kxVariant("eglInitialize : " + lastError());
        if (!held) eglTerminate(display);
        return info;
    }
    // The queries need an initialised display, so they come before the eglTerminate below.
    info["Vendor"] = textOrNull(eglQueryString(display, EGL_VENDOR));
    info["Version"] = textOrNull(eglQueryString(display, EGL_VERSION));
    info["Apis"] = words(eglQueryString(display, EGL_CLIENT_APIS));
    info["Extensions"] = words(eglQueryString(display, EGL_EXTENSIONS));
    info["Driver"] = driverName != nullptr ? textOrNull(driverName(display)) : kx::kxVariant();
    if (!held) eglTerminate(display);
    return info;
}

// A display that cannot be opened does not stop the report: its entry becomes a map with an
// "error" key, and the next one is queried.
kx::kxVariant::kxVariantMapImpl HeadlessGLContext::queryEGLDisplays(DisplayDriverNameFn driverName,
                                                                    QueryDevicesFn queryDevices) {
    kx::kxVariant::kxVariantMapImpl report;
    report["default_display"] =
        kx::kxVariant(queryEGLDisplayInfo(driverName, eglGetDisplay(EGL_DEFAULT_DISPLAY)));
    static const struct {
        const char* key;
        EGLenum platform;
    } kPlatforms[] = {{"EGL_PLATFORM_GBM_MESA", EGL_PLATFORM_GBM_MESA},
                      {"EGL_PLATFORM_WAYLAND_EXT", EGL_PLATFORM_WAYLAND_EXT},
                      {"EGL_PLATFORM_X11_EXT", EGL_PLATFORM_X11_EXT},
                      {"EGL_PLATFORM_SURFACELESS_MESA", EGL_PLATFORM_SURFACELESS_MESA}};
    kx::kxVariant::kxVariantMapImpl platforms;
    for (const auto& entry : kPlatforms) {
        platforms[entry.key] = kx::kxVariant(
            queryEGLDisplayInfo(driverName, eglGetPlatformDisplay(entry.platform, nullptr, nullptr)));
    }
    report["platforms"] = kx::kxVariant(platforms);
    if (queryDevices == nullptr) {
        report["devices"] = kx::kxVariant();
        return report;
    }
    void* devices[10] = {};
    int32_t count = 0;
    if (queryDevices(10, devices, &count) != EGL_TRUE) {
        report["devices"] = kx::kxVariant("eglQueryDevicesEXT : " + lastError());
        return report;
    }
    kx::kxVariant::kxVariantListImpl list;
    // Bounded by the array size as well as by count, so at most 10 devices are listed.
    for (int32_t i = 0; i < count && i < 10; ++i) {
        list.push_back(kx::kxVariant(queryEGLDisplayInfo(
            driverName, eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr))));
    }
    report["devices"] = kx::kxVariant(list);
    return report;
}

void HeadlessGLContext::reportEGLCapabilities(kx::kxVariant::kxVariantMapImpl& capabilities) {
    auto driverName = reinterpret_cast<DisplayDriverNameFn>(eglGetProcAddress("eglGetDisplayDriverName"));
    auto queryDevices = reinterpret_cast<QueryDevicesFn>(eglGetProcAddress("eglQueryDevicesEXT"));
    // Tries the name without the EXT suffix second. If neither is found the pointer stays null and
    // "devices" is reported as null.
    if (queryDevices == nullptr)
        queryDevices = reinterpret_cast<QueryDevicesFn>(eglGetProcAddress("eglQueryDevices"));
    capabilities["EGL"] = kx::kxVariant(queryEGLDisplays(driverName, queryDevices));
}

// Call it after a context has been created, because it only affects libraries that are mapped at
// that moment.
void pinGLDrivers() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            // Keeps what follows the last slash, or the whole name if there is none. An empty name
            // gives an empty result, which matches nothing below.
            const std::string file =
                name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
            // Needs at least one character before the suffix: "swrast_dri.so" matches, "_dri.so"
            // alone does not. The two library names below are matched as prefixes, so a version
            // ending such as ".so.0" is accepted.
            const bool driver = file.size() > 7 && file.compare(file.size() - 7, 7, "_dri.so") == 0;
            if (driver || file.rfind("libEGL_mesa.so", 0) == 0 || file.rfind("libglapi.so", 0) == 0)
                dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            // Zero makes dl_iterate_phdr go on to the next module.
            return 0;
        },
        nullptr);
}

}  // namespace solvers
}  // namespace tq
