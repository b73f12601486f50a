#pragma once
// The visiblers of the loaded build, shared by the loader, the occlusion and the solvers: the current
// list of visibler boxes and its id translator, replaced as a whole by each load. Each list has a
// stamp of its own; a holder of a stamp keeps that stamp counted until it gives it back, and keeps
// the list itself through the shared pointers it took. Callbacks run after each change of the list,
// on the thread that changed it, outside the manager's lock.
//
// Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kxCommonAddOns/kxBBox.h"
#include "skimwaveCore/zqVisiblers.h"

namespace zq {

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
