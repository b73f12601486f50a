#pragma once
// The exact hidden-line drawing of one view: a cluster of meshes baked into the projection grid,
// their crease (or outline) edges, silhouette edges and triangle intersection edges, with the parts
// inside the view and the hidden intervals of every crease and silhouette segment.
//
// Calling order: setProjectionSpace, setProgressNotifier (optional, with a step open on it),
// setSingleExportCluster, computeGeometricFeatures(cluster 0). The meshes are not owned and must
// outlive the generator's use of them. One thread at a time; the notifier is called from it.

#include <cstdint>
#include <memory>
#include <vector>

#include "BakedTriangles.h"
#include "DiscreteProjectionSpace.h"
#include "LineSegmentSet.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxProgressNotifier.h"

namespace ctr {

// The three line sets of a drawing, each in world coordinates and null when empty; the record holds
// one reference on each.
struct GeometricFeatures {
    kx::kxPointer<LineSegmentSet> creaseEdges;        // crease and outline edges
    kx::kxPointer<LineSegmentSet> silhouetteEdges;    // silhouette and open edges
    kx::kxPointer<LineSegmentSet> intersectionEdges;  // visible pieces of intersection lines only
};

class GeometricFeaturesGenerator {
public:
    struct tInternal;

    GeometricFeaturesGenerator();
    ~GeometricFeaturesGenerator();
    GeometricFeaturesGenerator(const GeometricFeaturesGenerator&) = delete;
    GeometricFeaturesGenerator& operator=(const GeometricFeaturesGenerator&) = delete;

    // Copies the space; baked data is not rebuilt (call before setSingleExportCluster).
    void setProjectionSpace(const DiscreteProjectionSpace& space);
    // Progress and cancellation of computeGeometricFeatures; null for none. Not owned.
    void setProgressNotifier(kx::kxProgressNotifierInterface* notifier);
    // Makes one cluster (index 0) of exportMeshes, whose lines are drawn, and occluderMeshes (may be
    // null), which only hide lines, and bakes both. False when a mesh could not be baked (it is
    // then left out of the drawing).
    bool setSingleExportCluster(const std::vector<const kx::kxTriMesh*>& exportMeshes,
                                const std::vector<const kx::kxTriMesh*>* occluderMeshes);

    // The baked export meshes of a cluster; null for an index beyond the clusters.
    const BakedTriangles* getBakedTriangles(uint32_t cluster) const;
    // Fills the set's clip records and hidden intervals against the cluster's export and occluder
    // meshes. Nothing for an index beyond the clusters or a set without buffers.
    void computeOcclusion(LineSegmentSet& set, uint32_t cluster) const;
    // Fills the three sets of features (null fields when a kind has nothing); with removeCommon,
    // crease edges that are also silhouette edges are left to the silhouettes. Cancellation leaves
    // what was assigned so far; an index beyond the clusters leaves every field null.
    void computeGeometricFeatures(GeometricFeatures& features, uint32_t cluster, bool removeCommon) const;

private:
    std::unique_ptr<tInternal> internal;
};

}  // namespace ctr
