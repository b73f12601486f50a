#pragma once
// kx::kxVariant: the dynamic value (null, boolean, integer, real, string, list, map) that carries
// JSON documents, job files, settings and statistics.
//
// The core (copying, destruction, conversions) is implemented in kxSystem (src/kxVariant.cpp);
// the path helpers of the map form are inline below.
//
// Paths: components separated by one byte ("system/workercount"); a leading separator addresses the
// empty key, an empty path the single empty key. Documents use "/", statistics ".".

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kx {

class kxVariant {
public:
    class kxVariantMapImpl;
    class kxVariantListImpl;

    // Type tags; the values are part of stored data and must not change.
    enum Type : int32_t {
        Null = 0,
        Integer = 1,
        Real = 2,
        String = 3,
        Boolean = 4,
        Map = 10,
        List = 11,
    };

    kxVariant() = default;
    kxVariant(const kxVariant& other);
    kxVariant(kxVariant&& other) noexcept;
    kxVariant(bool value) {
        mType = Boolean;
        mPayload.b = value;
    }
    kxVariant(int value) {
        mType = Integer;
        mPayload.i = value;
    }
    kxVariant(int64_t value) {
        mType = Integer;
        mPayload.i = value;
    }
    kxVariant(uint64_t value) {
        mType = Integer;
        mPayload.i = static_cast<int64_t>(value);
    }
    kxVariant(double value) {
        mType = Real;
        mPayload.d = value;
    }
    kxVariant(const char* value);
    kxVariant(const std::string& value) { construct(value); }
    kxVariant(std::string&& value);
    kxVariant(const kxVariantMapImpl& value) { construct(value); }
    kxVariant(const kxVariantListImpl& value) { construct(value); }
    ~kxVariant() { destroy(); }

    kxVariant& operator=(const kxVariant& other);
    kxVariant& operator=(kxVariant&& other) noexcept;

    // Releases the payload of the current tag; the variant becomes null.
    void destroy();

    // Sets the tag of T and stores a heap copy of value. Releases nothing: call destroy() first.
    template <class T>
    void construct(const T& value);

    Type type() const { return mType; }
    bool isNull() const { return mType == Null; }
    bool isInteger() const { return mType == Integer; }
    bool isReal() const { return mType == Real; }
    bool isNumber() const { return mType == Integer || mType == Real; }
    bool isString() const { return mType == String; }
    bool isBool() const { return mType == Boolean; }
    bool isMap() const { return mType == Map; }
    bool isList() const { return mType == List; }

    // Conversions; a value that does not convert gives the default.
    int64_t toInteger(int64_t defaultValue = 0) const;
    double toReal(double defaultValue = 0.0) const;
    bool toBool(bool defaultValue = false) const;
    // Strings as they are, numbers and booleans in their JSON spelling, null and containers as "".
    std::string toString() const;

    // The container forms; null when the variant holds another type.
    const kxVariantMapImpl* toMap() const { return mType == Map ? mPayload.m : nullptr; }
    const kxVariantListImpl* toList() const { return mType == List ? mPayload.l : nullptr; }
    kxVariantMapImpl* editMap() { return mType == Map ? mPayload.m : nullptr; }
    kxVariantListImpl* editList() { return mType == List ? mPayload.l : nullptr; }
    // The string form; null when the variant holds another type.
    const std::string* toStringPtr() const { return mType == String ? mPayload.s : nullptr; }

    // Makes the variant a map (or list) when it is not one already, destroying other content.
    kxVariantMapImpl& makeMap();
    kxVariantListImpl& makeList();

    // Deep comparison; integers and reals compare by type first.
    bool operator==(const kxVariant& other) const;
    bool operator!=(const kxVariant& other) const { return !(*this == other); }

    // Shared read-only null value.
    static const kxVariant sNullVariant;

    // Typed access to the content; the caller has checked the tag (see kxVariantTraits).
    template <class T>
    T& contentAs();

private:
    union Payload {
        int64_t i;
        double d;
        bool b;
        std::string* s;
        kxVariantMapImpl* m;
        kxVariantListImpl* l;
    };
    Payload mPayload{};
    Type mType = Null;
};

// Ordered map from key to value; keys compare byte-wise (std::string's ordering).
class kxVariant::kxVariantMapImpl : public std::map<std::string, kxVariant> {
public:
    enum PathSearchPolicy : int32_t {
        MapsOnly = 0,
        // A component naming a non-empty list whose first element is a map walks into that map.
        FirstListElement = 1,
    };

    kxVariantMapImpl() = default;

    // Lookup (create false) or creation walk (create true) along a separator-delimited path.
    // Returns null for a null path, and in lookup mode for a missing key or a non-map on the way.
    // In create mode a non-map value on the way is replaced by an empty map, and a newly inserted
    // last entry receives a copy of *defaultValue when given.
    kxVariant* findPathImpl(const char* path, char separator, bool create, const kxVariant* defaultValue,
                            PathSearchPolicy policy);
    const kxVariant* findPath(const char* path, char separator = '/',
                              PathSearchPolicy policy = MapsOnly) const {
        return const_cast<kxVariantMapImpl*>(this)->findPathImpl(path, separator, false, nullptr, policy);
    }

    // The string at path (a single key when it holds no separator); empty when a key is missing, a
    // value on the way is not a map, or the value is not a string.
    std::string textAt(const char* path, char separator = '/') const {
        const kxVariant* value = findPath(path, separator);
        return value != nullptr && value->isString() ? *value->toStringPtr() : std::string();
    }
    // The integer at path; defaultValue when a key is missing, a value on the way is not a map, or the
    // value is not an integer (a real included).
    int64_t integerAt(const char* path, int64_t defaultValue = 0, char separator = '/') const {
        const kxVariant* value = findPath(path, separator);
        return value != nullptr && value->isInteger() ? value->toInteger() : defaultValue;
    }
    // The value at path; the shared null value (kxVariant::sNullVariant) when a key is missing or a
    // value on the way is not a map, so that its conversions (toString, toMap, ...) give their empty
    // results.
    const kxVariant& valueAt(const char* path, char separator = '/') const {
        const kxVariant* value = findPath(path, separator);
        return value != nullptr ? *value : kxVariant::sNullVariant;
    }

    kxVariant& editValuePath(const char* path, const kxVariant& defaultValue, char separator);
    kxVariant& editVariantPath(const char* path);

    // Typed content at the path, created from (or replaced by) the default when missing or of
    // another type.
    template <class T>
    T& editAsTypePath(const char* path, const T& defaultValue, char separator);

    // Typed content under one key, created from (or replaced by) the default.
    template <class T>
    T& editAsType(const std::string& key, const T& defaultValue);

    // Adds other's entries: a missing key takes a copy, two maps under one key merge recursively,
    // and any other present value is replaced only when overwrite is set.
    void mergeWith(const kxVariantMapImpl& other, bool overwrite);

private:
    kxVariant& avoidCrashEntry() { return (*this)["avoidcrashkey"]; }
};

class kxVariant::kxVariantListImpl : public std::vector<kxVariant> {
public:
    kxVariantListImpl() = default;

    // A list of string variants, in the container's iteration order.
    template <
        class Container, class = decltype(std::declval<const Container&>().begin()),
        class = std::enable_if_t<std::is_convertible<typename Container::value_type, std::string>::value>>
    explicit kxVariantListImpl(const Container& strings) {
        reserve(strings.size());
        for (const auto& text : strings) {
            emplace_back(std::string(text));
        }
    }
};

// Tag and content access of the types the typed accessors accept.
template <class T>
struct kxVariantTraits;

template <>
struct kxVariantTraits<std::string> {
    static constexpr kxVariant::Type sType = kxVariant::String;
};
template <>
struct kxVariantTraits<kxVariant::kxVariantMapImpl> {
    static constexpr kxVariant::Type sType = kxVariant::Map;
};
template <>
struct kxVariantTraits<kxVariant::kxVariantListImpl> {
    static constexpr kxVariant::Type sType = kxVariant::List;
};
template <>
struct kxVariantTraits<double> {
    static constexpr kxVariant::Type sType = kxVariant::Real;
};
template <>
struct kxVariantTraits<int64_t> {
    static constexpr kxVariant::Type sType = kxVariant::Integer;
};
template <>
struct kxVariantTraits<bool> {
    static constexpr kxVariant::Type sType = kxVariant::Boolean;
};

template <class T>
inline void kxVariant::construct(const T& value) {
    static_assert(kxVariantTraits<T>::sType == String || kxVariantTraits<T>::sType == Map ||
                      kxVariantTraits<T>::sType == List,
                  "construct takes heap types only");
    T* copy = new T(value);
    mType = kxVariantTraits<T>::sType;
    if constexpr (kxVariantTraits<T>::sType == String) {
        mPayload.s = copy;
    } else if constexpr (kxVariantTraits<T>::sType == Map) {
        mPayload.m = copy;
    } else {
        mPayload.l = copy;
    }
}

template <class T>
inline T& kxVariant::contentAs() {
    if constexpr (std::is_same<T, std::string>::value) {
        return *mPayload.s;
    } else if constexpr (std::is_same<T, kxVariantMapImpl>::value) {
        return *mPayload.m;
    } else if constexpr (std::is_same<T, kxVariantListImpl>::value) {
        return *mPayload.l;
    } else if constexpr (std::is_same<T, double>::value) {
        return mPayload.d;
    } else if constexpr (std::is_same<T, int64_t>::value) {
        return mPayload.i;
    } else {
        static_assert(std::is_same<T, bool>::value, "unsupported variant content type");
        return mPayload.b;
    }
}

inline kxVariant* kxVariant::kxVariantMapImpl::findPathImpl(const char* path, char separator, bool create,
                                                            const kxVariant* defaultValue,
                                                            PathSearchPolicy policy) {
    if (path == nullptr) {
        return nullptr;
    }
    kxVariantMapImpl* current = this;
    const char* cursor = path;
    for (;;) {
        const char* end = cursor;
        while (*end != '\0' && *end != separator) {
            ++end;
        }
        const bool last = (*end == '\0');
        std::string key(cursor, static_cast<size_t>(end - cursor));
        cursor = last ? end : end + 1;

        kxVariant* value = nullptr;
        if (create) {
            auto inserted = current->emplace(std::move(key), kxVariant());
            value = &inserted.first->second;
            if (last) {
                if (inserted.second && defaultValue != nullptr) {
                    *value = *defaultValue;
                }
                return value;
            }
            if (!value->isMap()) {
                value->makeMap();
            }
            current = value->editMap();
            continue;
        }

        auto found = current->find(key);
        if (found == current->end()) {
            return nullptr;
        }
        value = &found->second;
        if (last) {
            return value;
        }
        if (value->isMap()) {
            current = value->editMap();
        } else if (value->isList() && policy == FirstListElement && !value->toList()->empty() &&
                   value->editList()->front().isMap()) {
            current = value->editList()->front().editMap();
        } else {
            return nullptr;
        }
    }
}

inline kxVariant& kxVariant::kxVariantMapImpl::editValuePath(const char* path, const kxVariant& defaultValue,
                                                             char separator) {
    kxVariant* value = findPathImpl(path, separator, true, &defaultValue, MapsOnly);
    return value != nullptr ? *value : avoidCrashEntry();
}

inline kxVariant& kxVariant::kxVariantMapImpl::editVariantPath(const char* path) {
    kxVariant* value = findPathImpl(path, '/', true, &kxVariant::sNullVariant, MapsOnly);
    return value != nullptr ? *value : avoidCrashEntry();
}

namespace impl {
// A variant holding a copy of value with the tag of T.
template <class T>
inline void assignVariantContent(kxVariant& target, const T& value) {
    constexpr kxVariant::Type type = kxVariantTraits<T>::sType;
    if constexpr (type == kxVariant::String || type == kxVariant::Map || type == kxVariant::List) {
        target.construct(value);
    } else {
        target = kxVariant(value);
    }
}
}  // namespace impl

template <class T>
inline T& kxVariant::kxVariantMapImpl::editAsTypePath(const char* path, const T& defaultValue,
                                                      char separator) {
    kxVariant typedDefault;
    impl::assignVariantContent(typedDefault, defaultValue);
    kxVariant* value = findPathImpl(path, separator, true, &typedDefault, MapsOnly);
    if (value == nullptr) {
        value = &avoidCrashEntry();
    }
    if (value->type() != kxVariantTraits<T>::sType) {
        value->destroy();
        impl::assignVariantContent(*value, defaultValue);
    }
    return value->contentAs<T>();
}

inline void kxVariant::kxVariantMapImpl::mergeWith(const kxVariantMapImpl& other, bool overwrite) {
    for (const auto& [key, value] : other) {
        auto found = find(key);
        if (found == end()) {
            emplace(key, value);
        } else if (found->second.isMap() && value.isMap()) {
            found->second.editMap()->mergeWith(*value.toMap(), overwrite);
        } else if (overwrite) {
            found->second = value;
        }
    }
}

template <class T>
inline T& kxVariant::kxVariantMapImpl::editAsType(const std::string& key, const T& defaultValue) {
    auto found = find(key);
    if (found == end()) {
        kxVariant typedDefault;
        impl::assignVariantContent(typedDefault, defaultValue);
        found = emplace(key, std::move(typedDefault)).first;
    }
    kxVariant& value = found->second;
    if (value.type() != kxVariantTraits<T>::sType) {
        value.destroy();
        impl::assignVariantContent(value, defaultValue);
    }
    return value.contentAs<T>();
}

}  // namespace kx
