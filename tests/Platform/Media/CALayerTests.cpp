/*
 * Checks that adding a layer to a second parent takes it from the first, and that a frame change
 * counts an implicit animation unless the current transaction disables actions.
 */
#include "Platform/Media/CALayer.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CALayerTest, AddingMovesTheLayerBetweenParents) {
    auto a = CALayer::make("a"), b = CALayer::make("b"), child = CALayer::make("child");
    a->addSublayer(child);
    b->addSublayer(child);
    EXPECT_TRUE(a->sublayers().empty());
    ASSERT_EQ(b->sublayers().size(), 1u);
    EXPECT_EQ(child->superlayer(), b);
    child->removeFromSuperlayer();
    EXPECT_TRUE(b->sublayers().empty());
    EXPECT_FALSE(child->superlayer());
}

TEST(CALayerTest, FrameChangesAnimateUnlessActionsAreDisabled) {
    auto parent = CALayer::make(), child = CALayer::make();
    parent->addSublayer(child);
    child->setFrame(CGRectMake(0, 0, 10, 10));
    EXPECT_EQ(child->implicitAnimationCount(), 1);
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    child->setFrame(CGRectMake(0, 0, 20, 20));
    CATransaction::commit();
    // The size did change, from 10 to 20, so only the disabled actions keep the count at 1.
    EXPECT_EQ(child->implicitAnimationCount(), 1);
    // The flag ends with its transaction.
    EXPECT_FALSE(CATransaction::disableActions());
}

}  // namespace
}  // namespace platform
