#pragma once

// Run-time type records and the root of every scene object.
//
//   kxRtti            one static record per class: a name and the record of the class it derives from
//   kxRttiInterface   reference counting, identifier, streaming and comparison hooks, stream factory
//                     registry (src/kxRtti.cpp)

#include <atomic>
#include <cstdint>
#include <string>

namespace kx {

class kxBaseStream;

class kxRtti {
public:
    // `name` must outlive the record (a string literal); `baseType` may be null for a root class.
    constexpr kxRtti(const char* name, const kxRtti* baseType) : mName(name), mBaseType(baseType) {}
    kxRtti(const kxRtti&) = delete;
    kxRtti& operator=(const kxRtti&) = delete;

    const char* GetName() const { return mName; }
    const kxRtti* GetBaseType() const { return mBaseType; }

    bool IsExactly(const kxRtti& type) const { return &type == this; }

    // True when this record is `type` or a record derived from it.
    bool IsDerived(const kxRtti& type) const {
        for (const kxRtti* search = this; search != nullptr; search = search->mBaseType) {
            if (search == &type) {
                return true;
            }
        }
        return false;
    }

private:
    const char* mName;          // class name, also the stream factory key
    const kxRtti* mBaseType;    // record of the base class, null for a root
};

// Reference-counted root of the object model. A new object has no reference; the first
// kxPointer that takes it holds one, and the last DecrementReferences deletes it.
class kxRttiInterface {
public:
    // Creates an object from a stream positioned after the type name; the caller owns the result.
    // Returns null when the stream does not hold a valid record (the stream then carries the error).
    using FactoryFunction = kxRttiInterface* (*)(kxBaseStream& stream);

    static const kxRtti TYPE;
    static const std::string sEmptyString;

    kxRttiInterface();
    kxRttiInterface(const kxRttiInterface&) = delete;
    kxRttiInterface& operator=(const kxRttiInterface&) = delete;
    virtual ~kxRttiInterface();

    virtual const kxRtti& GetType() const { return TYPE; }

    // Thread-safe counting; DecrementReferences deletes the object when the count drops to 0.
    virtual void IncrementReferences() const;
    virtual void DecrementReferences() const;
    virtual int GetReferences() const;

    // Base record: the identifier (u32 LE) under which the writer knew the object. Load registers
    // the object with the stream under that identifier so that later PostLink steps can resolve it.
    virtual bool Load(kxBaseStream& stream);
    virtual bool PostLink(kxBaseStream& stream);
    virtual bool Save(kxBaseStream& stream) const;

    // The base part holds no value: any other object matches, null does not.
    virtual bool Equals(const kxRttiInterface* other) const;
    // The base part copies nothing (a target keeps its identifier); fails for a null target.
    virtual bool Clone(kxRttiInterface*& target) const;

    bool IsExactly(const kxRtti& type) const { return GetType().IsExactly(type); }
    bool IsDerived(const kxRtti& type) const { return GetType().IsDerived(type); }

    // Identifier unique within the process, given at construction.
    unsigned int GetID() const { return mID; }
    static unsigned int GetNextID();

    // Factory registry, keyed by type name; thread-safe. Registering a name again replaces it.
    static void RegisterFactoryFunction(const std::string& name, FactoryFunction factory);
    static void UnregisterFactoryFunction(const std::string& name);
    // Null when nothing is registered under `name`.
    static FactoryFunction FindFactoryFunction(const std::string& name);

private:
    mutable std::atomic<int> mReferences{0};  // kxPointer holders
    unsigned int mID;                         // process-wide identifier
};

// Checked downcast; null when `object` is null or not of type T (or derived from it).
template <class T>
T* DynamicCast(kxRttiInterface* object) {
    return object != nullptr && object->IsDerived(T::TYPE) ? static_cast<T*>(object) : nullptr;
}

template <class T>
const T* DynamicCast(const kxRttiInterface* object) {
    return object != nullptr && object->IsDerived(T::TYPE) ? static_cast<const T*>(object) : nullptr;
}

}  // namespace kx
