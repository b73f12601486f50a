#pragma once
// The application's front end over a visual state table: visibility, selection, transparency,
// force-load. Same thread as the table.

#include <vector>

namespace zq {

class zqVisualStateTable;

class VisualStateUpdater {
public:
    // 1 hide (set 1 and 8, clear 4); 2 show transparent (set 4, clear 1 and 8); 3 transparent (set
    // 4, other bits kept); 4 show (clear 1, 4 and 8). Other codes change nothing.
    enum VisibilityFlag { VF_HIDE = 1, VF_SHOW_TRANSPARENT = 2, VF_TRANSPARENT = 3, VF_SHOW = 4 };
    // 0 unchanged, 1 set the vertex-material bit 32, 2 clear it.
    enum MaterialFlag { MF_UNCHANGED = 0, MF_USE_VERTEX_MATERIAL = 1, MF_NO_VERTEX_MATERIAL = 2 };
    // 0 unchanged, 1 the item is cut (bit 128 cleared), 2 it ignores cut planes (bit 128 set).
    enum CutPlaneFlag { CF_UNCHANGED = 0, CF_CUT = 1, CF_IGNORE_CUT_PLANES = 2 };

    // Not owned; must outlive the updater.
    explicit VisualStateUpdater(zqVisualStateTable& table);
    virtual ~VisualStateUpdater() = default;

    // Every byte keeps only bits 16 and 64 and gets 32.
    void resetAllVisibilityStates();
    void showAll();
    void hideAll();
    void ghostAll(bool ghost);
    void setVisibilityState(const std::vector<int>& ids, int visibility, int material, int cutPlane);
    // Sets bit 2 (never clears it) and applies the cut-plane flag.
    void setSelected(const std::vector<int>& ids, int cutPlane);
    void setSkimwaveForceLoadFlag(int id, bool on);
    void clearSkimwaveForceLoadFlagForAll();

private:
    zqVisualStateTable& mTable;
    std::vector<int> mOneId;  // reused by setSkimwaveForceLoadFlag
};

}  // namespace zq
