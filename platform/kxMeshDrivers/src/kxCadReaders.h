#pragma once
// The Open CASCADE readers of the CAD drivers (STEP, IGES and BREP, VRML) live in a module of their
// own, libkxMeshDriversCad.so beside this library, loaded at the first CAD load: a process that reads
// no CAD file never maps Open CASCADE. The drivers clear their messages and refuse devices and an
// unstarted kit before they call a reader.

#include <string>
#include <vector>

#include "kxMeshDrivers/kxOcctMeshDrivers.h"

#define KX_CAD_READERS_MODULE "libkxMeshDriversCad.so"
#define KX_CAD_READERS_ENTRY "kxMeshDriversCadReaders"

namespace kx {
namespace meshdrivers {

// The module's readers; each fills objects and the driver's messages as its driver's loadMeshes.
struct CadReaders {
    bool (*loadCt)(kxCtMeshDriver& driver, std::vector<kxPointer<kxObject>>& objects, const std::string& path,
                   const LoadMeshOptions& options);
    bool (*loadStep)(step::StepMeshDriver& driver, std::vector<kxPointer<kxObject>>& objects,
                     const std::string& path, const LoadMeshOptions& options);
    bool (*loadVrml)(kxVrmlMeshDriver& driver, std::vector<kxPointer<kxObject>>& objects,
                     const std::string& path, const LoadMeshOptions& options);
};

// The readers' side of the drivers (a friend of each).
struct CadReaderAccess {
    static bool loadCt(kxCtMeshDriver& driver, std::vector<kxPointer<kxObject>>& objects,
                       const std::string& path, const LoadMeshOptions& options);
    static bool loadStep(step::StepMeshDriver& driver, std::vector<kxPointer<kxObject>>& objects,
                         const std::string& path, const LoadMeshOptions& options);
    static bool loadVrml(kxVrmlMeshDriver& driver, std::vector<kxPointer<kxObject>>& objects,
                         const std::string& path, const LoadMeshOptions& options);
};

}  // namespace meshdrivers
}  // namespace kx

// The module's one entry: its readers, valid while the process runs.
extern "C" const kx::meshdrivers::CadReaders* kxMeshDriversCadReaders();
