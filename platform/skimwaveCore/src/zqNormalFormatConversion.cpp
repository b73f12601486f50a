#include <cmath>
#include <cstring>

#include "skimwaveCore/zqNormalFormat.h"

namespace zq {
namespace normalformat {

namespace {

template <class T>
void quantise(const float* n, int channels, float scale, unsigned char* out) {
    for (int c = 0; c < channels; ++c) {
        float q = std::round(n[c] * scale);
        q = q < -scale ? -scale : (q > scale ? scale : q);
        const T value = T(q);
        std::memcpy(out + c * sizeof(T), &value, sizeof(T));
    }
}

void octahedral(const float* n, float* uv) {
    const float l1 = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
    if (!(l1 > 0.0f) || !std::isfinite(l1)) {
        uv[0] = uv[1] = 0.0f;
        return;
    }
    float x = n[0] / l1, y = n[1] / l1;
    if (n[2] < 0.0f) {
        const float fx = (1.0f - std::fabs(y)) * (x >= 0.0f ? 1.0f : -1.0f);
        const float fy = (1.0f - std::fabs(x)) * (y >= 0.0f ? 1.0f : -1.0f);
        x = fx;
        y = fy;
    }
    uv[0] = x;
    uv[1] = y;
}

}  // namespace

bool LayoutOfFormat(uint32_t format, kx::kxAttributes& layout) {
    layout = kx::kxAttributes();
    layout.SetPositionChannels(3);
    switch (format) {
        case NormalFloat:
            layout.SetNormalChannels(3);
            return true;
        case NormalShort:
            layout.SetUserChannels(kx::kxAttributes::UC_INT16, 0, 3);
            return true;
        case NormalByte:
            layout.SetUserChannels(kx::kxAttributes::UC_INT8, 0, 3);
            return true;
        case NormalOctahedral:
            layout.SetUserChannels(kx::kxAttributes::UC_INT16, 0, 2);
            return true;
        default:
            return false;
    }
}

bool ConvertPositionAndNormal(const kx::kxVertexBuffer* source, uint32_t from, uint32_t to,
                              kx::kxPointer<kx::kxVertexBuffer>& out) {
    kx::kxAttributes layout;
    if (source == nullptr || from != NormalFloat || !LayoutOfFormat(to, layout) ||
        source->GetAttributes().GetPositionChannels() != 3 ||
        source->GetAttributes().GetNormalChannels() != 3 ||
        (source->GetVertexQuantity() > 0 && source->GetData() == nullptr)) {
        return false;
    }
    const int count = source->GetVertexQuantity();
    kx::kxPointer<kx::kxVertexBuffer> converted(new kx::kxVertexBuffer(layout, count));
    const kx::kxAttributes& in = source->GetAttributes();
    const size_t inStride = size_t(in.GetVertexSize()), outStride = size_t(layout.GetVertexSize());
    const int normalOffset =
        to == NormalFloat ? layout.GetNormalOffset()
                          : layout.GetUserOffset(
                                to == NormalByte ? kx::kxAttributes::UC_INT8 : kx::kxAttributes::UC_INT16, 0);
    for (int v = 0; v < count; ++v) {
        const unsigned char* vertex = source->GetData() + size_t(v) * inStride;
        unsigned char* target = converted->GetData() + size_t(v) * outStride;
        std::memcpy(target + layout.GetPositionOffset(), vertex + in.GetPositionOffset(), 12);
        float n[3];
        std::memcpy(n, vertex + in.GetNormalOffset(), 12);
        if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) n[0] = n[1] = n[2] = 0.0f;
        switch (to) {
            case NormalFloat:
                std::memcpy(target + normalOffset, n, 12);
                break;
            case NormalShort:
                quantise<int16_t>(n, 3, 32767.0f, target + normalOffset);
                break;
            case NormalByte:
                quantise<int8_t>(n, 3, 127.0f, target + normalOffset);
                break;
            default: {
                float uv[2];
                octahedral(n, uv);
                quantise<int16_t>(uv, 2, 32767.0f, target + normalOffset);
            }
        }
    }
    out = converted;
    return true;
}

}  // namespace normalformat
}  // namespace zq
