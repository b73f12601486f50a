#pragma once

// Base of every scene object: a name, lookups by name and identifier, controller slots
// (controllers are not supported: the slots are inline no-ops).

#include <string>
#include <vector>

#include "kxSceneGraph/kxRtti.h"

namespace kx {

class kxController;

class kxObject : public kxRttiInterface {
public:
    static const kxRtti TYPE;

    kxObject() = default;
    ~kxObject() override = default;

    const kxRtti& GetType() const override { return TYPE; }

    // Base record of kxObject: the kxRttiInterface record, then the name (i32 LE length + UTF-8).
    bool Load(kxBaseStream& stream) override;
    bool PostLink(kxBaseStream& stream) override;
    bool Save(kxBaseStream& stream) const override;
    bool Equals(const kxRttiInterface* other) const override;
    bool Clone(kxRttiInterface*& target) const override;

    virtual int GetControllerQuantity() const { return 0; }
    virtual kxController* GetController(int /*index*/) const { return nullptr; }
    virtual void SetControllerQuantity(int /*quantity*/) {}
    virtual int SetController(int /*index*/, kxController* /*controller*/) { return 0; }
    virtual int AttachController(kxController* /*controller*/) { return 0; }
    virtual int DetachController(kxController* /*controller*/) { return 0; }
    virtual void DetachAllControllers() {}

    // This object when its name (or identifier) matches, else null; derived classes holding
    // children search them too.
    virtual kxObject* GetObjectByName(const std::string& name);
    // Appends every matching object to `objects`.
    virtual void GetAllObjectsByName(const std::string& name, std::vector<kxObject*>& objects);
    virtual kxObject* GetObjectByID(unsigned int id);

    virtual void SetName(const std::string& name) { mName = name; }
    virtual const std::string& GetName() const { return mName; }

    // One line describing the object: type name, identifier, references and name.
    virtual std::string debugObject() const;

private:
    std::string mName;  // free text, empty by default
};

}  // namespace kx
