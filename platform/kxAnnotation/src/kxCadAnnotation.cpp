/*
 * Copies annotations and converts them to and from a variant map. saveToVariantMap and
 * FromVariantMap mirror each other: they share the keys and the order of numbers inside each
 * array, so a change to one needs the same change in the other. Drawings travel as SVG text inside
 * the map. Placement, leaders, arcs and dynamic points are written as a group, and just when one
 * of them is set. When reading, an absent top-level key leaves the value a new annotation starts
 * with, and reading stops at the first entry that is refused.
 */
#include "kxAnnotation/kxCadAnnotation.h"

#include <memory>

#include "kxSvg/kxSvgDriver.h"

namespace kx {

const kxRtti kxCadAnnotation::TYPE("kx.kxCadAnnotation", &kxObject::TYPE);

kxCadAnnotation::kxCadAnnotation() = default;
kxCadAnnotation::~kxCadAnnotation() = default;

// The result carries no reference yet, so the caller has to put it in a kxPointer. Members are
// copied one by one: a member added to the class needs a line here, or copies lose it without any
// error.
kxCadAnnotation* kxCadAnnotation::deepCopy() const {
    kxCadAnnotation* copy = new kxCadAnnotation();
    copy->SetName(GetName());
    copy->mSegments = mSegments;
    copy->setColor(mColor[0], mColor[1], mColor[2]);
    copy->mFlags = mFlags;
    copy->mContent = mContent;
    copy->mAnchor = mAnchor;
    copy->mAngle = mAngle;
    copy->mScale = mScale;
    copy->mLeaders = mLeaders;
    copy->mArcs = mArcs;
    copy->mDynamicPoints = mDynamicPoints;
    return copy;
}

namespace {

// Widening float to double is exact, so narrowing the stored number again in numbersFromJson gives
// back the same float.
kxVariant::kxVariantListImpl numberList(const float* values, size_t count) {
    kxVariant::kxVariantListImpl list;
    list.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        list.emplace_back(double(values[i]));
    }
    return list;
}

// Reads an array of exactly count numbers into values; false leaves values partly written.
bool numbersFromJson(const kxVariant& value, float* values, size_t count) {
    const kxVariant::kxVariantListImpl* list = value.toList();
    // The count must match exactly: an array that is too long is refused as well, not cut.
    if (list == nullptr || list->size() != count) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!(*list)[i].isNumber()) {
            return false;
        }
        values[i] = float((*list)[i].toReal());
    }
    return true;
}

// Error may be null; the reason is then dropped and only the false result tells of the failure.
bool writeSvg(const svg::ItemInterface& item, std::string& text, std::string* error) {
    std::string message;
    if (!svg::WriteSvgText(item, svg::SaveOptions(), nullptr, text, message)) {
        if (error != nullptr) {
            *error = "Fail to write annotation content : " + message;
        }
        return false;
    }
    return true;
}

bool readSvg(const kxVariant& value, svg::ItemInterfacePointer& item, const char* what,
             std::list<std::string>& errors) {
    const std::string* text = value.toStringPtr();
    std::string message;
    // The null test has to come first, since the right-hand side dereferences text. The message
    // below repeats the test to choose between a wrong type and the parser's own words.
    if (text == nullptr || !svg::ReadSvgText(text->data(), text->size(), item, message)) {
        errors.push_back(std::string("Fail to read annotation ") + what + " : " +
                         (text == nullptr ? "not a text" : message));
        return false;
    }
    return true;
}

// The array under key, or null with a message when the entry is not an array; absent is an empty
// array.
const kxVariant::kxVariantListImpl* optionalList(const kxVariant::kxVariantMapImpl& map, const char* key,
                                                 bool& valid, std::list<std::string>& errors) {
    // Static because its address is returned. For an absent key the caller's loop then simply runs
    // zero times and needs no case of its own.
    static const kxVariant::kxVariantListImpl sEmpty;
    valid = true;
    auto found = map.find(key);
    if (found == map.end()) {
        return &sEmpty;
    }
    const kxVariant::kxVariantListImpl* list = found->second.toList();
    if (list == nullptr) {
        valid = false;
        errors.push_back(std::string("annotation ") + key + " should be an array");
    }
    return list;
}

}  // namespace

