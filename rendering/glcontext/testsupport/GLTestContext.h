#pragma once
// The context of the GL tests: one headless context per test program, 64 x 64, on Mesa's software
// renderer with two rasteriser threads, current on the main thread from the first use to the end.
//
//     TEST(Foo, Bar) { KX_REQUIRE_GL(); ... }

#include <gtest/gtest.h>

#include <cstdlib>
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

private:
    static std::unique_ptr<tq::solvers::HeadlessGLContext> create() {
        setSoftwareRendererEnvironment();
        std::unique_ptr<tq::solvers::HeadlessGLContext> context(new tq::solvers::HeadlessGLContext());
        context->setContextOptions(tq::solvers::GLCV_None, false);
        if (!context->initialize(64, 64, false)) {
            return nullptr;
        }
        // The driver's frames stay nameable for the leak check at exit (the runs suppress them by module).
        tq::solvers::pinGLDrivers();
        return context;
    }
};

}  // namespace kxtest

#define KX_REQUIRE_GL() ASSERT_NE(::kxtest::GLTestContext::get(), nullptr) << "no headless GL context"
