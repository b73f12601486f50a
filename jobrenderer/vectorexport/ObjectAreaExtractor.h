#pragma once
// Object areas from the id buffer (3 bytes a pixel, id = byte0 + 256 byte1 + 65536 byte2, 0 for the
// background): for every id covering enough pixels, its outlines as integer polygons.

#include <cstdint>
#include <list>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "kxSceneGraph/kxImage.h"
#include "kxSvg/kxSvgItems.h"
#include "kxSystem/kxNumericStatistics.h"

namespace tq {
namespace solvers {

struct ObjectAreaParameters {
    uint32_t maxObjectId = 16777216;    // largest id accepted in the buffer
    uint32_t minPixelCount = 10;        // ids covering fewer pixels are discarded
    uint32_t minContourArea = 10;       // smaller contours are emptied; 0: no filter
    uint16_t morphologyKernelSize = 0;  // closing and opening element side; 0: none
    float approximationEpsilon = 2.0f;  // polygon approximation tolerance, pixels
    std::string debugFolder;            // debug images and drawings; empty: none

    bool hasDebugFolder() const { return !debugFolder.empty(); }
};

struct ObjectArea {
    uint32_t id = 0;                               // 0 when the object kept no contour
    std::vector<std::vector<cv::Point>> contours;  // id-image pixel coordinates
};

struct ObjectIdBounds {
    int32_t minX = 2147483647;
    int32_t minY = 2147483647;
    int32_t maxX = 0;
    int32_t maxY = 0;
    uint32_t pixelCount = 0;
    uint8_t colour[3] = {0, 0, 0};  // the id's bytes as stored
};

// Per-object figures of the contour extraction, gathered while DEBUG lines are logged.
struct ContourStatistics {
    enum Accumulator : int {
        ExtractionDuration = 0,   // ms, per object
        ExtractedContours = 1,    // per object
        ExtractedPoints = 2,      // per object
        ExtractedPerContour = 3,  // points, per contour
        OptimizationDuration = 4,
        OptimizedContours = 5,
        OptimizedPoints = 6,
        OptimizedPerContour = 7,
        Count = 8
    };
    kx::NumericStatistics<int64_t> accumulators[Count];

    void reset();
    void merge(const ContourStatistics& other);
    // The "Contour per Object" table.
    std::string toTable() const;
};

// A stretch [x, end) of row y holding one id; next is the index of the id's next run, -1 after its last.
struct ObjectRun {
    int32_t y = 0;
    int32_t x = 0;
    int32_t end = 0;
    int32_t next = -1;
};

// Scratch shared by the objects of one extraction.
struct ObjectContourWorkspace {
    cv::Mat mask1;
    cv::Mat mask2;
    cv::Mat element;  // structuring element, empty without morphology
    ContourStatistics statistics;
    // The runs of the pre-analysis and the first of the current object's: its mask is drawn from them.
    // Null: the mask compares every pixel of the box with the object's colour.
    const std::vector<ObjectRun>* runs = nullptr;
    int32_t firstRun = -1;
};

struct ObjectContourResult {
    std::shared_ptr<kx::svg::Path> stages[4];  // before filtering, area-filtered, approximated, final
    uint32_t id = 0;
    std::vector<std::vector<cv::Point>> contours;
};

class ObjectAreaExtractor {
public:
    // Keeps references to both; the caller keeps them alive.
    ObjectAreaExtractor(const ObjectAreaParameters& parameters, const kx::kxImage& idImage)
        : mParameters(parameters), mIdImage(idImage) {}

    // Replaces out with one entry per kept id, ascending. False, with out empty, when the buffer holds
    // an id above maxObjectId or is shorter than its size; OpenCV exceptions propagate.
    bool extract(std::list<ObjectArea>& out) const;

    // The outlines of one object inside its box; always true.
    bool extractObjectContours(const ObjectIdBounds& bounds, const cv::Mat& idMatrix,
                               ObjectContourWorkspace& workspace, ObjectContourResult& result) const;

private:
    const ObjectAreaParameters& mParameters;
    const kx::kxImage& mIdImage;
};

// The non-empty contours as one path with id idText and a fill of its colour; null when none.
std::shared_ptr<kx::svg::Path> buildContourPath(const std::vector<std::vector<cv::Point>>& contours,
                                                const std::string& idText);

}  // namespace solvers
}  // namespace tq
