// Stream records of the annotation classes (layouts in their headers) and their factories.

#include <memory>
#include <mutex>

#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSvg/kxSvgDriver.h"

namespace kx {

namespace {

// Three 4-byte floats, 12 bytes a vector. The canRead checks in the loaders count on this size, so
// a change here means changing their 24 and 13 as well.
bool saveVector(kxBaseStream& stream, const Wm4::Vector3<float>& v) {
    const float values[3] = {v[0], v[1], v[2]};
    return stream.writele(4, 3, values);
}

// Reads into a local array first, so v keeps its old value when the stream ends early.
bool loadVector(kxBaseStream& stream, Wm4::Vector3<float>& v) {
    float values[3] = {0, 0, 0};
    if (!stream.readle(4, 3, values)) {
        return false;
    }
    v = Wm4::Vector3<float>(values[0], values[1], values[2]);
    return true;
}

bool saveFlag(kxBaseStream& stream, bool flag) {
    const uint8_t byte = flag ? 1 : 0;
    return stream.writele(1, 1, &byte);
}

// Leaves flag unchanged on failure. The what text goes into the error message to tell which record
// held the bad byte.
bool loadFlag(kxBaseStream& stream, bool& flag, const char* what) {
    uint8_t byte = 0;
    if (!stream.readle(1, 1, &byte)) {
        return false;
    }
    // saveFlag writes only 0 or 1, so another value means the reader is out of step with the
    // record or the data is damaged. Failing here stops the following fields from being read at
    // wrong positions.
    if (byte > 1) {
        stream.setError(std::string("Fail to load ") + what + ": bad flag byte");
        return false;
    }
    flag = byte == 1;
    return true;
}

// Room reserved ahead of reading count entries: a device that cannot tell its size may announce
// more than it holds.
size_t reserveFor(uint32_t count) { return count < 4096u ? count : 4096u; }

// Count of the non-null entries, then each as a nested object.
template <class T>
bool saveObjects(kxBaseStream& stream, const std::vector<kxPointer<T>>& objects) {
    // Must skip the same entries as the writing loop below. For {A, null, B} the count is 2 and A
    // and B follow, so after loading the vector has two entries and the gap is gone.
    uint32_t count = 0;
    for (const kxPointer<T>& object : objects) {
        count += object ? 1u : 0u;
    }
    if (!stream.writele(4, 1, &count)) {
        return false;
    }
    for (const kxPointer<T>& object : objects) {
        if (object && !stream.SaveObject(*object)) {
            return false;
        }
    }
    return true;
}

// Reads the list saveObjects wrote. On failure the vector may hold the entries read so far; the
// factories then discard the whole owner through loadNew.
template <class T>
bool loadObjects(kxBaseStream& stream, std::vector<kxPointer<T>>& objects, const char* what) {
    uint32_t count = 0;
    // Every entry takes at least a type-name length and an identifier.
    if (!stream.readle(4, 1, &count) || !stream.canRead(8, int64_t(count))) {
        return false;
    }
    // The old entries go only once the count has been read and found plausible. The reservation is
    // capped, and a longer list simply grows as its entries arrive.
    objects.clear();
    objects.reserve(reserveFor(count));
    for (uint32_t i = 0; i < count; ++i) {
        // The result is a raw pointer that no kxPointer holds yet, so until emplace_back this
        // function has to free it.
        kxRttiInterface* object = stream.LoadObject();
        if (object == nullptr) {
            return false;
        }
        // The stream can name another registered type here, so the type is checked before the
        // object enters a typed vector.
        T* typed = DynamicCast<T>(object);
        if (typed == nullptr) {
            delete object;
            stream.setError(std::string("Fail to load ") + what + ": unexpected object type");
            return false;
        }
        objects.emplace_back(typed);
    }
    return true;
}

// A new T loaded from stream, or null (the stream carries the error).
template <class T>
kxRttiInterface* loadNew(kxBaseStream& stream) {
    // The unique_ptr frees a half-loaded object when Load fails; release passes ownership to the
    // caller on success.
    std::unique_ptr<T> object(new T());
    return object->Load(stream) ? object.release() : nullptr;
}

// Registers at library load, so that a reader linking the layer needs no call of its own.
const bool sRegistered = (RegisterAnnotationFactories(), true);

}  // namespace

// Ties each type name to the Factory that rebuilds it. The static initialiser above and explicit
// callers share the once flag, so repeated or concurrent calls register a single time. A new
// stream class in this layer needs its line here.
void RegisterAnnotationFactories() {
    static std::once_flag once;
    std::call_once(once, [] {
        kxRttiInterface::RegisterFactoryFunction(kxCadAnnotation::TYPE.GetName(), &kxCadAnnotation::Factory);
        kxRttiInterface::RegisterFactoryFunction(kxCadAnnotationView::TYPE.GetName(),
                                                 &kxCadAnnotationView::Factory);
        kxRttiInterface::RegisterFactoryFunction(kxCadCapture::TYPE.GetName(), &kxCadCapture::Factory);
        kxRttiInterface::RegisterFactoryFunction(kxCadAnnotationMetadata::TYPE.GetName(),
                                                 &kxCadAnnotationMetadata::Factory);
        kxRttiInterface::RegisterFactoryFunction(kxCadCaptureMetaData::TYPE.GetName(),
                                                 &kxCadCaptureMetaData::Factory);
    });
    (void)sRegistered;
}

// ---- kxCadAnnotation

namespace {

// Bit 0 of the header byte after the segments; the other seven bits hold the record version.
// Header 3 therefore means version 1 with content, header 1 version 0 with content.
constexpr uint8_t kContentBit = 1;
// Highest version Load accepts. With seven bits available in the header it cannot go beyond 127.
constexpr uint8_t kAnnotationRecordVersion = 1;

// Stores the item as SVG text in a length-aware string. A failure of the SVG writer has to be
// copied into the stream error, because the stream knows nothing about it.
bool saveSvg(kxBaseStream& stream, const svg::ItemInterface& item) {
    std::string text;
    std::string message;
    if (!svg::WriteSvgText(item, svg::SaveOptions(), nullptr, text, message)) {
        stream.setError("Fail to save annotation content : " + message);
        return false;
    }
    return stream.writeString(text);
}

// Counterpart of saveSvg. A short read returns without a new message, while a text that does not
// parse sets one from the SVG reader.
bool loadSvg(kxBaseStream& stream, svg::ItemInterfacePointer& item) {
    std::string text;
    std::string message;
    if (!stream.readString(text)) {
        return false;
    }
    if (!svg::ReadSvgText(text.data(), text.size(), item, message)) {
        stream.setError("Fail to load annotation content : " + message);
        return false;
    }
    return true;
}

bool saveFloats(kxBaseStream& stream, const float* values, int count) {
    return stream.writele(4, count, values);
}

}  // namespace

// The order of the writes is the format and Load repeats it exactly: base object, colour, flags,
// segments, header, optional content, then the version 1 block if there is one.
bool kxCadAnnotation::Save(kxBaseStream& stream) const {
    const uint32_t count = static_cast<uint32_t>(mSegments.size());
    if (!kxObject::Save(stream) || !stream.writele(1, 3, mColor) || !stream.writele(1, 1, &mFlags) ||
        !stream.writele(4, 1, &count)) {
        return false;
    }
    for (const LineSegment& segment : mSegments) {
        if (!saveVector(stream, segment.start) || !saveVector(stream, segment.end)) {
            return false;
        }
    }
    // The lowest sufficient version is written. An annotation without version 1 data ends right
    // after its header and content, and Load fills in defaults for the rest.
    const uint8_t version = hasVersion1Data() ? kAnnotationRecordVersion : 0;
    // Version 1 gives 2 without content and 3 with it; version 0 gives 0 or 1.
    const uint8_t header = uint8_t(version << 1) | (mContent ? kContentBit : 0);
    if (!stream.writele(1, 1, &header) || (mContent && !saveSvg(stream, *mContent))) {
        return false;
    }
    if (version == 0) {
        return true;
    }
    // Start of the version 1 block, read back by loadVersion1. Each of the three lists has its own
    // count directly in front of it, so the counts are written one by one and not as an array.
    const float placement[2] = {mAngle, mScale};
    const uint32_t counts[3] = {uint32_t(mLeaders.size()), uint32_t(mArcs.size()),
                                uint32_t(mDynamicPoints.size())};
    if (!saveVector(stream, mAnchor) || !saveFloats(stream, placement, 2) ||
        !stream.writele(4, 1, &counts[0])) {
        return false;
    }
    for (const Leader& leader : mLeaders) {
        // The flag tells the reader whether SVG text follows. A leader without a drawing takes 12
        // + 1 = 13 bytes, the minimum loadVersion1 checks for.
        if (!saveVector(stream, leader.origin) || !saveFlag(stream, leader.drawing != nullptr) ||
            (leader.drawing && !saveSvg(stream, *leader.drawing))) {
            return false;
        }
    }
    if (!stream.writele(4, 1, &counts[1])) {
        return false;
    }
    for (const Arc& arc : mArcs) {
        // Six floats, 24 bytes an arc, in the order loadVersion1 unpacks them.
        const float values[6] = {arc.center[0], arc.center[1],  arc.center[2],
                                 arc.radius,    arc.startAngle, arc.endAngle};
        if (!saveFloats(stream, values, 6)) {
            return false;
        }
    }
    if (!stream.writele(4, 1, &counts[2])) {
        return false;
    }
    for (const DynamicPoint& point : mDynamicPoints) {
        // Five floats, 20 bytes a point: three coordinates, then the two of the offset.
        const float values[5] = {point.point[0], point.point[1], point.point[2], point.offset[0],
                                 point.offset[1]};
        if (!saveFloats(stream, values, 5)) {
            return false;
        }
    }
    return true;
}

// Replaces the whole state, so it also works on an object that already holds data. After a failure
// the object is partly overwritten and should be dropped, as loadNew does.
bool kxCadAnnotation::Load(kxBaseStream& stream) {
    uint32_t count = 0;
    // A segment is two vectors, 24 bytes, so a count of 1000 must be backed by 24000 bytes before
    // anything is reserved.
    if (!kxObject::Load(stream) || !stream.readle(1, 3, mColor) || !stream.readle(1, 1, &mFlags) ||
        !stream.readle(4, 1, &count) || !stream.canRead(24, int64_t(count))) {
        return false;
    }
    mSegments.clear();
    mSegments.reserve(reserveFor(count));
    for (uint32_t i = 0; i < count; ++i) {
        LineSegment segment;
        if (!loadVector(stream, segment.start) || !loadVector(stream, segment.end)) {
            return false;
        }
        mSegments.push_back(segment);
    }
    uint8_t header = 0;
    if (!stream.readle(1, 1, &header)) {
        return false;
    }
    const uint8_t version = header >> 1;
    // The layout behind the header of a newer version is unknown and has no length to skip by, so
    // reading on would misplace everything that follows.
    if (version > kAnnotationRecordVersion) {
        stream.setError("Fail to load annotation: unknown record version " + std::to_string(version));
        return false;
    }
    mContent.reset();
    if ((header & kContentBit) != 0 && !loadSvg(stream, mContent)) {
        return false;
    }
    // A version 0 record says nothing about these fields, so they get neutral values: no rotation,
    // scale 1, empty lists. loadVersion1 appends to the lists and relies on their being empty
    // here.
    mAnchor = Wm4::Vector3<float>::ZERO;
    mAngle = 0.0f;
    mScale = 1.0f;
    mLeaders.clear();
    mArcs.clear();
    mDynamicPoints.clear();
    return version == 0 || loadVersion1(stream);
}

// Runs only from Load, with the stream just behind the content and the lists already cleared. The
// variable count is reused for the three lists in turn.
bool kxCadAnnotation::loadVersion1(kxBaseStream& stream) {
    float placement[2] = {0.0f, 1.0f};
    uint32_t count = 0;
    // A leader takes at least its origin and presence byte.
    if (!loadVector(stream, mAnchor) || !stream.readle(4, 2, placement) || !stream.readle(4, 1, &count) ||
        !stream.canRead(13, int64_t(count))) {
        return false;
    }
    mAngle = placement[0];
    mScale = placement[1];
    mLeaders.reserve(reserveFor(count));
    for (uint32_t i = 0; i < count; ++i) {
        Leader leader;
        bool hasDrawing = false;
        // The drawing is read only when the flag announces one; otherwise it stays null and Save
        // writes a 0 flag again.
        if (!loadVector(stream, leader.origin) || !loadFlag(stream, hasDrawing, "annotation leader") ||
            (hasDrawing && !loadSvg(stream, leader.drawing))) {
            return false;
        }
        mLeaders.push_back(std::move(leader));
    }
    // 24 bytes are the six floats of one arc.
    if (!stream.readle(4, 1, &count) || !stream.canRead(24, int64_t(count))) {
        return false;
    }
    mArcs.reserve(reserveFor(count));
    for (uint32_t i = 0; i < count; ++i) {
        float values[6];
        if (!stream.readle(4, 6, values)) {
            return false;
        }
        Arc arc;
        arc.center = Wm4::Vector3<float>(values[0], values[1], values[2]);
        arc.radius = values[3];
        arc.startAngle = values[4];
        arc.endAngle = values[5];
        mArcs.push_back(arc);
    }
    // 20 bytes are the five floats of one dynamic point.
    if (!stream.readle(4, 1, &count) || !stream.canRead(20, int64_t(count))) {
        return false;
    }
    mDynamicPoints.reserve(reserveFor(count));
    for (uint32_t i = 0; i < count; ++i) {
        float values[5];
        if (!stream.readle(4, 5, values)) {
            return false;
        }
        DynamicPoint point;
        point.point = Wm4::Vector3<float>(values[0], values[1], values[2]);
        point.offset = Wm4::Vector2<float>(values[3], values[4]);
        mDynamicPoints.push_back(point);
    }
    return true;
}

kxRttiInterface* kxCadAnnotation::Factory(kxBaseStream& stream) { return loadNew<kxCadAnnotation>(stream); }

// ---- kxCadAnnotationView

bool kxCadAnnotationView::Save(kxBaseStream& stream) const {
    // The chain stops at the first failing write. Its order has to match Load below, as the record
    // carries no version of its own; null annotations are dropped by saveObjects.
    return kxObject::Save(stream) && saveVector(stream, mOrigin) && saveVector(stream, mNormal) &&
           saveVector(stream, mXDirection) && saveObjects(stream, mAnnotations);
}

bool kxCadAnnotationView::Load(kxBaseStream& stream) {
    return kxObject::Load(stream) && loadVector(stream, mOrigin) && loadVector(stream, mNormal) &&
           loadVector(stream, mXDirection) && loadObjects(stream, mAnnotations, "annotation view");
}

kxRttiInterface* kxCadAnnotationView::Factory(kxBaseStream& stream) {
    return loadNew<kxCadAnnotationView>(stream);
}

// ---- kxCadCapture

bool kxCadCapture::Save(kxBaseStream& stream) const {
    // The five vectors are written even when their flags are false, so the part before the
    // visibility list has a fixed layout. Views and annotations are stored as identifiers and not
    // as nested objects.
    if (!kxObject::Save(stream) || !stream.writele(4, 1, &captureVersion) || !saveVector(stream, target) ||
        !saveVector(stream, cameraLocation) || !saveVector(stream, cameraUp) ||
        !saveVector(stream, cutPlaneOrigin) || !saveVector(stream, cutPlaneNormal) ||
        !saveFlag(stream, hasTarget) || !saveFlag(stream, hasCamera) || !saveFlag(stream, hasCutPlane)) {
        return false;
    }
    const uint32_t count = static_cast<uint32_t>(visibilities.size());
    if (!stream.writele(4, 1, &count)) {
        return false;
    }
    for (const kxCadAnnotationViewVisibility& visibility : visibilities) {
        // The count is already in the stream, so an entry without a view cannot be skipped any
        // more; the save fails instead.
        if (!visibility.view) {
            stream.setError("Fail to save capture '" + GetName() + "': visibility without view");
            return false;
        }
        std::vector<uint32_t> ids;
        ids.reserve(visibility.annotations.size());
        for (const kxPointer<kxCadAnnotation>& annotation : visibility.annotations) {
            if (!annotation) {
                stream.setError("Fail to save capture '" + GetName() + "': null annotation");
                return false;
            }
            ids.push_back(annotation->GetID());
        }
        const uint32_t viewId = visibility.view->GetID();
        const uint32_t idCount = static_cast<uint32_t>(ids.size());
        // View identifier, flag and count make 4 + 1 + 4 = 9 bytes, the minimum Load checks for
        // each visibility. An empty list writes no identifiers, and data() of an empty vector is
        // not passed on.
        if (!stream.writele(4, 1, &viewId) || !saveFlag(stream, visibility.isWhiteList) ||
            !stream.writele(4, 1, &idCount) ||
            (idCount > 0 && !stream.writele(4, int(idCount), ids.data()))) {
            return false;
        }
    }
    return true;
}

bool kxCadCapture::Load(kxBaseStream& stream) {
    uint32_t count = 0;
    if (!kxObject::Load(stream) || !stream.readle(4, 1, &captureVersion) || !loadVector(stream, target) ||
        !loadVector(stream, cameraLocation) || !loadVector(stream, cameraUp) ||
        !loadVector(stream, cutPlaneOrigin) || !loadVector(stream, cutPlaneNormal) ||
        !loadFlag(stream, hasTarget, "capture") || !loadFlag(stream, hasCamera, "capture") ||
        !loadFlag(stream, hasCutPlane, "capture") || !stream.readle(4, 1, &count) ||
        !stream.canRead(9, int64_t(count))) {
        return false;
    }
    // The two vectors run in parallel: entry i of mPendingLinks holds the identifiers that belong
    // to visibility i.
    visibilities.clear();
    mPendingLinks.clear();
    visibilities.reserve(reserveFor(count));
    mPendingLinks.reserve(reserveFor(count));
    for (uint32_t i = 0; i < count; ++i) {
        kxCadAnnotationViewVisibility visibility;
        uint32_t viewId = 0;
        uint32_t idCount = 0;
        if (!stream.readle(4, 1, &viewId) || !loadFlag(stream, visibility.isWhiteList, "capture") ||
            !stream.readle(4, 1, &idCount) || !stream.canRead(4, int64_t(idCount))) {
            return false;
        }
        // Slot 0 is the view and the annotations follow from slot 1, hence the extra place
        // reserved. View 7 with annotations 8 and 9 becomes {7, 8, 9}.
        std::vector<uint32_t> ids;
        ids.reserve(reserveFor(idCount) + 1);
        ids.push_back(viewId);
        for (uint32_t k = 0; k < idCount; ++k) {
            uint32_t id = 0;
            if (!stream.readle(4, 1, &id)) {
                return false;
            }
            ids.push_back(id);
        }
        // At this point only isWhiteList is set. The view and annotation pointers stay empty until
        // PostLink, since the objects may not have been read yet.
        visibilities.push_back(std::move(visibility));
        mPendingLinks.push_back(std::move(ids));
    }
    return true;
}

// Second stage of loading: turns the identifiers kept by Load into pointers. It has to run once
// the referenced objects are in the stream's table, and the visibilities are not usable before it
// succeeds.
bool kxCadCapture::PostLink(kxBaseStream& stream) {
    if (!kxObject::PostLink(stream)) {
        return false;
    }
    for (size_t i = 0; i < mPendingLinks.size() && i < visibilities.size(); ++i) {
        const std::vector<uint32_t>& ids = mPendingLinks[i];
        // Slot 0 exists in each entry because Load pushes the view identifier first. An identifier
        // that does not lead to a view fails the whole link.
        kxCadAnnotationView* view = DynamicCast<kxCadAnnotationView>(stream.GetLinkedObject(ids[0]));
        if (view == nullptr) {
            stream.setError("Fail to link capture '" + GetName() + "': unknown view");
            return false;
        }
        visibilities[i].view = view;
        visibilities[i].annotations.clear();
        visibilities[i].annotations.reserve(ids.size() - 1);
        for (size_t k = 1; k < ids.size(); ++k) {
            kxCadAnnotation* annotation = DynamicCast<kxCadAnnotation>(stream.GetLinkedObject(ids[k]));
            if (annotation == nullptr) {
                stream.setError("Fail to link capture '" + GetName() + "': unknown annotation");
                return false;
            }
            visibilities[i].annotations.emplace_back(annotation);
        }
    }
    // Dropped only after everything is linked, so a repeated call finds nothing left to resolve
    // and keeps the pointers.
    mPendingLinks.clear();
    return true;
}

kxRttiInterface* kxCadCapture::Factory(kxBaseStream& stream) { return loadNew<kxCadCapture>(stream); }

// ---- metadata

bool kxCadAnnotationMetadata::Save(kxBaseStream& stream) const {
    return kxObject::Save(stream) && saveObjects(stream, mViews);
}

bool kxCadAnnotationMetadata::Load(kxBaseStream& stream) {
    return kxObject::Load(stream) && loadObjects(stream, mViews, "annotation metadata");
}

kxRttiInterface* kxCadAnnotationMetadata::Factory(kxBaseStream& stream) {
    return loadNew<kxCadAnnotationMetadata>(stream);
}

bool kxCadCaptureMetaData::Save(kxBaseStream& stream) const {
    // A capture stores only identifiers of its views, so the captures nested here do not bring the
    // views along. These have to come from the same stream for PostLink to find them.
    return kxObject::Save(stream) && saveObjects(stream, mCaptures);
}

bool kxCadCaptureMetaData::Load(kxBaseStream& stream) {
    return kxObject::Load(stream) && loadObjects(stream, mCaptures, "capture metadata");
}

kxRttiInterface* kxCadCaptureMetaData::Factory(kxBaseStream& stream) {
    return loadNew<kxCadCaptureMetaData>(stream);
}

}  // namespace kx
