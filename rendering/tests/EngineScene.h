#pragma once
// A small scene for the engine tests: a camera looking down -z at two coloured quads, the second
// moved right, and a cut plane that removes the top of both.

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxScene.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kxtest {

// The engine tests' catalog (scene item, final pass, positions, uniform probe, light shaders) read
// and built into manager; false when a shader failed.
inline bool LoadEngineCatalog(kx::kxShaderMgr* manager) {
    const std::string folder = std::string(KX_RENDERING_TEST_DATA) + "/shaders/";
    manager->setShaderFolder(folder);
    return manager->parseAndAnalyzeCatalogFile(folder + "engine.json");
}

inline kx::kxGeometry* MakeQuad(float x0, float y0, float x1, float y1, const Wm4::ColorRGB& color) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, 4);
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 4; ++i) {
        vertices->Position3(i) = Wm4::Vector3<float>(corners[i][0], corners[i][1], 0.0f);
    }
    kx::kxIndexBuffer* indices = new kx::kxIndexBuffer(6);
    const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
    std::copy(order, order + 6, indices->GetData());
    kx::kxGeometry* geometry = new kx::kxGeometry(vertices, indices);
    geometry->setMaterialState(new kx::kxMaterialState(color));
    return geometry;
}

struct EngineScene {
    kx::kxPointer<kx::kxScene> scene;
    kx::kxPointer<kx::kxCameraNode> cameraNode;
    kx::kxGeometry* left = nullptr;   // held by the scene
    kx::kxGeometry* right = nullptr;  // held by the scene, world translation (0.5, 0, 0)

    EngineScene() : scene(new kx::kxScene()), cameraNode(new kx::kxCameraNode(new kx::kxCamera())) {
        kx::kxCamera* camera = cameraNode->getCamera();
        camera->setFrame(Wm4::Vector3<float>(0, 0, 3), Wm4::Vector3<float>(0, 0, -1),
                         Wm4::Vector3<float>(0, 1, 0));
        camera->setPerspective(60.0f, 1.0f, 0.5f, 10.0f);
        left = MakeQuad(-1.0f, -0.8f, -0.1f, 0.8f, Wm4::ColorRGB(1.0f, 0.0f, 0.0f));
        right = MakeQuad(0.0f, -0.6f, 0.5f, 0.9f, Wm4::ColorRGB(0.0f, 0.0f, 1.0f));
        kx::kxGenericTransformation<float> moved;
        moved.SetTranslate(Wm4::Vector3<float>(0.5f, 0.0f, 0.0f));
        right->World = moved;
        scene->AttachChild(left);
        scene->AttachChild(right);
        scene->ambientColor = Wm4::ColorRGB(0.1f, 0.2f, 0.3f);
        kx::kxCutPlane* plane = new kx::kxCutPlane();
        plane->setPlaneEquation(0.0f, -1.0f, 0.0f, 0.5f);  // keeps y <= 0.5
        plane->setCutPlaneId(0);
        scene->cutPlanes.emplace_back(plane);
    }
};

}  // namespace kxtest
