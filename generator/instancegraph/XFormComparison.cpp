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

XFormClassMap::Entry& XFormClassMap::insert(const XFormF& xform, uint32_t value) {
    const float key = xform.GetTranslate()[0];
    ++mSize;
    if (mBlocks.empty()) {
        mBlocks.emplace_back();
        mBlocks.back().reserve(8);
        mBlocks.back().push_back(Entry{xform, value});
        mLastKeys.push_back(key);
        return mBlocks.back().back();
    }
    // The first block with a key above key holds the position; without one, the end of the last.
    size_t b =
        static_cast<size_t>(std::upper_bound(mLastKeys.begin(), mLastKeys.end(), key) - mLastKeys.begin());
    if (b == mBlocks.size()) {
        --b;
    }
    std::vector<Entry>* block = &mBlocks[b];
    auto at = std::upper_bound(block->begin(), block->end(), key,
                               [](float k, const Entry& entry) { return k < entry.key(); });
    size_t offset = static_cast<size_t>(at - block->begin());
    block->insert(at, Entry{xform, value});
    if (block->size() > kBlockSize) {
        const size_t half = block->size() / 2;
        std::vector<Entry> upper(block->begin() + static_cast<std::ptrdiff_t>(half), block->end());
        block->resize(half);
        mBlocks.insert(mBlocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
        mLastKeys.insert(mLastKeys.begin() + static_cast<std::ptrdiff_t>(b), mBlocks[b].back().key());
        if (offset >= half) {
            ++b;
            offset -= half;
        }
        block = &mBlocks[b];
    }
    mLastKeys[b] = block->back().key();
    return (*block)[offset];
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
    auto& blocks = map.mBlocks;
    size_t b = static_cast<size_t>(std::lower_bound(map.mLastKeys.begin(), map.mLastKeys.end(), low) -
                                   map.mLastKeys.begin());
    bool first = true;
    for (; b < blocks.size(); ++b) {
        std::vector<XFormClassMap::Entry>& block = blocks[b];
        auto it = block.begin();
        if (first) {
            it = std::lower_bound(block.begin(), block.end(), low,
                                  [](const XFormClassMap::Entry& entry, float k) { return entry.key() < k; });
            first = false;
        }
        bool past = false;
        for (; it != block.end(); ++it) {
            if (high < it->key()) {
                past = true;
                break;
            }
            if (bestExact) {
                return best->value;
            }
            XFormClassMap::Entry& entry = *it;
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
        if (past) {
            break;
        }
    }
    if (best != nullptr) {
        exact = bestExact;
        return best->value;
    }
    return map.insert(xform, initialValue).value;
}

}  // namespace tq::server::instancegraph
