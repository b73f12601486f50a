/*
 * Runs the computation side of the measure cache: a worker takes an event from the pending queue,
 * computes without the mutex, then publishes a result and deletes the event under it. Edge
 * features are computed from a single geometry piece, an oriented box from the merged pieces of a
 * holder, and a measure from two features chosen by its mode. The helpers above the thread class
 * bring geometry into world-space buffers, project it on axes and build temporary features with a
 * triangle hierarchy for distance queries. Cancellation is polled during the work and tested again
 * under the mutex before publishing, so a cancelled request ends as a marker with measure id 0.
 */
#include "kxMeasureThread.h"

#include <cmath>
#include <stdexcept>

#include "kxCommonAddOns/kxBVHTriangleContainer.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxFeatureDistance.h"
#include "kxMeasureCache.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSceneGraph/kxStandardMesh.h"
#include "kxSystem/kxLogObject.h"
#include "wm4/Wm4DistanceQueries.h"

namespace kx {

namespace {

// Fetches only buffers whose CPU copy is absent. Success is not reported here, so callers that
// read the data directly go through usable afterwards.
void loadCPUData(const kxMeasureGeometryContent& content) {
    if (content.mVertexBuffer && !content.mVertexBuffer->isCPUDataLoaded()) {
        kxRendererInterface::LoadCPUData(content.mVertexBuffer.get());
    }
    if (content.mIndexBuffer && !content.mIndexBuffer->isCPUDataLoaded()) {
        kxRendererInterface::LoadCPUData(content.mIndexBuffer.get());
    }
}

// The merge reads positions with Position3 and indices through GetData, so a piece without three
// position channels or without index data is rejected before either is touched.
bool usable(const kxMeasureGeometryContent& content) {
    return content.mVertexBuffer && content.mIndexBuffer && content.mVertexBuffer->isCPUDataLoaded() &&
           content.mIndexBuffer->isCPUDataLoaded() && content.mIndexBuffer->GetData() != nullptr &&
           content.mVertexBuffer->GetAttributes().GetPositionChannels() == 3;
}

struct MergedBuffers {
    kxPointer<kxVertexBuffer> vertices;
    kxPointer<kxIndexBuffer> indices;
};

// Merges the holder's pieces in world space; false when cancelled or a piece cannot be read. With a
// system, the pieces' auto-rotation systems are accumulated into it (kind 1).
bool mergeContents(kxGeometryHolder& holder, const bool* cancel, MergedBuffers& merged,
                   kxAutoRotationSystem* accumulated) {
    // Both buffers are allocated once from the holder's totals, and the output carries positions
    // only. The totals therefore have to cover the sum of the pieces, which the loop verifies
    // piece by piece.
    kxAttributes attributes;
    attributes.SetPositionChannels(3);
    merged.vertices = new kxVertexBuffer(attributes, int(holder.mTotalVertexCount));
    merged.indices = new kxIndexBuffer(int(holder.mTotalIndexCount), kxIndexBuffer::IBT_32BIT);
    uint32_t vertexOffset = 0;
    uint32_t indexOffset = 0;
    for (kxMeasureGeometryContent& content : holder.mContents) {
        loadCPUData(content);
        if (!usable(content)) return false;
        const uint32_t vertexCount = uint32_t(content.mVertexBuffer->GetVertexQuantity());
        const uint32_t indexCount = uint32_t(content.mIndexBuffer->GetIndexQuantity());
        // The sums are made in 64 bits so that a huge count cannot wrap around and pass the test.
        // A piece that would overrun the allocated buffers fails the whole merge.
        if (uint64_t(vertexOffset) + vertexCount > holder.mTotalVertexCount ||
            uint64_t(indexOffset) + indexCount > holder.mTotalIndexCount) {
            return false;
        }
        const uint32_t* source = content.mIndexBuffer->GetData();
        uint32_t* target = merged.indices->GetData() + indexOffset;
        // Indices are rebased onto the merged vertex range: if earlier pieces contributed 100
        // vertices, index 3 of this piece becomes 103.
        for (uint32_t i = 0; i < indexCount; ++i) target[i] = source[i] + vertexOffset;
        const Transformationf& t = content.mTransformation;
        for (uint32_t v = 0; v < vertexCount; ++v) {
            const Vector3f& p = content.mVertexBuffer->Position3(int(v));
            merged.vertices->Position3(int(vertexOffset + v)) = t.IsIdentity() ? p : t.ApplyForward(p, true);
        }
        vertexOffset += vertexCount;
        indexOffset += indexCount;
        if (accumulated != nullptr) {
            // A ready-made system is used once and then released from the holder, while a piece
            // without one has its triangles accumulated in a local system. Both are expressed in
            // the piece's own space, so t is applied as they are added, matching the vertices.
            if (content.mAutoRotationSystem) {
                accumulated->addTransformedSystem(*content.mAutoRotationSystem, t);
                content.mAutoRotationSystem.reset();
            } else {
                kxAutoRotationSystem piece;
                piece.pushTriangles(content.mVertexBuffer.get(), content.mIndexBuffer.get(), cancel);
                accumulated->addTransformedSystem(piece, t);
            }
        }
        // Also tested after the last piece, so a true return means that no cancellation had been
        // seen once the buffers were complete.
        if (cancel != nullptr && impl::loadCancelFlag(cancel)) return false;
    }
    return true;
}

// Projects the vertices used by the indices onto the axes (after transformation); false when there is
// nothing to project or on cancellation.
bool projectOnFrame(const kxVertexBuffer* vertices, const kxIndexBuffer* indices, const Transformationf& t,
                    const Vector3f axes[3], Vector3f& minimum, Vector3f& maximum, const bool* cancel) {
    if (vertices == nullptr || indices == nullptr || vertices->GetVertexQuantity() == 0 ||
        indices->GetIndexQuantity() == 0 || indices->GetData() == nullptr) {
        return false;
    }
    // The axes are carried into the vertices' own space once, so each vertex costs three dot
    // products instead of a transformation followed by three. The translation is left out here and
    // added to the extremes at the end.
    Vector3f rows[3];
    for (int r = 0; r < 3; ++r) {
        // Row r of (axes × L) = Lᵀ axis_r.
        for (int c = 0; c < 3; ++c) {
            Vector3f unit = Vector3f::ZERO;
            unit[c] = 1.0f;
            rows[r][c] = axes[r].Dot(t.ApplyForward(unit, false));
        }
    }
    const uint32_t vertexCount = uint32_t(vertices->GetVertexQuantity());
    // One bit per vertex, so a vertex shared by several triangles is projected once. Vertex 70,
    // for example, is bit 6 of word 1.
    std::vector<uint64_t> visited(vertexCount / 64 + 1, 0);
    Vector3f low(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
    Vector3f high(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
    bool any = false;
    const uint32_t* index = indices->GetData();
    const uint32_t count = uint32_t(indices->GetIndexQuantity());
    // Work goes in chunks of 1000 indices so that the cancel flag is polled regularly without a
    // load for each index.
    for (uint32_t chunk = 0; chunk < count; chunk += 1000) {
        const uint32_t end = std::min(count, chunk + 1000);
        for (uint32_t i = chunk; i < end; ++i) {
            const uint32_t v = index[i];
            // Indices beyond the vertex buffer are skipped rather than read. If none is in range,
            // any stays false and the call fails.
            if (v >= vertexCount || (visited[v / 64] >> (v % 64)) & 1u) continue;
            visited[v / 64] |= uint64_t(1) << (v % 64);
            const Vector3f& p = vertices->Position3(int(v));
            for (int r = 0; r < 3; ++r) {
                const float q = rows[r].Dot(p);
                if (q < low[r]) low[r] = q;
                if (q > high[r]) high[r] = q;
            }
            any = true;
        }
        if (cancel != nullptr && impl::loadCancelFlag(cancel)) return false;
    }
    if (!any) {
        return false;
    }
    // Translation shifts all projections on an axis equally, so correcting the two extremes is
    // enough. The results are merged into the caller's minimum and maximum, which must therefore
    // hold valid or deliberately inverted bounds on entry; on failure they stay untouched.
    const Vector3f translation = t.ApplyForward(Vector3f::ZERO, true);
    for (int r = 0; r < 3; ++r) {
        const float shift = axes[r].Dot(translation);
        minimum[r] = std::min(minimum[r], low[r] + shift);
        maximum[r] = std::max(maximum[r], high[r] + shift);
    }
    return true;
}

// A geometry-data feature (no reference taken) holding the holder's merged triangles and their
// hierarchy, or null.
kxGeometryDataFeature* geometryDataFromHolder(kxGeometryHolder& holder, const Transformationf& own,
                                              const bool* cancel) {
    MergedBuffers merged;
    if (!mergeContents(holder, cancel, merged, nullptr)) return nullptr;
    // The pointer owns the feature while the hierarchy is built, so an early return on
    // cancellation frees it.
    kxPointer<kxGeometryDataFeature> feature(new kxGeometryDataFeature(own));
    kxBVHTriangleContainer container(merged.vertices.get(), merged.indices.get());
    kxLinearGenericBVHBuilder builder;
    const kxCancelInterfaceProxyReadOnly cancelView(cancel);
    builder.build(container, feature->mBVH, &cancelView, 10);
    // A cancelled build may have left the hierarchy incomplete, so the feature is dropped instead
    // of being returned.
    if (cancel != nullptr && impl::loadCancelFlag(cancel)) return nullptr;
    feature->mVertexBuffer = merged.vertices;
    feature->mIndexBuffer = merged.indices;
    kxGeometryDataFeature* result = feature.get();
    // The extra reference keeps the object alive when the local pointer lets go. The count is then
    // set back to 0, so the first kxPointer the caller assigns becomes the sole owner; a caller
    // that assigns none has to delete the object itself.
    result->IncrementReferences();
    feature = nullptr;
    result->mReferences = 0;
    return result;
}

// The triangles of a geometry feature's oriented box under placement.
kxGeometryDataFeature* boxDataFeature(const kxGeometryFeature& g, const Transformationf& placement,
                                      const bool* cancel) {
    // The box is stored as extents along its axes. With boxMin[0] = 2 and boxMax[0] = 6, the
    // centre lies 4 along axisX and the half extent passed to Box is 2.
    const kxGeometryData& d = g.mData;
    Transformationf frame;
    // The true flag makes the axes the columns of the matrix, so the mesh's local X, Y and Z
    // directions map onto axisX, axisY and axisZ.
    Wm4::Matrix3<float> rotation(d.axisX, d.axisY, d.axisZ, true);
    const Vector3f centre = (d.axisX * (d.boxMax[0] + d.boxMin[0]) + d.axisY * (d.boxMax[1] + d.boxMin[1]) +
                             d.axisZ * (d.boxMax[2] + d.boxMin[2])) *
                            0.5f;
    frame.SetRotate(rotation);
    frame.SetTranslate(centre);
    Transformationf withOwn;
    // The order matters: the box frame is applied first, then the feature's own transformation,
    // then the placement.
    withOwn.Product(placement, g.mTransformation);
    Transformationf total;
    total.Product(withOwn, frame);
    kxAttributes attributes;
    attributes.SetPositionChannels(3);
    attributes.SetNormalChannels(3);
    kxPointer<kxTriMesh> mesh(kxStandardMesh(attributes)
                                  .Box((d.boxMax[0] - d.boxMin[0]) * 0.5f, (d.boxMax[1] - d.boxMin[1]) * 0.5f,
                                       (d.boxMax[2] - d.boxMin[2]) * 0.5f));
    if (!mesh) return nullptr;
    mesh->setLocalTransformation(total);
    // The world transformation has to be current before the holder is made from the mesh.
    mesh->UpdateWorldData();
    std::shared_ptr<kxGeometryHolder> holder =
        kxMeasureCache::CreateGeometryHolder(mesh.get(), false, nullptr);
    if (!holder) return nullptr;
    kxGeometryDataFeature* feature = geometryDataFromHolder(*holder, g.mTransformation, cancel);
    // Catches a cancellation that arrives after the builder's last test. No pointer has taken the
    // feature yet, so a plain delete is the right release.
    if (feature != nullptr && cancel != nullptr && impl::loadCancelFlag(cancel)) {
        delete feature;
        return nullptr;
    }
    return feature;
}

// Reduces an arc to its centre, with the radius tolerance carried over as the point's position
// error. The caller's pointer becomes the owner of the new object.
kxPointFeature* centrePoint(const kxArcOfCircleFeature& arc) {
    kxPointFeature* point = new kxPointFeature(arc.mTransformation);
    point->mData.position = arc.mData.center;
    point->mData.normal = arc.mData.normal;
    point->mData.positionError = arc.mData.radiusTolerance;
    return point;
}

// Simple means anything but a geometry feature, so arcs of circle count as simple too.
bool isSimple(const kxSingleFeature* f) { return f != nullptr && f->getFeatureType() != FT_GEOMETRY; }
bool isArc(const kxSingleFeature* f) { return f != nullptr && f->getFeatureType() == FT_ARC_OF_CIRCLE; }
bool isGeometry(const kxSingleFeature* f) { return f != nullptr && f->getFeatureType() == FT_GEOMETRY; }

// The measure of a kind 2 event; false: no result.
bool computeMeasure(const kxMeasureMeasureEvent& event, Vector3f& p1, Vector3f& p2, float& value) {
    const bool* cancel = event.cancelFlag();
    kxSingleFeature* f1 = event.mFirstFeature ? event.mFirstFeature->get() : nullptr;
    kxSingleFeature* f2 = event.mSecondFeature ? event.mSecondFeature->get() : nullptr;
    if (f1 == nullptr || f2 == nullptr) return false;
    const Transformationf& t1 = event.mFirstTransformation;
    const Transformationf& t2 = event.mSecondTransformation;
    Transformationf T1, T2;
    // T1 and T2 take feature data to world space: own transformation first, then the placement.
    // The modes that work analytically use them, whereas the distance query receives the
    // placements alone together with the features.
    T1.Product(t1, f1->getTransformation());
    T2.Product(t2, f2->getTransformation());
    value = 0.0f;
    bool swapped = false;
    // Replacements live for this computation only. The event's own features are used through raw
    // pointers: their counts belong to the driving thread.
    kxSingleFeature* r1 = f1;
    kxSingleFeature* r2 = f2;
    kxPointer<kxSingleFeature> owned1, owned2;
    // The new feature is owned until the function returns. A null replacement, from a missing
    // holder, a failed merge or a cancellation, leaves r1 or r2 null, which distance turns into a
    // failure.
    const auto replace1 = [&](kxSingleFeature* feature) {
        owned1 = feature;
        r1 = feature;
    };
    const auto replace2 = [&](kxSingleFeature* feature) {
        owned2 = feature;
        r2 = feature;
    };
    const auto fromHolder = [&](const std::shared_ptr<kxGeometryHolder>& holder) -> kxSingleFeature* {
        if (!holder) return nullptr;
        Transformationf representative, inverse;
        kxMeasureCache::GetEquivalentTransform(holder->mTransformation, representative);
        representative.Inverse(inverse);
        return geometryDataFromHolder(*holder, inverse, cancel);
    };
    // A negative precision means that there is no result. Otherwise the reported value is that
    // precision, and the distance itself is implied by p1 and p2; modes 2, 3 and 4 never come here
    // and leave value at 0.
    const auto distance = [&]() {
        if (!r1 || !r2) return false;
        const kxFeatureDistanceResult result =
            ComputeFeatureDistance(r1, r2, t1, t2, p1, p2, swapped, cancel);
        if (result.precision < 0.0f) return false;
        value = result.precision;
        return true;
    };
    switch (event.mMode) {
        case 0:
            // Geometry features are replaced by the real triangles of their holder, not by their
            // box; other types go into the query as they are.
            if (isGeometry(f1)) replace1(fromHolder(event.mFirstHolder));
            if (isGeometry(f2)) replace2(fromHolder(event.mSecondHolder));
            if (!distance()) return false;
            break;
        case 2:
        case 4: {
            // Modes 2 and 4 share the parallelism test but not their inputs: mode 2 takes two
            // simple features, mode 4 two arcs.
            if (event.mMode == 2 ? !(isSimple(f1) && isSimple(f2)) : !(isArc(f1) && isArc(f2))) return false;
            const Vector3f n1 = T1.ApplyNormal(kxMeasurementObject::GetPlanePlaneNormal(f1));
            const Vector3f n2 = T2.ApplyNormal(kxMeasurementObject::GetPlanePlaneNormal(f2));
            const Vector3f q1 = T1.ApplyForward(kxMeasurementObject::GetPlanePlanePos(f1), true);
            const Vector3f q2 = T2.ApplyForward(kxMeasurementObject::GetPlanePlanePos(f2), true);
            // Not parallel, or no intersection: the two transformed positions stand as the result.
            p1 = q1;
            p2 = q2;
            // The absolute value accepts opposed normals as parallel. For unit normals, 0.98
            // allows an angle of about 11.5 degrees.
            if (std::fabs(n1.Dot(n2)) < 0.98f) break;
            if (event.mMode == 2) {
                const Wm4::Plane3<float> plane(n1, q1);
                // The ray starts at q2 and must head towards the first plane, whichever side it is
                // on. With n1 = (0,0,1), q1 at the origin and q2 = (3,0,5), the signed distance is
                // 5, the direction becomes (0,0,-1), the parameter is 5 and p1 = (3,0,0).
                const Vector3f direction = (q2.Dot(n1) - q1.Dot(n1)) > 0.0f ? Vector3f(-n1) : n1;
                const Wm4::Ray3<float> ray(q2, direction);
                Wm4::IntrRay3Plane3<float> query(ray, plane);
                if (query.Find()) p1 = q2 + direction * query.GetRayParameter();
            } else {
                // The double cross product removes the part of d along n1, leaving the offset
                // between the two axes. With n1 = (0,0,1) and d = (3,0,5) it gives (3,0,0), so p2
                // sits beside q1 and not at the second centre.
                const Vector3f d = q2 - q1;
                p2 = q1 + n1.Cross(d.Cross(n1));
            }
            break;
        }
        case 3:
            if (!isArc(f1) || !isArc(f2)) return false;
            p1 = T1.ApplyForward(static_cast<kxArcOfCircleFeature*>(f1)->mData.center, true);
            p2 = T2.ApplyForward(static_cast<kxArcOfCircleFeature*>(f2)->mData.center, true);
            break;
        case 5:
            // Box against box: both geometry features must already carry their computed box data,
            // since the holders are not consulted.
            if (!isGeometry(f1) || !isGeometry(f2)) return false;
            replace1(boxDataFeature(*static_cast<kxGeometryFeature*>(f1), t1, cancel));
            replace2(boxDataFeature(*static_cast<kxGeometryFeature*>(f2), t2, cancel));
            if (!distance()) return false;
            break;
        case 6:
            // Box against arc centre, in either order; each replacement stays on its own side so
            // that p1 keeps belonging to the first feature.
            if (isGeometry(f1) && isArc(f2)) {
                replace1(boxDataFeature(*static_cast<kxGeometryFeature*>(f1), t1, cancel));
                replace2(centrePoint(*static_cast<kxArcOfCircleFeature*>(f2)));
            } else if (isArc(f1) && isGeometry(f2)) {
                replace1(centrePoint(*static_cast<kxArcOfCircleFeature*>(f1)));
                replace2(boxDataFeature(*static_cast<kxGeometryFeature*>(f2), t2, cancel));
            } else {
                return false;
            }
            if (!distance()) return false;
            break;
        case 7:
            // Only one arc is reduced to its centre. With two arcs the first becomes a point and
            // the second stays an arc; a geometry on the other side is represented by its holder's
            // triangles.
            if (isArc(f1)) {
                replace1(centrePoint(*static_cast<kxArcOfCircleFeature*>(f1)));
                if (isGeometry(f2)) replace2(fromHolder(event.mSecondHolder));
            } else if (isArc(f2)) {
                replace2(centrePoint(*static_cast<kxArcOfCircleFeature*>(f2)));
                if (isGeometry(f1)) replace1(fromHolder(event.mFirstHolder));
            } else {
                return false;
            }
            if (!distance()) return false;
            break;
        case 8:
            // Box against a simple feature, which is passed on unchanged. Two geometry features
            // match neither branch and are refused.
            if (isGeometry(f1) && isSimple(f2)) {
                replace1(boxDataFeature(*static_cast<kxGeometryFeature*>(f1), t1, cancel));
            } else if (isGeometry(f2) && isSimple(f1)) {
                replace2(boxDataFeature(*static_cast<kxGeometryFeature*>(f2), t2, cancel));
            } else {
                return false;
            }
            if (!distance()) return false;
            break;
        default:
            return false;
    }
    // The distance query may exchange its operands and says so through swapped; undoing it here
    // keeps p1 on the first feature.
    if (swapped) std::swap(p1, p2);
    return !event.isCancelled();
}

}  // namespace

// mCache is set before the thread starts because run reads it at once. A failed start throws, so a
// constructed object has a started thread.
kxMeasureThread::kxMeasureThread(kxMeasureCache* cache) : mCache(cache) {
    if (!startThread()) {
        throw std::runtime_error("Fail to start a measure computation thread");
    }
}

// Waits for run to return, which happens only after mRunning has been cleared. A thread asleep on
// the condition also has to be woken, or it cannot see the change.
kxMeasureThread::~kxMeasureThread() { waitThread(2147483647); }

// The mutex is held at the top of the loop and wherever a queue is touched, and is released only
// for the computation. Each case of the switch must lock it again before its break, because the
// code after the switch and the locker's destructor rely on it. Clearing mRunning ends the loop
// after the current event, and events still pending are left in the queue.
void kxMeasureThread::run() {
    kxMeasureCache& cache = *mCache;
    kxMutexLocker lock(cache.mMutex);
    while (cache.mRunning) {
        if (cache.mPending.empty()) {
            // The wait gives up the mutex while asleep. The queue is tested again after waking,
            // since another thread may have taken the event first.
            cache.mWakeUp.wait(cache.mMutex);
            continue;
        }
        kxMeasureEvent* event = cache.mPending.front();
        cache.mPending.pop_front();
        if (event == nullptr) continue;
        // Moved between the lists within one locked section, so no other thread can find both
        // lists without this event while it is being computed.
        cache.mInProgress.push_back(event);
        kxMeasureResultEvent* result = nullptr;
        cache.mMutex.unlock();
        switch (event->getKind()) {
            case MEK_FEATURE: {
                auto* e = static_cast<kxMeasureFeatureEvent*>(event);
                const kxTransformationEquivalent key(e->mHolder->mTransformation);
                kxPointer<kxEdgeFeaturesData> data;
                // Edge features are defined for exactly one piece; any other count gives a marker.
                if (e->mHolder->mContents.size() == 1) {
                    Transformationf representative;
                    key.getTransform(representative);
                    data = new kxEdgeFeaturesData();
                    kxMeasureGeometryContent& content = e->mHolder->mContents[0];
                    loadCPUData(content);
                    kxPointer<kxVertexBuffer> vertices = content.mVertexBuffer;
                    // Baking writes to the vertices, so it works on a clone and leaves the
                    // holder's buffer as it was. An identity representative needs no baking and
                    // uses that buffer directly.
                    if (!representative.IsIdentity() && vertices) {
                        vertices = CloneVertexBuffer(vertices.get());
                        BakeFromTransformation(vertices.get(), representative);
                    }
                    const kxCancelInterfaceProxyReadOnly cancelView(event->cancelFlag());
                    data->computeEdgeFeatures(vertices.get(), content.mIndexBuffer.get(), Transformationf(),
                                              cancelView, 5.0f);
                    // The features are computed on baked vertices, so the inverse is kept to lead
                    // back to the geometry's own space: a representative that scales by 2 stores a
                    // scale of 0.5.
                    representative.Inverse(data->mTransformation);
                    result = new kxMeasureFeatureResultEvent(event->getMeasureId(), e->getGeometryId(), key,
                                                             data.get(), e->mHolder);
                } else {
                    result = new kxMeasureFeatureResultEvent(0, 0, key, nullptr, e->mHolder);
                }
                // The result holds its own reference. Dropping the local one before publication
                // means this thread no longer changes the count once the driving thread can reach
                // the data.
                data = nullptr;
                cache.mMutex.lock();
                if (e->mHolder->mContents.size() != 1 && !event->isCancelled()) {
                    KX_LOG_CRITICAL(nullptr) << "Internal error while computing data, request is discarded";
                }
                // Cancelled flags are written under the mutex, so a cancellation either is seen
                // here or comes after the result has been published. The marker replaces the
                // result and carries no data.
                if (event->isCancelled() && result->getMeasureId() != 0) {
                    delete result;
                    result = new kxMeasureFeatureResultEvent(0, 0, key, nullptr, e->mHolder);
                }
                break;
            }
            case MEK_GEOMETRY_FEATURE: {
                auto* e = static_cast<kxMeasureGeometryFeatureEvent*>(event);
                const bool* cancel = event->cancelFlag();
                MergedBuffers merged;
                kxAutoRotationSystem accumulated;
                // Inverted bounds, so that the first projected vertex sets both ends when
                // projectOnFrame merges into them.
                Vector3f minimum(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
                Vector3f maximum(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
                Vector3f axes[3];
                bool ok = mergeContents(*e->mHolder, cancel, merged, &accumulated);
                if (ok) {
                    // The merged vertices are already in world space, hence the identity
                    // transformation in the projection that follows.
                    accumulated.computeBestFrame(axes[0], axes[1], axes[2]);
                    // An empty geometry has no box: a failure, not an inverted one.
                    ok = projectOnFrame(merged.vertices.get(), merged.indices.get(), Transformationf(), axes,
                                        minimum, maximum, cancel);
                }
                kxGeometryFeature* feature = e->mFeature ? e->mFeature->get() : nullptr;
                if (ok && feature != nullptr && !event->isCancelled()) {
                    auto* geometry = new kxMeasureGeometryResultEvent(event->getMeasureId(), e->mHolder);
                    geometry->mFeature = e->mFeature;
                    geometry->mData.boxMax = maximum;
                    geometry->mData.boxMin = minimum;
                    geometry->mData.axisX = axes[0];
                    geometry->mData.axisY = axes[1];
                    geometry->mData.axisZ = axes[2];
                    // The box is measured in world space, so the feature stores the inverse of the
                    // holder's placement. For a holder moved by (10,0,0) this is a move by
                    // (-10,0,0), and combining it with that same placement gives the identity in
                    // boxDataFeature.
                    e->mHolder->mTransformation.Inverse(feature->mTransformation);
                    result = geometry;
                }
                // The merged buffers can be large and are released before the mutex is taken, so
                // other threads do not wait for that.
                merged.vertices = nullptr;
                merged.indices = nullptr;
                cache.mMutex.lock();
                // Deleting the result here does not change the feature's count, because the event
                // still shares its owner.
                if (result != nullptr && event->isCancelled()) {
                    delete result;
                    result = nullptr;
                }
                if (result == nullptr) {
                    // Cleared here only when no box was produced; on success this thread leaves
                    // the flag as it is.
                    if (feature != nullptr) feature->mComputing = false;
                    // The marker carries the feature's last shared owner back to the driving thread.
                    auto* marker = new kxMeasureGeometryResultEvent(0, e->mHolder);
                    marker->mFeature = e->mFeature;
                    result = marker;
                }
                break;
            }
            case MEK_MEASURE: {
                auto* e = static_cast<kxMeasureMeasureEvent*>(event);
                Vector3f p1 = Vector3f::ZERO, p2 = Vector3f::ZERO;
                float value = 0.0f;
                const bool ok = computeMeasure(*e, p1, p2, value);
                cache.mMutex.lock();
                // A failed or cancelled measure publishes a marker: its owners go on the driving thread.
                result = new kxMeasureMeasureResultEvent(
                    ok && !event->isCancelled() ? event->getMeasureId() : 0, *e, p1, p2, value);
                break;
            }
            default:
                // An unknown kind publishes nothing, but the mutex is still needed for the removal
                // below.
                cache.mMutex.lock();
                break;
        }
        // The result is queued before the event goes, in the same locked section. By then it
        // shares the event's owners, so deleting the event does not release the last one, and
        // whoever finds nothing in progress also finds the result queued.
        if (result != nullptr) cache.mResults.push_back(result);
        cache.removeAndDeleteEvent(event);
    }
}

}  // namespace kx
