/*
 * Keeps a tree of layers in which a parent owns its sublayers and a child points back weakly.
 * setFrame asks CATransaction, whose stack of flags is held per thread, whether a change counts as
 * animated. A begin, its commit and the frame changes between them must therefore run on one
 * thread.
 */
#include "Platform/Media/CALayer.h"

#include <algorithm>

namespace platform {
namespace {

struct TransactionState {
    int depth = 0;
    std::vector<bool> disableStack;
};

TransactionState& transaction() {
    thread_local TransactionState state;
    return state;
}

}  // namespace

std::shared_ptr<CALayer> CALayer::make(std::string name) {
    return std::shared_ptr<CALayer>(new CALayer(std::move(name)));
}

void CALayer::setFrame(const CGRect& frame) {
    if (frame == frame_) return;
    frame_ = frame;
    if (!CATransaction::disableActions() && superlayer_.lock()) ++implicitAnimations_;
}

void CALayer::addSublayer(const std::shared_ptr<CALayer>& layer) {
    if (!layer || layer.get() == this) return;
    // Leaving the old parent first keeps the layer in one list; adding it to the same parent again
    // moves it to the end.
    layer->removeFromSuperlayer();
    sublayers_.push_back(layer);
    layer->superlayer_ = weak_from_this();
}

void CALayer::removeFromSuperlayer() {
    auto parent = superlayer_.lock();
    superlayer_.reset();
    if (!parent) return;
    auto& list = parent->sublayers_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& l) { return l.get() == this; }),
               list.end());
}

void CATransaction::begin() {
    auto& t = transaction();
    ++t.depth;
    // A nested transaction starts with the enclosing setting: after true outside, an inner false
    // lasts until the inner commit, then true holds again.
    t.disableStack.push_back(t.disableStack.empty() ? false : t.disableStack.back());
}

void CATransaction::commit() {
    auto& t = transaction();
    if (t.depth == 0) return;
    --t.depth;
    t.disableStack.pop_back();
}

void CATransaction::setDisableActions(bool disable) {
    auto& t = transaction();
    if (!t.disableStack.empty()) t.disableStack.back() = disable;
}

bool CATransaction::disableActions() {
    auto& t = transaction();
    return !t.disableStack.empty() && t.disableStack.back();
}

}  // namespace platform
