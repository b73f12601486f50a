#pragma once
// The generated documents of the generation cache into the project's document store, in batches of
// one kind (at most 10,000 documents and 64 MiB of body unless one document is larger): the store is
// asked which identifiers it holds (ts >= 1) and only the others are sent as NDJSON. On success the
// cache's generated-document lists are released. Build thread.

#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"

namespace tq::server {

// False after a CRITICAL line (none when a send fails because the build was cancelled).
bool UploadGeneratedDoc(GenerationUtils& context, instancegraph::GenerationCache& cache);

// Whether a project id may be put in a request path: "prj_" and 32 lower-case hexadecimal digits.
bool IsProjectIdForm(const std::string& projectId);

}  // namespace tq::server
