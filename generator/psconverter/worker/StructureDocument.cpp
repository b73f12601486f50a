/*
 * Builds the structure document of one part: references to its metadata and annotation documents,
 * then either a source model id or a map of children. Each child link becomes a member, and
 * writeTransform splits its placement into translation, rotation and a reflection flag. The
 * numbers are packed as Base64 of bytes in a fixed order. A placement that does not fit this form
 * is written as its raw 4x4 matrix with a warning, and the document is still produced.
 */
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "generator/psconverter/worker/StructureDocuments.h"
#include "kxSystem/kxBase64.h"
#include "kxSystem/kxStringUtils.h"

namespace tq {
namespace server {
namespace structure {

namespace {

// Three significant digits, not decimals: 0.98765 gives 0.988 and 1234.5 gives 1.23e+03. The
// imbued locale keeps the text independent of the global one.
std::string threeDigits(double value) {
    std::ostringstream text;
    text.imbue(kx::kxStringUtils::msCplusLocale);
    text << std::setprecision(3) << value;
    return text.str();
}

// Little-endian binary32 values as Base64 (standard alphabet).
std::string floatsToBase64(const float* values, size_t count) {
    std::vector<unsigned char> bytes(count * 4);
    for (size_t i = 0; i < count; ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, &values[i], 4);
        for (size_t b = 0; b < 4; ++b) {
            // Shifting the bits, rather than copying memory, gives the same order on each host:
            // 1.0f is 0x3F800000 and becomes 00 00 80 3F.
            bytes[i * 4 + b] = static_cast<unsigned char>(bits >> (8 * b));
        }
    }
    return kx::base64Encode(bytes, kx::Base64CharSet::Standard);
}

kx::kxVariant::kxVariantListImpl docRef(const std::string& id) {
    kx::kxVariant::kxVariantMapImpl entry;
    entry["docid"] = id;
    kx::kxVariant::kxVariantListImpl list;
    list.emplace_back(entry);
    return list;
}

// Compares bytes, so an entry of -0 or a rounding error in the last bit already counts as not
// identity.
bool isIdentityMatrix(const Wm4::Matrix3<float>& m) {
    return std::memcmp(static_cast<const float*>(m), static_cast<const float*>(Wm4::Matrix3<float>::IDENTITY),
                       9 * sizeof(float)) == 0;
}

// The nine entries column after column: number k is row k % 3, column k / 3.
std::string rotationToBase64(const Wm4::Matrix3<float>& m) {
    float values[9];
    for (int k = 0; k < 9; ++k) {
        values[k] = m(k % 3, k / 3);
    }
    return floatsToBase64(values, 9);
}

// m with column j negated where scale component j is negative.
Wm4::Matrix3<float> withScaleSigns(const Wm4::Matrix3<float>& m, const Wm4::Vector3<float>& s) {
    Wm4::Matrix3<float> r = m;
    for (int c = 0; c < 3; ++c) {
        if (s[c] < 0.0f) {
            for (int row = 0; row < 3; ++row) {
                r(row, c) = -r(row, c);
            }
        }
    }
    return r;
}

// -0 becomes +0, so that a sign flip of a zero entry leaves no trace in the bytes.
void clearNegativeZeros(Wm4::Matrix3<float>& m) {
    float* entries = m;
    for (int i = 0; i < 9; ++i) {
        // In the default rounding mode -0 plus +0 is +0, and other values stay as they are.
        // Compiler options that ignore signed zeros could drop this addition.
        entries[i] += 0.0f;
    }
}

// The reader rebuilds the placement as R diag(-1, 1, 1) with "reflection", R otherwise, so a
// mirrored P = M diag(s) is written as R = P diag(-1, 1, 1). A proper one keeps the signs of the
// scale (an even number of them is a turn by 180 degrees) but not its magnitudes.
void writeTransform(const kx::kxGenericTransformation<float>& t, const std::string& partId,
                    std::list<std::string>& warnings, kx::kxVariant::kxVariantMapImpl& member) {
    using Matrix3 = Wm4::Matrix3<float>;
    std::string translation;
    std::string rotation;
    bool reflection = false;
    std::string message;
    const Wm4::Vector3<float>& v = t.GetTranslate();
    if (v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f) {
        const float values[3] = {v[0], v[1], v[2]};
        translation = floatsToBase64(values, 3);
    }
    const Matrix3& m = t.GetMatrix();
    if (!t.IsRSMatrix()) {
        message = "Math: bad transform - not a RS matrix : " + partId;
    } else {
        const Wm4::Vector3<float>& s = t.GetScale();
        Matrix3 p;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                p(r, c) = m(r, c) * s[c];
            }
        }
        const float d = p.Determinant();
        const bool identity = isIdentityMatrix(m);
        // Identity with scale (2, 2, 2) has d = 8 and ends here without a warning, its scale
        // dropped. The same scale beside a real rotation fails the next test and is reported.
        if (identity && !(d < 0.0f)) {
            // No rotation and no mirror: a scale is not kept, its signs are when they make a turn (an
            // odd count beside a zero factor would make a mirror).
            const int negatives = int(s[0] < 0.0f) + int(s[1] < 0.0f) + int(s[2] < 0.0f);
            // Scale (-1, -1, 1) gives diag(-1, -1, 1), a half turn about z.
            if (negatives == 2) {
                Matrix3 r = withScaleSigns(m, s);
                clearNegativeZeros(r);
                rotation = rotationToBase64(r);
            }
        } else if (!(std::fabs(std::fabs(d) - 1.0f) <= 0.001f)) {
            // Reached for a determinant of 1.002 but not for 1.0005; the negated comparison also
            // brings NaN here.
            message = "Math: bad rotation matrix, not proper nor improper (matrix det " + threeDigits(d) +
                      ") " + partId;
        } else {
            Matrix3 r;
            if (d < 0.0f) {
                // For identity and scale (1, -1, 1), p is diag(1, -1, 1) and r becomes diag(-1,
                // -1, 1); the reader's mirror in x then gives p back.
                r = p;
                for (int row = 0; row < 3; ++row) {
                    r(row, 0) = -r(row, 0);
                }
                reflection = true;
            } else {
                r = withScaleSigns(m, s);
            }
            clearNegativeZeros(r);
            // Needed beside the test of d, because M alone may be off: with det M = 0.5 and scale
            // (2, 1, 1), d is 1 but r equals M and has 0.5.
            const double e = double(r.Determinant());
            if (!(e >= 0.99 && e <= 1.01)) {
                message = "Math: Invalid rotation ( matrix det " + threeDigits(e) + ") " + partId;
            } else if (!identity || !isIdentityMatrix(r)) {
                // Left out when M and r are both identity: a pure mirror in x, scale (-1, 1, 1),
                // yields r = identity and needs the reflection flag alone.
                rotation = rotationToBase64(r);
            }
        }
    }
    if (!message.empty()) {
        warnings.push_back(message);
        // The full matrix goes out row by row as 16 numbers, so the placement is not lost. A
        // translation found above is written as well.
        Wm4::Matrix4<float> h;
        t.GetHomogeneous(h);
        kx::kxVariant::kxVariantListImpl values;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                values.emplace_back(double(h(r, c)));
            }
        }
        member["psconverter:badxform"] = values;
    }
    if (!translation.empty()) {
        member["translation"] = translation;
    }
    if (!rotation.empty()) {
        member["rotation"] = rotation;
    }
    if (reflection) {
        member["reflection"] = true;
    }
}

}  // namespace

