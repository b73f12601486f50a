#pragma once

// Parsers of structure documents, each on one retrieval thread's context (its pools, message lists
// and scratch): the part definition, its child links with their transforms, and its instance
// modifiers. Every rejection appends at least one message to the context's error list.

#include <cstdint>
#include <vector>

#include "generator/records/InstanceGraphRecords.h"
#include "generator/records/XFormPrecision.h"
#include "generator/retrieval/RetrieverThreadContext.h"
#include "gravik/kxJsonReaderViews.h"
#include "wm4/kxGenericTransformation.h"

namespace tq::server::instancegraph {

// Reads a structure document into part (found or created for its id, its documentRetrieved flag
// set): its three document-reference lists, its instance modifiers, then either its source model
// ("sourcemodeluniqueid") or its child links ("children"). True when the part is defined.
bool parsePartDefinition(RetrieverThreadContext& context, const jsonschema::ObjectReader& document,
                         Part& part);

// The accepted links of a "children" (or "addbrothers") object, in key order, in the context's
// child-link scratch (valid until the next call); null when the object is rejected.
std::vector<ChildLink>* parseChildLinks(RetrieverThreadContext& context,
                                        const jsonschema::ObjectReader& children);

// Reads the transform keys of a link object ("translation", "rotation", "reflection",
// "isworldxform") into xform: numbers (the first 3 or 9 of an array) or base64 of 12 or 24 bytes
// (3 floats or doubles, little-endian) and 36 or 72 bytes (9 of them, column after column). Refused:
// a wrong length ("Invalid 'translationb' field", "Invalid 'rotationb' field"; also for arrays
// shorter than 3 or 9), a non-finite number ("Invalid number (NaN or Inf) in translation" / "in
// rotation"), a determinant outside [0.999, 1.001] ("Invalid rotation matrix") and a transform that is
// not finite in single precision ("Invalid transform got nan or inf").
bool readChildXForm(RetrieverThreadContext& context, const jsonschema::ObjectReader& link,
                    kx::kxGenericTransformation<double>& xform, bool& isWorldXForm, bool& translationGiven,
                    bool& rotationGiven);
// The same keys, checks and messages, into a single-precision transform.
bool readSelectorXForm(RetrieverThreadContext& context, const jsonschema::ObjectReader& object,
                       kx::kxGenericTransformation<float>& xform, bool& isWorldXForm, bool& translationGiven,
                       bool& rotationGiven);

// Reads a non-empty "instancemodifiers" array into one pooled array of count modifiers (set before
// the first element is read). False at the first rejected element.
bool parseInstanceModifiers(RetrieverThreadContext& context, const jsonschema::ArrayReader& list,
                            InstanceModifier*& modifiers, uint32_t& count);

}  // namespace tq::server::instancegraph
