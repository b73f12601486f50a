#pragma once

// Job 6 (Annotation): the annotation walk over the instance tree and the four annotation tables of
// "Metadata" it fills (AnnotationDoc2Part, AnnotationGroupTypes, AnnotationGroups,
// AnnotationGroupsData), with their limits and statistics (AnnotationTables.cpp). The builder hands
// WriteAnnotationTables to the table jobs as TableJobContext::annotations.

#include <cstdint>
#include <map>
#include <set>

#include "generator/instancegraph/TableJobs.h"
#include "kxSystem/kxNumericStatistics.h"

namespace tq::server::instancegraph {

// Group types: at most this many, and at most kMaxAnnotationViews views in all.
constexpr size_t kMaxAnnotationGroupTypes = 1024;
constexpr int64_t kMaxAnnotationViews = 1073741823;

// Pooled texts ordered: null first, then shorter before longer, then bytes.
struct PooledTextLess {
    bool operator()(const uint32_t* a, const uint32_t* b) const;
};

// What the walk shares with the job.
struct AnnotationWalkState {
    struct TypeEntry {
        uint32_t typeId = 0;      // 0 until its row is written
        uint32_t groupCount = 0;  // groups of this type
    };

    AnnotationWalkState();

    kx::pg::kxPostgreCopyStreamWriter* docToPart = nullptr;   // AnnotationDoc2Part
    kx::pg::kxPostgreCopyStreamWriter* types = nullptr;       // AnnotationGroupTypes
    kx::pg::kxPostgreCopyStreamWriter* groups = nullptr;      // AnnotationGroups
    kx::pg::kxPostgreCopyStreamWriter* data = nullptr;        // AnnotationGroupsData
    const std::map<uint32_t, uint16_t>* tagGroups = nullptr;  // extra-tag bit field -> tag group id

    std::set<const tAnnotationDoc*> missing;  // referenced, never retrieved
    int32_t nextGroupId = 1;
    std::map<const uint32_t*, TypeEntry, PooledTextLess> typeMap;
    kx::NumericStatistics<int64_t> annotationsPerGroup{1};
    kx::NumericStatistics<int64_t> viewsPerGroup{1};
    kx::NumericStatistics<int64_t> capturesPerGroup{1};
    kx::NumericStatistics<int64_t> groupsPerDocument{1};
    kx::NumericStatistics<int64_t> annotationsPerDocument{1};
    kx::NumericStatistics<int64_t> viewsPerDocument{1};
    kx::NumericStatistics<int64_t> capturesPerDocument{1};
};

// Pre-order from root (an explicit stack): writes the rows of every annotation document met first
// through a node's part and detaches its groups (each document is written once). cancel is asked
// before each child. False when cancelled, or after two CRITICAL lines and cancel() when a
// document's extra-tag bit field has no tag group.
bool WalkAnnotations(const TableNode& root, kx::kxCancelInterface& cancel, AnnotationWalkState& state);

// The job: begins the four tables, walks, checks the limits, writes the statistics and ends the
// tables. False on any failure (after its CRITICAL line, if any).
bool WriteAnnotationTables(const TableJobContext& context, kx::kxCancelInterface& cancel,
                           kx::kxVariant::kxVariantMapImpl& statistics);

}  // namespace tq::server::instancegraph