bool generateStructureDocument(std::list<std::string>& warnings, const PsPartDefinition& part,
                               uint32_t geometryLevel, const PsPartMap& parts, bool extractHiddenObjects,
                               kx::kxVariant::kxVariantListImpl& documents) {
    kx::kxVariant::kxVariantMapImpl document;
    document["id"] = part.docId;
    document["type"] = "structure";
    if (!part.metadata.empty()) {
        document["partmetadatadocuments"] = docRef(part.metadataDocId);
    }
    if (!part.annotationDocId.empty()) {
        document["annotationdocuments"] = docRef(part.annotationDocId);
    }
    if (!part.sourceModelId.empty()) {
        // A part with a source model does not list its links. At level 0 no source model is built,
        // so an empty children map is written in place of the id.
        if (geometryLevel != 0) {
            document["sourcemodeluniqueid"] = part.sourceModelId;
        } else {
            document["children"] = kx::kxVariant::kxVariantMapImpl();
        }
    } else {
        kx::kxVariant::kxVariantMapImpl children;
        size_t position = 0;
        for (const PsChildLink& link : part.childLinks) {
            kx::kxVariant::kxVariantMapImpl member;
            if (!link.metadata.empty()) {
                member["linkmetadatadocuments"] = docRef(link.metadataDocId);
            }
            if (extractHiddenObjects) {
                member["psconverter:hidden"] = link.hidden;
            }
            auto child = parts.find(link.ref);
            if (child == parts.end()) {
                // A missing child is a warning, not a failure: the link keeps its ref.
                warnings.push_back("Child missing " + link.ref);
                member["ref"] = link.ref;
            } else if (child->second.hasNodeType(PsNodeXRef)) {
                member["ref"] = "com.vorlane:tbd";
                member["psconverter:xref"] = child->second.xrefPath;
            } else {
                member["ref"] = link.ref;
            }
            if (!link.transformation.IsIdentity()) {
                writeTransform(link.transformation, part.docId, warnings, member);
            }
            // The position counts links with metadata too: of three links where just the second
            // has metadata, the names are 0, its metadataDocId and 2. Names must differ within a
            // part, as an equal one replaces the earlier member.
            const std::string name = link.metadata.empty() ? std::to_string(position) : link.metadataDocId;
            children[name] = member;
            ++position;
        }
        document["children"] = children;
    }
    documents.emplace_back(std::move(document));
    return true;
}

}  // namespace structure
}  // namespace server
}  // namespace tq
