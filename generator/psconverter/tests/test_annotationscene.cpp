/*
 * Builds a small scene graph in memory, sends it through part building and the product structure
 * update, and checks where the annotations end up. The first two tests take the scene through a
 * helper that runs both steps and keeps the resulting parts, messages and models. One geometry
 * level leaves the annotations on the shared part, and the other gathers them into a single root
 * part as moved copies. The last test skips that helper and calls the scene tree builder directly
 * with hand-made annotation entries.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "generator/psconverter/sourcemodel/NodeTyping.h"
#include "generator/psconverter/sourcemodel/PartRelationGraph.h"
#include "generator/psconverter/worker/ProductStructureUpdate.h"
#include "generator/psconverter/worker/StructureDocuments.h"
#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace tq::server::structure;
using kx::kxPointer;
using Vec = Wm4::Vector3<float>;

// root -> two instances of "bracket" (the second moved by (10, 0, 0)); the bracket carries one
// annotation set with two views and one capture, and a mesh.
struct AnnotatedScene {
    kxPointer<kx::kxNode> root{new kx::kxNode()};
    AnnotatedScene() {
        kxPointer<kx::kxInstanceDefId> bracket(new kx::kxInstanceDefId());
        bracket->metadata["Name"] = "Bracket";
        kxPointer<kx::kxCadAnnotationMetadata> views(new kx::kxCadAnnotationMetadata());
        for (const char* name : {"front", "side"}) {
            kxPointer<kx::kxCadAnnotationView> view(new kx::kxCadAnnotationView());
            view->SetName(name);
            // The two views share one frame. Its origin reads back as (1, 0, 0), the value the
            // merge test starts from.
            view->setFrame(Vec(1, 0, 0), Vec(0, 0, 1), Vec(1, 0, 0));
            for (int i = 0; i < 3; ++i) view->editAnnotations().emplace_back(new kx::kxCadAnnotation());
            views->editViews().push_back(view);
        }
        kxPointer<kx::kxCadCaptureMetaData> captures(new kx::kxCadCaptureMetaData());
        kxPointer<kx::kxCadCapture> capture(new kx::kxCadCapture());
        capture->SetName("overview");
        capture->hasTarget = true;
        capture->target = Vec(2, 0, 0);
        kx::kxCadCapture::kxCadAnnotationViewVisibility shown;
        // The capture shows view 1 and annotation 2 of that view. The positions differ and neither
        // is 0, so a document that swapped them or wrote a constant 0 would fail the index checks
        // in the first test.
        shown.view = views->getViews()[1];
        shown.annotations = {views->getViews()[1]->getAnnotations()[2]};
        shown.isWhiteList = true;
        capture->visibilities.push_back(shown);
        captures->editCaptures().push_back(capture);

        kx::kxAttributes layout;
        layout.SetPositionChannels(3);
        kxPointer<kx::kxVertexBuffer> vb(new kx::kxVertexBuffer(layout, 3));
        kxPointer<kx::kxIndexBuffer> ib(new kx::kxIndexBuffer(3));
        for (int i = 0; i < 2; ++i) {
            kxPointer<kx::kxNode> instance(new kx::kxNode());
            instance->SetName("bracket." + std::to_string(i));
            // The offset is (0, 0, 0) for the first instance and (10, 0, 0) for the second, so a
            // merged copy of the second has its x values raised by 10.
            instance->Local.SetTranslate(Vec(10.0f * i, 0, 0));
            kx::kxInstanceMetaData* metadata = new kx::kxInstanceMetaData();
            metadata->setDefinition(bracket);
            instance->setMetadata(metadata);
            // Both instances hold the same definition, view set and capture set objects. A
            // conversion that moved annotations in place would therefore change what the other
            // instance sees too, which the merge test checks for.
            instance->setMetadata(views);
            instance->setMetadata(captures);
            instance->AttachChild(new kx::kxTriMesh(vb, ib));
            root->AttachChild(instance);
        }
    }
};

// Runs the conversion in its constructor and owns the results. The build context is local and
// merely points at these members, so they must outlive the calls made there, which they do as
// members of the object under construction.
struct Converted {
    PsPartMap parts;
    SourceModelMap models;
    std::list<std::string> warnings, errors;
    std::string rootId;
    explicit Converted(kx::kxNode* root, uint32_t level) {
        PartDefinitionBuildContext context;
        context.warnings = &warnings;
        context.errors = &errors;
        context.rootDocId = &rootId;
        context.partDefinitions = &parts;
        context.sourceModels = &models;
        // This call fills the parts and source models that updateProductStructure then works on,
        // so the two cannot change places.
        buildPartDefinitions(context, root, nullptr);
        ipc::Job job;
        job.geometryLevel = level;
        updateProductStructure(parts, models, job, errors, warnings);
    }
    // Returns the first part in map order that has annotations, or null if there is none. The
    // pointer refers into the parts map and is valid no longer than this object.
    const PsPartDefinition* annotated() const {
        for (const auto& entry : parts)
            if (!entry.second.annotations.empty()) return &entry.second;
        return nullptr;
    }
};

TEST(AnnotationScene, PartDocumentsFromASceneBuiltInCode) {
    AnnotatedScene scene;
    Converted converted(scene.root, GeometryLevelGeometry);
    ASSERT_TRUE(converted.errors.empty());
    const PsPartDefinition* bracket = converted.annotated();
    ASSERT_NE(bracket, nullptr);
    ASSERT_EQ(bracket->annotations.size(), 1u);  // one definition for the two instances
    EXPECT_EQ(bracket->annotations.front().name, "Bracket");
    ASSERT_EQ(bracket->annotationDocId.size(), 32u);
    // Both generators append to the same list, so the order of the calls fixes the positions read
    // below: the annotation document is docs[0] and the structure document docs[1].
    kx::kxVariant::kxVariantListImpl docs;
    generateAnnotationDocument(*bracket, docs, true);
    generateStructureDocument(converted.warnings, *bracket, GeometryLevelGeometry, converted.parts, false,
                              docs);
    ASSERT_EQ(docs.size(), 2u);
    const kx::kxVariant::kxVariantMapImpl& group = *(*docs[0].toMap()->at("groups").toList())[0].toMap();
    EXPECT_EQ(group.at("views").toList()->size(), 2u);
    const kx::kxVariant::kxVariantMapImpl& capture = *(*group.at("captures").toList())[0].toMap();
    EXPECT_EQ(capture.at("name").toString(), "overview");
    const kx::kxVariant::kxVariantMapImpl& visibility =
        *(*capture.at("annotationvisibility").toList())[0].toMap();
    // Index 1 is the view named "side" and index 2 the last of its three annotations, as the scene
    // set them in the capture.
    EXPECT_EQ(visibility.at("viewindex").toInteger(), 1);
    EXPECT_EQ((*visibility.at("annotationsindexes").toList())[0].toInteger(), 2);
    // The structure document refers to the annotation document by the id held in the part, which
    // ties the two documents together.
    const kx::kxVariant::kxVariantListImpl& refs = *docs[1].toMap()->at("annotationdocuments").toList();
    EXPECT_EQ(refs[0].toMap()->at("docid").toString(), bracket->annotationDocId);
}

TEST(AnnotationScene, MergedPartCarriesCopiesMovedByTheLinks) {
    AnnotatedScene scene;
    Converted converted(scene.root, GeometryLevelRoot);
    ASSERT_TRUE(converted.errors.empty());
    ASSERT_EQ(converted.parts.size(), 1u);
    const PsPartDefinition& root = converted.parts.begin()->second;
    ASSERT_EQ(root.annotations.size(), 2u);  // one copy per instance
    const PsAnnotationEntry& second = root.annotations.back();
    // The view origin 1 + 10 gives 11 and the capture target 2 + 10 gives 12, so the link's
    // translation reaches both kinds of metadata.
    EXPECT_EQ(second.annotations->getViews()[0]->getOrigin(), Vec(11, 0, 0));
    EXPECT_EQ(second.captures->getCaptures()[0]->target, Vec(12, 0, 0));
    // The copies point to their own views, not to the scene's.
    EXPECT_NE(second.captures->getCaptures()[0]->visibilities[0].view.get(),
              root.annotations.front().captures->getCaptures()[0]->visibilities[0].view.get());
    EXPECT_EQ(second.captures->getCaptures()[0]->visibilities[0].view.get(),
              second.annotations->getViews()[1].get());
    // The scene's own annotations did not move.
    const kx::kxNode* instance = kx::DynamicCast<kx::kxNode>(scene.root->GetChild(1));
    EXPECT_EQ(instance->getMetadata<kx::kxCadAnnotationMetadata>()->getViews()[0]->getOrigin(), Vec(1, 0, 0));
    kx::kxVariant::kxVariantListImpl docs;
    generateAnnotationDocument(root, docs, true);
    EXPECT_EQ(docs[0].toMap()->at("groups").toList()->size(), 2u);
}

// A capture showing a view of another annotation set cannot be re-pointed: the copy keeps the
// annotations and drops the captures.
TEST(AnnotationScene, CapturesOfAForeignViewAreNotDuplicated) {
    AnnotatedScene scene;
    const kx::kxNode* instance = kx::DynamicCast<kx::kxNode>(scene.root->GetChild(0));
    PsAnnotationEntry own;
    own.name = "own";
    own.annotations = instance->getMetadata<kx::kxCadAnnotationMetadata>();
    own.captures = instance->getMetadata<kx::kxCadCaptureMetaData>();
    // The copied entry still holds the captures of the first one. Replacing its annotations with
    // an empty set means the view those captures show is no longer among its own.
    PsAnnotationEntry foreign = own;
    foreign.name = "foreign";
    foreign.annotations = new kx::kxCadAnnotationMetadata();
    PsPartNode part;
    part.annotations = {own, foreign};
    // The capture has to exist before the tree is built, or the message counted at the end would
    // be missed.
    kxtest::LogCapture log;
    kxPointer<kx::kxNode> node;
    std::list<PsAnnotationEntry> entries;
    buildPartSceneTree(part, SourceModelMap(), node, entries);
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_TRUE(entries.front().captures);
    // The first entry owns the view its captures show, so it gets a real duplicate, at a different
    // address from the source.
    EXPECT_NE(entries.front().captures.get(), own.captures.get());
    EXPECT_TRUE(entries.back().annotations);
    EXPECT_FALSE(entries.back().captures);
    // A count of exactly one shows that the first entry raised no such message.
    EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), "CRITICAL:Fail to duplicate captures"), 1);
}

}  // namespace
