#pragma once

// Enumerations that know the names of their values.
//
//   KX_DECLARE_ENUM_WITH_NAMES("tq::server", BuildProgressSteps, int32_t, A = 0, B, C)
//
// used inside namespace tq::server declares `enum BuildProgressSteps : int32_t { A = 0, B, C }`,
// the string `__EnumTypeNameOf_BuildProgressSteps` ("tq::server::BuildProgressSteps") and the
// table `__EnumToStringMapOf_BuildProgressSteps` parsed from the enumerator text during static
// initialisation. kx::EnumHelperInterface turns a value into its name text:
//
//   kx::EnumHelperInterface<BuildProgressSteps, __EnumTypeNameOf_BuildProgressSteps,
//                           __EnumToStringMapOf_BuildProgressSteps> step(value);
//   step.getText();
//
// Tables are written during static initialisation only; lookups may run on any thread.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "kxSystem/kxStringUtils.h"

namespace kx {

// Value -> names in declaration order (several for aliases). Key is int32_t or uint32_t after the
// signedness of the enumeration's underlying type.
template <class Key>
using EnumNameTable = std::map<Key, std::vector<std::string>>;

template <class E>
using EnumKeyOf = std::conditional_t<std::is_signed<std::underlying_type_t<E>>::value, int32_t, uint32_t>;

// Fills `table` from an enumerator list ("A = 0, B, C = A | B"): all of it for a well-formed
// text, nothing for a malformed one (the table is then empty).
template <class Key>
void parseEnumDeclaration(EnumNameTable<Key>& table, const std::string& declaration) {
    static_assert(std::is_same<Key, int32_t>::value || std::is_same<Key, uint32_t>::value, "32-bit key");
    table.clear();
    const std::vector<std::string> entries = kxStringUtils::split(declaration, ',', true);
    std::map<std::string, uint32_t> declared;  // name -> value, for references in later entries
    uint32_t next = 0;
    bool failed = false;
    for (const std::string& rawEntry : entries) {
        const std::string entry = kxStringUtils::trim(rawEntry);
        if (entry.empty()) {
            table.clear();
            return;
        }
        const std::vector<std::string> pieces = kxStringUtils::split(entry, '=', true);
        if (pieces.empty() || pieces.size() > 2) {
            table.clear();
            return;
        }
        const std::string name = kxStringUtils::trim(pieces[0]);
        if (name.empty()) {
            table.clear();
            return;
        }
        uint32_t value = next;
        if (pieces.size() == 2) {
            value = 0;
            for (const std::string& rawAlternative : kxStringUtils::split(pieces[1], '|', true)) {
                const std::string alternative = kxStringUtils::trim(rawAlternative);
                char* end = nullptr;
                const long number = std::strtol(alternative.c_str(), &end, 0);
                if (end == alternative.c_str() + alternative.size()) {
                    value |= static_cast<uint32_t>(number);
                    continue;
                }
                const auto known = declared.find(alternative);
                if (known == declared.end()) {
                    failed = true;
                    break;
                }
                value |= known->second;
            }
        }
        next = value + 1;
        table[static_cast<Key>(value)].push_back(name);
        declared[name] = value;
    }
    if (failed) {
        table.clear();
    }
}

// The name text of `value`: its names, or the names of the table values whose bits it combines,
// joined by " | ". False (text untouched) when the value is neither.
template <class Key>
bool lookupEnumValueNames(Key value, const EnumNameTable<Key>& table, std::string* text) {
    std::vector<const std::string*> names;
    const auto exact = table.find(value);
    if (exact != table.end()) {
        for (const std::string& name : exact->second) {
            names.push_back(&name);
        }
    } else {
        const uint32_t bits = static_cast<uint32_t>(value);
        uint32_t combined = 0;
        for (const auto& entry : table) {
            const uint32_t key = static_cast<uint32_t>(entry.first);
            if ((key & ~bits) == 0) {
                combined |= key;
                for (const std::string& name : entry.second) {
                    names.push_back(&name);
                }
            }
        }
        if (combined != bits) {
            return false;
        }
    }
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            joined += " | ";
        }
        joined += *names[i];
    }
    if (text != nullptr) {
        *text = std::move(joined);
    }
    return true;
}

// The value of a name text: pieces separated by "|", each exactly one name of the table, their values
// OR-ed; an empty text gives 0. False (value untouched) when a piece names no value.
template <class Key>
bool parseEnumValueNames(const std::string& text, const EnumNameTable<Key>& table, Key& value) {
    uint32_t combined = 0;
    if (!text.empty()) {
        for (const std::string& piece : kxStringUtils::split(text, '|', false)) {
            bool found = false;
            for (const auto& entry : table) {
                for (const std::string& name : entry.second) {
                    if (name == piece) {
                        found = true;
                        break;
                    }
                }
                if (found) {
                    combined |= static_cast<uint32_t>(entry.first);
                    break;
                }
            }
            if (!found) return false;
        }
    }
    value = static_cast<Key>(combined);
    return true;
}

template <class Key>
EnumNameTable<Key> buildEnumNameTable(const char* declaration) {
    EnumNameTable<Key> table;
    parseEnumDeclaration(table, declaration);
    return table;
}

// The name text of one value, or "Unknown enum value (<value>) of <type name>".
template <class E, const std::string& TypeName, const EnumNameTable<EnumKeyOf<E>>& Table>
class EnumHelperInterface {
public:
    explicit EnumHelperInterface(E value) : mValue(value) {
        mHasName = lookupEnumValueNames(static_cast<EnumKeyOf<E>>(value), Table, &mText);
        if (!mHasName) {
            mText = "Unknown enum value (" + std::to_string(static_cast<int32_t>(value)) + ") of " + TypeName;
        }
    }

    E getValue() const { return mValue; }
    const std::string& getText() const { return mText; }
    bool hasName() const { return mHasName; }

private:
    E mValue;           // value given to the constructor
    std::string mText;  // name text or the unknown-value text
    bool mHasName;      // the lookup found a name text
};

}  // namespace kx

// Declares, in the current namespace, the enumeration, its qualified type name and its name table.
// NamespaceText is the enclosing namespace as text ("tq::server").
#define KX_DECLARE_ENUM_WITH_NAMES(NamespaceText, Name, Underlying, ...)                        \
    enum Name : Underlying { __VA_ARGS__ };                                                     \
    inline const std::string __EnumTypeNameOf_##Name = std::string(NamespaceText) + "::" #Name; \
    inline const ::kx::EnumNameTable<::kx::EnumKeyOf<Name>> __EnumToStringMapOf_##Name =        \
        ::kx::buildEnumNameTable<::kx::EnumKeyOf<Name>>(#__VA_ARGS__)

// The helper type of an enumeration declared with KX_DECLARE_ENUM_WITH_NAMES.
#define KX_ENUM_HELPER(Name) \
    ::kx::EnumHelperInterface<Name, __EnumTypeNameOf_##Name, __EnumToStringMapOf_##Name>
