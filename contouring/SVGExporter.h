#pragma once
// Hidden-line drawings as SVG documents whose user units are millimetres on a page.
//
// ExportParameters maps the normalised view square onto the page (centred, one scale for x and y,
// filling the page along the limiting direction). SVGExporter writes the header, one group of paths
// per visible set under a named line style, and the closing tag; each set is baked to its visible
// pieces and chained into polylines first, one path per polyline. Page y grows upwards; the SVG y is
// the page height minus it. Numbers are written with six significant digits in the classic locale.
//
// One exporter and its file are used from one thread at a time.

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "DiscreteProjectionSpace.h"
#include "GeometricFeaturesGenerator.h"
#include "LineSegmentSet.h"
#include "wm4/Wm4ColorRGB.h"
#include "wm4/Wm4Matrix2.h"
#include "wm4/Wm4Vector2.h"

namespace ctr {

class ExportParameters {
public:
    // Copies the space; A4 portrait (210 x 297 mm); best fit computed.
    explicit ExportParameters(const DiscreteProjectionSpace& space);

    // Stores the size only: the page transformation changes at the next computeBestFitTransform.
    void setPageSizeInMM(const Wm4::Vector2<float>& size);
    void computeBestFitTransform();
    // World length one page millimetre stands for; 0 for a singular page matrix.
    float getWorldUnitsPerMM() const;

    DiscreteProjectionSpace projectionSpace;
    Wm4::Vector2<float> pageSizeInMM;  // width, height
    Wm4::Matrix2<float> pageMatrix;    // page = pageMatrix · (x, y) + pageOffset, x and y normalised
    Wm4::Vector2<float> pageOffset;
};

struct SVGLineStyle {
    Wm4::ColorRGB color = Wm4::ColorRGB(0.0f, 0.0f, 0.0f);  // components in [0, 1]
    float width = 1.0f;                                     // stroke width in millimetres
};

class SVGExporter {
public:
    struct tInternal;

    // Title "Illustration", no description, styles "crease" (width 0.13333333) and "silhouette"
    // (width 0.2), both black.
    SVGExporter();
    // Closes an open file without writing the closing tag.
    ~SVGExporter();
    SVGExporter(const SVGExporter&) = delete;
    SVGExporter& operator=(const SVGExporter&) = delete;

    // Keeps a copy, read for the header and for every set written.
    void setExportParameters(const ExportParameters& parameters);
    // Texts of the title and description elements, written at openFile (escaped as XML text;
    // empty texts write no element).
    void setTitle(const std::string& title);
    void setDescription(const std::string& description);
    const std::map<std::string, SVGLineStyle>& getLineStyles() const;
    // The named style, or black with width 1 when the name is unknown (nothing is added).
    SVGLineStyle getLineStyle(const std::string& name) const;
    void setLineStyle(const std::string& name, const SVGLineStyle& style);

    // Creates or truncates the file (a UTF-8 path) and writes the header. False when a file is
    // already open, when it cannot be opened, and, the file then staying open, without export
    // parameters.
    bool openFile(const std::string& path);
    // Writes "</svg>" and closes; false when no file was open or the stream went bad.
    bool closeFile();

    // The visible pieces of the set as one group under the named style. True without writing when
    // nothing is visible; false when the file is not open or not good, without export parameters,
    // or for an unknown style name.
    bool streamLineSegments(const LineSegmentSet& set, const std::string& styleName);
    // Crease edges under "crease", silhouette and intersection edges under "silhouette".
    bool streamGeometricFeatures(const GeometricFeatures& features);

private:
    std::unique_ptr<tInternal> internal;
};

}  // namespace ctr
