#pragma once
// Depth-first walk over an item tree that keeps, for each item, the accumulated transformation and the
// cascaded rendering properties.
//
// Seed both stacks (the page transformation, the default properties), then visitItem(root, ...). The
// callback returns true to have a group's children visited. The cancel interface (may be null) is
// polled before each item: once it answers true, no further item is visited. Runs on the caller's
// thread; recursion depth is the depth of the tree.

#include <functional>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSvg/kxSvgItems.h"

namespace kx {
namespace svg {

template <class Item>
class VisitorBase {
public:
    using Callback =
        std::function<bool(Item& item, const Matrix3f& matrix, const RenderingProperties& properties)>;

    virtual ~VisitorBase() = default;

    Callback callback;                                          // called once per visited item
    std::vector<RenderingProperties> renderingPropertiesStack;  // top is the last entry
    std::vector<Matrix3f> transformStack;                       // top is the last entry
};

using ConstVisitor = VisitorBase<const ItemInterface>;

// With cascade set and a non-empty stack, the copy pushed is completed from the current top.
template <class Item>
void pushRenderingProperties(VisitorBase<Item>& visitor, const RenderingProperties& properties,
                             bool cascade) {
    if (cascade && !visitor.renderingPropertiesStack.empty()) {
        RenderingProperties copy = properties;
        copy.cascadeParent(visitor.renderingPropertiesStack.back());
        visitor.renderingPropertiesStack.push_back(std::move(copy));
    } else {
        visitor.renderingPropertiesStack.push_back(properties);
    }
}

// A visitor without a callback throws std::bad_function_call.
template <class Item>
void visitItem(Item& item, VisitorBase<Item>& visitor, const kxCancelInterfaceReadOnly* cancel) {
    if (cancel != nullptr && cancel->shouldCancel()) {
        return;
    }
    const bool ownTransform = item.hasTransform();
    if (ownTransform) {
        if (visitor.transformStack.empty()) {
            visitor.transformStack.push_back(item.getTransform());
        } else {
            visitor.transformStack.push_back(visitor.transformStack.back() * item.getTransform());
        }
    }
    pushRenderingProperties(visitor, item.getRenderingProperties(), true);
    const Matrix3f& matrix =
        visitor.transformStack.empty() ? Matrix3f::IDENTITY : visitor.transformStack.back();
    const bool visitChildren = visitor.callback(item, matrix, visitor.renderingPropertiesStack.back());
    if (visitChildren && item.isNode()) {
        for (const ItemInterfacePointer& child : static_cast<const Node&>(item).getChildren()) {
            visitItem<Item>(*child, visitor, cancel);
        }
    }
    if (ownTransform && visitor.transformStack.size() >= 2) {
        visitor.transformStack.pop_back();
    }
    if (visitor.renderingPropertiesStack.size() >= 2) {
        visitor.renderingPropertiesStack.pop_back();
    }
}

}  // namespace svg
}  // namespace kx
