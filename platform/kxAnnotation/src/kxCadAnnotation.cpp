#include "kxAnnotation/kxCadAnnotation.h"

#include <memory>

#include "kxSvg/kxSvgDriver.h"

namespace kx {

const kxRtti kxCadAnnotation::TYPE("kx.kxCadAnnotation", &kxObject::TYPE);

kxCadAnnotation::kxCadAnnotation() = default;
kxCadAnnotation::~kxCadAnnotation() = default;

kxCadAnnotation* kxCadAnnotation::deepCopy() const {
    kxCadAnnotation* copy = new kxCadAnnotation();
    copy->SetName(GetName());
    copy->mSegments = mSegments;
    copy->setColor(mColor[0], mColor[1], mColor[2]);
    copy->mFlags = mFlags;
    copy->mContent = mContent;
    return copy;
}

kxVariant::kxVariantListImpl kxCadAnnotation::Vector3fToJson(const Wm4::Vector3<float>& vector) {
    kxVariant::kxVariantListImpl list;
    list.reserve(3);
    list.emplace_back(static_cast<double>(vector[0]));
    list.emplace_back(static_cast<double>(vector[1]));
    list.emplace_back(static_cast<double>(vector[2]));
    return list;
}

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

bool kxCadAnnotation::saveToVariantMap(kxVariant::kxVariantMapImpl& out, std::string* error) const {
    out.clear();
    out["name"] = GetName();
    kxVariant::kxVariantListImpl color;
    for (uint8_t channel : mColor) {
        color.emplace_back(int(channel));
    }
    out["color"] = color;
    out["flags"] = int(mFlags);
    kxVariant::kxVariantListImpl segments;
    segments.reserve(mSegments.size());
    for (const LineSegment& segment : mSegments) {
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
    if (mContent) {
        std::string text;
        std::string message;
        if (!svg::WriteSvgText(*mContent, svg::SaveOptions(), nullptr, text, message)) {
            if (error != nullptr) {
                *error = "Fail to write annotation content : " + message;
            }
            return false;
        }
        out["svg"] = text;
    }
    return true;
}

kxCadAnnotation* kxCadAnnotation::FromVariantMap(const kxVariant::kxVariantMapImpl& map,
                                                 std::list<std::string>& errors) {
    // No reference is taken until the caller holds the result.
    std::unique_ptr<kxCadAnnotation> annotation(new kxCadAnnotation());
    auto name = map.find("name");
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
                segment.end[i] = float((*numbers)[size_t(i) + 3].toReal());
            }
            annotation->mSegments.push_back(segment);
        }
    }
    auto content = map.find("svg");
    if (content != map.end()) {
        const std::string* text = content->second.toStringPtr();
        std::string message;
        svg::ItemInterfacePointer item;
        if (text == nullptr || !svg::ReadSvgText(text->data(), text->size(), item, message)) {
            errors.push_back("Fail to read annotation content : " +
                             (text == nullptr ? "not a text" : message));
            return nullptr;
        }
        annotation->mContent = item;
    }
    return annotation.release();
}

}  // namespace kx
