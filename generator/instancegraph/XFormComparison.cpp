#include "generator/instancegraph/XFormComparison.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq::server::instancegraph {

namespace {

bool sameTranslation(const XFormF& a, const XFormF& b) {
    return std::memcmp(static_cast<const float*>(a.GetTranslate()),
                       static_cast<const float*>(b.GetTranslate()), 3 * sizeof(float)) == 0;
}

bool sameMatrix(const XFormF& a, const XFormF& b) {
    return std::memcmp(static_cast<const float*>(a.GetMatrix()), static_cast<const float*>(b.GetMatrix()),
                       9 * sizeof(float)) == 0;
}

float squaredDistance(const XFormF& a, const XFormF& b) {
    const float dx = a.GetTranslate()[0] - b.GetTranslate()[0];
    const float dy = a.GetTranslate()[1] - b.GetTranslate()[1];
    const float dz = a.GetTranslate()[2] - b.GetTranslate()[2];
    return dx * dx + dy * dy + dz * dz;
}

float columnDot(const XFormF& a, const XFormF& b, int k) {
    const float* m = a.GetMatrix();
    const float* n = b.GetMatrix();
    return m[k] * n[k] + m[3 + k] * n[3 + k] + m[6 + k] * n[6 + k];
}

bool translationRejected(const XFormTolerance& tolerance, float measure) {
    return tolerance.translationEnabled != 0 && measure > tolerance.squaredTranslation;
}

}  // namespace

XFormMatch compareXFormWithTolerance(const XFormTolerance& tolerance, const XFormF& a, const XFormF& b) {
    XFormMatch result;
    const bool translationEqual = sameTranslation(a, b);
    if (translationEqual) {
        result.translationMeasure = 0.0f;
    } else {
        result.translationMeasure = squaredDistance(a, b);
        if (translationRejected(tolerance, result.translationMeasure)) {
            return result;
        }
    }
    if (sameMatrix(a, b)) {
        result.rotationMeasure = 0.0f;
        result.match = true;
        result.exact = translationEqual;
        return result;
    }
    result.rotationMeasure = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float d = columnDot(a, b, k);
        result.rotationMeasure += std::fabs(d);
        if (tolerance.rotationEnabled != 0 && d < tolerance.rotationCosine) {
            return result;
        }
    }
    result.match = true;
    return result;
}

void XFormClassMap::clear() {
    std::vector<std::vector<Item>>().swap(mBlocks);
    std::vector<float>().swap(mLastKeys);
    std::vector<std::vector<Entry>>().swap(mChunks);
    mSize = 0;
}

XFormClassMap::Entry& XFormClassMap::insert(const XFormF& xform, uint32_t value) {
    if (mChunks.empty() || mChunks.back().size() == mChunks.back().capacity()) {
        mChunks.emplace_back();
        mChunks.back().reserve(std::min<size_t>(size_t(4) << mChunks.size(), 4096));
    }
    mChunks.back().push_back(Entry{xform, value});
    Entry* entry = &mChunks.back().back();
    const Item item{xform.GetTranslate()[0], entry};
    ++mSize;
    if (mBlocks.empty()) {
        mBlocks.emplace_back();
        mBlocks.back().reserve(8);
        mBlocks.back().push_back(item);
        mLastKeys.push_back(item.key);
        return *entry;
    }
    // The first block with a key above the new one holds the position; without one, the end of the
    // last.
    size_t b = static_cast<size_t>(std::upper_bound(mLastKeys.begin(), mLastKeys.end(), item.key) -
                                   mLastKeys.begin());
    if (b == mBlocks.size()) {
        --b;
    }
    std::vector<Item>& block = mBlocks[b];
    const auto at = std::upper_bound(block.begin(), block.end(), item.key,
                                     [](float k, const Item& other) { return k < other.key; });
    block.insert(at, item);
    if (block.size() > kBlockSize) {
        const auto half = static_cast<std::ptrdiff_t>(block.size() / 2);
        std::vector<Item> upper;
        upper.reserve(kBlockSize + 1);
        upper.assign(block.begin() + half, block.end());
        block.resize(static_cast<size_t>(half));
        mBlocks.insert(mBlocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
        mLastKeys.insert(mLastKeys.begin() + static_cast<std::ptrdiff_t>(b), mBlocks[b].back().key);
        mLastKeys[b + 1] = mBlocks[b + 1].back().key;
    } else {
        mLastKeys[b] = block.back().key;
    }
    return *entry;
}

uint32_t& findOrInsertXForm(XFormClassMap& map, const XFormF& xform, const XFormTolerance& tolerance,
                            uint32_t initialValue, bool& exact) {
    exact = true;
    const float tx = xform.GetTranslate()[0];
    const float w = tolerance.translation;
    const float low = tx - w;
    const float high = tx + w;
    XFormClassMap::Entry* best = nullptr;
    bool bestExact = false;
    float bestTranslation = FLT_MAX;
    float bestRotation = FLT_MAX;
    // Entries with low <= key <= high, in order.
    using Item = XFormClassMap::Item;
    const auto& blocks = map.mBlocks;
    size_t b = static_cast<size_t>(std::lower_bound(map.mLastKeys.begin(), map.mLastKeys.end(), low) -
                                   map.mLastKeys.begin());
    bool first = true;
    bool past = false;
    for (; b < blocks.size() && !past; ++b) {
        const std::vector<Item>& block = blocks[b];
        auto it = block.begin();
        if (first) {
            it = std::lower_bound(block.begin(), block.end(), low,
                                  [](const Item& item, float k) { return item.key < k; });
            first = false;
        }
        for (; it != block.end(); ++it) {
            if (high < it->key) {
                past = true;
                break;
            }
            if (bestExact) {
                return best->value;
            }
            XFormClassMap::Entry& entry = *it->entry;
            const bool translationEqual = sameTranslation(entry.xform, xform);
            const bool matrixEqual = sameMatrix(entry.xform, xform);
            if (translationEqual && matrixEqual) {
                best = &entry;
                bestExact = true;
                bestTranslation = 0.0f;
                bestRotation = 0.0f;
                continue;
            }
            const float translation = translationEqual ? 0.0f : squaredDistance(entry.xform, xform);
            if (translationRejected(tolerance, translation)) {
                continue;
            }
            float rotation = 0.0f;
            bool rotationPasses = true;
            if (!matrixEqual) {
                for (int k = 0; k < 3; ++k) {
                    const float d = columnDot(xform, entry.xform, k);
                    rotation += std::fabs(d);
                    if (tolerance.rotationEnabled != 0 && d < tolerance.rotationCosine) {
                        rotationPasses = false;
                    }
                }
            }
            if (!rotationPasses) {
                continue;
            }
            if (best == nullptr || (translation <= bestTranslation && rotation < bestRotation)) {
                best = &entry;
                bestTranslation = translation;
                bestRotation = rotation;
            }
        }
    }
    if (best != nullptr) {
        exact = bestExact;
        return best->value;
    }
    return map.insert(xform, initialValue).value;
}

}  // namespace tq::server::instancegraph
