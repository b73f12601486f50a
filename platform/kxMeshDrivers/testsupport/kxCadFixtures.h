#pragma once
// CAD files written with Open CASCADE for the tests and benchmarks of the CAD drivers.

#include <array>
#include <string>
#include <vector>

namespace kx {
namespace testsupport {

enum class CadFormat { Step, Iges, Brep };

// A part: a box from the origin to size (millimetres), of one surface colour.
struct CadPart {
    std::string name;
    std::array<double, 3> size{{10.0, 20.0, 30.0}};
    std::array<double, 3> color{{1.0, 0.0, 0.0}};  // red, green, blue in [0, 1]
    bool hiddenLayer = false;                      // STEP: the part is on an invisible layer
};

// One placement of a part in the assembly: a rotation (row by row) then a translation (millimetres).
struct CadInstance {
    int part = 0;  // index in CadAssembly::parts
    std::array<double, 9> rotation{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    std::array<double, 3> translation{{0, 0, 0}};
    bool hidden = false;  // STEP: an invisible component; IGES: a blanked instance
};

// One GD&T item of a part (STEP only, written in AP242). Geometry is in the part's millimetres.
struct CadPmi {
    enum Kind { Dimension, Datum, Tolerance };
    Kind kind = Dimension;
    int part = 0;            // index in CadAssembly::parts
    std::vector<int> faces;  // the faces of the box it refers to, in exploration order (0 to 5)
    int type = 0;            // XCAFDimTolObjects_DimensionType or _GeomToleranceType
    int typeOfValue = 0;     // tolerances: XCAFDimTolObjects_GeomToleranceTypeValue
    double value = 0.0;      // nominal value of a dimension, value of a tolerance
    double upper = 0.0;      // dimensions: deviations above and below the nominal value
    double lower = 0.0;      // when either is not 0 (lower 0.2: the file's lower bound is -0.2)
    std::string name;        // datums: the letter; others: the presentation's name
    std::string datum;       // tolerances: the letter of a datum of the list, or empty
    // With a presentation only (the writer drops them without one): the annotation plane (origin,
    // normal, X direction) and the text point.
    std::array<double, 9> plane{{0, 0, 0, 0, 0, 1, 1, 0, 0}};
    std::array<double, 3> textPoint{{0, 0, 0}};
    std::vector<std::array<double, 6>> presentation;  // segments (from, to); none: semantic only
};

struct CadAssembly {
    std::string name = "Assembly";  // IGES: empty writes the instances as top-level entities
    std::vector<CadPart> parts;
    std::vector<CadInstance> instances;
    std::vector<CadPmi> pmi;
};

// Writes the assembly in metres (STEP with PMI: in millimetres, as Open CASCADE's writer leaves GD&T
// in millimetres whatever the unit): STEP through Open CASCADE's XDE writer; IGES as subfigure
// definitions (one per part, colours on the faces, and one for the assembly) placed by singular
// subfigure instances with transformation matrices, which Open CASCADE's XDE writer cannot write (it
// flattens assemblies). BREP holds the first part's box only.
bool writeCadAssembly(const std::string& path, CadFormat format, const CadAssembly& assembly,
                      std::string& error);

// A STEP assembly whose parts are external files beside path (written by Open CASCADE's XDE writer
// in its multi-file mode, each named after its part), which path references by name.
bool writeExternalStepAssembly(const std::string& path, const CadAssembly& assembly, std::string& error);

// An assembly named "Assembly" holding instancesPerPart instances of each of partCount parts (boxes
// of 10 x 20 x 30 mm named "Part<i>", red, and the first one named "Bolt"); instance j of part i
// sits at (100 j, 100 i, 0) mm. STEP and IGES are written in metres, both through Open CASCADE's
// XDE writers (an IGES file so written holds no assembly structure); BREP holds the first box only.
bool writeCadAssembly(const std::string& path, CadFormat format, int partCount, int instancesPerPart,
                      std::string& error);

// The assembly that overload writes.
CadAssembly gridAssembly(int partCount, int instancesPerPart);

// Adds a part "Bracket" (5 x 15 x 40 mm, blue) used twice at y = -200 mm: at x = 100 mm, and turned
// half a turn about z at x = -100 mm. (Open CASCADE refuses mirrored locations, and a STEP placement
// is right-handed: mirrored uses come from mesh files.)
void addBracketPart(CadAssembly& assembly);

}  // namespace testsupport
}  // namespace kx
