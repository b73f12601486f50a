#include "skimwaveCore/zqNormalFormatConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zq {
namespace normalformat {

namespace {

struct Placement {
    kx::kxAttributes::UserChannelKind kind;  // for the user-channel formats
    int channels;
};

bool placement(uint32_t format, Placement& out) {
    switch (format) {
        case NormalFloat:
            out = {kx::kxAttributes::UC_INT8, 3};
            return true;
        case NormalShort:
            out = {kx::kxAttributes::UC_INT16, 3};
            return true;
        case NormalByte:
            out = {kx::kxAttributes::UC_INT8, 3};
            return true;
        case NormalOctahedral:
            out = {kx::kxAttributes::UC_INT16, 2};
            return true;
        default:
            return false;
    }
}

int offsetOf(const kx::kxAttributes& layout, uint32_t format) {
    Placement p{};
    if (!placement(format, p)) return -1;
    if (format == NormalFloat) return layout.GetNormalChannels() == 3 ? layout.GetNormalOffset() : -1;
    return layout.GetUserChannels(p.kind, 0) == p.channels ? layout.GetUserOffset(p.kind, 0) : -1;
}

int16_t toShort(float v, float scale) { return int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * scale)); }

void decode(uint32_t format, const unsigned char* in, float n[3]) {
    if (format == NormalFloat) {
        std::memcpy(n, in, 12);
    } else if (format == NormalShort) {
        int16_t s[3];
        std::memcpy(s, in, 6);
        for (int i = 0; i < 3; ++i) n[i] = float(s[i]) / 32767.0f;
    } else if (format == NormalByte) {
        int8_t b[3];
        std::memcpy(b, in, 3);
        for (int i = 0; i < 3; ++i) n[i] = float(b[i]) / 127.0f;
    } else {
        int16_t s[2];
        std::memcpy(s, in, 4);
        float x = float(s[0]) / 32767.0f, y = float(s[1]) / 32767.0f;
        const float z = 1.0f - std::fabs(x) - std::fabs(y);
        if (z < 0.0f) {
            const float ox = x;
            x = (1.0f - std::fabs(y)) * (ox >= 0.0f ? 1.0f : -1.0f);
            y = (1.0f - std::fabs(ox)) * (y >= 0.0f ? 1.0f : -1.0f);
        }
        const float length = std::sqrt(x * x + y * y + z * z);
        n[0] = length > 0.0f ? x / length : 0.0f;
        n[1] = length > 0.0f ? y / length : 0.0f;
        n[2] = length > 0.0f ? z / length : 1.0f;
    }
}

void encode(uint32_t format, const float normal[3], unsigned char* out) {
    float n[3] = {normal[0], normal[1], normal[2]};
    if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) n[0] = n[1] = n[2] = 0.0f;
    if (format == NormalFloat) {
        std::memcpy(out, n, 12);
    } else if (format == NormalShort) {
        const int16_t s[3] = {toShort(n[0], 32767.0f), toShort(n[1], 32767.0f), toShort(n[2], 32767.0f)};
        std::memcpy(out, s, 6);
    } else if (format == NormalByte) {
        int8_t b[3];
        for (int i = 0; i < 3; ++i) b[i] = int8_t(std::lround(std::clamp(n[i], -1.0f, 1.0f) * 127.0f));
        std::memcpy(out, b, 3);
    } else {
        const float l1 = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
        float x = l1 > 0.0f ? n[0] / l1 : 0.0f, y = l1 > 0.0f ? n[1] / l1 : 0.0f;
        if (n[2] < 0.0f) {
            const float ox = x;
            x = (1.0f - std::fabs(y)) * (ox >= 0.0f ? 1.0f : -1.0f);
            y = (1.0f - std::fabs(ox)) * (y >= 0.0f ? 1.0f : -1.0f);
        }
        const int16_t s[2] = {toShort(x, 32767.0f), toShort(y, 32767.0f)};
        std::memcpy(out, s, 4);
    }
}

template <uint32_t From, uint32_t To>
void convert(const unsigned char* source, unsigned char* target) {
    float n[3];
    decode(From, source, n);
    encode(To, n, target);
}

template <uint32_t From>
ConvertRoutine routineTo(uint32_t to) {
    switch (to) {
        case 0:
            return &convert<From, 0>;
        case 1:
            return &convert<From, 1>;
        case 2:
            return &convert<From, 2>;
        default:
            return &convert<From, 3>;
    }
}

}  // namespace

bool UpdateVertexAttribute(kx::kxAttributes& layout, uint32_t from, uint32_t to) {
    Placement source{}, target{};
    if (!placement(from, source) || !placement(to, target)) {
        return false;
    }
    if (from == NormalFloat) {
        layout.SetNormalChannels(0);
    } else {
        layout.SetUserChannels(source.kind, 0, 0);
    }
    if (to == NormalFloat) {
        layout.SetNormalChannels(3);
    } else {
        layout.SetUserChannels(target.kind, 0, target.channels);
    }
    return true;
}

bool GetMethodAndOffsets(const kx::kxAttributes& sourceLayout, uint32_t sourceFormat,
                         const kx::kxAttributes& targetLayout, uint32_t targetFormat, int& sourceOffset,
                         int& targetOffset, ConvertRoutine& routine) {
    const int from = offsetOf(sourceLayout, sourceFormat);
    const int to = offsetOf(targetLayout, targetFormat);
    if (from < 0 || to < 0) {
        return false;
    }
    sourceOffset = from;
    targetOffset = to;
    switch (sourceFormat) {
        case 0:
            routine = routineTo<0>(targetFormat);
            break;
        case 1:
            routine = routineTo<1>(targetFormat);
            break;
        case 2:
            routine = routineTo<2>(targetFormat);
            break;
        default:
            routine = routineTo<3>(targetFormat);
            break;
    }
    return true;
}

bool ConvertPositionAndNormal(const kx::kxVertexBuffer* source, uint32_t from, uint32_t to,
                              kx::kxPointer<kx::kxVertexBuffer>& out) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    int sourceNormal = 0, targetNormal = 0;
    ConvertRoutine routine = nullptr;
    if (source == nullptr || source->GetAttributes().GetPositionChannels() != 3 ||
        (source->GetVertexQuantity() > 0 && source->GetData() == nullptr) ||
        !UpdateVertexAttribute(layout, NormalFloat, to) ||
        !GetMethodAndOffsets(source->GetAttributes(), from, layout, to, sourceNormal, targetNormal,
                             routine)) {
        return false;
    }
    const int count = source->GetVertexQuantity();
    kx::kxPointer<kx::kxVertexBuffer> converted(new kx::kxVertexBuffer(layout, count));
    const kx::kxAttributes& in = source->GetAttributes();
    const size_t inStride = size_t(in.GetVertexSize()), outStride = size_t(layout.GetVertexSize());
    for (int v = 0; v < count; ++v) {
        const unsigned char* vertex = source->GetData() + size_t(v) * inStride;
        unsigned char* target = converted->GetData() + size_t(v) * outStride;
        std::memcpy(target + layout.GetPositionOffset(), vertex + in.GetPositionOffset(), 12);
        routine(vertex + sourceNormal, target + targetNormal);
    }
    out = converted;
    return true;
}

}  // namespace normalformat
}  // namespace zq
