#pragma once
// CAD files written with Open CASCADE for the tests and benchmarks of the CAD drivers.

#include <string>

namespace kx {
namespace testsupport {

enum class CadFormat { Step, Iges, Brep };

// An assembly named "Assembly" holding instancesPerPart instances of each of partCount parts (boxes
// of 10 x 20 x 30 mm named "Part<i>", red, and the first one named "Bolt"); instance j of part i
// sits at (100 j, 100 i, 0) mm. STEP and IGES are written in metres; BREP holds the first box only.
bool writeCadAssembly(const std::string& path, CadFormat format, int partCount, int instancesPerPart,
                      std::string& error);

}  // namespace testsupport
}  // namespace kx