// Tells whether the optional group has to be written. The values compared with must be those a new
// annotation starts with: when all of them match, saveToVariantMap leaves the keys out and the
// reader keeps the starting values. One leader, or a scale of 2, is enough to make it true.
bool kxCadAnnotation::hasVersion1Data() const {
    return !(mAnchor == Wm4::Vector3<float>::ZERO) || mAngle != 0.0f || mScale != 1.0f || !mLeaders.empty() ||
           !mArcs.empty() || !mDynamicPoints.empty();
}

kxVariant::kxVariantListImpl kxCadAnnotation::Vector3fToJson(const Wm4::Vector3<float>& vector) {
    kxVariant::kxVariantListImpl list;
    list.reserve(3);
    list.emplace_back(static_cast<double>(vector[0]));
    list.emplace_back(static_cast<double>(vector[1]));
    list.emplace_back(static_cast<double>(vector[2]));
    return list;
}

// Checks all three elements before it assigns, so out keeps its old value on failure, unlike the
// array in numbersFromJson.
bool kxCadAnnotation::Vector3fFromJson(const kxVariant& value, Wm4::Vector3<float>& out) {
    const kxVariant::kxVariantListImpl* list = value.toList();
    if (list == nullptr || list->size() != 3) {
        return false;
    }
    for (const kxVariant& element : *list) {
        if (!element.isNumber()) {
            return false;
        }
    }
    out = Wm4::Vector3<float>(float((*list)[0].toReal()), float((*list)[1].toReal()),
                              float((*list)[2].toReal()));
    return true;
}

// Clears out first. When an SVG text cannot be written, it returns false with the entries made so
// far still in out, so the caller must not use the map then.
bool kxCadAnnotation::saveToVariantMap(kxVariant::kxVariantMapImpl& out, std::string* error) const {
    out.clear();
    out["name"] = GetName();
    kxVariant::kxVariantListImpl color;
    for (uint8_t channel : mColor) {
        // Stored as an int because FromVariantMap accepts nothing but integers for a channel.
        color.emplace_back(int(channel));
    }
    out["color"] = color;
    out["flags"] = int(mFlags);
    kxVariant::kxVariantListImpl segments;
    segments.reserve(mSegments.size());
    for (const LineSegment& segment : mSegments) {
        // Start and end go into one flat array: start (1, 2, 3) and end (4, 5, 6) become [1, 2, 3,
        // 4, 5, 6].
        kxVariant::kxVariantListImpl numbers;
        for (int i = 0; i < 3; ++i) {
            numbers.emplace_back(double(segment.start[i]));
        }
        for (int i = 0; i < 3; ++i) {
            numbers.emplace_back(double(segment.end[i]));
        }
        segments.emplace_back(numbers);
    }
    out["segments"] = segments;
    // Without content the key is left out, so the reader does not try to parse a text that stands
    // for nothing.
    if (mContent) {
        std::string text;
        if (!writeSvg(*mContent, text, error)) {
            return false;
        }
        out["svg"] = text;
    }
    // All or nothing: with only an angle of 0.5 set, the map also gets anchor [0, 0, 0], scale 1
    // and three empty arrays; with nothing set, it gets none of the six keys.
    if (!hasVersion1Data()) {
        return true;
    }
    out["anchor"] = Vector3fToJson(mAnchor);
    out["angle"] = double(mAngle);
    out["scale"] = double(mScale);
    kxVariant::kxVariantListImpl leaders;
    leaders.reserve(mLeaders.size());
    for (const Leader& leader : mLeaders) {
        kxVariant::kxVariantMapImpl entry;
        entry["origin"] = Vector3fToJson(leader.origin);
        // A leader without a drawing is written with its origin alone, which the reader accepts.
        if (leader.drawing) {
            std::string text;
            if (!writeSvg(*leader.drawing, text, error)) {
                return false;
            }
            entry["svg"] = text;
        }
        leaders.emplace_back(entry);
    }
    out["leaders"] = leaders;
    kxVariant::kxVariantListImpl arcs;
    arcs.reserve(mArcs.size());
    for (const Arc& arc : mArcs) {
        // The position in the array is the only label these numbers have; readPlacementAndLeaders
        // takes them apart in this same order.
        const float values[6] = {arc.center[0], arc.center[1],  arc.center[2],
                                 arc.radius,    arc.startAngle, arc.endAngle};
        arcs.emplace_back(numberList(values, 6));
    }
    out["arcs"] = arcs;
    kxVariant::kxVariantListImpl points;
    points.reserve(mDynamicPoints.size());
    for (const DynamicPoint& point : mDynamicPoints) {
        // Three numbers of the point, then the two of its offset.
        const float values[5] = {point.point[0], point.point[1], point.point[2], point.offset[0],
                                 point.offset[1]};
        points.emplace_back(numberList(values, 5));
    }
    out["dynamicPoints"] = points;
    return true;
}

