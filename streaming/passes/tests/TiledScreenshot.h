/*
 * Turns a geometric database into screenshot images in three steps that must run in order:
 * LoadBuild fills the geometry manager and sizes the visual state table, a framing function sets
 * the camera, and a TiledScreenshot built afterwards renders it. Its pipeline fills a G-buffer,
 * and the fill pass reports the drawn instances to a state buffer that renderArea polls to know
 * when a tile is finished. The finished identifier and lit textures are read back to memory, where
 * render joins the tiles and Downscale can average the result.
 */
#pragma once
// A streamed build's first picture through the streaming G-buffer passes, tile by tile as the job
// renderer takes it, for the fixture-build test and the demo's sample program:
//   - LoadBuild puts every source model of a geometric database (its meshes read from the geometry
//     pool's "sourcemodeldata.bin", converted in geometry format 0) and every instance (its
//     placement record as a row-vector matrix, mirrored ones apart) into the geometry manager;
//   - FrameBuild places a perspective camera that sees every geometry box, FrameContent the same view
//     fitted to the boxes' corners (the demo's pictures);
//   - TiledScreenshot renders W x H at factor s: the frustum splitter's jobs, per job "NewTile" on
//     the first frame, the high-definition fill marking the instances it draws in a screenshot
//     state buffer, frames until the buffer reports the tile complete, the identifier unpacking and
//     a BRDF lighting of the G-buffer; the tiles' interiors joined into supersampled identifier and
//     lit images. renderWhole does one pass at the full supersampled size instead.
// Images are RGBA8, rows bottom-up. GL context thread; the engine must have both catalogs.

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/passes/deferred/kxLightVisibilityPass.h"
#include "rendering/passes/deferred/kxOpenGLPassBRDF.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "rendering/tests/DeferredTestSupport.h"
#include "rendering/tests/Framing.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqBuildProperties.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/loader/zqGeometryConversion.h"
#include "streaming/passes/tqCreateGBufferPass.h"
#include "streaming/passes/zqFillGBufferHighDefPass.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"
#include "streaming/passes/zqUnpackIDPass.h"

namespace zqtest {

// Lets the mesh conversion in LoadBuild run to its end.
struct NeverCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// Base64 with '-' and '_', no padding: the pool's folder name of a source-model key.
inline std::string PoolFolderName(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to uint8_t comes first because a plain char may be signed: a byte of 0xFF would
        // otherwise widen to a value with all its high bits set and spoil the chunk.
        uint32_t chunk = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) chunk |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) chunk |= uint32_t(uint8_t(bytes[i + 2]));
        // One remaining byte gives 2 characters, two give 3, and three or more give 4. A lone 0xFF
        // makes the chunk 0xFF0000, whose top two groups of six bits are 63 and 48, so the text is
        // "_w".
        const size_t chars = std::min<size_t>(4, bytes.size() - i + 1);
        for (size_t k = 0; k < chars; ++k) text += alphabet[(chunk >> (18 - 6 * k)) & 63];
    }
    return text;
}

// Totals of one LoadBuild call. Triangles are counted per placed instance, so a model of 100
// triangles placed 3 times adds 300.
struct LoadedBuild {
    uint32_t sourceModels = 0, instances = 0, triangles = 0;
    uint32_t largestGeometryId = 0;
};

// The placement record (translation, then the 3 x 3 matrix row by row, column vectors) as the
// row-vector matrix the geometry manager stores.
inline Wm4::Matrix4<float> RowVectorPlacement(const float* xform) {
    // The true argument makes a zero matrix, which leaves the last column zero down to the corner
    // element set at the end.
    Wm4::Matrix4<float> m(true);
    for (int r = 0; r < 3; ++r) {
        // Swapping the indexes transposes the 3 x 3 part: the record's row 0, column 1 value,
        // xform[4], lands in m(1, 0). The translation goes to row 3, where a row vector multiplied
        // from the left picks it up.
        for (int c = 0; c < 3; ++c) m(c, r) = xform[3 + 3 * r + c];
        m(3, r) = xform[r];
    }
    m(3, 3) = 1.0f;
    return m;
}

