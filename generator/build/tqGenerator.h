#pragma once
// The build generator's entry: one complete build from a parsed job file, and the counted start and
// stop of the libraries the generator relies on.

#include "base/kxCancelInterface.h"
#include "generator/context/BackendParametersParser.h"

namespace tq {

// Counted start and stop of the generator library; only the first start and the last stop act.
void initializePerlanthGenerator();
void terminatePerlanthGenerator();

namespace server {

class GenerationUtils;

// The build's body: retrieval, instance graph, download, post-processing, directory build data
// and the dump, then the finalisation uploads. True when it went through or stopped at a
// cancellation point; false when a stage failed (after its CRITICAL line).
bool runGeneration(GenerationUtils& context);

class tqGenerator {
public:
    // Runs one build on the caller's thread: 0 when it succeeded, 249 when it failed, 250 when it was
    // cancelled (by the directory or through cancel). The directory hears exactly one end of
    // processing once the build is registered.
    static int BuildUtf8(const BackendParametersParser& parser, const kx::kxCancelInterfaceReadOnly& cancel);
};

}  // namespace server
}  // namespace tq
