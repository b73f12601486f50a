/*
 * Reads the camera and the optional scene frame of a job from their parsed JSON, checks them, and
 * sets up a kxCamera. readCameraDefinition refuses vectors that are not unit length and
 * perpendicular, then derives the right vector from the other two, so buildCamera can use its
 * result without further tests. readSceneFrame notes which axes the job overrides, and
 * sceneFrameOf fills in the others from the build. Parse and validation failures are logged where
 * they are found and returned as false.
 */
#include "jobrenderer/solvers/RasterCamera.h"

#include <cmath>
#include <limits>
#include <vector>

#include "jobrenderer/solvers/ExportSchemaDefaults.h"
#include "jobs/solvers/ExportTaskContext.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqBuildProperties.h"

namespace tq {
namespace solvers {

namespace {

const kx::kxVariant& member(const kx::kxVariant::kxVariantMapImpl& map, const char* key) {
    // Static because a reference to it is returned for a missing key; the float parser then deals
    // with the null value.
    static const kx::kxVariant null;
    auto it = map.find(key);
    return it == map.end() ? null : it->second;
}

bool readFloats(const kx::kxVariant::kxVariantMapImpl& map, const char* key, float* out, std::size_t count,
                std::string& error, std::vector<char>& scratch) {
    // The caller's scratch buffer is passed along so that successive reads share it.
    return ExportTaskContext::ParseVariantFloatRepresentation(member(map, key), out, count, error, &scratch);
}

bool readVector(const kx::kxVariant::kxVariantMapImpl& map, const char* key, Wm4::Vector3<float>& v,
                std::string& error, std::vector<char>& scratch) {
    float values[3] = {0.0f, 0.0f, 0.0f};
    // v is written only after all three values have been read.
    if (!readFloats(map, key, values, 3, error, scratch)) return false;
    v = Wm4::Vector3<float>(values[0], values[1], values[2]);
    return true;
}

// A vector that gives a direction: not zero, its length finite (as the frame's axes need).
bool readDirection(const kx::kxVariant::kxVariantMapImpl& map, const char* key, Wm4::Vector3<float>& v,
                   std::string& error, std::vector<char>& scratch) {
    if (!readVector(map, key, v, error, scratch)) return false;
    // The squares can overflow: (1e20, 0, 0) has finite components but an infinite float length,
    // and is refused. The vector is only checked, not normalised, so it keeps the length the job
    // gave.
    const float length = std::sqrt(v.Dot(v));
    if (length > 0.0f && std::isfinite(length)) return true;
    error = length > 0.0f ? "the vector's length is not finite" : "the vector is zero";
    return false;
}

// Normalises v; false when v was not a unit vector within 1e-6 (or could not be normalised).
bool checkUnitVector(Wm4::Vector3<float>& v) {
    const float length = normalizeCameraVector(v);
    // A length of 1.00001 is refused. The vector has been rescaled by then, so a caller that gets
    // false must not go on using it.
    return length != 0.0f && std::fabs(length - 1.0f) < 1e-6f;
}

Wm4::Vector3<float> cross(const Wm4::Vector3<float>& a, const Wm4::Vector3<float>& b) {
    // Right-handed and in argument order: x cross y gives z, and swapping the arguments flips the
    // sign.
    return Wm4::Vector3<float>(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                               a[0] * b[1] - a[1] * b[0]);
}

void reportCamera(const std::vector<std::string>& messages) {
    std::string text;
    // Joins the messages with commas, so that one log entry shows all the problems found.
    for (const std::string& message : messages) text += (text.empty() ? "" : ", ") + message;
    KX_LOG_CRITICAL(nullptr) << "Parsing error for the job camera definition, '" << text;
}

}  // namespace

float normalizeCameraVector(Wm4::Vector3<float>& v) {
    // Returns the length from before the scaling, which lets callers check both unit length and,
    // on a cross product, perpendicularity. 0 means that no direction could be made and v is now
    // zero.
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0.0f) {
        v = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
        return 0.0f;
    }
    const float inverse = 1.0f / length;
    const double wide = double(inverse);
    // Catches a NaN component. An infinite length passes: its inverse is 0, and the infinite value
    // returned then fails the callers' comparison with 1.
    if (std::isnan(wide) || wide > std::numeric_limits<double>::max()) {
        v = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
        return 0.0f;
    }
    v = Wm4::Vector3<float>(v[0] * inverse, v[1] * inverse, v[2] * inverse);
    return length;
}

bool readSceneFrame(const kx::kxVariant* value, SceneFrameDefinition& frame) {
    // Clears what an earlier read left, so no old override survives when the value is absent.
    frame = SceneFrameDefinition();
    // An absent value, or one that is not a map, means no override and is a success.
    if (value == nullptr || !value->isMap()) return true;
    const kx::kxVariant::kxVariantMapImpl& map = *value->toMap();
    std::string error;
    std::vector<char> scratch;
    frame.hasUp = true;
    // Once there is a map, both vectors are read and a failure on either refuses the frame. The
    // flags are raised before the reads, so a frame must not be used after false.
    if (!readDirection(map, "sceneupvector", frame.up, error, scratch)) {
        KX_LOG_CRITICAL(nullptr) << "Parsing error for the 'sceneupvector' value, '" << error;
        return false;
    }
    frame.hasFront = true;
    if (!readDirection(map, "scenefrontvector", frame.front, error, scratch)) {
        KX_LOG_CRITICAL(nullptr) << "Parsing error for the 'scenefrontvector' value, '" << error;
        return false;
    }
    return true;
}

void sceneFrameOf(const SceneFrameDefinition& frame, const zq::zqBuildProperties& build,
                  Wm4::Vector3<float>& front, Wm4::Vector3<float>& up, Wm4::Vector3<float>& right) {
    up = frame.hasUp ? frame.up : build.getModelFrameUp();
    front = frame.hasFront ? frame.front : build.getModelFrameFront();
    // This is up cross front: up (0, 0, 1) and front (0, 1, 0) give (-1, 0, 0). The camera's right
    // vector takes its operands the other way round, dVector cross uVector. The result is not
    // normalised.
    right = Wm4::Vector3<float>(up[1] * front[2] - up[2] * front[1], up[2] * front[0] - up[0] * front[2],
                                up[0] * front[1] - up[1] * front[0]);
}

bool readCameraDefinition(const kx::kxVariant* value, CameraDefinition& camera) {
    static const kx::kxVariant::kxVariantMapImpl empty;
    // A missing or non-map value becomes an empty map, so it goes through the same reads and error
    // report as a map without its keys.
    const kx::kxVariant::kxVariantMapImpl& map = value != nullptr && value->isMap() ? *value->toMap() : empty;
    const kx::kxVariant& projection = member(map, "projection");
    // An absent projection takes the schema's default, whereas a number or another type is an
    // error.
    if (!projection.isNull() && !projection.isString()) {
        KX_LOG_CRITICAL(nullptr) << "Parsing error for the job camera definition, 'the value of 'projection' "
                                    "must be a string";
        return false;
    }
    // Only the exact text "perspective" turns perspective on; other strings give a camera without
    // it.
    camera.perspective = (projection.isString() ? projection.toString()
                                                : std::string(schemadefaults::kProjection)) == "perspective";
    std::string error;
    std::vector<char> scratch;
    // The chain stops at the first read that fails, so error describes that one.
    bool ok = readVector(map, "location", camera.location, error, scratch) &&
              readVector(map, "dvector", camera.dVector, error, scratch) &&
              readVector(map, "uvector", camera.uVector, error, scratch) &&
              readFloats(map, "umin", &camera.uMin, 1, error, scratch) &&
              readFloats(map, "umax", &camera.uMax, 1, error, scratch) &&
              readFloats(map, "rmin", &camera.rMin, 1, error, scratch) &&
              readFloats(map, "rmax", &camera.rMax, 1, error, scratch);
    // The one optional number: when it is absent, camera.dMin keeps the value it came in with and
    // the test for a positive value is skipped.
    const bool hasDMin = map.find("dmin") != map.end();
    if (ok && hasDMin) ok = readFloats(map, "dmin", &camera.dMin, 1, error, scratch);
    if (!ok) {
        KX_LOG_CRITICAL(nullptr) << "Parsing error for the job camera definition, '" << error;
        return false;
    }
    std::vector<std::string> messages;
    // Range errors are gathered instead of returned at once, so that they are reported together
    // with a vector error. The negated comparisons refuse NaN as well.
    if (!(camera.uMin < camera.uMax))
        messages.push_back("the value of 'umin' must be strictly lower than 'umax'");
    if (!(camera.rMin < camera.rMax))
        messages.push_back("the value of 'rmin' must be strictly lower than 'rmax'");
    if (hasDMin && !(camera.dMin > 0.0f)) messages.push_back("the value of 'dmin' must be strictly positive");
    // Also rescales both vectors in place, which the cross product below counts on.
    if (!checkUnitVector(camera.dVector) || !checkUnitVector(camera.uVector)) {
        messages.push_back("camera vectors must be normalized");
        reportCamera(messages);
        return false;
    }
    camera.rVector = cross(camera.dVector, camera.uVector);
    const float length = normalizeCameraVector(camera.rVector);
    // For unit vectors the length of the cross product is the sine of the angle between them: 1
    // when perpendicular, about 0.866 at 60 degrees, 0 when parallel. Near a right angle the sine
    // hardly changes, so 1e-6 still admits a deviation of about 0.08 degrees.
    if (!(std::fabs(length - 1.0f) < 1e-6f)) {
        messages.push_back("camera vectors must be orthogonal to each other");
        reportCamera(messages);
        return false;
    }
    if (!messages.empty()) {
        reportCamera(messages);
        return false;
    }
    return true;
}

void buildCamera(const CameraDefinition& definition, kx::kxCamera& camera) {
    // Expects a definition that readCameraDefinition has accepted, as nothing is checked again
    // here.
    camera.setFrame(definition.location, definition.dVector, definition.uVector);
    // The extents go in pairs, right before up, each with its minimum first. The last pair is
    // fixed here and does not come from the definition.
    const float frustum[6] = {
        definition.rMin, definition.rMax, definition.uMin, definition.uMax, 1.0f, 10.0f};
    camera.setFrustum(frustum, definition.perspective);
}

}  // namespace solvers
}  // namespace tq
