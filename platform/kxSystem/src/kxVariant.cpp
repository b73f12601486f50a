#include "kxSystem/kxVariant.h"

#include <cmath>
#include <sstream>

namespace kx {

const kxVariant kxVariant::sNullVariant;

kxVariant::kxVariant(const kxVariant& other) : mType(Null) {
    switch (other.mType) {
        case String:
            construct(*other.mPayload.s);
            break;
        case Map:
            construct(*other.mPayload.m);
            break;
        case List:
            construct(*other.mPayload.l);
            break;
        default:
            mPayload = other.mPayload;
            mType = other.mType;
            break;
    }
}

kxVariant::kxVariant(kxVariant&& other) noexcept : mPayload(other.mPayload), mType(other.mType) {
    other.mType = Null;
    other.mPayload.i = 0;
}

kxVariant::kxVariant(const char* value) { construct(std::string(value != nullptr ? value : "")); }

kxVariant::kxVariant(std::string&& value) {
    mPayload.s = new std::string(std::move(value));
    mType = String;
}

kxVariant& kxVariant::operator=(const kxVariant& other) {
    if (this != &other) {
        kxVariant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

kxVariant& kxVariant::operator=(kxVariant&& other) noexcept {
    if (this != &other) {
        destroy();
        mPayload = other.mPayload;
        mType = other.mType;
        other.mType = Null;
        other.mPayload.i = 0;
    }
    return *this;
}

void kxVariant::destroy() {
    switch (mType) {
        case String:
            delete mPayload.s;
            break;
        case Map:
            delete mPayload.m;
            break;
        case List:
            delete mPayload.l;
            break;
        default:
            break;
    }
    mType = Null;
    mPayload.i = 0;
}

kxVariant::kxVariantMapImpl& kxVariant::makeMap() {
    if (mType != Map) {
        destroy();
        construct(kxVariantMapImpl());
    }
    return *mPayload.m;
}

kxVariant::kxVariantListImpl& kxVariant::makeList() {
    if (mType != List) {
        destroy();
        construct(kxVariantListImpl());
    }
    return *mPayload.l;
}

int64_t kxVariant::toInteger(int64_t defaultValue) const {
    switch (mType) {
        case Integer:
            return mPayload.i;
        case Real:
            if (std::isfinite(mPayload.d) && std::fabs(mPayload.d) < 9.2e18) {
                return static_cast<int64_t>(mPayload.d);
            }
            return defaultValue;
        case Boolean:
            return mPayload.b ? 1 : 0;
        case String: {
            std::istringstream in(*mPayload.s);
            in.imbue(std::locale::classic());
            int64_t value = 0;
            if (in >> value && in.peek() == std::char_traits<char>::eof()) {
                return value;
            }
            return defaultValue;
        }
        default:
            return defaultValue;
    }
}

double kxVariant::toReal(double defaultValue) const {
    switch (mType) {
        case Integer:
            return static_cast<double>(mPayload.i);
        case Real:
            return mPayload.d;
        case Boolean:
            return mPayload.b ? 1.0 : 0.0;
        case String: {
            std::istringstream in(*mPayload.s);
            in.imbue(std::locale::classic());
            double value = 0.0;
            if (in >> value && in.peek() == std::char_traits<char>::eof()) {
                return value;
            }
            return defaultValue;
        }
        default:
            return defaultValue;
    }
}

bool kxVariant::toBool(bool defaultValue) const {
    switch (mType) {
        case Boolean:
            return mPayload.b;
        case Integer:
            return mPayload.i != 0;
        case Real:
            return mPayload.d != 0.0;
        case String:
            if (*mPayload.s == "true") return true;
            if (*mPayload.s == "false") return false;
            return defaultValue;
        default:
            return defaultValue;
    }
}

std::string kxVariant::toString() const {
    switch (mType) {
        case String:
            return *mPayload.s;
        case Integer:
            return std::to_string(mPayload.i);
        case Real: {
            std::ostringstream out;
            out.imbue(std::locale::classic());
            out.precision(17);
            out << mPayload.d;
            return out.str();
        }
        case Boolean:
            return mPayload.b ? "true" : "false";
        default:
            return std::string();
    }
}

bool kxVariant::operator==(const kxVariant& other) const {
    if (mType != other.mType) {
        return false;
    }
    switch (mType) {
        case Null:
            return true;
        case Integer:
            return mPayload.i == other.mPayload.i;
        case Real:
            return mPayload.d == other.mPayload.d;
        case Boolean:
            return mPayload.b == other.mPayload.b;
        case String:
            return *mPayload.s == *other.mPayload.s;
        case Map:
            return *mPayload.m == *other.mPayload.m;
        case List:
            return *mPayload.l == *other.mPayload.l;
    }
    return false;
}

}  // namespace kx
