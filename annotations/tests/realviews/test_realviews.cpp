// The annotation views of the real build: the "AnnotationGroupsData" rows of its restored database read
// with libpq, each group stream loaded as the viewer loads it, every view preprocessed and drawn.
// Expectations come from the fixture's document (what it holds) and from the buffers read directly.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "annotations/rendering/kxGLCadAnnotationRenderer.h"
#include "annotations/testsupport/AnnotationPngHost.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "rendering/tests/RendererFixture.h"
#include "skimwaveCore/GeometryDriverHelper.h"

namespace {

using namespace kx;
using Vec = Wm4::Vector3<float>;

constexpr int kSize = 256;
const std::string kCatalog = KX_RENDERING_SHADER_CATALOG;

class IdleEngine : public kxEngineInterface {};

// The group streams of the build, in group order.
std::vector<std::string> groupStreams(std::string& error) {
    // Each failure leaves its reason in error and the list empty, so the caller tests error before
    // it looks at the streams.
    std::vector<std::string> streams;
    const kxtest::realbuild::Info build = kxtest::realbuild::info();
    if (!build.loaded) {
        error = "the real-build fixture did not run";
        return streams;
    }
    PGconn* connection = PQconnectdb(kxtest::realbuild::connectionInfo(build).c_str());
    // A failed connection still comes back as an object that PQfinish has to free, and its message
    // must be copied out before that.
    if (PQstatus(connection) != CONNECTION_OK) {
        error = PQerrorMessage(connection);
        PQfinish(connection);
        return streams;
    }
    // Binary results: the bytea column as its bytes, uncompressedsize as a big-endian int4.
    PGresult* result = PQexecParams(connection,
                                    R"(SELECT annotationgroupid, uncompressedsize, annotationgroupdata)"
                                    R"( FROM "Metadata"."AnnotationGroupsData" ORDER BY annotationgroupid)",
                                    0, nullptr, nullptr, nullptr, nullptr, 1);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        error = PQresultErrorMessage(result);
    } else {
        for (int row = 0; row < PQntuples(result); ++row) {
            // The value may contain zero bytes, so its length is passed along. PQgetvalue points
            // into the result, which is why the bytes are copied before PQclear frees it.
            streams.emplace_back(PQgetvalue(result, row, 2), size_t(PQgetlength(result, row, 2)));
        }
    }
    PQclear(result);
    PQfinish(connection);
    return streams;
}

// The view's plane in the scene: X direction, normal x X direction, normal; the origin.
kxGenericTransformation<float> planeOf(const kxCadAnnotationView& view) {
    // The matrix columns become the plane's axes in the scene, so the two directions are made unit
    // length first and must be perpendicular. For normal (0, -1, 0) and X direction (1, 0, 0) the
    // second column is (0, 0, 1): the view's up is then the scene's z.
    Vec x = view.getXDirection(), n = view.getNormal();
    n.Normalize();
    x.Normalize();
    const Vec y = n.Cross(x);
    Wm4::Matrix3<float> rotation;
    for (int row = 0; row < 3; ++row) {
        rotation(row, 0) = x[row];
        rotation(row, 1) = y[row];
        rotation(row, 2) = n[row];
    }
    kxGenericTransformation<float> t;
    t.MakeIdentity();
    t.SetRotate(rotation);
    t.SetTranslate(view.getOrigin());
    return t;
}

// Ranges of one buffer: inside it and apart from each other.
void checkRanges(const char* what, std::vector<const annotation::VertexRange*> ranges) {
    SCOPED_TRACE(what);
    // The list is a copy, so sorting it leaves the caller's map as it was. Once sorted by start, a
    // range need only be compared with the last non-empty one before it.
    std::sort(ranges.begin(), ranges.end(),
              [](const annotation::VertexRange* a, const annotation::VertexRange* b) {
                  return a->first < b->first;
              });
    const unsigned char* previousEnd = nullptr;
    for (const annotation::VertexRange* range : ranges) {
        // A fatal assertion here leaves only this helper; the test goes on with the next buffer.
        ASSERT_TRUE(range->buffer);
        const unsigned char* begin = range->buffer->GetData();
        const unsigned char* end = begin + range->buffer->GetDataSize();
        EXPECT_LE(begin, range->first);
        EXPECT_LE(range->first, range->end);
        EXPECT_LE(range->end, end);
        // Empty ranges may sit anywhere inside the buffer and do not move previousEnd. Byte ranges
        // 0..40, 40..40 and 40..90 pass; 0..40 and 30..90 fail because 40 > 30.
        if (previousEnd != nullptr && range->first != range->end) {
            EXPECT_LE(previousEnd, range->first);
        }
        if (range->first != range->end) previousEnd = range->end;
    }
}