// Loads models one at a time and stops at the first file or conversion that fails, leaving the
// models already loaded in the manager. The table and the source model slots are sized from the
// database's maxima before any model is set.
inline bool LoadBuild(const zq::zqGeometricDbCache& db, const zq::zqBuildProperties& properties,
                      const std::string& poolSourceModels, kx::kxGLRenderer& renderer,
                      zq::zqVisualStateTable& table, zq::zqGeometryManager& manager, LoadedBuild& out,
                      std::string& error) {
    out = LoadedBuild();
    out.largestGeometryId = db.getMaxGeometryId();
    table.initializeVisualStateTable(int(out.largestGeometryId));
    manager.setBuildProperties(properties);
    if (!manager.allocateSourceModels(db.getMaxSourceModelId(), db.getMaxInstanceCountPerSourceModel())) {
        error = "the database has no source model";
        return false;
    }
    for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(db); it.isNext(); ++it) {
        const uint32_t id = it.getSourceModelBuildId();
        const kx::kxByteArrayLowFootprint* key = db.getSourceModelInfoCache()->getSourceModelId(id);
        // A source model without a key has no folder in the pool, so it is passed over rather than
        // treated as an error.
        if (key == nullptr || key->isEmpty()) continue;
        kx::kxPointer<kx::kxObject> loaded;
        const std::string path =
            poolSourceModels + "/" + PoolFolderName(key->toStringView()) + "/sourcemodeldata.bin";
        if (!zq::GeometryDriverHelper::loadData(path, loaded, nullptr, false, &error)) {
            error = "Fail to read " + path + ": " + error;
            return false;
        }
        std::vector<kx::kxTriMesh*> meshes;
        kx::kxMeshUtils::GetMeshes(meshes, kx::DynamicCast<kx::kxSpatial>(loaded.get()), false);
        kx::kxPointer<kx::kxIndexBuffer> ib;
        kx::kxPointer<kx::kxVertexBuffer> vb;
        // A file that yields no mesh counts as a failed conversion, since the instances would have
        // nothing to draw.
        if (meshes.empty() || !zqLoader::convertMeshesToGeometry(
                                  meshes, db.getSourceModelMaterialTable(id), kx::kxAttributes(),
                                  properties.getNormalFormat(), 0, ib, vb, nullptr, NeverCancel())) {
            error = "Fail to convert source model " + std::to_string(id);
            return false;
        }
        // Both buffers are uploaded before the manager receives them.
        renderer.loadGPUData(vb.get(), true);
        renderer.loadGPUData(ib.get(), true);
        manager.setSourceModelGeometry(int(id), vb.get(), ib.get(), nullptr, nullptr, zq::CullNone, false);
        // Index 0 collects the direct instances and index 1 the mirrored ones. The three arrays
        // grow together, so entry i of each describes the same instance.
        std::vector<Wm4::Matrix4<float>> matrices[2];
        std::vector<int> ids[2];
        std::vector<Wm4::Sphere3<float>> spheres[2];
        for (uint32_t geometry : it.getInstances()) {
            const float* xform = db.getGeometryTransformation(geometry);
            const float* box = db.getGeometryBox(geometry);
            // An instance needs both a placement and a box; one that lacks either is neither drawn
            // nor counted.
            if (xform == nullptr || box == nullptr) continue;
            const float* m = xform + 3;
            // The determinant of the 3 x 3 part tells whether the placement mirrors: diag(-1, 1,
            // 1) gives -1 and goes to the mirrored set, because its triangles turn the other way
            // round. A determinant of zero counts as direct. The products are taken in double so
            // that rounding is less likely to flip the sign.
            const double det = double(m[0]) * (double(m[4]) * m[8] - double(m[5]) * m[7]) -
                               double(m[1]) * (double(m[3]) * m[8] - double(m[5]) * m[6]) +
                               double(m[2]) * (double(m[3]) * m[7] - double(m[4]) * m[6]);
            const int set = det < 0 ? 1 : 0;
            matrices[set].push_back(RowVectorPlacement(xform));
            ids[set].push_back(int(geometry));
            // The box holds its low corner and then its high one. The sphere is centred in it with
            // half the diagonal as radius, so it encloses every corner: a box from 0 to 2 on each
            // axis gives centre (1, 1, 1) and radius about 1.73.
            const Wm4::Vector3<float> low(box[0], box[1], box[2]), high(box[3], box[4], box[5]);
            spheres[set].emplace_back((low + high) * 0.5f, (high - low).Length() * 0.5f);
            ++out.instances;
            out.triangles += uint32_t(ib->GetIndexQuantity() / 3);
        }
        // A set without instances is passed as a null pointer instead of an empty object.
        std::unique_ptr<zq::zqGeometryManager::InstancesOfSourceModel> direct, mirrored;
        if (!ids[0].empty())
            direct.reset(new zq::zqGeometryManager::InstancesOfSourceModel(matrices[0], ids[0], spheres[0]));
        if (!ids[1].empty())
            mirrored.reset(
                new zq::zqGeometryManager::InstancesOfSourceModel(matrices[1], ids[1], spheres[1]));
        manager.setSourceModelGeometryInstances(int(id), direct, mirrored);
        ++out.sourceModels;
    }
    table.updateController(nullptr);
    return out.sourceModels != 0;
}

