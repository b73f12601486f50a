// The pass framework: pipeline variables by name and type text, configurations, the sub-pipeline of
// a meta pass; camera frustum, strict comparisons and clones; frustum culling of a scene.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxCuller.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

// Publishes an int and reads what it is told to; records its runs into a shared journal.
class VariablePass : public kx::kxGenericPass {
public:
    // The journal is borrowed and may be null, in which case the runs are not recorded. Otherwise
    // it must outlive the last run.
    VariablePass(const std::string& name, std::vector<std::string>* journal)
        : kx::kxGenericPass(name), log(journal) {}

    // Called while a pipeline compiles, so the fields below must be set before that. An empty name
    // skips its step, which lets a test make a pass that only publishes, only reads or does
    // neither.
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        kx::kxGenericPass::inOutVariableResolution(context);
        if (!publishName.empty()) {
            // What is published is the address of a member, so a reader points straight into this
            // pass and needs it to stay alive.
            kx::kxPipeline::DeclareOutputVariable(publishName, "int*", &value, context);
        }
        if (!inputName.empty()) {
            resolved = kx::kxPipeline::ResolveInputVariable(inputName, inputType, &input, context, optional);
        }
    }
    void run() override {
        if (log != nullptr) log->push_back(GetName());
    }

    std::vector<std::string>* log;
    std::string publishName;
    std::string inputName;
    std::string inputType = "int*";
    bool optional = false;
    int value = 0;
    // Address 1 is neither null nor the address of a published value, so a later check for null
    // also proves that the resolution wrote here.
    int* input = reinterpret_cast<int*>(1);  // must be overwritten by every resolution
    bool resolved = false;
};

// A pass that wraps a whole pipeline: it adds one variable of its own when the inner passes are
// compiled, and runs them when its own turn comes.
class SubPipelinePass : public kx::kxGenericMetaPass {
public:
    SubPipelinePass() : kx::kxGenericMetaPass("meta") {}
    // The declaration goes into the compile context passed in, so the inner passes find the
    // variable although none of them publishes it.
    void declareGlobalVariableForSubPipeline(kx::kxPipeline*,
                                             kx::kxPipelineCompileContext& compile) override {
        kx::kxPipeline::DeclareOutputVariable("Global", "int*", &global, &compile);
    }
    // Uses the context stored beforehand, so the test has to set it before the outer pipeline
    // runs; a pipeline refuses to run with null.
    void run() override { getSubPipeline()->run(context, false); }
    kx::kxGenericRenderingContext* context = nullptr;
    int global = 7;
};

class PassFramework : public ::testing::Test {
protected:
    // The returned raw pointer is for setting up and inspecting the pass; it stays usable as long
    // as the pipeline holds the pass.
    VariablePass* add(const std::string& name) {
        VariablePass* pass = new VariablePass(name, &journal);
        pipeline->addPass(pass);
        return pass;
    }
    kx::kxPointer<kx::kxPipeline> pipeline{new kx::kxPipeline()};
    std::vector<std::string> journal;
    kx::kxEngineInterface engine;
    // Initialised from the engine, so it must be declared after it: members are constructed in the
    // order of their declaration.
    kx::kxGenericRenderingContext context{engine};
};

TEST_F(PassFramework, InputsResolveToTheLatestDeclarationOfTheSameNameAndType) {
    VariablePass* first = add("first");
    first->publishName = "Depth";
    VariablePass* second = add("second");
    second->publishName = "Depth";
    VariablePass* reader = add("reader");
    reader->inputName = "Depth";
    // A reader before every declaration sees nothing, even optionally.
    VariablePass* early = new VariablePass("early", &journal);
    early->inputName = "Depth";
    early->optional = true;
    kx::kxPointer<kx::kxPipeline> other(new kx::kxPipeline());
    other->addPass(early);
    other->addPass(new VariablePass("late", nullptr));
    EXPECT_TRUE(pipeline->compile());
    EXPECT_TRUE(reader->resolved);
    // Both earlier passes publish the same name and type, and the later one wins.
    EXPECT_EQ(reader->input, &second->value);
    EXPECT_TRUE(other->compile());
    // Being optional lets the pipeline compile, but the input is still reported as unresolved and
    // set to null.
    EXPECT_FALSE(early->resolved);
    EXPECT_EQ(early->input, nullptr);
}

