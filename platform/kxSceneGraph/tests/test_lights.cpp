// Lights in the scene: the light node, the light's bounds, maps and shader values, and the two eyes
// of the stereo camera.
#include <gtest/gtest.h>

#include <cmath>

#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxLightNode.h"
#include "kxSceneGraph/kxStereoCamera.h"

namespace {

using V = Wm4::Vector3<float>;

// The node shares ownership of its light: the test's pointer and the node make two references, and
// setting null gives the node's one back.
TEST(LightNode, CarriesItsLightAndIsANode) {
    kx::kxPointer<kx::kxLight> light(new kx::kxLight(kx::kxLight::LT_POINT));
    kx::kxPointer<kx::kxLightNode> node(new kx::kxLightNode(light.get()));
    EXPECT_EQ(node->getLight(), light.get());
    EXPECT_EQ(light->GetReferences(), 2);
    EXPECT_TRUE(node->GetType().IsDerived(kx::kxNode::TYPE));
    // Casting from the base pointer goes through the library's own type chain, so it fails if the
    // light node is not registered under its parents.
    EXPECT_NE(kx::DynamicCast<kx::kxLightNode>(static_cast<kx::kxSpatial*>(node.get())), nullptr);
    node->setLight(nullptr);
    EXPECT_EQ(light->GetReferences(), 1);
}

TEST(Light, BoundsMapsAndShaderValues) {
    kx::kxLight light(kx::kxLight::LT_SPOT);
    EXPECT_TRUE(light.enabled);
    EXPECT_FALSE(light.isIgnored());
    // The bound is optional, and null means that none is set. Clearing it leads back to this
    // state, so callers must test the pointer before reading it.
    EXPECT_EQ(light.getBoundingVolume(), nullptr);
    light.setBoundingVolume(Wm4::Sphere3<float>(V(1, 2, 3), 4.0f));
    ASSERT_NE(light.getBoundingVolume(), nullptr);
    EXPECT_EQ(light.getBoundingVolume()->Center, V(1, 2, 3));
    EXPECT_EQ(light.getBoundingVolume()->Radius, 4.0f);
    light.clearBoundingVolume();
    EXPECT_EQ(light.getBoundingVolume(), nullptr);

    EXPECT_EQ(light.getLightMap(), nullptr);
    kx::kxPointer<kx::kxImage> map(new kx::kxImage(kx::kxImage::IT_RGBA8888, 2, 2));
    light.setLightMap(map.get());
    EXPECT_EQ(light.getLightMap(), map.get());

    light.outerAngle = 30.0f, light.innerAngle = 20.0f;
    light.attenuationStart = 2.0f, light.attenuationEnd = 9.0f;
    // The vector packs outer angle, start, end and inner angle in that order, and whoever unpacks
    // it must use the same one. The angles stay in degrees here, while getCutOffAngle turns the
    // outer one into radians, 30 into about 0.5236.
    const Wm4::Vector4<float> a = light.getAttenuationData();
    EXPECT_EQ(a, Wm4::Vector4<float>(30.0f, 2.0f, 9.0f, 20.0f));
    EXPECT_FLOAT_EQ(light.getCutOffAngle(), float(30.0 * M_PI / 180.0));
}

TEST(StereoCamera, EyesHalfTheSeparationEachSide) {
    kx::kxPointer<kx::kxCamera> camera(new kx::kxCamera());
    camera->setFrame(V(1, 2, 3), V(0, 0, -1), V(0, 1, 0));
    camera->setPerspective(50.0f, 1.5f, 0.2f, 40.0f);
    kx::kxStereoCamera stereo;
    EXPECT_FLOAT_EQ(stereo.getEyeSeparation(), 0.065f);
    stereo.setEyeSeparation(0.5f);
    // A separation of 0.5 moves each eye 0.25 along the right vector, from x = 1 to 0.75 and 1.25.
    // These values are exact in binary, so the positions can be compared with ==.
    stereo.updateCameras(camera.get());
    // Right vector of a camera looking down -z with +y up is +x.
    EXPECT_EQ(stereo.getLeftCamera()->getLocation(), V(0.75f, 2, 3));
    EXPECT_EQ(stereo.getRightCamera()->getLocation(), V(1.25f, 2, 3));
    // The eyes differ from the camera in position only: they look in parallel and share its
    // projection, with no turn inwards and no shifted frustum.
    for (kx::kxCamera* eye : {stereo.getLeftCamera(), stereo.getRightCamera()}) {
        EXPECT_EQ(eye->getViewDirection(), camera->getViewDirection());
        EXPECT_EQ(eye->getUpVector(), camera->getUpVector());
        EXPECT_EQ(eye->getProjectionMatrix(), camera->getProjectionMatrix());
        EXPECT_EQ(eye->getInverseProjectionMatrix(), camera->getInverseProjectionMatrix());
    }
    // The camera itself is left as it was; a null camera changes nothing.
    EXPECT_EQ(camera->getLocation(), V(1, 2, 3));
    stereo.updateCameras(nullptr);
    EXPECT_EQ(stereo.getLeftCamera()->getLocation(), V(0.75f, 2, 3));
}

}  // namespace