// Every vertex of the buffer carries an identifier of the view: none was left unwritten.
void checkWritten(const char* what, const kxPointer<kxVertexBuffer>& buffer, const std::set<uint32_t>& ids) {
    // A view need not have each kind of buffer, so a null one is no failure here; the test asserts
    // separately the ones this document must fill.
    if (!buffer) return;
    SCOPED_TRACE(what);
    // The identifier travels as a float in the fog attribute. A float holds whole numbers exactly
    // up to 16777216, which covers the 24 bits read back from the picture.
    const int fog = buffer->GetAttributes().GetFogOffset();
    ASSERT_GE(fog, 0);
    const size_t stride = size_t(buffer->GetVertexSize());
    for (int i = 0; i < buffer->GetVertexQuantity(); ++i) {
        float value = 0;
        std::memcpy(&value, buffer->GetData() + size_t(i) * stride + size_t(fog), sizeof(value));
        ASSERT_EQ(ids.count(uint32_t(value)), 1u) << "vertex " << i << " of " << buffer->GetVertexQuantity();
    }
}

class AnnotationRealViews : public kxtest::RendererTest {
protected:
    void SetUp() override {
        // The base fixture goes first and the shader manager is fetched after it; the folder is
        // set before the catalog file is parsed.
        kxtest::RendererTest::SetUp();
        shaders = kxGLRenderer::GetShaderManager();
        shaders->setShaderFolder(kCatalog);
        ASSERT_TRUE(shaders->parseAndAnalyzeCatalogFile(kCatalog + "catalog.json"));
    }
    kxShaderMgr* shaders = nullptr;
};