// The corners of every instance's geometry box.
inline std::vector<Wm4::Vector3<float>> GeometryBoxCorners(const zq::zqGeometricDbCache& db) {
    std::vector<Wm4::Vector3<float>> corners;
    for (uint32_t instance = 0; instance < db.getInstanceCount(); ++instance) {
        const float* box = db.getGeometryBox(db.getGeometryIdOfInstance(instance));
        if (box == nullptr) continue;
        // Bits 0, 1 and 2 of k choose the high side on x, y and z. For k = 5 the corner takes
        // box[3], box[1] and box[5]: high x, low y, high z.
        for (int k = 0; k < 8; ++k)
            corners.emplace_back(box[(k & 1) ? 3 : 0], box[(k & 2) ? 4 : 1], box[(k & 4) ? 5 : 2]);
    }
    return corners;
}

// The direction FrameBuild and FrameContent look from: the front right, above (z up).
inline Wm4::Vector3<float> FramingAway() {
    // Points from the scene towards the camera, so callers negate it to get the view direction.
    // Normalized, it is about (0.52, -0.72, 0.46).
    Wm4::Vector3<float> away(1.0f, -1.4f, 0.9f);
    away.Normalize();
    return away;
}

// A 40-degree perspective from the front right, above, that sees every geometry box.
inline void FrameBuild(const zq::zqGeometricDbCache& db, kx::kxCamera& camera, float aspect) {
    // The starting bounds are inverted, so the first corner replaces both of them.
    Wm4::Vector3<float> low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
    for (const Wm4::Vector3<float>& corner : GeometryBoxCorners(db)) {
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], corner[c]);
            high[c] = std::max(high[c], corner[c]);
        }
    }
    const Wm4::Vector3<float> centre = (low + high) * 0.5f;
    // The lower limit keeps a build shrunk to a single point from giving zero distance and an
    // empty depth range.
    const float radius = std::max(1e-3f, (high - low).Length() * 0.5f);
    const Wm4::Vector3<float> away = FramingAway();
    // The sine, not the tangent, is used because the edge of the view has to touch the bounding
    // sphere rather than a flat disc. With radius 10, the distance is 10 / sin(20°) * 1.05, about
    // 30.7, where the 1.05 leaves a small margin.
    const float distance = radius / std::sin(0.5f * 40.0f * float(M_PI) / 180.0f) * 1.05f;
    camera.setFrame(centre + away * distance, away * -1.0f, Wm4::Vector3<float>(0, 0, 1));
    // Near and far lie 1.5 radii either side of the centre, so the sphere fits with room to spare:
    // radius 10 at distance 30.7 gives 15.7 and 45.7.
    camera.setPerspective(40.0f, aspect, std::max(1e-3f * radius, distance - 1.5f * radius),
                          distance + 1.5f * radius);
}

