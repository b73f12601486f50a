#pragma once
// Start and stop of the annotation library, counted: the first start starts the scene graph and the
// SVG layer the annotation model is made of, the last stop stops them in reverse.

namespace kx {

// flag has no effect.
void initializeKxAnnotationLibrary(bool flag);
void terminateKxAnnotationLibrary();
// Whether the library is started (tests).
bool isKxAnnotationLibraryInitialized();

}  // namespace kx