TEST_F(AnnotationRealViews, EveryViewOfTheBuildPreprocessesAndDraws) {
    std::string error;
    const std::vector<std::string> streams = groupStreams(error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(streams.size(), 1u) << "the fixture's document has one group";
    std::vector<kxPointer<kxCadAnnotationView>> views;
    for (const std::string& stream : streams) {
        kxIoDeviceByteContainerReadOnly device(stream.data(), stream.size());
        kxPointer<kxNode> node;
        ASSERT_TRUE(zq::GeometryDriverHelper::loadData(device, node, nullptr, true, &error)) << error;
        const auto* metadata = node->getMetadata<kxCadAnnotationMetadata>();
        ASSERT_NE(metadata, nullptr);
        for (const auto& view : metadata->getViews()) views.push_back(view);
    }
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]->getAnnotations().size(), 3u);
    EXPECT_EQ(views[1]->getAnnotations().size(), 2u);

    IdleEngine engine;
    for (const kxPointer<kxCadAnnotationView>& view : views) {
        SCOPED_TRACE(view->GetName());
        // Capturing starts before the renderer exists, so that warnings raised while
        // addViewInstance preprocesses the view are among the lines checked below.
        kxtest::LogCapture log;
        kxGLCadAnnotationRenderer scene(kxPointer<kxNode>(new kxNode()), kxtest::AnnotationPngHost());
        const kxGenericTransformation<float> plane = planeOf(*view);
        const uint32_t instance = scene.addViewInstance(view, plane, 1);
        const std::vector<uint32_t> idList = scene.getViewInstanceMap().at(instance)->annotationIds;
        const std::set<uint32_t> ids(idList.begin(), idList.end());
        const annotation::PreprocessedViewData* data =
            scene.getSlotData(scene.getViewInstanceMap().at(instance)->slot);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->annotations.size(), view->getAnnotations().size());
        // Nothing in the document is refused.
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("WARNING"), std::string::npos) << line;

        // Ranges per shared buffer, volumes inside the view's.
        std::map<const kxVertexBuffer*, std::vector<const annotation::VertexRange*>> byBuffer;
        ASSERT_FALSE(data->boundingVolume.isEmpty());
        for (const auto& entry : data->annotations) {
            const annotation::PreprocessedAnnotationData& a = entry.second;
            EXPECT_EQ(ids.count(a.annotationId), 1u);
            for (const annotation::VertexRange* range :
                 {a.contentRange.get(), a.staticLeaderRange.get(), a.staticLeaderFillRange.get(),
                  a.dynamicLeaderRange.get(), a.glyphRange.get()}) {
                // A null range means the annotation has no such part. Ranges are grouped by the
                // buffer they point into because only ranges in the same buffer can overlap.
                if (range != nullptr) byBuffer[range->buffer.get()].push_back(range);
            }
            // Strokes and rasters hold their ranges by value, so these pointers stay good only
            // while data is left unchanged.
            for (const auto& stroke : a.contentStrokeRanges)
                byBuffer[stroke.second.buffer.get()].push_back(&stroke.second);
            for (const auto& raster : a.rasterRanges)
                byBuffer[raster.second.buffer.get()].push_back(&raster.second);
            ASSERT_FALSE(a.boundingVolume.isEmpty()) << entry.first->GetName();
            for (int k = 0; k < 3; ++k) {
                // The slack of 1e-4 absorbs float rounding between the annotation's own volume and
                // the view's.
                EXPECT_LE(data->boundingVolume.getMin()[k], a.boundingVolume.getMin()[k] + 1e-4f);
                EXPECT_GE(data->boundingVolume.getMax()[k], a.boundingVolume.getMax()[k] - 1e-4f);
            }
            // The frame buffers belong to one annotation each, unlike the view buffers checked
            // after the loop.
            checkWritten("frame fill", a.frameFillVertices, ids);
            checkWritten("frame border", a.frameBorderVertices, ids);
        }
        for (const auto& entry : byBuffer) checkRanges("ranges", entry.second);
        for (const auto* buffer :
             {&data->contentVertices, &data->glyphVertices, &data->textLineVertices, &data->rasterVertices,
              &data->staticLeaderVertices, &data->staticLeaderFillVertices, &data->dynamicLeaderVertices}) {
            checkWritten("view buffer", *buffer, ids);
        }
        for (const auto& stroke : data->contentStrokes) checkWritten("stroke", stroke.second.vertices, ids);
        // What the document holds reached the buffers.
        EXPECT_TRUE(data->glyphVertices);
        EXPECT_TRUE(data->rasterVertices);
        EXPECT_TRUE(data->staticLeaderVertices);
        // Both sides must agree: the view with three annotations needs more than one kind of
        // stroke, the view with two at most one.
        EXPECT_EQ(data->contentStrokes.size() > 1, view->getAnnotations().size() == 3u) << "dashed and solid";

        // The camera looks at the view's volume along the plane's normal.
        const Vec low = data->boundingVolume.getMin(), high = data->boundingVolume.getMax();
        const Vec centre = plane.ApplyForward((low + high) * 0.5f, true);
        // Half the longer side plus a margin: a volume of 10 x 30 gives 16.5, so the 256 pixels
        // span 33 units and 1.5 stay free above and below.
        const float half = 0.55f * std::max(high[0] - low[0], high[1] - low[1]);
        Vec normal = view->getNormal(), x = view->getXDirection();
        normal.Normalize();
        x.Normalize();
        kxPointer<kxCamera> camera(new kxCamera());
        // The up vector is the plane's second axis, so the view appears upright. From 200 units
        // out, near 1 and far 400 keep everything from 199 units in front of the centre to 200
        // behind it.
        camera->setFrame(centre + normal * 200.0f, -normal, normal.Cross(x));
        camera->setOrthographic(half, half, 1.0f, 400.0f);
        kxOpenGLPassRenderingContext context(engine);
        context.shaderManager = shaders;
        context.textureManager = pool();
        context.camera = camera.get();
        context.viewportSize = context.contextSize = Wm4::Vector2<int>(kSize, kSize);
        // Old dynamic textures go back to the pool before the renderer asks for its targets, as at
        // the start of an engine frame.
        pool()->releaseAllDynamicTextures();
        scene.setTextureSources(AnnotationTextureSource("REAL_COLOR"), AnnotationTextureSource("REAL_ID"),
                                AnnotationTextureSource("REAL_DEPTH"));
        bool rendered = false;
        scene.renderAnnotations(&context, rendered);
        ASSERT_TRUE(rendered);
        TextureDescriptor description = kxtest::MakeDescriptor(kSize, kSize);
        description.contextSized = true;
        // Looks up the identifier target by the name given to setTextureSources and by its
        // description. An invalid reference means the pool has no such texture, and the test stops
        // before reading from it.
        const TextureReference picking = pool()->tryRequestNamedTexture("REAL_ID", description);
        ASSERT_TRUE(picking.isValid());
        std::vector<unsigned char> texels(size_t(kSize) * kSize * 4);
        glBindTexture(GL_TEXTURE_2D, picking.getTextureId());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        std::set<uint32_t> seen;
        for (size_t i = 0; i < texels.size(); i += 4) {
            // Low byte in red, then green, then blue: (2, 1, 0) is 2 + 256 = 258. Zero is the
            // background.
            const uint32_t id =
                uint32_t(texels[i]) | uint32_t(texels[i + 1]) << 8 | uint32_t(texels[i + 2]) << 16;
            if (id != 0) seen.insert(id);
        }
        // Equality works both ways: an annotation that is hidden or fully covered would be missing
        // from seen, and identifiers blended along an edge would show up as strangers.
        EXPECT_EQ(seen, ids) << "every annotation shows its identifier, and only those";
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

}  // namespace
