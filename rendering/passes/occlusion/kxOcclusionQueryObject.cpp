/*
 * Draws listed boxes against a prepared depth buffer, each inside its own GL query, and hands out
 * the results later. beginTests collects the previous frame, sizes the framebuffer and records the
 * camera; testVisibility issues the queries of one pass; endTest marks them readable if the camera
 * is still the same. Records wait in a pending list and are swapped into the results when
 * retrievePendingResults reads them, called from beginTests or getResult. Camera and stamp are
 * kept in the same pending and result pairs, so results stay matched with the frame that issued
 * them.
 */
#include "rendering/passes/occlusion/kxOcclusionQueryObject.h"

#include <GL/glew.h>

#include <map>
#include <utility>

#include "kxSceneGraph/kxCamera.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

namespace {
const char* const kInconsistentCamera =
    "Inconsistent camera between different visibility tests of the same frame. Test cancelled.";

void copyCamera(const kxCamera& source, kxCamera& target) {
    kxRttiInterface* slot = &target;
    source.Clone(slot);
}

// Strict equality without tolerance: even a tiny camera change between passes cancels the test,
// because the queries of one frame must share one view.
bool sameCamera(const kxCamera& a, const kxCamera& b) {
    return a.isCameraFrameStrictlyEqual(b) && a.isCameraFrustumStrictlyEqual(b);
}
}  // namespace

// Creating a query needs a current GL context, and growing a query list runs this constructor for
// each new element.
kxOcclusionQuery::kxOcclusionQuery() { glGenQueries(1, &mName); }

kxOcclusionQuery::~kxOcclusionQuery() {
    if (mOwner && mName != 0) glDeleteQueries(1, &mName);
}

// The source keeps its name but loses ownership, so its destructor leaves the GL query alone. This
// lets vectors of queries grow without deleting live names.
kxOcclusionQuery::kxOcclusionQuery(kxOcclusionQuery&& other) noexcept
    : mName(other.mName), mState(other.mState), mOwner(other.mOwner) {
    other.mOwner = false;
}

kxOcclusionQuery& kxOcclusionQuery::operator=(kxOcclusionQuery&& other) noexcept {
    if (this != &other) {
        // The name held so far is deleted first, or it would leak. The self-assignment test above
        // keeps this from deleting the name that is about to be kept.
        if (mOwner && mName != 0) glDeleteQueries(1, &mName);
        mName = other.mName;
        mState = other.mState;
        mOwner = other.mOwner;
        other.mOwner = false;
    }
    return *this;
}

void kxOcclusionQuery::beginCapture(unsigned int target) {
    glBeginQuery(target, mName);
    mState = 1;
}

void kxOcclusionQuery::endCapture(unsigned int target) {
    glEndQuery(target);
    mState = 2;
}

bool kxOcclusionQuery::getOrWaitForResult(int& result) {
    result = -1;
    if (mState != 2) return false;
    GLint value = -1;
    // Asking for GL_QUERY_RESULT blocks until the GPU has finished the query. The state stays 2,
    // so the result can be read again until the next capture.
    glGetQueryObjectiv(mName, GL_QUERY_RESULT, &value);
    result = value;
    return true;
}

bool kxOcclusionQuery::isResultAvailable() const {
    // GL reports an error for a query that was never begun or is still active, so those states
    // answer false without asking.
    if (mState != 2) return false;
    GLuint available = 0;
    glGetQueryObjectuiv(mName, GL_QUERY_RESULT_AVAILABLE, &available);
    return available == 1;
}

bool kxOcclusionQuery::IsSupportedByHardware(unsigned int target) {
    GLint bits = 0;
    glGetQueryiv(target, GL_QUERY_COUNTER_BITS, &bits);
    glGetError();  // an unknown target only reports an error
    return bits != 0;
}