// The same 40-degree view (vertical angle) fitted to the boxes' corners.
inline void FrameContent(const zq::zqGeometricDbCache& db, kx::kxCamera& camera, float aspect) {
    // When the fit to the corners fails, the looser fit to the bounding sphere is used, so the
    // camera is set either way.
    if (!kxtest::FrameOnPoints(GeometryBoxCorners(db), FramingAway(), Wm4::Vector3<float>(0, 0, 1), 40.0f,
                               aspect, camera))
        FrameBuild(db, camera, aspect);
}

// The fill that marks what it drew in the screenshot state buffer.
class MarkingFillPass : public zq::zqFillGBufferHighDefPass {
public:
    // The state buffer is held by reference and must outlive this pass.
    MarkingFillPass(zq::zqGeometryManager& geometry, zq::zqVisualStateTable& visualStates,
                    zq::ScreenshotStateBuffer& states)
        : zq::zqFillGBufferHighDefPass("fill", geometry, visualStates, Mode::GBuffer), stateBuffer(states) {}

protected:
    // Reports the drawn ids as the half-open range from ids to ids + count, along with the loading
    // error flag. These reports feed the status on which renderArea ends its frame loop.
    void onDrawInstances(const int* ids, unsigned int count, bool loadingError) override {
        stateBuffer.setInstancesRendered(ids, ids + count, loadingError);
    }

private:
    zq::ScreenshotStateBuffer& stateBuffer;
};

