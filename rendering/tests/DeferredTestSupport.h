#pragma once
// Deferred shading in the tests: a G-buffer fill pass (view-space normal and material colour, times the
// diffuse map of textured geometries), a BRDF
// pass reading those two channels, a plane with a sphere on it, and an environment map written as
// JPEG files through the image drivers.

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSceneGraph/kxLightNode.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSceneGraph/kxTextureState.h"
#include "rendering/kxBatchContexts.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/passes/deferred/kxOpenGLPassBRDF.h"
#include "rendering/passes/deferred/kxOpenGLPassCreateGBuffer.h"

namespace kxtest {

// Normals and colours in half floats, depth and stencil together under "GBUFFER_DEPTH".
inline kx::GBufferFormat TestGBufferFormat() {
    kx::GBufferFormat format;
    format.depthFormat = kx::TextureInternalFormat(GL_DEPTH24_STENCIL8);
    format.precision = 0;
    format.componentCount = 4;
    format.channels = {{kx::TM_Dynamic, "GBUFFER_NORMAL"}, {kx::TM_Dynamic, "GBUFFER_COLOR"}};
    format.depthName = "GBUFFER_DEPTH";
    return format;
}

// Every geometry under node, depth first.
inline void CollectGeometries(kx::kxSpatial* node, std::vector<kx::kxRenderableSpatial*>& out) {
    if (kx::kxGeometry* geometry = kx::DynamicCast<kx::kxGeometry>(node)) out.push_back(geometry);
    if (kx::kxNode* group = kx::DynamicCast<kx::kxNode>(node)) {
        for (int i = 0; i < group->GetQuantity(); ++i) CollectGeometries(group->GetChild(i), out);
    }
}

// The diffuse map of a geometry that has texture coordinates (set 0), or null.
inline kx::kxTexture* DiffuseMapOf(kx::kxRenderableSpatial* item) {
    kx::kxBaseGeometry* geometry = kx::DynamicCast<kx::kxBaseGeometry>(item);
    if (geometry == nullptr || geometry->getTextureState() == nullptr || geometry->getVBuffer() == nullptr ||
        geometry->getVBuffer()->GetAttributes().GetTCoordChannels(0) < 2)
        return nullptr;
    kx::kxTexture* texture = geometry->getTextureState()->getTexture(0);
    return texture != nullptr && (texture->texType & 0xFF) == 1 && texture->getImageObject() != nullptr
               ? texture
               : nullptr;
}

// Clears the G-buffer every frame (the base run) and draws the scene's geometries into it with
// "gbufferFill"; those with a diffuse map with "gbufferFillTextured" when the catalog has it (their
// textures loaded on the GPU first, the renderer's item callback binds them).
class GBufferFillPass : public kx::kxOpenGLPassCreateGBuffer {
public:
    GBufferFillPass() : kx::kxOpenGLPassCreateGBuffer("gbufferFill") {
        setFormat(TestGBufferFormat());
        setClear(true);
    }
    void run() override {
        kx::kxOpenGLPassCreateGBuffer::run();
        kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
        kx::kxBatchRenderContext plain, textured;
        plain.shader = context->shaderManager->get("gbufferFill");
        textured.shader = context->shaderManager->get("gbufferFillTextured");
        std::vector<kx::kxRenderableSpatial*> items;
        CollectGeometries(context->scene, items);
        for (kx::kxRenderableSpatial* item : items) {
            kx::kxTexture* map = textured.shader != nullptr ? DiffuseMapOf(item) : nullptr;
            if (map != nullptr && !map->hasGPUData())
                kx::kxRendererInterface::GetHardwareRenderer()->loadGPUData(map, true);
            (map != nullptr ? textured : plain).renderables.push_back(item);
        }
        if (plain.shader == nullptr) plain.renderables.clear();
        if (plain.renderables.empty() && textured.renderables.empty()) return;
        // The textures were locked for the frame by the base run: bind only.
        getFBO()->bindFBO(false, 0);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_CULL_FACE);
        for (kx::kxBatchRenderContext* batch : {&plain, &textured}) {
            if (!batch->renderables.empty())
                batch->draw(context, &kx::kxGLRenderer::PreClassicPass, nullptr, nullptr);
        }
        glEnable(GL_CULL_FACE);
        getFBO()->unbindFBO();
    }
};

// The BRDF pass over the fill pass's two channels ("Normal" and "Color").
class TestBRDFPass : public kx::kxOpenGLPassBRDF {
public:
    // positions: the name the view-space positions are locked under ("RECONSTRUCTED_DEPTH" for the
    // post-processing passes that follow).
    TestBRDFPass(GBufferFillPass* fill, const std::string& environment,
                 const std::string& positions = "RECONSTRUCTED_POSITIONS")
        : kx::kxOpenGLPassBRDF("brdf", environment, true, positions), gBuffer(fill) {}
    int initCalls = 0;

protected:
    void initLightingData(std::vector<kx::LightingDataSource>& sources) override {
        ++initCalls;
        sources.assign(2, kx::LightingDataSource());
        sources[0].descriptors.emplace_back("Normal", "xyz");
        sources[1].descriptors.emplace_back("Color", "xyz");
    }
    void fetchLightingDataTextures(std::vector<kx::LightingDataSource>& sources) override {
        for (size_t i = 0; i < sources.size(); ++i) {
            const kx::TextureReference texture = gBuffer->getFBO()->getBoundTexture(i);
            sources[i].textureId = texture.isValid() ? texture.getTextureId() : 0;
            sources[i].width = uint32_t(gBuffer->getFBO()->getDescriptor().width);
            sources[i].height = uint32_t(gBuffer->getFBO()->getDescriptor().height);
        }
    }

private:
    GBufferFillPass* gBuffer;  // not owned
};

