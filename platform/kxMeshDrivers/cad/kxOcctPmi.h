#pragma once
// Product manufacturing information of an XCAF document as CAD annotations: the dimensions,
// geometric tolerances and datums that Open CASCADE's STEP reader puts into the GD&T table.
//
// Each GD&T label becomes one kxCadAnnotation:
// - name: its semantic text ("10 +0.1/-0.2", "R5 H7", "⊥ ⌀0.05 | A", "A"), or, for a presentation
//   without semantics, the presentation's name, else "Dimension" / "Geometric tolerance" / "Datum";
// - segments: the edges of its presentation (curves cut at 5 degrees or 0.05 mm), in view coordinates;
// - content: an SVG text of the semantic text at the text point, only when there is no presentation
//   to draw (a presentation carries its own lettering);
// - colour black, flags 0.
// Its view is its annotation plane (origin, normal, X direction; without a plane: at its text point,
// else at its point, facing +z; with neither, at the middle of the box of the shape it refers to,
// its text there too, else at the origin, facing +z); annotations of one owner on the same plane share
// one view ("Plane <n>", numbered from 1 per owner in order of appearance). View coordinates are
// x = (p - o)·X, y = (p - o)·(normal × X), z = (p - o)·normal; the SVG y axis points down (-y).
//
// The owner is the shape the annotation refers to first: the part of a sub-shape (face, edge), the
// assembly of a component, the referred shape of a free reference, the shape itself otherwise;
// annotations without a reference belong to the first free shape. Coordinates are those of the
// owner, as Open CASCADE reads them (millimetres).

#include <TDocStd_Document.hxx>
#include <map>
#include <string>

#include "kxAnnotation/kxCadAnnotationMetadata.h"

namespace kx {
namespace meshdrivers {

// The annotations of the document by the label entry of their owner (labels of the shape tool).
std::map<std::string, kxPointer<kxCadAnnotationMetadata>> readPmi(const Handle(TDocStd_Document) & document);

}  // namespace meshdrivers
}  // namespace kx
