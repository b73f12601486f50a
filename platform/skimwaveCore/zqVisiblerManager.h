#pragma once
// The visiblers of the loaded build, shared by the loader, the occlusion and the solvers: the current
// list of visibler boxes and its id translator, replaced as a whole by each load. Each list has a
// stamp of its own; a holder of a stamp keeps that stamp counted until it gives it back, and keeps
// the list itself through the shared pointers it took. Callbacks run after each change of the list,
// on the thread that changed it, outside the manager's lock.
//
// A transform scope (startTransformOperations, a VisiblerManagerUpdate) moves the visiblers with the
// working-set transformations of a task: the visiblers it loads (or else the manager's current ones)
// and the transformations recorded in its transform manager make, at its end, the list that replaces
// the manager's. A visibler holding a transformed geometry gets the bounds of its box moved by each
// of its geometries' transformations, with its own box as well while one of its geometries stays in
// place; the others keep their boxes. Nothing is replaced when the scope loaded nothing and moved
// nothing.
//
// Thread-safe; one scope is used by one thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kxCommonAddOns/kxBBox.h"
#include "skimwaveCore/zqTransformManager.h"
#include "skimwaveCore/zqVisiblers.h"

namespace zq {

class VisiblerManager;

class VisiblerManagerUpdate {
public:
    VisiblerManagerUpdate(VisiblerManagerUpdate&& other) noexcept;
    VisiblerManagerUpdate(const VisiblerManagerUpdate&) = delete;
    VisiblerManagerUpdate& operator=(const VisiblerManagerUpdate&) = delete;
    VisiblerManagerUpdate& operator=(VisiblerManagerUpdate&&) = delete;
    ~VisiblerManagerUpdate() { end(); }

    // The visiblers of the file become the scope's (VisiblerManager::loadVisiblersUtf8's reading); on
    // failure the scope keeps what it had and errorText (may be null) says why.
    bool loadVisiblersFromDisk(const std::string& utf8Path, bool compressed = true,
                               std::string* errorText = nullptr);
    TransformManager& editTransformManager() { return mTransforms; }
    // Ends the scope now (the destructor does otherwise); later calls do nothing.
    void end();

private:
    friend class VisiblerManager;
    explicit VisiblerManagerUpdate(VisiblerManager& manager) : mManager(&manager) {}

    VisiblerManager* mManager;                    // null once ended
    std::shared_ptr<std::vector<kxBBox>> mBoxes;  // loaded by the scope, or null
    std::shared_ptr<zqVisibler::zqVisiblerIdTranslator> mTranslator;
    TransformManager mTransforms;
};

class VisiblerManager {
public:
    using Stamp = uint64_t;
    using Callback = void (*)(void* user);

    VisiblerManager();
    VisiblerManager(const VisiblerManager&) = delete;
    VisiblerManager& operator=(const VisiblerManager&) = delete;

    // zqVisibler::FileStreaming::LoadVisiblersUtf8 of the file; on success the list is replaced. On
    // failure the current list stays and errorText (may be null) says why.
    bool loadVisiblersUtf8(const std::string& utf8Path, bool compressed, std::string* errorText = nullptr);
    // Replaces the list (one box per offset of translator; false and nothing changed otherwise).
    bool setVisiblers(std::vector<kxBBox> boxes, zqVisibler::zqVisiblerIdTranslator translator);
    // An empty list.
    void clear();
    // A transform scope over this manager, which must outlive it.
    VisiblerManagerUpdate startTransformOperations() { return VisiblerManagerUpdate(*this); }

    std::shared_ptr<const std::vector<kxBBox>> getCurrentVisiblers() const;
    std::shared_ptr<const zqVisibler::zqVisiblerIdTranslator> getCurrentVisiblerIdTranslator() const;
    Stamp getCurrentStamp() const;
    // Counts one more holder of the current stamp and answers it.
    Stamp holdCurrentStamp();
    // False for a stamp that is not held.
    bool giveBackStamp(Stamp stamp);
    // Holders of stamp.
    uint32_t getHolderCount(Stamp stamp) const;

    // Answers the callback's id (from 0); -1 for a null callback.
    int attachCallbackOnVisiblerChange(Callback callback, void* user);
    // False for an unknown id.
    bool unregisterCallback(int id);

private:
    friend class VisiblerManagerUpdate;
    void replace(std::shared_ptr<const std::vector<kxBBox>> boxes,
                 std::shared_ptr<const zqVisibler::zqVisiblerIdTranslator> translator);

    mutable std::mutex mMutex;
    std::shared_ptr<const std::vector<kxBBox>> mBoxes;
    std::shared_ptr<const zqVisibler::zqVisiblerIdTranslator> mTranslator;
    Stamp mStamp = 1;
    std::map<Stamp, uint32_t> mHeld;
    std::map<int, std::pair<Callback, void*>> mCallbacks;
    int mNextCallback = 0;
};

}  // namespace zq
