#pragma once
// Surface material of a geometry: three colours, three scalars and a glow flag. Reference counted and
// shared by the geometries that use it; two geometries hold the same material when they hold the
// same object.

#include <cstdint>

#include "kxSceneGraph/kxObject.h"
#include "wm4/Wm4ColorRGB.h"

namespace kx {

class kxMaterialState : public kxObject {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // Diffuse colour as given, emissive black, specular black.
    explicit kxMaterialState(const Wm4::ColorRGB& diffuse = Wm4::ColorRGB(0.8f, 0.8f, 0.8f));
    ~kxMaterialState() override;

    Wm4::ColorRGB Emissive;
    Wm4::ColorRGB Diffuse;  // the colour of the material
    Wm4::ColorRGB Specular;
    float SpecularLevel = 0.0f;
    float Alpha = 1.0f;  // opacity, 1 opaque
    float Shininess = 0.0f;
    uint8_t Glow = 0;  // non-zero: the surface glows

    // Same colours, scalars and flag.
    bool Equals(const kxRttiInterface* other) const override;
};

}  // namespace kx