TEST_F(PassFramework, MissingOrMistypedInputsAreCompileErrorsUnlessOptional) {
    struct Case {
        std::string published, inputType;
        bool optional;
        bool compiles;
        // An empty text means that neither compile errors nor log lines are expected.
        std::string messagePart;
    };
    const std::vector<Case> cases = {
        {"Lights", "int*", false, true, ""},
        {"", "int*", false, false, "is declared by no earlier pass"},
        {"Lights", "float*", false, false, "is declared with type \"int*\" by \"writer\""},
        {"", "int*", true, true, ""},
        {"Lights", "float*", true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputType + (c.optional ? " optional" : "") +
                     (c.published.empty() ? " unpublished" : ""));
        // Created anew for each case, so the line count below covers the messages of that case
        // alone.
        kxtest::LogCapture logs;
        kx::kxPointer<kx::kxPipeline> p(new kx::kxPipeline());
        VariablePass* writer = new VariablePass("writer", nullptr);
        writer->publishName = c.published;
        VariablePass* reader = new VariablePass("reader", nullptr);
        reader->inputName = "Lights";
        reader->inputType = c.inputType;
        reader->optional = c.optional;
        p->addPass(writer);
        p->addPass(reader);
        EXPECT_EQ(p->compile(), c.compiles);
        // Holds for this table because neither optional row finds a match. An optional input whose
        // name and type do match would get an address too, and such a row would need a different
        // condition.
        EXPECT_EQ(reader->input, c.compiles && !c.optional ? &writer->value : nullptr);
        if (c.messagePart.empty()) {
            EXPECT_TRUE(p->getCompileErrors().empty());
            EXPECT_TRUE(logs.lines().empty());
        } else {
            ASSERT_EQ(p->getCompileErrors().size(), 1u);
            EXPECT_NE(p->getCompileErrors()[0].find(c.messagePart), std::string::npos)
                << p->getCompileErrors()[0];
            // One failed input gives one compile error and one log line. Searching backwards from
            // position 0 tests whether the line starts with the level.
            ASSERT_EQ(logs.lines().size(), 1u);
            EXPECT_EQ(logs.lines()[0].rfind("CRITICAL:", 0), 0u) << logs.lines()[0];
        }
    }
}

TEST_F(PassFramework, ConfigurationsChooseThePassesThatRunAndCompile) {
    VariablePass* a = add("a");
    VariablePass* b = add("b");
    b->publishName = "B";
    VariablePass* c = add("c");
    c->inputName = "B";
    // Without this the configuration that leaves out b could not compile, as nothing would publish
    // the input.
    c->optional = true;
    pipeline->setConfiguration("light", {"a", "c"});
    // Defining a configuration does not switch to it.
    EXPECT_EQ(pipeline->getActiveConfiguration(), "standard");
    ASSERT_TRUE(pipeline->run(&context, false));
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "b", "c"}));
    // There was no explicit compile: the first run did it, and that resolved this input.
    EXPECT_EQ(c->input, &b->value);

    journal.clear();
    // With true the pipeline is compiled on the spot, so the input of c changes before the next
    // run. With false, as used further down, that waits until the run.
    ASSERT_TRUE(pipeline->activateConfiguration("light", true));
    EXPECT_EQ(pipeline->getActiveConfiguration(), "light");
    EXPECT_EQ(c->input, nullptr);  // b no longer publishes
    ASSERT_TRUE(pipeline->run(&context, false));
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "c"}));
    // b took part only in the first run, a in both.
    EXPECT_EQ(b->getRunCount(), 1u);
    EXPECT_EQ(a->getRunCount(), 2u);

    kxtest::LogCapture logs;
    // An unknown name is refused with a single warning, and the active configuration stays as it
    // was.
    EXPECT_FALSE(pipeline->activateConfiguration("stereo", true));
    EXPECT_EQ(pipeline->getActiveConfiguration(), "light");
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].rfind("WARNING:", 0), 0u);
    EXPECT_TRUE(pipeline->activateConfiguration("standard", false));
    EXPECT_FALSE(pipeline->isCompiled());  // compiled again before the next run
    journal.clear();
    ASSERT_TRUE(pipeline->run(&context, false));
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(pipeline->run(nullptr, false));
}

