#pragma once
// A light of the scene: its kind, placement in world space, colours and the attenuation inputs the
// lighting shaders read.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"
#include "wm4/Wm4ColorRGB.h"
#include "wm4/Wm4Sphere3.h"
#include "wm4/Wm4Vector3.h"
#include "wm4/Wm4Vector4.h"

namespace kx {

class kxLight : public kxObject {
public:
    enum LightType : int { LT_NONE = 0, LT_DIRECTIONAL = 1, LT_POINT = 2, LT_SPOT = 3 };

    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxLight(LightType type = LT_DIRECTIONAL);
    // Tells every watcher, in the order they came, before the light goes.
    ~kxLight() override;

    // Caches keyed by the light's address watch it, so that their entry goes with the light (another
    // light may later get the same address). One entry per owner; same thread as the light's users.
    using DestructionCallback = void (*)(void* owner, const kxLight* light);
    void addDestructionWatcher(void* owner, DestructionCallback callback);
    void removeDestructionWatcher(void* owner);

    // Lights that are not enabled, or ignored, light nothing.
    bool isIgnored() const { return ignored; }
    // World-space bounds of what the light reaches; null when unbounded (the default).
    const Wm4::Sphere3<float>* getBoundingVolume() const { return mBoundingVolume.get(); }
    void setBoundingVolume(const Wm4::Sphere3<float>& sphere);
    void clearBoundingVolume() { mBoundingVolume.reset(); }
    // The light's maps (shadow or projection), null when it has none. The lighting passes keep extra
    // texture units for a light with maps.
    virtual kxObject* getLightMap() const { return mLightMap.get(); }
    void setLightMap(kxObject* map) { mLightMap = map; }
    // The four attenuation values the lighting shaders read: (outer angle, attenuation start,
    // attenuation end, inner angle), the angles in degrees. The third is the light's range.
    Wm4::Vector4<float> getAttenuationData() const;
    // Half opening of a spot's cone in radians (the outer angle).
    float getCutOffAngle() const;

    LightType type;
    Wm4::Vector3<float> position = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);    // world space
    Wm4::Vector3<float> direction = Wm4::Vector3<float>(0.0f, 0.0f, -1.0f);  // world space
    Wm4::ColorRGB diffuse = Wm4::ColorRGB(1.0f, 1.0f, 1.0f);
    Wm4::ColorRGB secondColor = Wm4::ColorRGB(1.0f, 1.0f, 1.0f);
    float intensity = 1.0f;
    float scalarC = 0.0f;           // passed to the shaders as it is
    float scalarD = 1.0f;           // passed to the shaders as its inverse
    float percentage = 100.0f;      // passed to the shaders divided by 100
    float attenuationStart = 0.0f;  // distance
    float attenuationEnd = 0.0f;    // distance
    float innerAngle = 0.0f;        // degrees
    float outerAngle = 45.0f;       // degrees
    float farAttenuation = 0.0f;    // 0: none
    bool cascaded = false;          // directional lights: cascaded shadow maps
    uint8_t diffuseUsed = 1;
    uint8_t specularUsed = 1;
    uint8_t thirdFlag = 0;  // lights with it set are drawn in smaller batches
    bool enabled = true;
    bool ignored = false;
    bool worldPosition = false;  // point lights: the shaders also get the world position

private:
    std::vector<std::pair<void*, DestructionCallback>> mWatchers;  // owner, callback
    std::unique_ptr<Wm4::Sphere3<float>> mBoundingVolume;          // null: unbounded
    kxPointer<kxObject> mLightMap;                                 // may be null
};

}  // namespace kx