// Builds an annotation from a map, or returns null on the first refused entry after appending one
// message to errors; messages already there stay. Keys it does not know are ignored. The
// unique_ptr deletes the partly filled annotation on every early return.
kxCadAnnotation* kxCadAnnotation::FromVariantMap(const kxVariant::kxVariantMapImpl& map,
                                                 std::list<std::string>& errors) {
    // No reference is taken until the caller holds the result.
    std::unique_ptr<kxCadAnnotation> annotation(new kxCadAnnotation());
    auto name = map.find("name");
    // A name that is not a string is skipped without a message, whereas a wrong type under the
    // other keys fails the whole read.
    if (name != map.end() && name->second.isString()) {
        annotation->SetName(name->second.toString());
    }
    auto color = map.find("color");
    if (color != map.end()) {
        const kxVariant::kxVariantListImpl* channels = color->second.toList();
        if (channels == nullptr || channels->size() != 3) {
            errors.push_back("annotation color should be an array of 3 integers");
            return nullptr;
        }
        for (size_t i = 0; i < 3; ++i) {
            const int64_t value = (*channels)[i].toInteger(-1);
            // The range is tested before the narrowing to uint8_t, which would turn 256 into 0 and
            // accept it.
            if (!(*channels)[i].isInteger() || value < 0 || value > 255) {
                errors.push_back("annotation color should be an array of 3 integers");
                return nullptr;
            }
            annotation->mColor[i] = uint8_t(value);
        }
    }
    auto flags = map.find("flags");
    if (flags != map.end()) {
        const int64_t value = flags->second.toInteger(-1);
        // Any byte value passes; the single bits are not checked for a meaning.
        if (!flags->second.isInteger() || value < 0 || value > 255) {
            errors.push_back("annotation flags should be an integer from 0 to 255");
            return nullptr;
        }
        annotation->mFlags = uint8_t(value);
    }
    auto segments = map.find("segments");
    if (segments != map.end()) {
        const kxVariant::kxVariantListImpl* list = segments->second.toList();
        if (list == nullptr) {
            errors.push_back("annotation segments should be an array");
            return nullptr;
        }
        annotation->mSegments.reserve(list->size());
        for (const kxVariant& entry : *list) {
            const kxVariant::kxVariantListImpl* numbers = entry.toList();
            bool valid = numbers != nullptr && numbers->size() == 6;
            // Having valid in the loop condition keeps a null or wrongly sized array from being
            // indexed, and ends the loop at the first element that is not a number.
            for (size_t i = 0; valid && i < 6; ++i) {
                valid = (*numbers)[i].isNumber();
            }
            if (!valid) {
                errors.push_back("annotation segment should be an array of 6 numbers");
                return nullptr;
            }
            LineSegment segment;
            for (int i = 0; i < 3; ++i) {
                segment.start[i] = float((*numbers)[size_t(i)].toReal());
                // The end point starts three places on: from [1, 2, 3, 4, 5, 6], i = 1 gives
                // start[1] = 2 and end[1] = 5.
                segment.end[i] = float((*numbers)[size_t(i) + 3].toReal());
            }
            annotation->mSegments.push_back(segment);
        }
    }
    auto content = map.find("svg");
    // No svg key is fine and leaves the content unset; a key that is present must parse.
    if (content != map.end() && !readSvg(content->second, annotation->mContent, "content", errors)) {
        return nullptr;
    }
    // Ownership passes to the caller only once the remaining entries have been read; otherwise the
    // annotation is deleted on return.
    return annotation->readPlacementAndLeaders(map, errors) ? annotation.release() : nullptr;
}

