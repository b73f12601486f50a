#pragma once
// The drawing of one vector export output around its rendering: the plan (page layout, the
// vectorisation settings of the output's layers, the debug folders), then from the rendered colour,
// id and edge buffers the page document (the vectorisation group moved onto the drawing area of a
// millimetre page), its save in the output's format, and the debug documents.
//
// Failures are CRITICAL lines; those about the job carry logPrefix ("[job <id>] "). One thread at a
// time per output; the drivers of the SVG and image managers must be registered.

#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "jobrenderer/solvers/VectorExportParameters.h"
#include "jobrenderer/solvers/VectorPageLayout.h"
#include "jobrenderer/vectorexport/VectorizeBuffers.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSvg/kxSvgItems.h"

namespace tq {
namespace solvers {

struct VectorOutputPlan {
    VectorPageLayout layout;
    VectorizationParameters parameters;
    std::string dumpFolder;  // <dump folder>/vecto in debug mode, else empty
};

// The layout and vectorisation settings of output. debugDumpFolder is the worker's dump folder when
// the vectorisation debug flag is set, else empty; the debug folders are then created (a failure
// is ignored). False after one CRITICAL line: margins larger than the page, no drawing surface, or
// a layer colour that is no colour.
bool planVectorOutput(const VectorialExportOutput& output, const std::string& debugDumpFolder,
                      const std::string& logPrefix, VectorOutputPlan& plan);

// A layer's colour text as the drawing writes it: "#RRGGBB" in upper-case digits, or "#RGB" when
// both digits of every pair are equal; opacity alpha / 255 when alpha is not 255, else 1. False for
// a text that is no colour.
bool convertLayerColor(const std::string& text, std::string& color, float& opacity);

// In debug mode writes the three buffers as in_color.png, in_id.png and in_edges.png (failures
// ignored); vectorises the id and edge buffers and builds the page document (view box and width
// and height in millimetres: the page). False (logged by the vectorisation) when the buffers cannot
// be vectorised.
bool composeVectorDocument(const VectorialExportOutput& output, const VectorOutputPlan& plan,
                           const kx::kxImage& color, const kx::kxImage& id, const kx::kxImage& edge,
                           std::shared_ptr<kx::svg::Document>& document);

// Writes document to device through the SVG manager's driver for format. False after the CRITICAL
// line "Fail to save svg result : [<driver messages>]".
bool saveVectorDocument(const kx::svg::Document& document, kx::kxIoDevice& device, const std::string& format);

// Debug mode only (plan.dumpFolder not empty): final.svg and final.pdf, then the page, margin and
// drawing-area frames and the centimetre grid added to document, final_debug.svg and
// final_debug.pdf. False after the save failure line.
bool saveVectorDebugDocuments(kx::svg::Document& document, const VectorialExportOutput& output,
                              const VectorOutputPlan& plan);

}  // namespace solvers
}  // namespace tq