// The BRDF lighting of the streaming G-buffer: the view normal of its first layer and one grey.
// Its shaders are made while it runs, from rendering's catalog folder.
class StreamingBRDFPass : public kx::kxOpenGLPassBRDF {
public:
    // Creates a GL texture, so the context must be current here and again in the destructor.
    StreamingBRDFPass(tq::CreateGBufferPass* gbuffer, const std::string& environment,
                      const std::string& shaderFolder)
        : kx::kxOpenGLPassBRDF("brdf", environment, true, "RECONSTRUCTED_POSITIONS"),
          gBuffer(gbuffer),
          renderingFolder(shaderFolder) {
        // All four channels hold 190, a uniform grey of about 0.75, so the lit image shows shape
        // and lighting but no material colour.
        const std::vector<unsigned char> grey(size_t(kGreySize) * kGreySize * 4, 190);
        glGenTextures(1, &greyTexture);
        glBindTexture(GL_TEXTURE_2D, greyTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kGreySize, kGreySize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     grey.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~StreamingBRDFPass() override { glDeleteTextures(1, &greyTexture); }
    static constexpr int kGreySize = 2048;

    void run() override {
        kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
        kx::kxShaderMgr* shaders = context != nullptr ? context->shaderManager : nullptr;
        // Without a shader manager there is no folder to switch, so the base pass runs directly.
        if (shaders == nullptr) return kx::kxOpenGLPassBRDF::run();
        // The shader manager is shared with the other passes, so its folder is changed only for
        // the length of this run and then put back. Left in place, the change would send later
        // shader requests to the wrong catalog folder.
        const std::string previous = shaders->getShaderFolder();
        shaders->setShaderFolder(renderingFolder);
        kx::kxOpenGLPassBRDF::run();
        shaders->setShaderFolder(previous);
    }

protected:
    void initLightingData(std::vector<kx::LightingDataSource>& sources) override {
        // The order set here is a contract with fetchLightingDataTextures, which fills the same
        // two entries by index: 0 for normals, 1 for colour.
        sources.assign(2, kx::LightingDataSource());
        sources[0].descriptors.emplace_back("Normal", "xyz");
        sources[1].descriptors.emplace_back("Color", "xyz");
    }
    void fetchLightingDataTextures(std::vector<kx::LightingDataSource>& sources) override {
        // Fetched on each call rather than stored, because the texture bound to the G-buffer can
        // change, for example when the context is resized for another tile.
        const kx::TextureReference normals = gBuffer->getFBO()->getBoundTexture(0);
        sources[0].textureId = normals.isValid() ? normals.getTextureId() : 0;
        sources[0].width = uint32_t(gBuffer->getFBO()->getDescriptor().width);
        sources[0].height = uint32_t(gBuffer->getFBO()->getDescriptor().height);
        sources[1].textureId = greyTexture;
        sources[1].width = sources[1].height = kGreySize;
    }

private:
    tq::CreateGBufferPass* gBuffer;
    std::string renderingFolder;
    GLuint greyTexture = 0;
};

// Declares "NewTile" (bool) for the G-buffer pass.
class TileFlagPass : public kx::kxOpenGLPass {
public:
    TileFlagPass() : kx::kxOpenGLPass("tile") {}
    void run() override {}
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        // The member's own address is declared, and renderArea changes its value between frames.
        kx::kxPipeline::DeclareOutputVariable("NewTile", "bool", &newTile, context);
    }
    bool newTile = true;
};

struct ScreenshotImages {
    int width = 0, height = 0;       // supersampled
    std::vector<unsigned char> ids;  // RGBA8: the id's bytes, red the low one
    std::vector<unsigned char> lit;  // RGBA8
    size_t tiles = 0;
    int framesMost = 0;  // most frames a tile took to complete
};

// Owns the scene and camera node and adds a pipeline to the engine. The fill pass in that pipeline
// refers to the state buffer kept here, so this object must stay alive for as long as the engine
// runs the pipeline.
class TiledScreenshot {
public:
    // environment: the BRDF's environment map folder (kxtest::WriteEnvironmentMap); renderingShaders:
    // rendering's catalog folder.
    TiledScreenshot(kx::kxOpenGLEngine& engine, zq::zqGeometryManager& manager, zq::zqVisualStateTable& table,
                    const std::string& environment, const std::string& renderingShaders)
        : mEngine(engine),
          mTable(table),
          mScene(new kx::kxScene()),
          mCameraNode(new kx::kxCameraNode(new kx::kxCamera())) {
        kx::kxLight* key = new kx::kxLight(kx::kxLight::LT_DIRECTIONAL);
        key->direction = Wm4::Vector3<float>(-0.3f, 0.5f, -1.0f);
        key->intensity = 0.9f;
        mScene->AttachChild(new kx::kxLightNode(key));
        mScene->ambientColor = Wm4::ColorRGB(0.2f, 0.2f, 0.2f);
        engine.setScene(mScene.get());
        engine.setCameraNode(mCameraNode.get());
        kx::kxPipeline* pipeline = engine.newPipeline();
        // Passes run in the order they are added, so each producer precedes its users: the tile
        // flag before the G-buffer, the fill before the identifier unpacking, and the light
        // visibility before the BRDF. The raw pointers are kept to reach the passes later and are
        // not deleted here.
        tile = new TileFlagPass();
        pipeline->addPass(tile);
        gbuffer = new tq::CreateGBufferPass("gbuffer");
        kx::GBufferFormat format;
        format.channels = {{kx::TM_Static, "GBUFFER_NORMAL_3_MAT_1"},
                           {kx::TM_Static, "GBUFFER_OBJID_3_MAT_1"}};
        format.depthMode = kx::TM_Static;
        format.depthName = "GBUFFER_DEPTH";
        gbuffer->setFormat(format);
        pipeline->addPass(gbuffer);
        fill = new MarkingFillPass(manager, table, states);
        pipeline->addPass(fill);
        unpack = new zq::UnpackIDPass("unpack", manager);
        pipeline->addPass(unpack);
        pipeline->addPass(new kx::kxLightVisibilityPass("lights"));
        brdf = new StreamingBRDFPass(gbuffer, environment, renderingShaders);
        pipeline->addPass(brdf);
        // Ids run up to and including the maximum, hence the extra entry. The table must therefore
        // have its final size, as LoadBuild gives it, before this constructor runs.
        states.resize(table.getMaxGeomId() + 1);
    }

