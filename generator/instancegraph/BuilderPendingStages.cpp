// The stages between the id generation and the compact copy whose implementation is still to come:
// the tag and restriction groups and the table jobs. Until then they leave the tree and the context
// as they are and succeed.
#include "generator/instancegraph/Builder.h"
#include "generator/instancegraph/TagGroupAndRestrictionGroupCtx.h"

namespace tq::server::instancegraph {

bool ComputeTagAndRestrictionGroups(InstanceTreeNodeInternal&, InstantiationCache&,
                                    kx::kxCancelInterface& cancel, TagGroupAndRestrictionGroupCtx&,
                                    const std::set<std::string>&) {
    return !cancel.shouldCancel();
}

bool Builder::runConcurrentJobs(InstanceTreeNodeInternal&, kx::kxVariant::kxVariantMapImpl&) {
    return !cancelInterface().shouldCancel();
}

}  // namespace tq::server::instancegraph