TEST_F(PassFramework, SubPipelineSeesTheOuterVariablesAndItsGlobalsAndRunsInsideItsMetaPass) {
    VariablePass* outer = add("outer");
    outer->publishName = "Outer";
    SubPipelinePass* meta = new SubPipelinePass();
    meta->context = &context;
    kx::kxPointer<kx::kxPipeline> sub(new kx::kxPipeline());
    VariablePass* inner = new VariablePass("inner", &journal);
    // The inner pass names a variable published in the outer pipeline, ahead of the meta pass; the
    // other one reads what the meta pass declares itself.
    inner->inputName = "Outer";
    VariablePass* global = new VariablePass("global", &journal);
    global->inputName = "Global";
    sub->addPass(inner);
    sub->addPass(global);
    meta->setSubPipeline(sub.get(), false);
    pipeline->addPass(meta);
    // A pass behind the meta pass shows in the journal that the inner passes finish before the
    // outer pipeline moves on.
    add("after");
    ASSERT_TRUE(pipeline->run(&context, false));
    EXPECT_TRUE(pipeline->getCompileErrors().empty());
    EXPECT_EQ(inner->input, &outer->value);
    EXPECT_EQ(global->input, &meta->global);
    EXPECT_EQ(journal, (std::vector<std::string>{"outer", "inner", "global", "after"}));
}

