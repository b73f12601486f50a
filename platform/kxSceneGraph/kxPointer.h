/*
 * Holds an object by counting one reference for each non-null pointer, taken through acquire and
 * given back through release. Copies add a reference, while moves hand over the existing one and
 * leave the source null. The count lives in the object itself, so separate pointers built from the
 * same raw address share it.
 */
#pragma once

// Intrusive shared pointer over the reference count of kxRttiInterface.

#include <cstddef>
#include <utility>

namespace kx {

template <class T>
class kxPointer {
public:
    kxPointer() = default;
    kxPointer(std::nullptr_t) {}
    // Adds a reference of its own and does not take over one the caller already holds.
    kxPointer(T* object) : mObject(object) { acquire(); }
    kxPointer(const kxPointer& other) : mObject(other.mObject) { acquire(); }
    kxPointer(kxPointer&& other) noexcept : mObject(other.mObject) { other.mObject = nullptr; }
    // Moving from a kxPointer of another type also lands here, so it counts a new reference and
    // leaves the source set.
    template <class U>
    kxPointer(const kxPointer<U>& other) : mObject(other.get()) { acquire(); }
    ~kxPointer() { release(); }

    // Takes the new object before releasing the old one, so that assigning the held object
    // (or one it owns) is safe.
    kxPointer& operator=(T* object) {
        if (object != mObject) {
            T* old = mObject;
            mObject = object;
            acquire();
            if (old != nullptr) {
                old->DecrementReferences();
            }
        }
        return *this;
    }
    kxPointer& operator=(const kxPointer& other) { return *this = other.mObject; }
    kxPointer& operator=(kxPointer&& other) noexcept {
        if (this != &other) {
            release();
            mObject = other.mObject;
            other.mObject = nullptr;
        }
        return *this;
    }

    void reset() { release(); }

    T* get() const { return mObject; }
    // The raw pointer carries no reference, so it must not outlive the last counted one.
    operator T*() const { return mObject; }
    T& operator*() const { return *mObject; }
    T* operator->() const { return mObject; }
    explicit operator bool() const { return mObject != nullptr; }

    bool operator==(const kxPointer& other) const { return mObject == other.mObject; }
    bool operator!=(const kxPointer& other) const { return mObject != other.mObject; }
    bool operator==(const T* object) const { return mObject == object; }
    bool operator!=(const T* object) const { return mObject != object; }

private:
    void acquire() {
        if (mObject != nullptr) {
            mObject->IncrementReferences();
        }
    }
    void release() {
        T* old = mObject;
        // Cleared before the decrement, so code run by the object's destruction finds this pointer
        // already null.
        mObject = nullptr;
        if (old != nullptr) {
            old->DecrementReferences();
        }
    }

    T* mObject = nullptr;  // held object, one reference counted for this pointer
};

}  // namespace kx