// Writes straight into the members and appends to the lists without clearing them, so it expects a
// newly made annotation. After false the object is partly filled and has to be thrown away, as
// FromVariantMap does.
bool kxCadAnnotation::readPlacementAndLeaders(const kxVariant::kxVariantMapImpl& map,
                                              std::list<std::string>& errors) {
    auto anchor = map.find("anchor");
    if (anchor != map.end() && !Vector3fFromJson(anchor->second, mAnchor)) {
        errors.push_back("annotation anchor should be an array of 3 numbers");
        return false;
    }
    // Pairs each key with the member it fills, so both reals go through the same check and
    // message.
    const std::pair<const char*, float*> reals[] = {{"angle", &mAngle}, {"scale", &mScale}};
    for (const auto& real : reals) {
        auto found = map.find(real.first);
        if (found == map.end()) {
            continue;
        }
        if (!found->second.isNumber()) {
            errors.push_back(std::string("annotation ") + real.first + " should be a number");
            return false;
        }
        *real.second = float(found->second.toReal());
    }
    // One flag serves all three lists because optionalList sets it anew on each call.
    bool valid = true;
    const kxVariant::kxVariantListImpl* leaders = optionalList(map, "leaders", valid, errors);
    if (!valid) {
        return false;
    }
    mLeaders.reserve(leaders->size());
    for (const kxVariant& entry : *leaders) {
        static const char kBadLeader[] = "annotation leader should be an object with an origin of 3 numbers";
        const kxVariant::kxVariantMapImpl* object = entry.toMap();
        if (object == nullptr) {
            errors.push_back(kBadLeader);
            return false;
        }
        Leader leader;
        auto origin = object->find("origin");
        // Unlike the top-level keys, the origin is required: an empty object is refused, while one
        // with just an origin is a complete leader.
        if (origin == object->end() || !Vector3fFromJson(origin->second, leader.origin)) {
            errors.push_back(kBadLeader);
            return false;
        }
        auto drawing = object->find("svg");
        if (drawing != object->end() && !readSvg(drawing->second, leader.drawing, "leader", errors)) {
            return false;
        }
        // Reached only when origin and drawing were both read, so the list holds no half-read
        // leader.
        mLeaders.push_back(std::move(leader));
    }
    const kxVariant::kxVariantListImpl* arcs = optionalList(map, "arcs", valid, errors);
    if (!valid) {
        return false;
    }
    mArcs.reserve(arcs->size());
    for (const kxVariant& entry : *arcs) {
        float values[6];
        // The values may be partly written after a failure, so they are used only past this check.
        // For example, [0, 0, 0, 2, 0, 1.5] gives centre (0, 0, 0), radius 2, start angle 0 and
        // end angle 1.5.
        if (!numbersFromJson(entry, values, 6)) {
            errors.push_back("annotation arc should be an array of 6 numbers");
            return false;
        }
        Arc arc;
        arc.center = Wm4::Vector3<float>(values[0], values[1], values[2]);
        arc.radius = values[3];
        arc.startAngle = values[4];
        arc.endAngle = values[5];
        mArcs.push_back(arc);
    }
    const kxVariant::kxVariantListImpl* points = optionalList(map, "dynamicPoints", valid, errors);
    if (!valid) {
        return false;
    }
    mDynamicPoints.reserve(points->size());
    for (const kxVariant& entry : *points) {
        float values[5];
        if (!numbersFromJson(entry, values, 5)) {
            errors.push_back("annotation dynamic point should be an array of 5 numbers");
            return false;
        }
        DynamicPoint point;
        // Splits the five numbers as they were joined when saving: [1, 2, 3, 4, 5] gives point (1,
        // 2, 3) and offset (4, 5).
        point.point = Wm4::Vector3<float>(values[0], values[1], values[2]);
        point.offset = Wm4::Vector2<float>(values[3], values[4]);
        mDynamicPoints.push_back(point);
    }
    return true;
}

}  // namespace kx
