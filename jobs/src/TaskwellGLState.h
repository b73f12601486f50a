#pragma once
// The loader's process-wide state, shared by the loader and the library stop (private header).

namespace tq {
namespace impl {

// Empties the hardware report, calls the terminate entry when the plug-in was initialised, then
// closes the plug-in when it was opened. The flags and the handle keep their values.
void shutDownTaskwellGLPlugin();

}  // namespace impl
}  // namespace tq
