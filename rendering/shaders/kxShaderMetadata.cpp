/*
 * Keeps a map from shader names to replacing names and moves it through the scene stream. Load and
 * Save handle the base part first, then a count and the length-prefixed pairs, using ReadText and
 * WriteText, so both must change together. Factory builds an object by way of Load, and
 * RegisterFactory makes it reachable under the name held by TYPE. Equals and Clone combine the map
 * with the base class result, while the object lookups and PostLink go straight to the base class.
 */
#include "rendering/shaders/kxShaderMetadata.h"

#include <algorithm>
#include <limits>

#include "kxSceneGraph/kxBaseStream.h"

namespace kx {

const kxRtti kxShaderMetadata::TYPE("kxCore.kxShaderMetadata", &kxMetadataInterface::TYPE);

namespace {

// Reads one length-prefixed text. A length below 1 is the empty text. The length is checked
// against the bytes left; on a device that cannot tell, the text grows chunk by chunk as bytes
// arrive, so a damaged length never allocates more than was read.
bool ReadText(kxBaseStream& stream, std::string& text) {
    int32_t length = 0;
    if (!stream.readle(4, 1, &length)) {
        return false;
    }
    text.clear();
    if (length < 1) {
        return true;
    }
    // Checked before the loop so that an impossible length fails without reading any text.
    if (!stream.canRead(1, length)) {
        return false;
    }
    constexpr int32_t kChunk = 64 * 1024;
    int32_t left = length;
    while (left > 0) {
        // A length of 150000 is read as pieces of 65536, 65536 and 18928 bytes.
        const int32_t piece = std::min(left, kChunk);
        const size_t at = text.size();
        text.resize(at + static_cast<size_t>(piece));
        if (!stream.readle(1, piece, &text[at])) {
            // Drops the pieces already read, so a failed read leaves no partial text.
            text.clear();
            return false;
        }
        left -= piece;
    }
    return true;
}

bool WriteText(kxBaseStream& stream, const std::string& text) {
    // The length is stored as a signed 32-bit number, so a longer text would not survive the cast
    // below.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        stream.setError("Fail to write shader metadata: text of " + std::to_string(text.size()) +
                        " bytes is too long");
        return false;
    }
    const int32_t length = static_cast<int32_t>(text.size());
    // An empty text is its length alone, which matches the early return in ReadText.
    return stream.writele(4, 1, &length) && (length == 0 || stream.writele(1, length, text.data()));
}

}  // namespace

kxShaderMetadata::kxShaderMetadata() : kxMetadataInterface(MetadataTypeId) {}

kxShaderMetadata::~kxShaderMetadata() = default;

void kxShaderMetadata::registerShader(const std::string& shaderName, const std::string& replacingName) {
    itemShaders.emplace(shaderName, replacingName);
}

// The result refers to the map entry or to a member, so it must not outlive this object.
const std::string& kxShaderMetadata::getItemShaderName(const std::string& shaderName) const {
    const auto found = itemShaders.find(shaderName);
    return found != itemShaders.end() ? found->second : noShaderName;
}

// A failed Load may leave some entries behind, so the object is deleted rather than handed out
// half filled.
kxRttiInterface* kxShaderMetadata::Factory(kxBaseStream& stream) {
    kxShaderMetadata* object = new kxShaderMetadata();
    if (!object->Load(stream)) {
        delete object;
        return nullptr;
    }
    return object;
}

void kxShaderMetadata::RegisterFactory() {
    kxRttiInterface::RegisterFactoryFunction(TYPE.GetName(), &kxShaderMetadata::Factory);
}

void kxShaderMetadata::UnRegisterFactory() { kxRttiInterface::UnregisterFactoryFunction(TYPE.GetName()); }

bool kxShaderMetadata::Load(kxBaseStream& stream) {
    if (!kxMetadataInterface::Load(stream)) {
        return false;
    }
    int32_t count = 0;
    if (!stream.readle(4, 1, &count)) {
        return false;
    }
    // Every entry holds at least its two lengths.
    if (count > 0 && !stream.canRead(8, count)) {
        return false;
    }
    // A zero or negative count skips the loop and loads successfully without entries.
    for (int32_t i = 0; i < count; ++i) {
        std::string key;
        std::string value;
        if (!ReadText(stream, key) || !ReadText(stream, value)) {
            return false;
        }
        // Entries are added to those already present, and a repeated key keeps its first value.
        itemShaders.emplace(std::move(key), std::move(value));
    }
    return true;
}

bool kxShaderMetadata::PostLink(kxBaseStream& stream) { return kxMetadataInterface::PostLink(stream); }

bool kxShaderMetadata::Save(kxBaseStream& stream) const {
    if (!kxMetadataInterface::Save(stream)) {
        return false;
    }
    if (itemShaders.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        stream.setError("Fail to write shader metadata: too many entries");
        return false;
    }
    const int32_t count = static_cast<int32_t>(itemShaders.size());
    bool written = stream.writele(4, 1, &count);
    for (const auto& [key, value] : itemShaders) {
        // written comes last in the chain, so later entries are still attempted after a failure
        // while the failure stays in the result.
        written = WriteText(stream, key) && WriteText(stream, value) && written;
    }
    return written;
}

bool kxShaderMetadata::Equals(const kxRttiInterface* other) const {
    const kxShaderMetadata* metadata = DynamicCast<kxShaderMetadata>(other);
    if (metadata == nullptr || metadata->itemShaders != itemShaders) {
        return false;
    }
    return kxMetadataInterface::Equals(other);
}

// A null target receives a new object, which stays there even if the base part then returns false.
// An existing target must be of this type; its entries are replaced, not merged.
bool kxShaderMetadata::Clone(kxRttiInterface*& target) const {
    if (target == nullptr) {
        target = new kxShaderMetadata();
    }
    kxShaderMetadata* metadata = DynamicCast<kxShaderMetadata>(target);
    if (metadata == nullptr) {
        return false;
    }
    if (metadata != this) {
        metadata->itemShaders = itemShaders;
    }
    return kxMetadataInterface::Clone(target);
}

kxObject* kxShaderMetadata::GetObjectByName(const std::string& name) {
    return kxMetadataInterface::GetObjectByName(name);
}

void kxShaderMetadata::GetAllObjectsByName(const std::string& name, std::vector<kxObject*>& objects) {
    kxMetadataInterface::GetAllObjectsByName(name, objects);
}

kxObject* kxShaderMetadata::GetObjectByID(unsigned int id) { return kxMetadataInterface::GetObjectByID(id); }

}  // namespace kx
