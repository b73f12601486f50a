/*
 * Translates visibility, material, selection and cut-plane requests into mask and value pairs for
 * the state table. It holds no state of its own beyond a reusable one-id list; the table does the
 * writing and tracks what is pending.
 */
#include "streaming/geometry/zqVisualStateUpdater.h"

#include <cstdint>

#include "streaming/geometry/zqVisualStateTable.h"

namespace zq {

namespace {
// Indexed by VisibilityFlag - 1.
constexpr uint8_t kVisibilityMask[4] = {13, 13, 4, 13};
// Each value lies within its mask, so updateState records every bit it writes. Hiding a byte of 36
// gives (36 AND NOT 13) OR 9 = 41.
constexpr uint8_t kVisibilityValue[4] = {9, 4, 4, 0};
}  // namespace

VisualStateUpdater::VisualStateUpdater(zqVisualStateTable& table) : mTable(table), mOneId(1, 0) {}

void VisualStateUpdater::resetAllVisibilityStates() { mTable.updateStateForAll(175, 32); }

// Bit 4 is left alone, so transparent items stay transparent, unlike with VF_SHOW.
void VisualStateUpdater::showAll() { mTable.resetStateForAll(9); }

// Hidden and forced to unload (1 | 8).
void VisualStateUpdater::hideAll() { mTable.setStateForAll(9); }

void VisualStateUpdater::ghostAll(bool ghost) {
    if (ghost) {
        mTable.setStateForAll(4);
    } else {
        mTable.resetStateForAll(4);
    }
}

void VisualStateUpdater::setVisibilityState(const std::vector<int>& ids, int visibility, int material,
                                            int cutPlane) {
    uint8_t mask = 0;
    uint8_t value = 0;
    // The range check also guards the table index below.
    if (visibility >= VF_HIDE && visibility <= VF_SHOW) {
        mask = kVisibilityMask[visibility - 1];
        value = kVisibilityValue[visibility - 1];
    }
    if (material == MF_USE_VERTEX_MATERIAL) {
        mask |= 32;
        value |= 32;
    } else if (material == MF_NO_VERTEX_MATERIAL) {
        mask |= 32;
    }
    if (cutPlane == CF_CUT) {
        mask |= 128;
    } else if (cutPlane == CF_IGNORE_CUT_PLANES) {
        mask |= 128;
        value |= 128;
    }
    // One pass applies all three choices: show, vertex material and ignore cut planes give mask
    // 173 and value 160.
    mTable.updateState(ids, mask, value);
}

void VisualStateUpdater::setSelected(const std::vector<int>& ids, int cutPlane) {
    if (cutPlane == CF_CUT) {
        mTable.updateState(ids, 130, 2);
    } else if (cutPlane == CF_IGNORE_CUT_PLANES) {
        mTable.updateState(ids, 130, 130);
    } else {
        mTable.updateState(ids, 2, 2);
    }
}

void VisualStateUpdater::setSkimwaveForceLoadFlag(int id, bool on) {
    // The constructor gave the list its single element.
    mOneId[0] = id;
    if (on) {
        mTable.setState(mOneId, 16);
    } else {
        mTable.resetState(mOneId, 16);
    }
}

void VisualStateUpdater::clearSkimwaveForceLoadFlagForAll() { mTable.resetStateForAll(16); }

}  // namespace zq