    // Renders each job of the splitter with a border around the tile and copies only the interior,
    // so neighbouring tiles meet without a seam of edge pixels. A failing tile ends the whole
    // screenshot and leaves the images partly filled.
    bool render(const kx::kxCamera& camera, int width, int height,
                zq::zqScreenshotFrustumSplitter::SSAA factor, ScreenshotImages& out, std::string& error) {
        zq::zqScreenshotFrustumSplitter splitter;
        float aspect = 0;
        if (!splitter.createJobs(width, height, factor, camera, false, kx::kxCamera::CFP_VERTICAL, aspect)) {
            error = "the splitter refused the screenshot";
            return false;
        }
        out = ScreenshotImages();
        // The factor multiplies both sides: 800 x 600 at factor 2 gives images of 1600 x 1200, and
        // tile positions are in those pixels.
        out.width = width * int(factor);
        out.height = height * int(factor);
        out.ids.assign(size_t(out.width) * size_t(out.height) * 4, 0);
        out.lit.assign(out.ids.size(), 0);
        const int border = splitter.getTileBorder();
        while (const zq::zqScreenshotJob* job = splitter.nextJob()) {
            std::vector<unsigned char> ids, lit;
            const float frustum[6] = {job->rMin, job->rMax, job->uMin, job->uMax, job->dMin, job->dMax};
            if (!renderArea(splitter.getCamera(), frustum, job->renderWidth, job->renderHeight, ids, lit, out,
                            error)) {
                return false;
            }
            for (int y = 0; y < job->tileHeight; ++y) {
                // Source and target have different row lengths. With a border of 10 and a render
                // width of 532, the first interior pixel starts at byte (10 * 532 + 10) * 4 =
                // 21320. Both images run bottom-up, so rows are copied without a flip.
                const size_t from = (size_t(y + border) * size_t(job->renderWidth) + size_t(border)) * 4;
                const size_t to = (size_t(job->tileY + y) * size_t(out.width) + size_t(job->tileX)) * 4;
                std::memcpy(&out.ids[to], &ids[from], size_t(job->tileWidth) * 4);
                std::memcpy(&out.lit[to], &lit[from], size_t(job->tileWidth) * 4);
            }
            ++out.tiles;
        }
        return true;
    }

    // One area of the whole supersampled size with the screenshot camera.
    bool renderWhole(const kx::kxCamera& camera, int width, int height, ScreenshotImages& out,
                     std::string& error) {
        out = ScreenshotImages();
        out.width = width;
        out.height = height;
        float frustum[6];
        camera.GetFrustum(frustum);
        out.tiles = 1;
        return renderArea(camera, frustum, width, height, out.ids, out.lit, out, error);
    }

