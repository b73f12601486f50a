#pragma once
// The three walks of the product-structure update over the part relation graph:
//   UpdatePsFunctor             merges the highest qualifying subtrees into single new source models
//   UpdateMdAndAnnotFunctor     checks document names and names the metadata and annotation documents
//   ExtractPartsAndGeomFunctor  copies the reachable parts back into the part map and moves the source
//                               models they use into the extracted-geometry map

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "generator/psconverter/records/ConversionJob.h"
#include "generator/psconverter/sourcemodel/PartRelationGraph.h"

namespace tq {
namespace server {
namespace structure {

struct ExtractedGeometry {
    std::string name;
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    std::set<PsPartNode*> users;  // parts whose sourceModelId names this source model
};
using ExtractedGeometryMap = std::map<std::string, ExtractedGeometry>;

// Whether part qualifies for one of the GeometryLevel bits of mask.
bool matchesGeometryLevel(uint32_t mask, const PsPartNode& part);

class UpdatePsFunctor : public TraversePartRelationGraphFunctor {
public:
    // errors receives the merge-limit failures (kMaxMergeDepth, kMaxMergeNodeCount).
    UpdatePsFunctor(uint32_t geometryLevel, SourceModelMap* sourceModels, std::list<std::string>* errors)
        : mGeometryLevel(geometryLevel), mSourceModels(sourceModels), mErrors(errors) {}
    bool visit(PsPartNode& part, std::set<PsPartNode*>& children) override;

private:
    uint32_t mGeometryLevel;        // GeometryLevel mask of the job
    SourceModelMap* mSourceModels;  // not owned
    std::list<std::string>* mErrors;
};

class UpdateMdAndAnnotFunctor : public TraversePartRelationGraphFunctor {
public:
    UpdateMdAndAnnotFunctor(const ipc::Job& job, std::list<std::string>* errors,
                            std::list<std::string>* warnings)
        : mErrors(errors), mWarnings(warnings) {
        (void)job;
    }
    bool visit(PsPartNode& part, std::set<PsPartNode*>& children) override;

private:
    std::set<std::string> mUsedNames;  // structure and metadata document ids seen so far
    std::list<std::string>* mErrors;
    std::list<std::string>* mWarnings;
};

class ExtractPartsAndGeomFunctor : public TraversePartRelationGraphFunctor {
public:
    ExtractPartsAndGeomFunctor(PsPartMap* parts, SourceModelMap* sourceModels,
                               ExtractedGeometryMap* extracted, std::list<std::string>* errors)
        : mParts(parts), mSourceModels(sourceModels), mExtracted(extracted), mErrors(errors) {}
    bool visit(PsPartNode& part, std::set<PsPartNode*>& children) override;

private:
    PsPartMap* mParts;
    SourceModelMap* mSourceModels;
    ExtractedGeometryMap* mExtracted;
    std::list<std::string>* mErrors;
};

}  // namespace structure
}  // namespace server
}  // namespace tq
