#pragma once
// Objects that can describe themselves in one text (for logs and dumps).

#include <string>

namespace kx {

class kxDescriptionInterface {
public:
    virtual ~kxDescriptionInterface() = default;
    // Appends a short description of the object to text.
    virtual void updateObjectDescription(std::string& text) const = 0;
};

}  // namespace kx
