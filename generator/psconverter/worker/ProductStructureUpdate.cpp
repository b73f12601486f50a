/*
 * Rewrites the part map and the source models of a file by way of a temporary graph of part nodes.
 * runUpdate links the parts, then walks the graph three times: to merge, to name, and to extract
 * what remains back into the two maps. The order matters, as each walk works on the graph that the
 * one before has left. updateProductStructure owns the graph and destroys it whether the update
 * succeeds or fails.
 */
#include "generator/psconverter/worker/ProductStructureUpdate.h"

#include "generator/psconverter/sourcemodel/UpdateFunctors.h"

namespace tq {
namespace server {
namespace structure {

namespace {

bool runUpdate(PsPartMap& parts, SourceModelMap& sourceModels, const ipc::Job& job,
               std::list<std::string>& errors, std::list<std::string>& warnings, PsPartNodeMap& graph) {
    PsPartNode* root = nullptr;
    if (!createPartRelationshipLinks(parts, graph, root, errors)) {
        return false;
    }
    UpdatePsFunctor merge(job.geometryLevel, &sourceModels, &errors);
    if (!traversePartRelationGraph(root, merge)) {
        errors.push_back("Fail to update ps");
        return false;
    }
    UpdateMdAndAnnotFunctor names(job, &errors, &warnings);
    if (!traversePartRelationGraph(root, names)) {
        errors.push_back("Fail to update part metadata");
        return false;
    }
    // Emptied once both earlier walks have succeeded, because the extraction refills it.
    // sourceModels must stay until after that walk, which still receives it.
    parts.clear();
    ExtractedGeometryMap extracted;
    ExtractPartsAndGeomFunctor extract(&parts, &sourceModels, &extracted, &errors);
    if (!traversePartRelationGraph(root, extract)) {
        errors.push_back("Fail to extract parts after ps update");
        return false;
    }
    sourceModels.clear();
    while (!extracted.empty()) {
        auto first = extracted.begin();
        SourceModelEntry& entry = sourceModels[first->second.name];
        entry.name = first->second.name;
        entry.objects = std::move(first->second.objects);
        extracted.erase(first);
    }
    return true;
}

}  // namespace

void updateProductStructure(PsPartMap& parts, SourceModelMap& sourceModels, const ipc::Job& job,
                            std::list<std::string>& errors, std::list<std::string>& warnings) {
    PsPartNodeMap graph;
    // The return value is not needed: failures are in errors, and the graph has to be destroyed
    // either way.
    runUpdate(parts, sourceModels, job, errors, warnings, graph);
    destroyPartMap(graph);
}

}  // namespace structure
}  // namespace server
}  // namespace tq
