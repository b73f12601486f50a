/*
 * Computes the byte layout of one interleaved vertex from channel counts. The setters store a
 * count and then rerun updateOffsets, which derives the offsets and the vertex size, so these are
 * results and not settings of their own. collectIntegers and arrays expose the layout as 17
 * integers and 16 lists in a fixed order. Comparison goes through that view, and
 * assignFromChannels takes its input in the same order, rebuilding a layout from the counts and
 * accepting it when the given offsets agree.
 */
#include "kxSceneGraph/kxAttributes.h"

#include <sstream>

namespace kx {

namespace {

// Indexed by UserChannelKind, like the names below. Widths must not shrink as the kind grows,
// because updateOffsets walks the kinds backwards to place wide ones first.
const int kUserChannelBytes[kxAttributes::UC_KIND_COUNT] = {1, 1, 2, 2, 4, 4};
const char* const kUserChannelNames[kxAttributes::UC_KIND_COUNT] = {"int8", "uint8", "int16",
                                                                   "uint16", "int32", "uint32"};

int clampChannels(int channels) { return channels < 0 ? 0 : channels; }

// Places one float attribute at `size`; returns its offset, -1 when absent.
int32_t place(int32_t& size, int32_t channels, int bytesPerChannel = 4) {
    // An absent attribute leaves size alone, so the next one present takes the offset it would
    // have had.
    if (channels <= 0) {
        return -1;
    }
    const int32_t offset = size;
    size += channels * bytesPerChannel;
    return offset;
}

}  // namespace

kxAttributes::kxAttributes() = default;

// Compares unit lists with their lengths: a colour unit set to 0 channels makes a layout differ
// from one with no colour unit, though both take the same bytes.
bool kxAttributes::operator==(const kxAttributes& other) const {
    std::vector<int32_t> a, b;
    collectIntegers(a);
    other.collectIntegers(b);
    if (a != b) {
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        if (*arrays(i) != *other.arrays(i)) {
            return false;
        }
    }
    return true;
}

// Units skipped over become absent ones: setting unit 2 of an empty list to 4 gives {0, 0, 4}. The
// list does not shrink when a unit is set back to 0.
void kxAttributes::setUnit(std::vector<int32_t>& channels, int unit, int count) {
    if (unit < 0) {
        return;
    }
    if (unit >= int(channels.size())) {
        channels.resize(size_t(unit) + 1, 0);
    }
    channels[size_t(unit)] = clampChannels(count);
}

// A change here moves the attributes placed later, so offsets read earlier go stale. With 3
// position and 3 normal channels the normal is at 12; adding 1 weight channel moves it to 16.
void kxAttributes::SetPositionChannels(int channels) { mPositionChannels = clampChannels(channels); updateOffsets(); }
void kxAttributes::SetWeightChannels(int channels) { mWeightChannels = clampChannels(channels); updateOffsets(); }
void kxAttributes::SetNormalChannels(int channels) { mNormalChannels = clampChannels(channels); updateOffsets(); }
void kxAttributes::SetColorChannels(int unit, int channels) { setUnit(mColorChannels, unit, channels); updateOffsets(); }
void kxAttributes::SetFogChannels(int channels) { mFogChannels = clampChannels(channels); updateOffsets(); }
void kxAttributes::SetPointSizeChannels(int channels) { mPointSizeChannels = clampChannels(channels); updateOffsets(); }
void kxAttributes::SetBlendIndexChannels(int channels) { mBlendIndexChannels = clampChannels(channels); updateOffsets(); }
void kxAttributes::SetTCoordChannels(int unit, int channels) { setUnit(mTCoordChannels, unit, channels); updateOffsets(); }
void kxAttributes::SetTangentChannels(int channels) { mTangentChannels = clampChannels(channels); updateOffsets(); }
void kxAttributes::SetBitangentChannels(int channels) { mBitangentChannels = clampChannels(channels); updateOffsets(); }
void kxAttributes::SetUserChannels(UserChannelKind kind, int unit, int channels) {
    if (kind < 0 || kind >= UC_KIND_COUNT) {
        return;
    }
    setUnit(mUser[kind].channels, unit, channels);
    updateOffsets();
}

// The placing order is part of the layout: assignFromChannels rejects stored offsets that another
// order produced.
void kxAttributes::updateOffsets() {
    int32_t size = 0;
    mPositionOffset = place(size, mPositionChannels);
    mWeightOffset = place(size, mWeightChannels);
    mNormalOffset = place(size, mNormalChannels);
    // Offset lists keep the length of their channel lists; toString indexes both with one counter.
    mColorOffsets.resize(mColorChannels.size());
    for (size_t i = 0; i < mColorChannels.size(); ++i) mColorOffsets[i] = place(size, mColorChannels[i]);
    mFogOffset = place(size, mFogChannels);
    mPointSizeOffset = place(size, mPointSizeChannels);
    mBlendIndexOffset = place(size, mBlendIndexChannels);
    mTCoordOffsets.resize(mTCoordChannels.size());
    for (size_t i = 0; i < mTCoordChannels.size(); ++i) mTCoordOffsets[i] = place(size, mTCoordChannels[i]);
    mTangentOffset = place(size, mTangentChannels);
    mBitangentOffset = place(size, mBitangentChannels);
    // Widest user kinds first keeps every user channel naturally aligned.
    for (int kind = UC_KIND_COUNT - 1; kind >= 0; --kind) {
        UserUnits& user = mUser[kind];
        user.offsets.resize(user.channels.size());
        for (size_t i = 0; i < user.channels.size(); ++i) {
            // After 24 bytes of floats, one channel each of uint32, int16 and uint8 land at 24, 28
            // and 30.
            user.offsets[i] = place(size, user.channels[i], kUserChannelBytes[kind]);
        }
    }
    // Rounds up to a multiple of 4 so the floats of the next vertex stay aligned: 27 becomes 28,
    // and 28 stays.
    mVertexSize = (size + 3) & ~int32_t(3);
}

// After the size come offset and channel pairs, so channel counts sit at the even indices from 2
// to 16, where assignFromChannels reads them.
void kxAttributes::collectIntegers(std::vector<int32_t>& out) const {
    out = {mVertexSize,      mPositionOffset,    mPositionChannels, mWeightOffset,     mWeightChannels,
           mNormalOffset,    mNormalChannels,    mFogOffset,        mFogChannels,      mPointSizeOffset,
           mPointSizeChannels, mBlendIndexOffset, mBlendIndexChannels, mTangentOffset, mTangentChannels,
           mBitangentOffset, mBitangentChannels};
}

// From index 4 on, even entries are offsets and odd ones channels, two per user kind: index 9 is
// the channels of kind 2, int16. Callers dereference the result unchecked, so they must stay
// within 0 to 15.
const std::vector<int32_t>* kxAttributes::arrays(int index) const {
    switch (index) {
        case 0: return &mColorOffsets;
        case 1: return &mColorChannels;
        case 2: return &mTCoordOffsets;
        case 3: return &mTCoordChannels;
        default: break;
    }
    if (index < 4 || index >= 16) {
        return nullptr;
    }
    const UserUnits& user = mUser[(index - 4) / 2];
    return (index % 2) == 0 ? &user.offsets : &user.channels;
}

bool kxAttributes::assignFromChannels(const std::vector<int32_t>& integers,
                                      const std::vector<std::vector<int32_t>>& arrayValues) {
    if (integers.size() != 17 || arrayValues.size() != 16) {
        return false;
    }
    // Built aside so that a rejected input leaves this layout unchanged.
    kxAttributes rebuilt;
    rebuilt.mPositionChannels = clampChannels(integers[2]);
    rebuilt.mWeightChannels = clampChannels(integers[4]);
    rebuilt.mNormalChannels = clampChannels(integers[6]);
    rebuilt.mFogChannels = clampChannels(integers[8]);
    rebuilt.mPointSizeChannels = clampChannels(integers[10]);
    rebuilt.mBlendIndexChannels = clampChannels(integers[12]);
    rebuilt.mTangentChannels = clampChannels(integers[14]);
    rebuilt.mBitangentChannels = clampChannels(integers[16]);
    rebuilt.mColorChannels = arrayValues[1];
    rebuilt.mTCoordChannels = arrayValues[3];
    for (int kind = 0; kind < UC_KIND_COUNT; ++kind) {
        rebuilt.mUser[kind].channels = arrayValues[size_t(5 + 2 * kind)];
    }
    rebuilt.updateOffsets();
    // The stored offsets must be the ones this layout computes.
    std::vector<int32_t> check;
    rebuilt.collectIntegers(check);
    // This also turns down a negative count among the integers, since it was clamped to 0 in the
    // rebuilt layout.
    if (check != integers) {
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        if (*rebuilt.arrays(i) != arrayValues[size_t(i)]) {
            return false;
        }
    }
    *this = rebuilt;
    return true;
}

// Entries read offset:channels, as in "size=28 position=0:3 normal=12:3 uint8[0]=24:3". Absent
// single attributes are left out, while an empty unit still shows as -1:0. User kinds are listed
// from int8 up, the reverse of their order in the vertex.
std::string kxAttributes::toString() const {
    std::ostringstream out;
    out << "size=" << mVertexSize;
    auto single = [&out](const char* name, int32_t offset, int32_t channels) {
        if (channels > 0) out << ' ' << name << '=' << offset << ':' << channels;
    };
    auto units = [&out](const std::string& name, const std::vector<int32_t>& offsets,
                        const std::vector<int32_t>& channels) {
        for (size_t i = 0; i < channels.size(); ++i) {
            out << ' ' << name << '[' << i << "]=" << offsets[i] << ':' << channels[i];
        }
    };
    single("position", mPositionOffset, mPositionChannels);
    single("weight", mWeightOffset, mWeightChannels);
    single("normal", mNormalOffset, mNormalChannels);
    units("color", mColorOffsets, mColorChannels);
    single("fog", mFogOffset, mFogChannels);
    single("psize", mPointSizeOffset, mPointSizeChannels);
    single("blendindex", mBlendIndexOffset, mBlendIndexChannels);
    units("tcoord", mTCoordOffsets, mTCoordChannels);
    single("tangent", mTangentOffset, mTangentChannels);
    single("bitangent", mBitangentOffset, mBitangentChannels);
    for (int kind = 0; kind < UC_KIND_COUNT; ++kind) {
        units(kUserChannelNames[kind], mUser[kind].offsets, mUser[kind].channels);
    }
    return out.str();
}

}  // namespace kx
