#pragma once
// The product-structure update of one converted file: links the part map into the part relation
// graph, merges source models at the job's geometry level, names the documents and extracts the
// parts and the source models that remain. Failures are texts appended to errors.

#include <list>
#include <string>

#include "generator/psconverter/records/ConversionJob.h"
#include "generator/psconverter/records/PsPartDefinition.h"
#include "generator/psconverter/sourcemodel/SourceModelIds.h"

namespace tq {
namespace server {
namespace structure {

// On success parts holds the reachable parts and sourceModels the extracted source models, keyed by
// name. Failure texts: those of createPartRelationshipLinks, "Fail to update ps", "Fail to update
// part metadata", "Fail to extract parts after ps update".
void updateProductStructure(PsPartMap& parts, SourceModelMap& sourceModels, const ipc::Job& job,
                            std::list<std::string>& errors, std::list<std::string>& warnings);

}  // namespace structure
}  // namespace server
}  // namespace tq
