#pragma once
// CAD formats read through Open CASCADE: STEP (step::StepMeshDriver), the CAD kit (kxCtMeshDriver:
// IGES and BREP) and VRML (kxVrmlMeshDriver).
//
// External files (STEP external references; VRML inlines, checked in turn, and texture URLs) must lie
// in the model file's folder once normalised and their symlinks resolved, and a VRML inline must be
// there; the load fails before Open CASCADE reads the scene otherwise
// (kxCoreMeshDriver::getRefusedReferences).
//
// STEP and IGES are read into an XCAF document: every assembly and part label becomes a shared
// instance definition (kxInstanceDefId, kind assembly or part, the label's name in "Name"), every
// component (and every free shape that refers to another) an instance node placed as in the file,
// every part one triangulated mesh per surface colour of its faces (a face's own colour, else that of
// the smallest coloured sub-shape holding it, else the part's), whose buffers all its instances
// share. IGES subfigure definitions and their singular instances are assemblies, parts and
// components. Geometry is in millimetres (world units 0.001) whatever the file's unit. BREP files
// hold one shape: a single part.
//
// Hidden instances: a component or free shape that is invisible, on an invisible layer, or whose
// definition is (STEP), or a blanked IGES instance. They are left out, or kept with display state
// CULL_ALWAYS when LoadMeshOptions::loadHiddenObjects is set.
//
// Annotations (LoadMeshOptions::loadAnnotations, STEP): the dimensions, geometric tolerances and
// datums that Open CASCADE reads from the file become one kxCadAnnotationMetadata per part or
// assembly they are on, set on each of its instance nodes (cad/kxOcctPmi.h has the mapping).
//
// The CAD kit has to be started (initializeCoreTechno) before its driver loads; its sag and angle
// drive BRepMesh: each part is meshed with sag = clamp(diagonal / 1000, min sag, max sag) and the
// maximum angle.
//
// Open CASCADE itself is loaded at the first load of one of these drivers (src/kxCadReaders.h).

#include <string>

#include "kxSceneGraph/kxCoreMeshDriver.h"

namespace kx {

namespace meshdrivers {
struct CadReaderAccess;
}

class kxCtMeshDriver : public kxCoreMeshDriver {
public:
    // One tessellation setting; lengths in millimetres, the angle in degrees.
    struct TesselationParameters {
        double minSize = 0.01;     // smallest edge of the mesh
        double sag = 0.2;          // largest distance between the mesh and the surface
        double interiorSag = 0.0;  // the same inside faces; 0: as sag
        double angle = 15.0;       // largest angle between the normals of neighbouring facets
    };

    kxCtMeshDriver();
    bool loadMeshes(std::vector<kxPointer<kxObject>>& objects, const std::string& path, kxIoDevice* device,
                    const LoadMeshOptions& options) override;

    void setTesselationParameters(const TesselationParameters& minimum, const TesselationParameters& maximum);
    // The setting of the last meshed part (the defaults before any load).
    TesselationParameters getLastUsedTesselationParameters() const { return mLastUsed; }

private:
    friend struct meshdrivers::CadReaderAccess;

    TesselationParameters mMinimum;   // finest allowed
    TesselationParameters mMaximum;   // coarsest allowed
    TesselationParameters mLastUsed;  // of the last meshed part
};

// The CAD kit's life cycle. initializeCoreTechno registers the kit's version record
// ("opencascade") and enables kxCtMeshDriver; its folder and flags are accepted for the callers'
// sake and not used. Counted: the call balancing the first start stops the kit.
bool initializeCoreTechno(const std::string& folder, bool withAnnotations, bool withFonts);
void terminateCoreTechno();
// Logs "CAD kit: Open CASCADE <version>" at INFO.
void printCtVersion();
// The kit's interface while loaded (null otherwise); loading needs no path here.
struct kxCoreTechnoInterface {
    std::string version;  // Open CASCADE version text
};
bool loadCoreTechnoInterface(const std::string& path);
kxCoreTechnoInterface* getCoreTechnoInterface();
void unloadCoreTechnoInterface();

namespace step {

class StepMeshDriver : public kxCoreMeshDriver {
public:
    StepMeshDriver();
    bool loadMeshes(std::vector<kxPointer<kxObject>>& objects, const std::string& path, kxIoDevice* device,
                    const LoadMeshOptions& options) override;

private:
    friend struct meshdrivers::CadReaderAccess;
};

}  // namespace step

class kxVrmlMeshDriver : public kxCoreMeshDriver {
public:
    kxVrmlMeshDriver();
    // One mesh per face of the VRML scene (already triangulated), coloured by its appearance; metres.
    bool loadMeshes(std::vector<kxPointer<kxObject>>& objects, const std::string& path, kxIoDevice* device,
                    const LoadMeshOptions& options) override;

private:
    friend struct meshdrivers::CadReaderAccess;
};

}  // namespace kx