// The corners of the frustum GetFrustum reports, mapped through view x projection, land on the
// corners of the clip cube (an independent check of the six numbers against the matrices).
TEST(CameraFrustum, FrustumCornersMapToTheClipCube) {
    struct Case {
        const char* what;
        bool perspective;
        // As used below: lower and upper bound in x, the same in y, both measured on the near
        // plane, then near and far distance.
        float values[6];
    };
    kx::kxCamera symmetric;
    symmetric.setPerspective(60.0f, 2.0f, 0.5f, 40.0f);
    float fromPerspective[6];
    symmetric.GetFrustum(fromPerspective);
    // The angle is the full vertical one: half of 60 degrees at near distance 0.5 gives an upper
    // bound of about 0.289, and the aspect ratio 2 doubles it to about 0.577 in x.
    EXPECT_FLOAT_EQ(fromPerspective[3], 0.5f * std::tan(30.0f * 3.14159265f / 180.0f));
    EXPECT_FLOAT_EQ(fromPerspective[1], 2.0f * fromPerspective[3]);
    EXPECT_FLOAT_EQ(fromPerspective[0], -fromPerspective[1]);
    const std::vector<Case> cases = {
        {"off-centre perspective", true, {-0.2f, 0.6f, -0.1f, 0.3f, 0.5f, 20.0f}},
        {"orthographic", false, {-3.0f, 1.0f, -2.0f, 2.5f, 1.0f, 9.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kx::kxCamera camera;
        camera.setFrame(Wm4::Vector3<float>(1, 2, 3), Wm4::Vector3<float>(1, 0, 0),
                        Wm4::Vector3<float>(0, 0, 1));
        camera.setFrustum(c.values, c.perspective);
        float back[6];
        camera.GetFrustum(back);
        // Compared exactly: the six numbers must come back as given, without being recomputed from
        // a matrix.
        EXPECT_TRUE(std::equal(back, back + 6, c.values));
        EXPECT_EQ(camera.isPerspective(), c.perspective);
        for (int corner = 0; corner < 8; ++corner) {
            // The bits of the corner number choose the sides: 1 for x, 2 for y, 4 for depth.
            // Corner 5 is therefore the upper x, lower y, far one.
            const float depth = (corner & 4) ? c.values[5] : c.values[4];
            float x = (corner & 1) ? c.values[1] : c.values[0];
            float y = (corner & 2) ? c.values[3] : c.values[2];
            // The bounds apply to the near plane and widen with distance: x = 0.6 at depth 0.5
            // becomes 0.6 * 20 / 0.5 = 24 at the far plane. An orthographic box keeps its width.
            if (c.perspective) {
                x *= depth / c.values[4];
                y *= depth / c.values[4];
            }
            // View space x right (world -y), y up (world z), z backwards (world -x).
            const Wm4::Vector3<float> world = camera.getLocation() + camera.getRightVector() * x +
                                              camera.getUpVector() * y + camera.getViewDirection() * depth;
            float clip[4] = {0, 0, 0, 0};
            const float point[4] = {world[0], world[1], world[2], 1.0f};
            // The point is a row vector multiplied from the left, so the sum runs over the rows of
            // the matrix. The transposed order would give other results.
            for (int col = 0; col < 4; ++col) {
                for (int row = 0; row < 4; ++row)
                    clip[col] += point[row] * camera.getViewProjectionMatrix()(row, col);
            }
            EXPECT_NEAR(clip[0] / clip[3], (corner & 1) ? 1.0f : -1.0f, 1e-4f);
            EXPECT_NEAR(clip[1] / clip[3], (corner & 2) ? 1.0f : -1.0f, 1e-4f);
            // After the division by the fourth component the near plane must lie at -1 and the far
            // plane at +1, the depth range of OpenGL.
            EXPECT_NEAR(clip[2] / clip[3], (corner & 4) ? 1.0f : -1.0f, 1e-4f);
        }
    }
}

TEST(CameraFrustum, StrictComparisonsAndClone) {
    kx::kxCamera a;
    a.setFrame(Wm4::Vector3<float>(1, 2, 3), Wm4::Vector3<float>(0, 1, 0), Wm4::Vector3<float>(0, 0, 1));
    a.setPerspective(45.0f, 1.5f, 0.25f, 50.0f);
    kx::kxCamera b;
    kx::kxRttiInterface* target = &b;
    ASSERT_TRUE(a.Clone(target));
    EXPECT_TRUE(a.isCameraFrameStrictlyEqual(b));
    EXPECT_TRUE(a.isCameraFrustumStrictlyEqual(b));
    // The derived matrices are compared as well, since a clone that copied only the frame and the
    // six numbers could keep stale ones.
    EXPECT_EQ(b.getViewProjectionMatrix(), a.getViewProjectionMatrix());
    EXPECT_EQ(b.getInverseProjectionMatrix(), a.getInverseProjectionMatrix());

    // ASSERT_TRUE may only be used in a function returning void, and on failure it leaves just
    // this lambda, not the test.
    auto copyOf = [](const kx::kxCamera& source, kx::kxCamera& copy) {
        kx::kxRttiInterface* into = &copy;
        ASSERT_TRUE(source.Clone(into));
    };
    kx::kxCamera moved;
    copyOf(b, moved);
    // Floats near 3 are about 2.4e-7 apart, so this is two steps away from 3. A comparison with
    // the usual tolerance would call the frames equal.
    moved.setFrame(Wm4::Vector3<float>(1, 2, 3.0000005f), Wm4::Vector3<float>(0, 1, 0),
                   Wm4::Vector3<float>(0, 0, 1));
    EXPECT_FALSE(a.isCameraFrameStrictlyEqual(moved));
    EXPECT_TRUE(a.isCameraFrustumStrictlyEqual(moved));
    kx::kxCamera wider;
    copyOf(b, wider);
    // Only the far distance differs, so the frame must still compare equal while the frustum must
    // not.
    wider.setPerspective(45.0f, 1.5f, 0.25f, 50.5f);
    EXPECT_TRUE(a.isCameraFrameStrictlyEqual(wider));
    EXPECT_FALSE(a.isCameraFrustumStrictlyEqual(wider));
    // The same six numbers as an orthographic box differ by kind.
    float values[6];
    a.GetFrustum(values);
    kx::kxCamera box;
    copyOf(b, box);
    box.setFrustum(values, false);
    EXPECT_FALSE(a.isCameraFrustumStrictlyEqual(box));
    kx::kxRttiInterface* none = nullptr;
    EXPECT_FALSE(a.Clone(none));
}

// Builds a geometry around the eight corners of a cube. It is returned without a reference on it,
// so the caller has to attach it to a node or put it in a kxPointer.
kx::kxGeometry* MakeCube(const Wm4::Vector3<float>& center, float half) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, 8);
    for (int i = 0; i < 8; ++i) {
        // The bits of i pick the sign per axis: i = 5 gives +x, -y, +z.
        vertices->Position3(i) =
            Wm4::Vector3<float>((i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half);
    }
    kx::kxGeometry* geometry = new kx::kxGeometry(vertices, new kx::kxIndexBuffer(3));
    geometry->UpdateMS(false, false, -2);
    // Written straight into the world transform, because these tests run no scene update that
    // would derive it from the parents.
    geometry->World.SetTranslate(center);
    return geometry;
}

TEST(Culler, VisibleSetKeepsWhatTouchesTheFrustumInSceneOrder) {
    // Camera at the origin looking down -z, 90 degrees, near 1, far 100.
    kx::kxCamera camera;
    // At 90 degrees and aspect 1 the half width of the view equals the depth, which makes the
    // positions in the table easy to check.
    camera.setPerspective(90.0f, 1.0f, 1.0f, 100.0f);
    kx::kxPointer<kx::kxNode> root(new kx::kxNode());
    kx::kxNode* group = new kx::kxNode();
    kx::kxNode* hidden = new kx::kxNode();
    // The state is set on the node alone; its child has state 0 and must vanish with it.
    hidden->setDisplayState(kx::kxSpatial::CULL_ALWAYS);
    root->AttachChild(group);
    root->AttachChild(hidden);
    struct Item {
        const char* name;
        Wm4::Vector3<float> center;
        float half;
        uint8_t state;
        kx::kxNode* parent;
        bool visible;
    };
    // At depth 10 the view reaches x = -10. The cube at -20 spans -21 to -19 and is out; the one
    // at -10.5 spans -11.5 to -9.5 and touches. The cube at depth 103 starts at 102, and even a
    // sphere around it, of radius 1.732, starts beyond the far distance of 100.
    const std::vector<Item> items = {
        {"ahead", {0, 0, -10}, 1, 0, group, true},
        {"behind", {0, 0, 10}, 1, 0, group, false},
        {"left outside", {-20, 0, -10}, 1, 0, group, false},
        {"left across", {-10.5f, 0, -10}, 1, 0, group, true},  // centre just outside, box inside
        {"beyond far", {0, 0, -103}, 1, 0, root.get(), false},
        {"never culled", {0, 0, 10}, 1, kx::kxSpatial::CULL_NEVER, root.get(), true},
        {"excluded", {0, 0, -10}, 1, 4, root.get(), false},
        {"inside hidden", {0, 0, -10}, 1, 0, hidden, false},
    };
    // Filled in table order. That equals the scene order because group is the first child of root
    // and its items are listed before those attached to root.
    std::vector<kx::kxRenderableSpatial*> expected;
    for (const Item& item : items) {
        kx::kxGeometry* geometry = MakeCube(item.center, item.half);
        geometry->SetName(item.name);
        geometry->setDisplayState(item.state);
        item.parent->AttachChild(geometry);
        if (item.visible) expected.push_back(geometry);
    }
    kx::kxCuller culler;
    culler.SetCamera(&camera);
    culler.ComputeVisibleSet(root.get(), nullptr, false);
    // Names are compared in place of pointers, so that a failure prints which objects differ.
    std::vector<std::string> names, want;
    for (kx::kxRenderableSpatial* s : culler.GetVisibleSet()) names.push_back(s->GetName());
    for (kx::kxRenderableSpatial* s : expected) want.push_back(s->GetName());
    EXPECT_EQ(names, want);
    // Appending keeps the earlier set; without a camera everything visible is kept.
    culler.ComputeVisibleSet(group->GetChild(0), nullptr, true);
    // The first child of group is already in the set and is added a second time, so appending does
    // not remove duplicates: 3 + 1 = 4.
    EXPECT_EQ(culler.GetVisibleSet().size(), expected.size() + 1);
    culler.SetCamera(nullptr);
    culler.ComputeVisibleSet(root.get(), nullptr, false);
    // Without a camera the position no longer matters, and six of the eight items remain. The
    // excluded one and the one under the hidden node stay out, as that is decided by state.
    EXPECT_EQ(culler.GetVisibleSet().size(), 6u);
}

TEST(Culler, WorldBoundingSphereOfAGeometry) {
    kx::kxPointer<kx::kxGeometry> cube(MakeCube(Wm4::Vector3<float>(1, 2, 3), 1.0f));
    cube->World.SetUniformScale(2.0f);
    const kx::kxBoundingSphere sphere = kx::GetWorldBoundingSphere(cube.get());
    EXPECT_NEAR(sphere.center[0], 1.0f, 1e-6f);
    EXPECT_NEAR(sphere.center[2], 3.0f, 1e-6f);
    // The corners lie sqrt(3) from the centre of a cube of half size 1, and the scale doubles that
    // to about 3.46. The centre only follows the translation.
    EXPECT_NEAR(sphere.radius, 2.0f * std::sqrt(3.0f), 1e-5f);
    kx::kxPointer<kx::kxNode> node(new kx::kxNode());
    // A negative radius marks an empty bound, which is different from a single point of radius 0.
    // A node without children and a null pointer both give it.
    EXPECT_LT(kx::GetWorldBoundingSphere(node.get()).radius, 0.0f);
    EXPECT_LT(kx::GetWorldBoundingSphere(nullptr).radius, 0.0f);
}

}  // namespace