// A geometry with positions and normals from the vertex and index lists.
inline kx::kxGeometry* MakeMesh(const std::vector<Wm4::Vector3<float>>& positions,
                                const std::vector<Wm4::Vector3<float>>& normals,
                                const std::vector<uint32_t>& indices, const Wm4::ColorRGB& colour) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, int(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i) {
        vertices->Position3(int(i)) = positions[i];
        vertices->Normal3(int(i)) = normals[i];
    }
    kx::kxIndexBuffer* triangles = new kx::kxIndexBuffer(int(indices.size()));
    std::copy(indices.begin(), indices.end(), triangles->GetData());
    kx::kxGeometry* geometry = new kx::kxGeometry(vertices, triangles);
    geometry->setMaterialState(new kx::kxMaterialState(colour));
    return geometry;
}

// The square |x|, |z| <= half at height 0, facing +y.
inline kx::kxGeometry* MakePlane(float half, const Wm4::ColorRGB& colour) {
    using V = Wm4::Vector3<float>;
    return MakeMesh({V(-half, 0, -half), V(half, 0, -half), V(half, 0, half), V(-half, 0, half)},
                    std::vector<V>(4, V(0, 1, 0)), {0, 2, 1, 0, 3, 2}, colour);
}

// A UV sphere of 48 segments and 24 rings.
inline kx::kxGeometry* MakeSphere(const Wm4::Vector3<float>& centre, float radius,
                                  const Wm4::ColorRGB& colour) {
    const int segments = 48, rings = 24;
    std::vector<Wm4::Vector3<float>> positions, normals;
    std::vector<uint32_t> indices;
    for (int r = 0; r <= rings; ++r) {
        const double theta = M_PI * double(r) / rings;
        for (int s = 0; s <= segments; ++s) {
            const double phi = 2.0 * M_PI * double(s) / segments;
            const Wm4::Vector3<float> n(float(std::sin(theta) * std::cos(phi)), float(std::cos(theta)),
                                        float(std::sin(theta) * std::sin(phi)));
            normals.push_back(n);
            positions.push_back(centre + n * radius);
        }
    }
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            const uint32_t a = uint32_t(r * (segments + 1) + s), b = a + uint32_t(segments + 1);
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    return MakeMesh(positions, normals, indices, colour);
}

// A plane of half size 2 with a sphere of radius 0.5 resting at the origin, seen from (0, 3, 3).
struct PlaneAndSphere {
    static constexpr float kPlaneHalf = 2.0f;
    static constexpr float kSphereRadius = 0.5f;
    kx::kxPointer<kx::kxScene> scene;
    kx::kxPointer<kx::kxCameraNode> cameraNode;

    PlaneAndSphere() : scene(new kx::kxScene()), cameraNode(new kx::kxCameraNode(new kx::kxCamera())) {
        kx::kxCamera* camera = cameraNode->getCamera();
        camera->setFrame(Wm4::Vector3<float>(0, 3, 3), Wm4::Vector3<float>(0, -3, -3),
                         Wm4::Vector3<float>(0, 1, 0));
        camera->setPerspective(60.0f, 1.0f, 0.5f, 20.0f);
        scene->AttachChild(MakePlane(kPlaneHalf, Wm4::ColorRGB(0.8f, 0.8f, 0.8f)));
        scene->AttachChild(MakeSphere(sphereCentre(), kSphereRadius, Wm4::ColorRGB(0.9f, 0.3f, 0.2f)));
        scene->ambientColor = Wm4::ColorRGB(0.1f, 0.1f, 0.1f);
    }
    static Wm4::Vector3<float> sphereCentre() { return Wm4::Vector3<float>(0, kSphereRadius, 0); }
    kx::kxLight* addLight(kx::kxLight* light) {
        scene->AttachChild(new kx::kxLightNode(light));
        return light;
    }
};

// Six faces of levels 0 and 1 under folder/shinyglass_e (face f of level 0 is 8 x 8 of FaceColour(f),
// level 1 is 4 x 4 of half that colour), written by the JPEG driver; false when a file was not
// written. The image drivers must be started.
inline unsigned char FaceChannel(int face, int channel) {
    static const unsigned char colours[6][3] = {{200, 40, 40},  {40, 200, 40},  {40, 40, 200},
                                                {200, 200, 40}, {40, 200, 200}, {200, 40, 200}};
    return colours[face][channel];
}
inline bool WriteEnvironmentMap(const std::string& folder) {
    const std::string faces = folder + "/shinyglass_e";
    if (std::system(("mkdir -p '" + faces + "'").c_str()) != 0 || kx::kxIoManager::msInstance == nullptr)
        return false;
    for (int face = 0; face < 6; ++face) {
        for (int level = 0; level < 2; ++level) {
            const int size = 8 >> level;
            kx::kxImage image(kx::kxImage::IT_RGB888, size, size);
            if (!image.AllocateData()) return false;
            for (uint64_t i = 0; i < image.GetQuantity(); ++i) {
                for (int c = 0; c < 3; ++c)
                    image.GetData()[3 * i + uint64_t(c)] = FaceChannel(face, c) >> level;
            }
            const std::string path =
                faces + "/shiny_m0" + std::to_string(level) + "_c0" + std::to_string(face) + ".jpg";
            kx::SaveImageOptions options;
            options.quality = 100;
            if (!kx::kxIoManager::msInstance->imageIOManager.saveImage(image, path, nullptr, options))
                return false;
        }
    }
    return true;
}

}  // namespace kxtest
