#pragma once
// The context of the GL tests: one headless context per test program, 64 x 64, on Mesa's software
// renderer with two rasteriser threads, current on the main thread from the first use to the end.
//
//     TEST(Foo, Bar) { KX_REQUIRE_GL(); ... }

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "rendering/glcontext/HeadlessGLContext.h"

namespace kxtest {

class GLTestContext {
public:
    // The shared context, created on first use; null when no context can be made.
    static tq::solvers::HeadlessGLContext* get() {
        static std::unique_ptr<tq::solvers::HeadlessGLContext> context = create();
        return context && context->isInitialized() ? context.get() : nullptr;
    }
    static void setSoftwareRendererEnvironment() {
        setenv("LP_NUM_THREADS", "2", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        // No shader disk cache: its writer thread may still run at exit, where the leak checker of
        // the sanitizer builds stops every thread (and the tests then write nothing to the home).
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    }

    // Keeps the DRI driver mapped after eglTerminate unloads it, so that a leak check at exit can
    // name the driver's own allocations (the sanitizer runs suppress them by module).
    static void pinDriver() {
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void*) {
                const size_t length = info->dlpi_name != nullptr ? std::strlen(info->dlpi_name) : 0;
                if (length > 7 && std::strcmp(info->dlpi_name + length - 7, "_dri.so") == 0) {
                    dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
                }
                return 0;
            },
            nullptr);
    }

private:
    static std::unique_ptr<tq::solvers::HeadlessGLContext> create() {
        setSoftwareRendererEnvironment();
        std::unique_ptr<tq::solvers::HeadlessGLContext> context(new tq::solvers::HeadlessGLContext());
        context->setContextOptions(tq::solvers::GLCV_None, false);
        if (!context->initialize(64, 64, false)) {
            return nullptr;
        }
        pinDriver();
        return context;
    }
};

}  // namespace kxtest

#define KX_REQUIRE_GL() ASSERT_NE(::kxtest::GLTestContext::get(), nullptr) << "no headless GL context"
