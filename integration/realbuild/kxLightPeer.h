#pragma once
// The lit picture of a build's scene as light_peer.py reckons it on the CPU (the source models'
// triangles and vertex normals read from a pool, rasterised, shaded with the Blinn-Phong pass's
// constants and the renderer's head light), and the comparison of a rendered picture with it inside
// the parts' silhouettes. Link kxRealBuild and kxTestPeers (KX_PYTHON3).
//
//   kxtest::scenepeer::Scene scene = kxtest::scenepeer::sceneOf(camera, width, height);
//   scene.geometries = {...};
//   const std::vector<kxtest::lightpeer::Pixel> lit =
//       kxtest::lightpeer::reckon(scene, {0.8f, 0.8f, 0.8f}, jobCache, poolSourceModels);

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kxSceneGraph/kxImage.h"
#include "kxScenePeer.h"

#if !defined(KX_LIGHT_PEER)
#error "KX_LIGHT_PEER must be defined (link kxRealBuild)"
#endif

namespace kxtest {
namespace lightpeer {

struct Pixel {
    uint32_t id = 0;                       // 0: nothing
    std::array<float, 3> rgb = {0, 0, 0};  // the lit colour, linear, 0 to 1
};

// width x height pixels, top row first, of the scene's geometries on the one material colour; the
// source models from "<pool>/<base64url key>/sourcemodeldata.bin", the geometries from jobCache's
// tables. Empty when the peer failed (its message on stderr).
inline std::vector<Pixel> reckon(const scenepeer::Scene& scene, const std::array<float, 3>& colour,
                                 const std::string& jobCache, const std::string& pool) {
    const TempFolder folder("kxlightpeer");
    const std::string scenePath = folder.path("scene.json"), out = folder.path("lit");
    std::string json = scenepeer::toJson(scene);
    json.insert(json.size() - 1, ", \"colour\": [" + scenepeer::number(colour[0]) + ", " +
                                     scenepeer::number(colour[1]) + ", " + scenepeer::number(colour[2]) +
                                     "]");
    std::ofstream(scenePath) << json;
    const std::string command = std::string(KX_PYTHON3) + " '" + KX_LIGHT_PEER + "' '" + KX_SCENE_PEER +
                                "' '" + jobCache + "' '" + pool + "' '" + scenePath + "' '" + out + "'";
    if (std::system(command.c_str()) != 0) return {};
    const size_t count = size_t(scene.width) * size_t(scene.height);
    std::vector<Pixel> pixels(count);
    std::ifstream in(out, std::ios::binary);
    for (Pixel& p : pixels) {
        in.read(reinterpret_cast<char*>(&p.id), 4);
        in.read(reinterpret_cast<char*>(p.rgb.data()), 12);
    }
    return in.good() ? pixels : std::vector<Pixel>();
}

// The comparison of a rendered RGB8 picture (top row first) with the reckoning, over the pixels
// inside a silhouette: the reckoning and the rendered identifiers there name the same geometry, as
// do the reckoning's eight neighbours (coverage at a border may go either way).
struct Comparison {
    uint64_t inside = 0;  // pixels compared
    uint64_t off = 0;     // of them, with a channel more than the tolerance away
    int worst = 0;        // the largest channel difference, in levels
    // Per geometry: the lowest and highest reckoned and rendered grey level (channel 0) inside it.
    struct Range {
        float reckonedLow = 1e9f, reckonedHigh = -1e9f;
        int renderedLow = 256, renderedHigh = -1;
    };
    std::map<uint32_t, Range> ranges;
};

// idAt(x, y) gives the rendered identifier of pixel (x, y).
template <typename IdAt>
Comparison compare(const kx::kxImage& color, IdAt idAt, const std::vector<Pixel>& lit, int width, int height,
                   int tolerance) {
    Comparison result;
    for (int y = 1; y + 1 < height; ++y) {
        const unsigned char* row = color.GetRow(uint64_t(y));
        for (int x = 1; x + 1 < width; ++x) {
            const Pixel& p = lit[size_t(y) * size_t(width) + size_t(x)];
            if (p.id == 0 || idAt(x, y) != p.id) continue;
            bool inside = true;
            for (int dy = -1; dy <= 1 && inside; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    inside = inside && lit[size_t(y + dy) * size_t(width) + size_t(x + dx)].id == p.id;
            if (!inside) continue;
            ++result.inside;
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int expected = int(std::lround(std::clamp(p.rgb[size_t(c)], 0.0f, 1.0f) * 255.0f));
                worst = std::max(worst, std::abs(int(row[3 * x + c]) - expected));
            }
            result.off += worst > tolerance ? 1 : 0;
            result.worst = std::max(result.worst, worst);
            Comparison::Range& range = result.ranges[p.id];
            range.reckonedLow = std::min(range.reckonedLow, p.rgb[0]);
            range.reckonedHigh = std::max(range.reckonedHigh, p.rgb[0]);
            range.renderedLow = std::min(range.renderedLow, int(row[3 * x]));
            range.renderedHigh = std::max(range.renderedHigh, int(row[3 * x]));
        }
    }
    return result;
}

}  // namespace lightpeer
}  // namespace kxtest
