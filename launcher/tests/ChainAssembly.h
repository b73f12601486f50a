#pragma once
// The chain's STEP assembly, written with Open CASCADE, and Open CASCADE's own placement of the parts
// of a STEP file (the peer the chain's placements are checked against).

#include <string>
#include <vector>

namespace chaintest {

// Placed parts of writeTurnedAssembly: the turned sub-assembly's two, the tilted part's three uses.
constexpr size_t kTurnedAssemblyInstances = 5;

// A STEP assembly in millimetres: a sub-assembly "Turned" (a plate and a pin) placed turned by +90
// degrees about z, and the pin used three more times turned about the tilted axis (1, 2, 3) by 20, 40
// and 60 degrees. The parts are boxes of distinct sides.
bool writeTurnedAssembly(const std::string& path, std::string& error);

// One placed part as Open CASCADE reads it.
struct PlacedPart {
    std::string name;     // the part's name
    double matrix[12]{};  // world placement, row by row: rotation and translation of each row
    double box[6]{};      // the part's vertices so placed: minimum x, y, z, then maximum x, y, z
};

// The parts of a STEP file read through Open CASCADE's XDE reader, each component's location
// composed from the free shapes down.
bool readStepPlacements(const std::string& path, std::vector<PlacedPart>& parts, std::string& error);

}  // namespace chaintest
