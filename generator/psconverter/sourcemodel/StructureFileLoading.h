#pragma once
// Loading of one conversion job's file: fetched over http(s) or copied into the temporary folder
// when asked, read by the registered mesh driver that answers best for its extension, prepared
// (instance definitions, unit, box, colour, transformation fix, unit conversion) and walked into
// part definitions and source models.
//
// Safety: a URL that carries credentials is refused; the credentials of the environment
// (PSCONVERTER_HTTP_SOURCE_LOGIN, PSCONVERTER_HTTP_SOURCE_PWD) go only over https or to a loopback
// host (localhost, 127.0.0.0/8, ::1; not a name such as 127.example.com) and never into a message;
// only [a-z0-9] of the URL's extension name the temporary file; the answer must be 200.

#include <cstdint>
#include <list>
#include <string>

#include "generator/psconverter/records/ConversionJob.h"
#include "generator/psconverter/records/PsPartDefinition.h"
#include "generator/psconverter/sourcemodel/SourceModelIds.h"
#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "kxSystem/kxVariant.h"
#include "wendrel/HttpConnectionPool.h"
#include "wm4/Wm4Box3.h"

namespace tq {
namespace server {
namespace structure {

// True when the file was loaded and walked; failures are texts appended to errors (the caller goes
// on only with an empty error list). aabb is written when the job asks for it and the model has
// vertices: the world box of the model as loaded, in the file's unit (the inputUnit given back),
// before the transformation fix and the conversion into the output unit. timings receives "0-z http
// GET", "0-z copy before load", "1- load" and "2- post-load" in milliseconds. pool, httpPool and
// watcher may be null (no pool: baking on the calling thread; no HTTP pool: remote files fail).
bool loadStructureFile(const ipc::Job& job, const std::string& token, std::string& rootId, PsPartMap& parts,
                       SourceModelMap& sourceModels, std::list<std::string>& warnings,
                       std::list<std::string>& errors, Wm4::Box3<float>& aabb, uint32_t& inputUnit,
                       kx::kxVariant::kxVariantMapImpl& timings,
                       kx::kxCtMeshDriver::TesselationParameters& tessellation, kx::ConcurrentPool* pool,
                       kx::http::HttpConnectionPool* httpPool, kx::MemoryAndCpuWatcher* watcher);

// Copies byteCount bytes (0: up to the end) of source from startIndex into target (created or
// truncated). False, with message, when a file does not open, the start lies beyond the end, fewer
// bytes than asked remain, or a write fails.
bool copyBeforeLoad(const std::string& source, const std::string& target, uint64_t startIndex,
                    uint64_t byteCount, std::string& message);

// The extension of a file name as the loader uses it: lower case, only [a-z0-9].
std::string sanitizedExtension(const std::string& fileName);

}  // namespace structure
}  // namespace server
}  // namespace tq
