/*
 * Adds a name to the base object and carries it through loading, saving, comparison and cloning.
 * Each of these runs the kxRttiInterface step as well, so the stream holds the ID first and the
 * name after it. The lookups test only this object; kxNode extends them to its children.
 */
#include "kxSceneGraph/kxObject.h"

#include "kxSceneGraph/kxBaseStream.h"

namespace kx {

const kxRtti kxObject::TYPE("kx.kxObject", &kxRttiInterface::TYPE);

bool kxObject::Load(kxBaseStream& stream) {
    if (!kxRttiInterface::Load(stream)) {
        return false;
    }
    std::string name;
    if (!stream.readString(name)) {
        return false;
    }
    SetName(name);
    return true;
}

bool kxObject::PostLink(kxBaseStream& stream) {
    return kxRttiInterface::PostLink(stream);
}

bool kxObject::Save(kxBaseStream& stream) const {
    return kxRttiInterface::Save(stream) && stream.writeString(GetName());
}

// Compares names but not IDs, so two separate objects with the same name can be equal at this
// level.
bool kxObject::Equals(const kxRttiInterface* other) const {
    const kxObject* object = DynamicCast<kxObject>(other);
    return object != nullptr && kxRttiInterface::Equals(other) && object->GetName() == GetName();
}

// The target must already exist and be a kxObject. It receives the name and keeps its own ID.
bool kxObject::Clone(kxRttiInterface*& target) const {
    kxObject* object = DynamicCast<kxObject>(target);
    if (object == nullptr || !kxRttiInterface::Clone(target)) {
        return false;
    }
    object->SetName(GetName());
    return true;
}

kxObject* kxObject::GetObjectByName(const std::string& name) {
    return name == GetName() ? this : nullptr;
}

void kxObject::GetAllObjectsByName(const std::string& name, std::vector<kxObject*>& objects) {
    if (name == GetName()) {
        objects.push_back(this);
    }
}

kxObject* kxObject::GetObjectByID(unsigned int id) {
    return id == GetID() ? this : nullptr;
}

// Gives text such as: kx.kxNode id=7 references=2 name="door".
std::string kxObject::debugObject() const {
    std::string text = GetType().GetName();
    text += " id=" + std::to_string(GetID());
    text += " references=" + std::to_string(GetReferences());
    text += " name=\"" + GetName() + "\"";
    return text;
}

}  // namespace kx