    zq::ScreenshotStateBuffer& getStateBuffer() { return states; }

private:
    bool renderArea(const kx::kxCamera& camera, const float frustum[6], int width, int height,
                    std::vector<unsigned char>& ids, std::vector<unsigned char>& lit, ScreenshotImages& out,
                    std::string& error) {
        kx::kxCamera* tileCamera = mCameraNode->getCamera();
        // The tile keeps the screenshot camera's position and axes, and only the frustum differs.
        // That is why the tiles join into a single perspective.
        tileCamera->setFrame(camera.getLocation(), camera.getViewDirection(), camera.getUpVector());
        tileCamera->setFrustum(frustum, camera.isPerspective());
        // The context is resized before the first frame so that the textures read back below have
        // the size of this area.
        mEngine.resizeContext(Wm4::Vector2<int>(width, height));
        mEngine.setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(width, height));
        // Clearing drops the marks of the previous tile, which would otherwise let this one pass
        // as complete before anything was drawn.
        states.clearStates();
        states.beginVisibilityUpdate();
        // Ids start at 1, so entry 0 is left alone. Every instance is declared visible, without a
        // test against the tile's frustum; the needed result is not used.
        for (uint32_t id = 1; id <= uint32_t(mTable.getMaxGeomId()); ++id) {
            bool needed = false;
            states.setInstanceVisible(int32_t(id), needed);
        }
        int frames = 0;
        tile->newTile = true;
        // The status is checked after each frame, so an area that completes at once costs a single
        // one. The limit of 8 stops an area that never completes from looping forever.
        for (; frames < 8; ++frames) {
            if (!mEngine.updateEngine()) {
                error = "a frame failed";
                return false;
            }
            tile->newTile = false;
            if (states.getRasterizationStatus() == zq::ScreenshotStateBuffer::RS_Complete) break;
        }
        // The loop breaks before its own increment, so one is added to turn the index into a
        // count: completing in the third frame leaves the loop with 2 and gives 3.
        ++frames;
        out.framesMost = std::max(out.framesMost, frames);
        if (states.getRasterizationStatus() != zq::ScreenshotStateBuffer::RS_Complete) {
            error = "a tile did not complete in 8 frames";
            return false;
        }
        const kx::TextureReference idTexture = unpack->getFBO()->getBoundTexture(0);
        const kx::TextureReference litTexture = brdf->getAccumLightingFBO()->getBoundTexture(0);
        if (!idTexture.isValid() || !litTexture.isValid()) {
            error = "no identifier or lit image";
            return false;
        }
        ids.assign(size_t(width) * size_t(height) * 4, 0);
        // Rows are packed without padding, matching the byte offsets that render computes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, idTexture.getTextureId());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, ids.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        const std::vector<float> texels = ReadFloats(litTexture);
        lit.resize(texels.size());
        for (size_t i = 0; i < texels.size(); ++i) {
            // Light above 1 is cut off, and since a comparison with NaN is false, std::max returns
            // 0 for it. Adding 0.5 rounds to the nearest byte, so 0.5 becomes 128; alpha is forced
            // to 255 whatever the texture holds.
            const float v = std::min(1.0f, std::max(0.0f, texels[i]));
            lit[i] = i % 4 == 3 ? 255 : (unsigned char)(v * 255.0f + 0.5f);
        }
        // The lit texture is sized by its own descriptor, so a size other than the requested area
        // shows up here as a failure.
        return ids.size() == lit.size();
    }
    static std::vector<float> ReadFloats(const kx::TextureReference& texture) {
        const kx::TextureDescriptor& d = texture.getDescriptor();
        // Four floats per texel, because the read-back below asks for RGBA whatever the texture's
        // own format.
        std::vector<float> texels(size_t(d.width) * size_t(d.height) * 4);
        glBindTexture(GL_TEXTURE_2D, texture.getTextureId());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return texels;
    }

    kx::kxOpenGLEngine& mEngine;
    zq::zqVisualStateTable& mTable;
    kx::kxPointer<kx::kxScene> mScene;
    kx::kxPointer<kx::kxCameraNode> mCameraNode;
    // Shared between the fill pass, which marks drawn instances, and renderArea, which resets it
    // and waits on its status.
    zq::ScreenshotStateBuffer states;
    TileFlagPass* tile = nullptr;
    tq::CreateGBufferPass* gbuffer = nullptr;
    MarkingFillPass* fill = nullptr;
    zq::UnpackIDPass* unpack = nullptr;
    StreamingBRDFPass* brdf = nullptr;
};

// Mean of each factor x factor block: the downscaled screenshot.
inline std::vector<unsigned char> Downscale(const std::vector<unsigned char>& image, int width, int height,
                                            int factor) {
    // Integer division drops columns and rows that do not fill a whole block: a width of 101 at
    // factor 2 gives 50.
    const int w = width / factor, h = height / factor;
    std::vector<unsigned char> out(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        sum +=
                            image[((size_t(y * factor + dy) * size_t(width)) + size_t(x * factor + dx)) * 4 +
                                  size_t(c)];
                // Adding half the block size before dividing rounds to nearest: the values 10, 10,
                // 11 and 11 sum to 42, and (42 + 2) / 4 gives 11, where plain division would give
                // 10.
                out[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] =
                    (unsigned char)((sum + factor * factor / 2) / (factor * factor));
            }
        }
    }
    return out;
}

}  // namespace zqtest