struct kxOcclusionQueryObject::Private {
    kxShader* shader = nullptr;                // owned by the shader manager
    FrameBufferObject* frameBuffer = nullptr;  // one reference held
    std::string name;
    // Keyed by address, and testVisibility reads through the keys, so test data must be
    // unregistered before it is destroyed.
    std::map<kxOcclusionQueriesTestData*, std::vector<kxOcclusionQuery>> queries;
    std::vector<Result> results;
    std::vector<Result> pending;
    kxCamera resultCamera;
    kxCamera pendingCamera;
    Stamp resultStamp = Stamp(0);
    Stamp pendingStamp = Stamp(0);
    // Raised by a successful endTest and lowered when the pending records are read; a cancelled
    // frame does not raise it.
    bool pendingFlag = false;
    uint64_t passesPerFrame = 1;
    uint64_t passesDone = 0;
    bool activeWait = false;
    bool missingProgramLogged = false;
    GLenum target = GL_SAMPLES_PASSED;
};

kxOcclusionQueryObject::kxOcclusionQueryObject(uint64_t passesPerFrame, const std::string& name)
    : d(new Private) {
    d->name = name;
    d->passesPerFrame = passesPerFrame == 0 ? 1 : passesPerFrame;
    // GL_ANY_SAMPLES_PASSED yields 0 or 1, GL_SAMPLES_PASSED a count, so a reader that works with
    // both can only test for non-zero.
    if (kxOcclusionQuery::IsSupportedByHardware(GL_ANY_SAMPLES_PASSED)) {
        d->target = GL_ANY_SAMPLES_PASSED;
    } else if (!kxOcclusionQuery::IsSupportedByHardware(GL_SAMPLES_PASSED)) {
        KX_LOG_WARNING("occlusion") << "Occlusion queries support may be partial.";
    }
}

kxOcclusionQueryObject::~kxOcclusionQueryObject() {
    if (d->frameBuffer != nullptr) d->frameBuffer->DecrementReferences();
}

void kxOcclusionQueryObject::enableActiveWaitMode(bool enable) { d->activeWait = enable; }

bool kxOcclusionQueryObject::isActiveWaitModeEnable() const { return d->activeWait; }

const std::string& kxOcclusionQueryObject::getName() const { return d->name; }

unsigned int kxOcclusionQueryObject::getQueryTarget() const { return d->target; }

FrameBufferObject* kxOcclusionQueryObject::getFrameBuffer() const { return d->frameBuffer; }

void kxOcclusionQueryObject::beginTests(kxOpenGLPassRenderingContext* context,
                                        const FBOColorDescriptor& depth) {
    if (context == nullptr) return;
    // Built once: the depth descriptor is read only when the framebuffer is created, and later
    // calls just change the size.
    if (d->frameBuffer == nullptr) {
        d->frameBuffer = new FrameBufferObject(false);
        d->frameBuffer->IncrementReferences();
        FBODescriptor description(0, 0, TT_Texture2D);
        description.editColorDescriptors().push_back(FBOColorDescriptor(
            TM_Dynamic, true, TextureInternalFormat(GL_RGBA8), TextureExternalFormat(GL_RGBA),
            TextureType(GL_UNSIGNED_BYTE), TextureMagFilter(GL_NEAREST), TextureMinFilter(GL_NEAREST), 0));
        FBOColorDescriptor named = depth;
        named.textureName = d->name;
        named.lockName = d->name;
        description.setDepthDescriptor(named);
        d->frameBuffer->setDescriptor(description);
    }
    d->frameBuffer->setDescriptorTextureSize(context->viewportSize[0], context->viewportSize[1]);
    d->passesDone = 0;
    // Must come before the clear and the camera copy below. It reads the pending records and swaps
    // the two cameras, so the last finished frame would otherwise be lost or paired with the new
    // camera.
    retrievePendingResults();
    d->pending.clear();
    if (context->camera != nullptr) copyCamera(*context->camera, d->pendingCamera);
}

