// Views that observe a main-executor model's published fields render again when they change.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

namespace observation_tests {

using namespace platform::ui;

namespace {

enum class AppPhase { loading, unauthenticated, authenticated };

// Each test makes its own model and shares it with the view by shared_ptr, so it can change a
// field from outside after the window has rendered.
struct SessionModel {
    platform::Published<AppPhase> phase{AppPhase::loading};
    platform::Published<std::optional<std::string>> errorMessage;
    // Unlike the published fields, a passthrough subject holds no current value: an observer can
    // react to a send but has nothing to read back later.
    platform::PassthroughSubject<int> scrollRequests;
};

class LaunchView : public View {
public:
    Node body() override { return Text("launch"); }
};

// The count is part of the button's title, so the title shows whether the state survived: "sign in
// 1" after one tap, "sign in 0" again for a view made afresh.
class SignInView : public View {
public:
    Node body() override { return Button("sign in " + std::to_string(attempts.get()), [this] { attempts = attempts.get() + 1; }); }

private:
    State<int> attempts{this, 0};
};

class Root : public View {
public:
    Root(std::shared_ptr<SessionModel> model, std::shared_ptr<std::vector<std::string>> reports)
        : model_(std::move(model)), reports_(std::move(reports)) {}
    Node body() override {
        Node content;
        // Reading the phase through observe while body runs is what ties this view's rendering to
        // it.
        switch (observe(model_->phase).get()) {
            case AppPhase::loading: content = view<LaunchView>(); break;
            case AppPhase::unauthenticated: content = view<SignInView>(); break;
            case AppPhase::authenticated: content = Text("shell"); break;
        }
        // The handler captures a copy of the pointer instead of `this`, so it keeps the list alive
        // by itself.
        auto reports = reports_;
        return ZStack({content}).onChange(observe(model_->errorMessage).get(), [reports](const std::optional<std::string>& message) {
            // The message is empty when the error is cleared. That records nothing, and the check
            // keeps the empty optional from being dereferenced.
            if (message) reports->push_back("record: " + *message);
        });
    }

private:
    std::shared_ptr<SessionModel> model_;
    std::shared_ptr<std::vector<std::string>> reports_;
};

TEST(Observation, PublishedChangesSwapScreensAndReachOnChange) {
    auto model = std::make_shared<SessionModel>();
    auto reports = std::make_shared<std::vector<std::string>>();
    platform::MainExecutor executor;
    Window window(view<Root>(model, reports), &executor);
    Inspector in(window, [&] { executor.runUntilIdle(); });
    EXPECT_TRUE(in.hasText("launch"));

    model->phase = AppPhase::unauthenticated;
    in.settle();
    ASSERT_TRUE(in.tap("sign in 0"));
    EXPECT_TRUE(in.hasText("sign in 1"));

    // The same error twice in a row is one change; set, cleared and set again is two.
    model->errorMessage = std::string("登录状态已失效");
    in.settle();
    model->errorMessage = std::string("登录状态已失效");
    in.settle();
    model->errorMessage = std::nullopt;
    // The cleared value needs a render of its own: cleared and set again before a single render,
    // the message would end equal to where it began.
    in.settle();
    model->errorMessage = std::string("登录状态已失效");
    in.settle();
    EXPECT_EQ(*reports, (std::vector<std::string>{"record: 登录状态已失效", "record: 登录状态已失效"}));

    // A new phase discards the previous screen: coming back starts it afresh.
    model->phase = AppPhase::authenticated;
    in.settle();
    EXPECT_TRUE(in.hasText("shell"));
    model->phase = AppPhase::unauthenticated;
    in.settle();
    EXPECT_TRUE(in.hasText("sign in 0"));
}

class ScrollWatcher : public View {
public:
    explicit ScrollWatcher(std::shared_ptr<SessionModel> model) : model_(std::move(model)) {}
    Node body() override {
        observe(model_->scrollRequests.publisher());
        ++bodies;
        return Text("bodies");
    }
    // A plain int, not a State: body itself increments it, and counting a render must not ask for
    // another.
    int bodies = 0;

private:
    std::shared_ptr<SessionModel> model_;
};

TEST(Observation, PublishersRenderAgainOnEverySend) {
    auto model = std::make_shared<SessionModel>();
    // The test keeps this pointer and hands the same instance to the window, so it can read the
    // count of the view that is rendered.
    auto watcher = std::make_shared<ScrollWatcher>(model);
    platform::MainExecutor executor;
    Window window(ViewNode(watcher, "ScrollWatcher"), &executor);
    Inspector in(window, [&] { executor.runUntilIdle(); });
    EXPECT_EQ(watcher->bodies, 1);
    model->scrollRequests.send(1);
    in.settle();
    // The text is the same in both renders, so only the counter shows the second one: 1 from the
    // first render, plus 1 for the one send.
    EXPECT_EQ(watcher->bodies, 2);
}

}  // namespace

}  // namespace observation_tests
