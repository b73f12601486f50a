/*
 * Ties start and stop of the annotation library, through one lifetime object, to the scene graph
 * and SVG libraries it is built on.
 */
#include "kxAnnotation/kxAnnotationLibrary.h"

#include "kxSceneGraph/kxSceneGraph.h"
#include "kxSvg/kxSvg.h"
#include "kxSystem/kxLibInit.h"

namespace kx {

namespace {

void startAnnotations() {
    initializeKxSceneGraph();
    svg::initializeKxSvg();
}

// Reverse of the start order: SVG goes down before the scene graph.
void stopAnnotations() {
    svg::terminateKxSvg();
    terminateKxSceneGraph();
}

impl::LibraryLifetime sAnnotationLibrary("annotation", startAnnotations, stopAnnotations);

}  // namespace

void initializeKxAnnotationLibrary(bool /*flag*/) { sAnnotationLibrary.initialize(); }
void terminateKxAnnotationLibrary() { sAnnotationLibrary.terminate(); }
bool isKxAnnotationLibraryInitialized() { return sAnnotationLibrary.isInitialized(); }

}  // namespace kx