void kxOcclusionQueryObject::testVisibility(kxOpenGLPassRenderingContext* context,
                                            kxOcclusionQueriesTestData& data, IndexIterator first,
                                            IndexIterator last, uint64_t value) {
    testVisibility(context, std::vector<Range>{Range{&data, first, last}}, value);
}

void kxOcclusionQueryObject::testVisibility(kxOpenGLPassRenderingContext* context,
                                            const std::vector<Range>& ranges, uint64_t value) {
    // passesDone counts calls, not ranges: with passesPerFrame 2, the third call in a frame
    // returns here. Calls that return early are not counted.
    if (context == nullptr || d->passesDone >= d->passesPerFrame || d->frameBuffer == nullptr) return;
    if (context->camera == nullptr || !sameCamera(d->pendingCamera, *context->camera)) {
        KX_LOG_CRITICAL(nullptr) << kInconsistentCamera;
        return;
    }
    kxShaderMgr* shaders = context->shaderManager;
    if (d->shader == nullptr && shaders != nullptr) {
        d->shader = shaders->createShader("OcclusionQuery", "OcclusionQuery", "", 0);
    }
    if (d->shader == nullptr || shaders == nullptr) {
        // Logged once per object, while creating the shader is tried again on later calls.
        if (!d->missingProgramLogged) {
            KX_LOG_CRITICAL("occlusion")
                << "kxOcclusionQueryObject " << d->name << ": no program \"OcclusionQuery\", no query issued";
            d->missingProgramLogged = true;
        }
        return;
    }
    size_t boxes = 0;
    for (const auto& entry : d->queries) boxes += entry.first->getBaseData().getStaticBoxes().size();
    // Only a capacity hint: test data first seen in this call is not in the map yet, and push_back
    // grows the list as needed.
    d->pending.reserve(boxes);

    shaders->use(d->shader);
    if (kxShader* previous = shaders->getPrevious()) {
        (void)previous;
        kxShader::release();
        shaders->forgetPrevious();
    }
    d->shader->activate();
    const Wm4::Matrix4<float>& viewProjection = context->camera->getViewProjectionMatrix();
    glUniformMatrix4fv(d->shader->getUniformLocation("uModelViewProjMatrix"), 1, GL_FALSE,
                       static_cast<const float*>(viewProjection));

    // The caller's state is saved before the first change and put back at the end. A new return
    // between here and there would leave depth writes off and the wrong framebuffer bound.
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean cullFace = glIsEnabled(GL_CULL_FACE);
    GLboolean depthMask = GL_TRUE;
    GLint depthFunc = GL_LESS;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    // With LEQUAL, a box face at exactly the stored depth still counts as visible.
    glDepthFunc(GL_LEQUAL);
    // A camera inside a box sees only its back faces, and they must still produce samples.
    glDisable(GL_CULL_FACE);
    d->frameBuffer->beginCapture(false, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    // The renderer's viewport cache may not be what GL holds (the engine's attribute stack gives GL
    // its pre-frame viewport back after a frame): samples count only inside the viewport, so GL gets
    // it for sure.
    if (renderer != nullptr) {
        const FBODescriptor& target = d->frameBuffer->getDescriptor();
        renderer->forceGlViewport(0, 0, target.width, target.height);
    }

    const uint64_t pass = d->passesDone;
    const uint64_t passes = d->passesPerFrame;
    for (const Range& range : ranges) {
        if (range.data == nullptr) continue;
        std::vector<kxOcclusionQuery>& list = d->queries[range.data];
        const size_t staticBoxes = range.data->getBaseData().getStaticBoxes().size();
        // Resizing after a change in box count creates or deletes GL queries at the end of the
        // list and keeps the others.
        list.resize(size_t(passes) * staticBoxes);
        range.data->updateVertexBuffer();
        const BakedAABB_VBO* vbo = range.data->getOcclusionQueryVBO();
        if (vbo == nullptr || staticBoxes == 0) continue;
        vbo->enableVBuffer(renderer);
        for (IndexIterator it = range.first; it != range.last; ++it) {
            const uint32_t b = *it;
            if (b >= staticBoxes || b >= vbo->getBoxCount()) continue;  // not a box of the set
            // Queries lie box by box with their passes side by side: for 2 passes, box 3 in pass 1
            // uses slot 3 * 2 + 1 = 7. retrievePendingResults computes the same slot, so both must
            // change together.
            kxOcclusionQuery& query = list[size_t(b) * passes + pass];
            query.beginCapture(d->target);
            vbo->renderAABB(b);
            query.endCapture(d->target);
            // The 0 is a placeholder until retrievePendingResults writes the GL value or -1.
            d->pending.push_back(Result{range.data, b, value, 0, pass});
        }
        vbo->disableVBuffer(renderer);
    }

    d->frameBuffer->endCapture();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
    kxShader::release();
    shaders->forgetCurrent();
    glDepthMask(depthMask);
    glDepthFunc(GLenum(depthFunc));
    // Depth testing was switched on and culling off above, so each is undone only if the caller
    // had it the other way.
    if (depthTest != GL_TRUE) glDisable(GL_DEPTH_TEST);
    if (cullFace == GL_TRUE) glEnable(GL_CULL_FACE);
    ++d->passesDone;
}

void kxOcclusionQueryObject::endTest(kxOpenGLPassRenderingContext* context, const Stamp& stamp) {
    d->passesDone = 0;
    // On a mismatch the flag stays down: the next beginTests clears this frame's records, and
    // getResult keeps giving the last finished frame.
    if (context != nullptr && context->camera != nullptr && sameCamera(d->pendingCamera, *context->camera)) {
        d->pendingStamp = stamp;
        d->pendingFlag = true;
        return;
    }
    KX_LOG_CRITICAL(nullptr) << kInconsistentCamera;
}

void kxOcclusionQueryObject::retrievePendingResults() {
    if (!d->pendingFlag) return;
    // Lowered first so that a second call, such as getResult after beginTests, does not swap the
    // older results back in.
    d->pendingFlag = false;
    if (!d->queries.empty()) {
        for (Result& record : d->pending) {
            auto found = d->queries.find(record.testData);
            if (found == d->queries.end()) continue;
            const size_t slot = size_t(record.index * d->passesPerFrame + record.pass);
            int value = -1;
            // If the list shrank after the query was issued, the slot is gone and the record gets
            // -1.
            if (slot < found->second.size()) found->second[slot].getOrWaitForResult(value);
            record.result = value;
        }
    }
    // After the swap the pending list holds outdated records, which beginTests clears.
    std::swap(d->results, d->pending);
    kxCamera previous;
    copyCamera(d->resultCamera, previous);
    copyCamera(d->pendingCamera, d->resultCamera);
    copyCamera(previous, d->pendingCamera);
    std::swap(d->resultStamp, d->pendingStamp);
}

const std::vector<kxOcclusionQueryObject::Result>& kxOcclusionQueryObject::getResult(kxCamera* camera,
                                                                                     Stamp* stamp) {
    // With no finished frame pending, the earlier results are returned again. The reference is to
    // the live list, so a later collection or unregisterTestData changes what the caller sees
    // through it.
    retrievePendingResults();
    if (camera != nullptr) copyCamera(d->resultCamera, *camera);
    if (stamp != nullptr) *stamp = d->resultStamp;
    return d->results;
}

void kxOcclusionQueryObject::unregisterTestData(kxOcclusionQueriesTestData& data) {
    // Erasing the entry destroys its queries and deletes their GL names, so the GL context must be
    // current.
    d->queries.erase(&data);
    // Records hold raw pointers to the test data, so they are removed from both lists, or
    // getResult could hand out a dangling pointer.
    auto forget = [&data](std::vector<Result>& records) {
        std::vector<Result> kept;
        for (const Result& r : records)
            if (r.testData != &data) kept.push_back(r);
        records.swap(kept);
    };
    forget(d->pending);
    forget(d->results);
}

}  // namespace kx
