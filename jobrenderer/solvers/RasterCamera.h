#pragma once
// The camera of an export output ("viewpoint") and the scene frame ("sceneframe"): reading, checks
// and the kxCamera they give.
//
// "viewpoint": "projection" (exactly "perspective" for a perspective, any other text orthographic),
// "location", "dvector", "uvector" (3 floats each), "umin", "umax", "rmin", "rmax" (1 float each),
// optional "dmin". d and u must be unit vectors (within 1e-6), orthogonal; umin < umax, rmin < rmax,
// dmin > 0 when given. "sceneframe", when an object: "sceneupvector" and "scenefrontvector", both
// required, each a direction (not zero, its length finite). Floats as
// ExportTaskContext::ParseVariantFloatRepresentation reads them.
//
// Every refusal logs one CRITICAL line ("Parsing error for ..."), as the job's log shows it.

#include <string>

#include "kxSystem/kxVariant.h"
#include "wm4/Wm4Vector3.h"

namespace kx {
class kxCamera;
}

namespace zq {
class zqBuildProperties;
}

namespace tq {
namespace solvers {

struct CameraDefinition {
    Wm4::Vector3<float> location{0.0f, 0.0f, 0.0f};
    Wm4::Vector3<float> dVector{0.0f, 0.0f, 0.0f};
    Wm4::Vector3<float> uVector{0.0f, 0.0f, 0.0f};
    Wm4::Vector3<float> rVector{0.0f, 0.0f, 0.0f};  // d x u, normalised
    float uMin = 0.0f, uMax = 0.0f, rMin = 0.0f, rMax = 0.0f;
    float dMin = -1.0f;  // -1: not given
    bool perspective = true;
};

struct SceneFrameDefinition {
    bool hasUp = false;
    bool hasFront = false;
    Wm4::Vector3<float> up{0.0f, 0.0f, 0.0f};
    Wm4::Vector3<float> front{0.0f, 0.0f, 0.0f};
};

// Normalises v in place; its length before, or 0 (v zeroed) for a zero, NaN or unbounded inverse.
float normalizeCameraVector(Wm4::Vector3<float>& v);

// value: the "sceneframe" member or null.
bool readSceneFrame(const kx::kxVariant* value, SceneFrameDefinition& frame);
// The frame an output is seen in: its up and front when given, else the build's model frame (each
// on its own); right = up x front, not normalised.
void sceneFrameOf(const SceneFrameDefinition& frame, const zq::zqBuildProperties& build,
                  Wm4::Vector3<float>& front, Wm4::Vector3<float>& up, Wm4::Vector3<float>& right);

// value: the "viewpoint" member or null (read as an empty object). The vectors are stored
// normalised, also when refused.
bool readCameraDefinition(const kx::kxVariant* value, CameraDefinition& camera);

// The frame and the view window with near 1 and far 10 (the kernel fits the depth range).
void buildCamera(const CameraDefinition& definition, kx::kxCamera& camera);

}  // namespace solvers
}  // namespace tq
