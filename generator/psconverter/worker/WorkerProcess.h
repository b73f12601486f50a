#pragma once
// The entry of a conversion worker process and the query of the formats a conversion reads. Both
// narrow the process's mesh-driver registry to the conversion drivers while they run.

#include <cstdint>
#include <list>
#include <set>
#include <string>

namespace kx {
class kxCoreMeshDriver;
}

namespace tq {
namespace psconverter {

// Runs the worker of a conversion until its parent ends the work. 0 after the work, 240 when the
// CAD kit does not start (no job is taken then). logLevel: "INFO", "DEBUG" or "TRACE".
int Worker(const std::string& communicationId, uint64_t maxThreadCount, const std::string& logLevel);
// Replaces extensions with the extensions the conversion drivers load; 0.
int GetSupportedFileExt(std::set<std::string>& extensions);

// 0, or 240 when the CAD kit does not start.
int initializeWorkerProcess(const std::string& logLevel);
// Takes every driver that is not a conversion driver out of the registry into removed.
void keepConversionDrivers(std::list<kx::kxCoreMeshDriver*>& removed);
// Puts the drivers of removed back at the end of the registry in their earlier order; empties it.
void reregisterDrivers(std::list<kx::kxCoreMeshDriver*>& removed);

}  // namespace psconverter
}  // namespace tq
