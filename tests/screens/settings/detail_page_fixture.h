#pragma once

#include "async_test.h"
#include "screen_harness.h"

#include "shell/velmora_app.h"
#include "ui/animation_clock.h"
#include "ui/page_navigator.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace vktest {

// The real root and its harness for the About and Software Update pages;
// each fixture prepares its store first and tidies its models after.
class DetailPageTest : public ::testing::Test {
protected:
    void startRoot()
    {
        root = std::make_unique<vk::VelmoraApp>();
        harness.emplace(*root);
        root->start();
    }
    void stopRoot()
    {
        harness.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A still picture: the spinner and the lights stop for it.
    void screenshot(const char *name)
    {
        EXPECT_TRUE(waitUntil([&] { return !root->navigator()->transitionRunning(); }));
        vk::AnimationClock::instance().freeze(vk::AnimationClock::instance().now());
        root->repaint();
        harness->screenshot(name);
        vk::AnimationClock::instance().unfreeze();
    }

    std::unique_ptr<vk::VelmoraApp> root;
    std::optional<ScreenHarness> harness;
};

} // namespace vktest
