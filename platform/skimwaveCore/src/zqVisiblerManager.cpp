/*
 * Publishes the current boxes and their id translator as a pair of shared, read-only lists.
 * Loading, setting and clearing all end in replace(), which swaps both pointers under the mutex,
 * raises the stamp and then notifies the callbacks. VisiblerManagerUpdate collects a loaded file
 * and geometry transforms on the side and publishes them together, once, in end(). Published lists
 * are not edited in place, so code that holds one can read it without the lock.
 */
#include "skimwaveCore/zqVisiblerManager.h"

namespace zq {

VisiblerManager::VisiblerManager()
    : mBoxes(std::make_shared<const std::vector<kxBBox>>()),
      mTranslator(std::make_shared<const zqVisibler::zqVisiblerIdTranslator>()) {}

namespace {

// The file's visiblers into two new lists; false (both null) when it cannot be read.
bool readVisiblers(const std::string& utf8Path, bool compressed, std::string* errorText,
                   std::shared_ptr<std::vector<kxBBox>>& boxes,
                   std::shared_ptr<zqVisibler::zqVisiblerIdTranslator>& translator) {
    boxes = std::make_shared<std::vector<kxBBox>>();
    translator = std::make_shared<zqVisibler::zqVisiblerIdTranslator>();
    if (zqVisibler::FileStreaming::LoadVisiblersUtf8(utf8Path, *translator, *boxes, compressed, errorText))
        return true;
    boxes.reset();
    translator.reset();
    return false;
}

}  // namespace

// The file is read into new lists before the lock is taken, so a failed load leaves the current
// visiblers and the stamp alone, and other threads are not held up by the disk.
bool VisiblerManager::loadVisiblersUtf8(const std::string& utf8Path, bool compressed,
                                        std::string* errorText) {
    std::shared_ptr<std::vector<kxBBox>> boxes;
    std::shared_ptr<zqVisibler::zqVisiblerIdTranslator> translator;
    if (!readVisiblers(utf8Path, compressed, errorText, boxes, translator)) return false;
    replace(std::move(boxes), std::move(translator));
    return true;
}

bool VisiblerManager::setVisiblers(std::vector<kxBBox> boxes, zqVisibler::zqVisiblerIdTranslator translator) {
    // Box i belongs to visibler i of the translator, so the two counts have to agree.
    if (boxes.size() != translator.getVisiblerCount()) return false;
    replace(std::make_shared<const std::vector<kxBBox>>(std::move(boxes)),
            std::make_shared<const zqVisibler::zqVisiblerIdTranslator>(std::move(translator)));
    return true;
}

void VisiblerManager::clear() {
    replace(std::make_shared<const std::vector<kxBBox>>(),
            std::make_shared<const zqVisibler::zqVisiblerIdTranslator>());
}

// Callbacks are copied under the lock but run after it is released, because std::mutex is not
// recursive and a callback that asks for the new visiblers would otherwise block itself. A
// callback unregistered in between can therefore still run once, so its user pointer has to
// outlive that.
void VisiblerManager::replace(std::shared_ptr<const std::vector<kxBBox>> boxes,
                              std::shared_ptr<const zqVisibler::zqVisiblerIdTranslator> translator) {
    std::vector<std::pair<Callback, void*>> callbacks;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mBoxes = std::move(boxes);
        mTranslator = std::move(translator);
        ++mStamp;
        for (const auto& entry : mCallbacks) callbacks.push_back(entry.second);
    }
    for (const auto& callback : callbacks) callback.first(callback.second);
}

// The pointer is a snapshot: a later replacement leaves this list alive and unchanged for whoever
// holds it.
std::shared_ptr<const std::vector<kxBBox>> VisiblerManager::getCurrentVisiblers() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBoxes;
}

std::shared_ptr<const zqVisibler::zqVisiblerIdTranslator> VisiblerManager::getCurrentVisiblerIdTranslator()
    const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTranslator;
}

VisiblerManager::Stamp VisiblerManager::getCurrentStamp() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStamp;
}

