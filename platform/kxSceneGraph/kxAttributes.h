#pragma once
// Vertex layout: which channels a vertex carries and where they sit in its bytes.
//
// Float channels (position, normal, colours, texture coordinates and the single attributes) take
// 4 bytes per channel; user channels take 1, 2 or 4 bytes per channel by kind. Channels are laid
// out in member order; offsets are -1 for absent attributes. The vertex size is rounded up to a
// multiple of 4 so that every float stays aligned.

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class kxAttributes {
public:
    enum UserChannelKind { UC_INT8 = 0, UC_UINT8, UC_INT16, UC_UINT16, UC_INT32, UC_UINT32, UC_KIND_COUNT };

    kxAttributes();
    kxAttributes(const kxAttributes& other) = default;
    kxAttributes& operator=(const kxAttributes& other) = default;

    // Every integer and every array element equal.
    bool operator==(const kxAttributes& other) const;
    bool operator!=(const kxAttributes& other) const { return !(*this == other); }

    // Channel counts: a negative count is taken as 0.
    void SetPositionChannels(int channels);
    void SetWeightChannels(int channels);
    void SetNormalChannels(int channels);
    void SetColorChannels(int unit, int channels);
    void SetFogChannels(int channels);
    void SetPointSizeChannels(int channels);
    void SetBlendIndexChannels(int channels);
    void SetTCoordChannels(int unit, int channels);
    void SetTangentChannels(int channels);
    void SetBitangentChannels(int channels);
    void SetUserChannels(UserChannelKind kind, int unit, int channels);

    int GetVertexSize() const { return mVertexSize; }  // bytes
    int GetPositionOffset() const { return mPositionOffset; }
    int GetPositionChannels() const { return mPositionChannels; }
    int GetWeightOffset() const { return mWeightOffset; }
    int GetWeightChannels() const { return mWeightChannels; }
    int GetNormalOffset() const { return mNormalOffset; }
    int GetNormalChannels() const { return mNormalChannels; }
    bool HasPosition() const { return mPositionChannels > 0; }
    bool HasNormal() const { return mNormalChannels > 0; }
    int GetMaxColors() const { return int(mColorChannels.size()); }
    int GetColorOffset(int unit) const { return element(mColorOffsets, unit, -1); }
    int GetColorChannels(int unit) const { return element(mColorChannels, unit, 0); }
    int GetFogOffset() const { return mFogOffset; }
    int GetFogChannels() const { return mFogChannels; }
    int GetPointSizeOffset() const { return mPointSizeOffset; }
    int GetPointSizeChannels() const { return mPointSizeChannels; }
    int GetBlendIndexOffset() const { return mBlendIndexOffset; }
    int GetBlendIndexChannels() const { return mBlendIndexChannels; }
    int GetMaxTCoords() const { return int(mTCoordChannels.size()); }
    int GetTCoordOffset(int unit) const { return element(mTCoordOffsets, unit, -1); }
    int GetTCoordChannels(int unit) const { return element(mTCoordChannels, unit, 0); }
    int GetTangentOffset() const { return mTangentOffset; }
    int GetTangentChannels() const { return mTangentChannels; }
    int GetBitangentOffset() const { return mBitangentOffset; }
    int GetBitangentChannels() const { return mBitangentChannels; }
    int GetMaxUserUnits(UserChannelKind kind) const { return int(mUser[kind].channels.size()); }
    int GetUserOffset(UserChannelKind kind, int unit) const { return element(mUser[kind].offsets, unit, -1); }
    int GetUserChannels(UserChannelKind kind, int unit) const { return element(mUser[kind].channels, unit, 0); }

    // One line: "size=24 position=0:3 normal=12:3 ..." (offset:channels of every present attribute).
    std::string toString() const;

    // The 17 integers then the 16 arrays, in member order (used by the streams).
    void collectIntegers(std::vector<int32_t>& out) const;
    const std::vector<int32_t>* arrays(int index) const;  // index 0..15
    // Rebuilds a layout from its channel counts (offsets recomputed); false for inconsistent data.
    bool assignFromChannels(const std::vector<int32_t>& integers, const std::vector<std::vector<int32_t>>& arrays);

private:
    static int element(const std::vector<int32_t>& v, int i, int missing) {
        return i >= 0 && i < int(v.size()) ? v[i] : missing;
    }
    static void setUnit(std::vector<int32_t>& channels, int unit, int count);
    void updateOffsets();

    int32_t mVertexSize = 0;
    int32_t mPositionOffset = -1, mPositionChannels = 0;
    int32_t mWeightOffset = -1, mWeightChannels = 0;
    int32_t mNormalOffset = -1, mNormalChannels = 0;
    std::vector<int32_t> mColorOffsets, mColorChannels;
    int32_t mFogOffset = -1, mFogChannels = 0;
    int32_t mPointSizeOffset = -1, mPointSizeChannels = 0;
    int32_t mBlendIndexOffset = -1, mBlendIndexChannels = 0;
    std::vector<int32_t> mTCoordOffsets, mTCoordChannels;
    int32_t mTangentOffset = -1, mTangentChannels = 0;
    int32_t mBitangentOffset = -1, mBitangentChannels = 0;
    struct UserUnits {
        std::vector<int32_t> offsets, channels;
    };
    UserUnits mUser[UC_KIND_COUNT];  // per kind: byte offsets, then channel counts
};

}  // namespace kx
