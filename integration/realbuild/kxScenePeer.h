#pragma once
// The identifier image of a scene of the fixture build as scene_peer.py reckons it on the CPU (the
// source models' triangles read from the fixture's pool, moved, cut and rasterised there), for the
// rendering tests to compare with the renderer's, and the renderer's checker ground plane reckoned
// per pixel. Link kxRealBuild and kxTestPeers (KX_PYTHON3).
//
//   kxtest::scenepeer::Scene scene = kxtest::scenepeer::sceneOf(camera, 96, 72);
//   scene.geometries = {...};
//   const std::vector<uint32_t> ids = kxtest::scenepeer::reckon(scene);  // top row first

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kxRealBuild.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "wm4/Wm4Matrix3.h"
#include "wm4/Wm4Vector3.h"

#if !defined(KX_SCENE_PEER) || !defined(KX_PYTHON3)
#error "KX_SCENE_PEER and KX_PYTHON3 must be defined (link kxRealBuild and kxTestPeers)"
#endif

namespace kxtest {
namespace scenepeer {

using Vec = Wm4::Vector3<float>;

// A perspective camera: unit d, u and r = d x u, the view window on the plane at distance near.
struct Camera {
    Vec location, d, u, r;
    float rmin = 0, rmax = 0, umin = 0, umax = 0, near = 1;
};

// A transformation after the placements of ids (matrix, translation) or an exploded view (matrix,
// its centre in vector).
struct Operation {
    std::vector<int32_t> ids;
    bool explode = false;
    Wm4::Matrix3<float> matrix = Wm4::Matrix3<float>::IDENTITY;
    Vec vector = Vec(0, 0, 0);
};

// Keeps the side normal points to.
struct Plane {
    Vec location, normal;
};

struct Scene {
    int width = 0, height = 0;
    Camera camera;
    std::vector<uint32_t> geometries;  // those shown
    std::vector<Operation> operations;
    std::vector<std::vector<Plane>> cutPlanes;  // groups: a group cuts where all of its planes do
};

// A scene of width x height pixels seen by the perspective camera.
inline Scene sceneOf(const kx::kxCamera& camera, int width, int height) {
    Scene scene;
    scene.width = width;
    scene.height = height;
    float frustum[6];
    camera.GetFrustum(frustum);
    scene.camera = {camera.getLocation(),
                    camera.getViewDirection(),
                    camera.getUpVector(),
                    camera.getRightVector(),
                    frustum[0],
                    frustum[1],
                    frustum[2],
                    frustum[3],
                    frustum[4]};
    return scene;
}

inline std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return text;
}

inline std::string vec(const Vec& v) {
    return "[" + number(v[0]) + ", " + number(v[1]) + ", " + number(v[2]) + "]";
}

inline std::string mat(const Wm4::Matrix3<float>& m) {
    std::string text = "[";
    for (int k = 0; k < 9; ++k) text += (k == 0 ? "" : ", ") + number(m(k / 3, k % 3));
    return text + "]";
}

inline std::string toJson(const Scene& scene) {
    const Camera& c = scene.camera;
    std::ostringstream json;
    json << "{\"width\": " << scene.width << ", \"height\": " << scene.height
         << ", \"camera\": {\"location\": " << vec(c.location) << ", \"d\": " << vec(c.d)
         << ", \"u\": " << vec(c.u) << ", \"r\": " << vec(c.r) << ", \"rmin\": " << number(c.rmin)
         << ", \"rmax\": " << number(c.rmax) << ", \"umin\": " << number(c.umin)
         << ", \"umax\": " << number(c.umax) << ", \"near\": " << number(c.near) << "}, \"geometries\": [";
    for (size_t i = 0; i < scene.geometries.size(); ++i) json << (i == 0 ? "" : ", ") << scene.geometries[i];
    json << "], \"operations\": [";
    for (size_t k = 0; k < scene.operations.size(); ++k) {
        const Operation& op = scene.operations[k];
        json << (k == 0 ? "" : ", ") << "{\"ids\": [";
        for (size_t i = 0; i < op.ids.size(); ++i) json << (i == 0 ? "" : ", ") << op.ids[i];
        json << "], ";
        if (op.explode) {
            json << "\"explode\": {\"centre\": " << vec(op.vector) << ", \"matrix\": " << mat(op.matrix)
                 << "}}";
        } else {
            json << "\"matrix\": " << mat(op.matrix) << ", \"translation\": " << vec(op.vector) << "}";
        }
    }
    json << "], \"cutplanes\": [";
    for (size_t g = 0; g < scene.cutPlanes.size(); ++g) {
        json << (g == 0 ? "[" : ", [");
        for (size_t k = 0; k < scene.cutPlanes[g].size(); ++k) {
            const Plane& p = scene.cutPlanes[g][k];
            json << (k == 0 ? "" : ", ") << "{\"location\": " << vec(p.location)
                 << ", \"normal\": " << vec(p.normal) << "}";
        }
        json << "]";
    }
    json << "]}";
    return json.str();
}

// width x height geometry ids, top row first; empty when the peer failed (its message on stderr).
inline std::vector<uint32_t> reckon(const Scene& scene) {
    const TempFolder folder("kxscenepeer");
    const std::string scenePath = folder.path("scene.json"), out = folder.path("ids");
    std::ofstream(scenePath) << toJson(scene);
    const realbuild::Info build = realbuild::info();
    const std::string command = std::string(KX_PYTHON3) + " " + KX_SCENE_PEER + " '" +
                                realbuild::jobCacheFolder() + "' '" + realbuild::directoryState() +
                                "/geometrypool/" + build.pool + "/sourcemodels' '" + scenePath + "' '" + out +
                                "'";
    std::vector<uint32_t> ids(size_t(scene.width) * size_t(scene.height), 0);
    bool read = std::system(command.c_str()) == 0;
    if (read) {
        std::ifstream in(out, std::ios::binary);
        in.read(reinterpret_cast<char*>(ids.data()), std::streamsize(ids.size() * 4));
        read = in.good();
    }
    return read ? ids : std::vector<uint32_t>();
}

// The renderer's checker ground plane seen through (px, py) of a width x height picture (pixel x's
// centre at x + 0.5, rows from the top): the plane through centre - r up of the build's box low..high
// (r half its diagonal), up as normal, 8 x 8 cells of side r / 2 along front and right in a square of
// half side 2r, light (0.87, 0.85, 0.85) and dark (0.77, 0.75, 0.75); elsewhere the horizon gradient
// from in (0.82, 0.80, 0.80) to out (1.0, 0.98, 0.98) by |cos| of the ray to up. cell tells whether
// the ray meets a cell.
inline std::array<float, 3> checkerColour(const Camera& c, int width, int height, float px, float py,
                                          const Vec& front, const Vec& up, const Vec& right, const Vec& low,
                                          const Vec& high, bool& cell) {
    cell = false;
    const float rr = c.rmin + px / float(width) * (c.rmax - c.rmin);
    const float uu = c.umax - py / float(height) * (c.umax - c.umin);
    Vec ray = c.d * c.near + c.r * rr + c.u * uu;
    ray.Normalize();
    Vec n = up, xAxis = front, yAxis = right;
    n.Normalize();
    xAxis.Normalize();
    yAxis.Normalize();
    const Vec centre = (low + high) * 0.5f;
    float radius = (high - low).Length() * 0.5f;
    if (radius == 0.0f) radius = 1.0f;
    const Vec position = centre - n * radius;
    const float k = ray.Dot(n);
    std::array<float, 3> colour = {0.82f + (1.0f - 0.82f) * std::fabs(k),
                                   0.80f + (0.98f - 0.80f) * std::fabs(k),
                                   0.80f + (0.98f - 0.80f) * std::fabs(k)};
    if (k < 0.0f) {
        const float along = (position - c.location).Dot(n) / k;
        if (along > 0.0f) {
            const Vec q = c.location + ray * along - position;
            const float u0 = q.Dot(xAxis) * 0.5f / radius, u1 = q.Dot(yAxis) * 0.5f / radius;
            if (std::max(std::fabs(u0), std::fabs(u1)) <= 1.0f) {
                const float m0 = std::fmod((u0 + 1.0f) * 4.0f, 2.0f),
                            m1 = std::fmod((u1 + 1.0f) * 4.0f, 2.0f);
                const bool light = (m0 < 1.0f && m1 < 1.0f) || (m0 > 1.0f && m1 > 1.0f);
                colour = light ? std::array<float, 3>{0.87f, 0.85f, 0.85f}
                               : std::array<float, 3>{0.77f, 0.75f, 0.75f};
                cell = true;
            }
        }
    }
    return colour;
}

// Pixel (x, y) of the ground as a picture supersampled s times shows it: the mean of its s x s
// samples' colours, in bytes. cell: some sample meets a cell.
inline std::array<int, 3> checkerGround(const Camera& c, int width, int height, int x, int y, int s,
                                        const Vec& front, const Vec& up, const Vec& right, const Vec& low,
                                        const Vec& high, bool& cell) {
    cell = false;
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int j = 0; j < s; ++j) {
        for (int i = 0; i < s; ++i) {
            bool hit = false;
            const std::array<float, 3> colour =
                checkerColour(c, width * s, height * s, float(x * s + i) + 0.5f, float(y * s + j) + 0.5f,
                              front, up, right, low, high, hit);
            cell = cell || hit;
            // Each sample is stored in bytes before the mean.
            for (int a = 0; a < 3; ++a) sum[a] += std::round(colour[size_t(a)] * 255.0f);
        }
    }
    std::array<int, 3> bytes;
    for (int a = 0; a < 3; ++a) bytes[size_t(a)] = int(std::lround(sum[a] / float(s * s)));
    return bytes;
}

// Pixels where either image shows something, and those of them where the two differ.
struct Agreement {
    size_t covered = 0, differ = 0;
};

inline Agreement compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    Agreement result;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == 0 && b[i] == 0) continue;
        ++result.covered;
        result.differ += a[i] != b[i] ? 1 : 0;
    }
    return result;
}

}  // namespace scenepeer
}  // namespace kxtest
