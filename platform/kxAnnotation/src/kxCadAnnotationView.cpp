/*
 * Keeps a named drawing plane with the annotations lying on it, and moves, copies and converts it
 * to and from variant maps. The frame is an origin, a normal and an x direction, and each is
 * transformed by its own rule. saveToVariantMap and FromVariantMap share the same keys, so a key
 * changed in one must change in the other. Copies and parsed views are returned as raw pointers
 * that the caller has to take over.
 */
#include "kxAnnotation/kxCadAnnotationView.h"

#include <memory>

namespace kx {

const kxRtti kxCadAnnotationView::TYPE("kx.kxCadAnnotationView", &kxObject::TYPE);

kxCadAnnotationView::kxCadAnnotationView() = default;
kxCadAnnotationView::~kxCadAnnotationView() = default;

namespace {

// A zero vector comes back unchanged, which avoids a division by zero. (0, 3, 4) has length 5 and
// becomes (0, 0.6, 0.8).
Wm4::Vector3<float> unitOrSame(const Wm4::Vector3<float>& v) {
    const float length = v.Length();
    return length > 0.0f ? Wm4::Vector3<float>(v / length) : v;
}

}  // namespace

// Changes the frame only; the annotations are not touched here.
void kxCadAnnotationView::transform(const kxGenericTransformation<float>& transformation) {
    mOrigin = transformation.ApplyForward(mOrigin, true);
    // A normal needs its own rule: under non-uniform scaling it would not stay perpendicular to
    // the plane if it were mapped like a direction.
    mNormal = transformation.ApplyNormal(mNormal);
    // Passed as a direction, without translation, and brought back to unit length because scaling
    // changes it.
    mXDirection = unitOrSame(transformation.ApplyForward(mXDirection, false));
}

kxCadAnnotationView* kxCadAnnotationView::deepCopy() const {
    kxCadAnnotationView* copy = new kxCadAnnotationView();
    copy->SetName(GetName());
    copy->setFrame(mOrigin, mNormal, mXDirection);
    copy->mAnnotations.reserve(mAnnotations.size());
    for (const kxPointer<kxCadAnnotation>& annotation : mAnnotations) {
        // Each annotation is cloned, so editing the copy leaves this view alone. Null entries stay
        // null and keep their positions.
        copy->mAnnotations.emplace_back(annotation ? annotation->deepCopy() : nullptr);
    }
    return copy;
}

bool kxCadAnnotationView::saveToVariantMap(kxVariant::kxVariantMapImpl& out, std::string* error) const {
    out.clear();
    out["name"] = GetName();
    out["origin"] = kxCadAnnotation::Vector3fToJson(mOrigin);
    out["normal"] = kxCadAnnotation::Vector3fToJson(mNormal);
    out["xdirection"] = kxCadAnnotation::Vector3fToJson(mXDirection);
    kxVariant::kxVariantListImpl annotations;
    annotations.reserve(mAnnotations.size());
    bool ok = true;
    for (const kxPointer<kxCadAnnotation>& annotation : mAnnotations) {
        kxVariant::kxVariantMapImpl entry;
        // Only the first failure gets the error pointer, so its message is not overwritten by
        // later ones. The loop goes on, and the map is complete in shape even when false is
        // returned.
        if (annotation && !annotation->saveToVariantMap(entry, ok ? error : nullptr)) {
            ok = false;
        }
        annotations.emplace_back(entry);
    }
    out["annotations"] = annotations;
    return ok;
}

// Returns null after adding to errors, and the unique_ptr then frees the partial view with the
// annotations parsed so far. Warnings do not stop the parsing.
kxCadAnnotationView* kxCadAnnotationView::FromVariantMap(const kxVariant::kxVariantMapImpl& map,
                                                         std::list<std::string>& errors,
                                                         std::list<std::string>& warnings) {
    std::unique_ptr<kxCadAnnotationView> view(new kxCadAnnotationView());
    auto name = map.find("name");
    if (name != map.end() && name->second.isString()) {
        view->SetName(name->second.toString());
    }
    struct FrameVector {
        const char* key;
        Wm4::Vector3<float>* target;
    };
    const FrameVector frame[] = {
        {"origin", &view->mOrigin}, {"normal", &view->mNormal}, {"xdirection", &view->mXDirection}};
    // A missing vector keeps the value from the constructor and gives a warning; one that is
    // present but malformed is an error.
    for (const FrameVector& vector : frame) {
        auto found = map.find(vector.key);
        if (found == map.end()) {
            warnings.push_back(std::string("annotation view '") + view->GetName() + "' has no '" +
                               vector.key + "'");
        } else if (!kxCadAnnotation::Vector3fFromJson(found->second, *vector.target)) {
            errors.push_back(std::string("Fail to parse '") + vector.key + "' in annotation view '" +
                             view->GetName() + "'");
            return nullptr;
        }
    }
    auto annotations = map.find("annotations");
    if (annotations != map.end()) {
        const kxVariant::kxVariantListImpl* list = annotations->second.toList();
        if (list == nullptr) {
            errors.push_back("'annotations' should be an array in annotation view '" + view->GetName() + "'");
            return nullptr;
        }
        view->mAnnotations.reserve(list->size());
        for (const kxVariant& entry : *list) {
            const kxVariant::kxVariantMapImpl* object = entry.toMap();
            kxCadAnnotation* annotation =
                object != nullptr ? kxCadAnnotation::FromVariantMap(*object, errors) : nullptr;
            if (annotation == nullptr) {
                // Only a non-object entry is reported here, since the annotation parser receives
                // the error list itself.
                if (object == nullptr) {
                    errors.push_back("annotation should be an object in annotation view '" + view->GetName() +
                                     "'");
                }
                return nullptr;
            }
            view->mAnnotations.emplace_back(annotation);
        }
    }
    return view.release();
}

}  // namespace kx
