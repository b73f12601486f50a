#pragma once
// Per-item shader replacements: the name of a shader a pass would use, mapped to the name of the
// shader to use instead for the item that carries this metadata. Stored with the scene.
//
// Stream record, after the kxObject base part (little-endian):
//   u32 count, then per entry in ascending byte order of the keys:
//   u32 key length, key bytes, u32 value length, value bytes (no terminators)
// A record whose counts or lengths exceed the bytes left fails; the entries read before stay.

#include <cstdint>
#include <map>
#include <string>

#include "kxSceneGraph/kxMetadataInterface.h"

namespace kx {

class kxShaderMetadata : public kxMetadataInterface {
public:
    static constexpr uint32_t MetadataTypeId = 1;
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxShaderMetadata();
    ~kxShaderMetadata() override;

    // A name already present keeps its first value.
    void registerShader(const std::string& shaderName, const std::string& replacingName);
    // The replacing name, or the empty text.
    const std::string& getItemShaderName(const std::string& shaderName) const;
    const std::map<std::string, std::string>& getItemShaders() const { return itemShaders; }

    // New object loaded from the stream (the caller owns it), or null when the record is damaged.
    static kxRttiInterface* Factory(kxBaseStream& stream);
    static void RegisterFactory();
    static void UnRegisterFactory();

    bool Load(kxBaseStream& stream) override;
    bool PostLink(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;
    bool Equals(const kxRttiInterface* other) const override;
    bool Clone(kxRttiInterface*& target) const override;

    kxObject* GetObjectByName(const std::string& name) override;
    void GetAllObjectsByName(const std::string& name, std::vector<kxObject*>& objects) override;
    kxObject* GetObjectByID(unsigned int id) override;
    void SetName(const std::string&) override {}
    const std::string& GetName() const override { return kxRttiInterface::sEmptyString; }

private:
    std::map<std::string, std::string> itemShaders;  // shader name -> replacing shader name
    const std::string noShaderName;                  // empty, for names without entry
};

}  // namespace kx
