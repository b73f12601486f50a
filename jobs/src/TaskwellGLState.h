#pragma once
// The loader's process-wide state, shared by the loader and the library stop (private header).

namespace tq {
namespace impl {

// Empties the hardware report, calls the terminate entry when the plug-in was initialised (once per
// initialisation), then closes the plug-in's handle when it was opened; the module stays mapped. The
// loader still acts only once per process.
void shutDownTaskwellGLPlugin();

}  // namespace impl
}  // namespace tq