// Holds are counted per stamp: two holds and one return leave a count of 1, and the second return
// removes the entry. The count does not itself keep any list alive.
VisiblerManager::Stamp VisiblerManager::holdCurrentStamp() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mHeld[mStamp];
    return mStamp;
}

bool VisiblerManager::giveBackStamp(Stamp stamp) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto held = mHeld.find(stamp);
    if (held == mHeld.end()) return false;
    if (--held->second == 0) mHeld.erase(held);
    return true;
}

uint32_t VisiblerManager::getHolderCount(Stamp stamp) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto held = mHeld.find(stamp);
    return held == mHeld.end() ? 0 : held->second;
}

// A null callback is refused with -1, so replace() can call its entries without a test.
int VisiblerManager::attachCallbackOnVisiblerChange(Callback callback, void* user) {
    if (callback == nullptr) return -1;
    std::lock_guard<std::mutex> lock(mMutex);
    mCallbacks[mNextCallback] = {callback, user};
    return mNextCallback++;
}

bool VisiblerManager::unregisterCallback(int id) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCallbacks.erase(id) == 1;
}

// The source loses its manager, so its end() does nothing and the update is published by one
// object only.
VisiblerManagerUpdate::VisiblerManagerUpdate(VisiblerManagerUpdate&& other) noexcept
    : mManager(other.mManager),
      mBoxes(std::move(other.mBoxes)),
      mTranslator(std::move(other.mTranslator)),
      mTransforms(std::move(other.mTransforms)) {
    other.mManager = nullptr;
}

// Existing lists are replaced only after a successful read. Transforms are applied in end(), so
// they also affect boxes loaded after the transforms were recorded.
bool VisiblerManagerUpdate::loadVisiblersFromDisk(const std::string& utf8Path, bool compressed,
                                                  std::string* errorText) {
    std::shared_ptr<std::vector<kxBBox>> boxes;
    std::shared_ptr<zqVisibler::zqVisiblerIdTranslator> translator;
    if (!readVisiblers(utf8Path, compressed, errorText, boxes, translator)) return false;
    mBoxes = std::move(boxes);
    mTranslator = std::move(translator);
    return true;
}

// The manager pointer is cleared first, which makes a second call do nothing. An update with
// neither lists nor transforms publishes nothing, so the stamp stays and no callback runs.
void VisiblerManagerUpdate::end() {
    if (mManager == nullptr) return;
    VisiblerManager& manager = *mManager;
    mManager = nullptr;
    if (!mBoxes && mTransforms.isEmpty()) return;
    // With transforms only, the current lists are copied, since others may be reading the
    // published ones.
    if (!mBoxes) {
        mBoxes = std::make_shared<std::vector<kxBBox>>(*manager.getCurrentVisiblers());
        mTranslator =
            std::make_shared<zqVisibler::zqVisiblerIdTranslator>(*manager.getCurrentVisiblerIdTranslator());
    }
    if (!mTransforms.isEmpty()) {
        std::vector<kxBBox>& boxes = *mBoxes;
        for (uint32_t v = 0; v < boxes.size(); ++v) {
            uint32_t count = 0;
            const uint32_t* ids = mTranslator->getGeomIds(v, count);
            kxBBox moved;
            bool anyMoved = false, anyStill = false;
            // The new box joins the old box as moved by each of its geometries. If geometry 4 was
            // moved and 9 was not, the result covers the moved box and the original one, because 9
            // still needs the latter.
            for (uint32_t i = 0; i < count; ++i) {
                const int transform = mTransforms.getTransformIdOfGeomId(int(ids[i]));
                if (transform < 0) {
                    anyStill = true;
                    continue;
                }
                anyMoved = true;
                moved.extend(transformBox(boxes[v], mTransforms.getTransform(transform)));
            }
            // Without a moved geometry, which includes a visibler with no ids, the box stays as it
            // is.
            if (!anyMoved) continue;
            if (anyStill) moved.extend(boxes[v]);
            boxes[v] = moved;
        }
    }
    manager.replace(std::move(mBoxes), std::move(mTranslator));
}

}  // namespace zq
