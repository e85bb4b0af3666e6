// The window runtime as screens rely on it: bindings, state kept per view identity, onChange and
// task(id:) semantics, life cycle, environment, disabled and hidden elements, keyboard events, and
// views that keep their bodies while their inputs, state, sources, environment and settings stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "tests/Platform/UI/InspectedWindow.h"

using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

// One window on a private main executor per test.
using Harness = varnu::testing::InspectedWindow;

// A model whose field edits keep digits only, at most six (a one-time-code field).
struct CodeModel {
    std::string code;
    // Counts calls of setCode, so refused characters count too: typing "12a3456789" one key at a
    // time gives 10, though six digits are kept.
    int edits = 0;
    // Takes the field's whole new text, not the last key, and builds the code afresh from it. A
    // text without digits empties the code; "123-456-789" becomes "123456".
    void setCode(const std::string& text) {
        ++edits;
        std::string digits;
        for (char c : text) {
            // The length is tested for each character, so the first six digits win and later ones
            // are dropped without an error.
            if (c >= '0' && c <= '9' && digits.size() < 6) digits += c;
        }
        code = digits;
    }
};

// Puts a field bound to an outside model beside one bound to the view's own state, each with a
// text that shows what was stored.
class CodeForm : public View {
public:
    explicit CodeForm(std::shared_ptr<CodeModel> model) : model_(std::move(model)) {}
    Node body() override {
        // The binding's two functions capture this copy of the shared pointer, so they keep the
        // model alive by themselves and don't reach through the view.
        auto model = model_;
        // The setter may store something other than what it was given. The getter then returns the
        // stored text, which is how refused characters leave the field as well as the model.
        return VStack({TextField("000000", Binding<std::string>([model] { return model->code; },
                                                                [model](std::string v) { model->setCode(v); }))
                           .keyboardType("numberPad")
                           .textContentType("oneTimeCode")
                           .accessibilityIdentifier("code"),
                       Text("code:" + model->code),
                       TextField("name", name.binding()).accessibilityIdentifier("name"),
                       Text("name:" + name.get())});
    }

private:
    std::shared_ptr<CodeModel> model_;
    State<std::string> name{this, ""};
};

TEST(ViewRuntime, BindingsCarryTypingIntoStateAndModelsAndTheTreeFollows) {
    auto model = std::make_shared<CodeModel>();
    Harness h(view<CodeForm>(model));
    auto& in = h.inspector;

    // Runs through the State binding: typing writes name, the body is made again, and both the
    // field's value and the text beside it must show the new string.
    ASSERT_TRUE(in.type(in.byIdentifier("name"), "Ada"));
    EXPECT_TRUE(in.hasText("name:Ada"));
    EXPECT_EQ(in.value(in.byIdentifier("name")), "Ada");

    // Each keystroke goes through the model's filter: letters never land, a seventh digit is dropped.
    ASSERT_TRUE(in.type(in.byIdentifier("code"), "12a3456789"));
    // Of the ten keys the "a" is refused, 1 to 6 are kept, and 7, 8 and 9 come after the sixth
    // digit.
    EXPECT_EQ(model->code, "123456");
    EXPECT_EQ(model->edits, 10);
    EXPECT_TRUE(in.hasText("code:123456"));
    // Replaces the whole text in place of typing key by key; the same filter must apply, leaving
    // "123456" of nine digits and two dashes.
    ASSERT_TRUE(in.replaceText(in.byIdentifier("code"), "123-456-789"));
    EXPECT_EQ(model->code, "123456");
}

// A field's text the app changes on its own (a chat's send clears the draft), beside the code
// field that keeps digits.
class DraftForm : public View {
public:
    // Both setter and getter of the code field capture the bare this pointer, so the form must
    // outlive the tree made from it. The test holds it in a shared pointer declared before the
    // window.
    Node body() override {
        return VStack({TextField("message", draft.binding()).accessibilityIdentifier("draft"),
                       TextField("000000", Binding<std::string>([this] { return code.get(); },
                                                                [this](std::string v) {
                                                                    // Keeps digits like CodeModel but sets no limit on
                                                                    // their number, so what the window holds can be
                                                                    // shorter than the page's text yet still stem from
                                                                    // it.
                                                                    std::string digits;
                                                                    for (char c : v)
                                                                        if (c >= '0' && c <= '9') digits += c;
                                                                    code = digits;
                                                                }))
                           .accessibilityIdentifier("code")});
    }
    // Both states are public so that the test can write them as the app would, past the fields,
    // and read back what an edit left there.
    State<std::string> draft{this, ""};
    State<std::string> code{this, ""};
};

// The page sends a field's text with the text its keys were typed on. Where the window's text has
// changed since (an update the page had not been given yet), the keys' edit goes into the window's
// text as it stands; where it has not, or only by what the window made of the member's last text,
// the text is taken whole as before.
TEST(ViewRuntime, AnEditTypedOnAnOlderTextOfTheFieldGoesIntoTheWindowsText) {
    // `window` is the text the app sets, `base` the text the keys were typed on, `typed` the
    // page's text after those keys, and `expected` what both the state and the field must hold in
    // the end.
    struct Case {
        const char* what;
        std::string field, window, base, typed, expected;
    };
    // The edit is the difference between base and typed, carried into the window's text. For
    // "hello world" typed into "hello there", the changed part is "world" to "there"; applied to
    // "hello world!!" it leaves the app's "!!". In the last row the two characters share their
    // first two UTF-8 bytes, so a difference taken byte by byte would have to respect character
    // borders.
    const Case cases[] = {
        {"typed on the window's text", "draft", "今晚", "今晚", "今晚x", "今晚x"},
        {"after a send cleared the draft", "draft", "", "今晚", "今晚x", "x"},
        {"a backspace over text the window took away", "draft", "", "今晚", "今", ""},
        {"the app put text before the caret", "draft", "@小明 今晚", "今晚", "今晚x", "@小明 今晚x"},
        {"the app put text after the caret", "draft", "ab!", "ab", "xab", "xab!"},
        {"a selection replaced, the app's text after it stays", "draft", "hello world!!", "hello world", "hello there",
         "hello there!!"},
        {"the app put text where the keys put theirs", "draft", "ab!", "ab", "ab?", "ab!?"},
        {"a caret inside text the app replaced", "draft", "中文", "ab", "axb", "x中文"},
        {"characters that differ in their last byte only", "draft", "中!", "中", "丰", "丰!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own form and window, so no text a member sent in an earlier row can
        // count as the last one of this row.
        auto form = std::make_shared<DraftForm>();
        Harness h(ViewNode(form, "DraftForm"));
        auto& in = h.inspector;
        // The tree exists before the draft is written, so the write below is a change to a field
        // already shown and not its first value.
        h.window.renderPending();
        form->draft = c.window;
        h.executor.runUntilIdle();
        // The typed text comes before its base here, the other way round from the order in Case.
        // Both are strings, so swapping them would compile and test the wrong edit.
        ASSERT_TRUE(h.window.setText(in.byIdentifier(c.field).id, c.typed, c.base));
        h.executor.runUntilIdle();
        // State and shown value are checked apart: a merge that reached only one of them would
        // leave the page and the app with different texts.
        EXPECT_EQ(form->draft.get(), c.expected);
        EXPECT_EQ(in.value(in.byIdentifier(c.field)), c.expected);
    }

    // What the window made of the member's last text (kept its digits) is no change of its own: the
    // next keys, typed on the page's text, make the text whole as they always did ("3" typed after
    // "1a", before "2").
    auto form = std::make_shared<DraftForm>();
    Harness h(ViewNode(form, "DraftForm"));
    // Copied as a string because it is used across three edits, each followed by a render; the
    // identity of the field stays the same through them.
    const std::string code = h.inspector.byIdentifier("code").id;
    // An empty base means the field was empty when the keys came. The setter turns "1a2" into
    // "12", so from here on the page's text and the window's differ.
    ASSERT_TRUE(h.window.setText(code, "1a2", ""));
    h.executor.runUntilIdle();
    EXPECT_EQ(form->code.get(), "12");
    // The base "1a2" isn't the window's "12", but "12" is what the setter made of that very text.
    // So "1a32" goes to the setter whole and its digits give "132".
    ASSERT_TRUE(h.window.setText(code, "1a32", "1a2"));
    h.executor.runUntilIdle();
    EXPECT_EQ(form->code.get(), "132");
    // The app changes it then: the next keys go into the app's text.
    form->code = "900";
    h.executor.runUntilIdle();
    // Now the window's "900" was written by the app, so the edit, a "4" at the end, is carried
    // over to give "9004". Taking the text whole would give "1324" and lose the app's value.
    ASSERT_TRUE(h.window.setText(code, "1a324", "1a32"));
    h.executor.runUntilIdle();
    EXPECT_EQ(form->code.get(), "9004");
}

// A counter whose state must survive its parent's re-renders.
class Counter : public View {
public:
    // The call counter is a bare pointer to an int of the caller, which must live as long as the
    // factory below may run.
    explicit Counter(std::string label, int* factoryCalls) : label_(std::move(label)), factoryCalls_(factoryCalls) {}
    Node body() override {
        // One label carries all a test needs: "c:2:1" means two taps counted and the first model
        // made. A tap by label therefore also checks the state before the tap.
        return Button(label_ + ":" + std::to_string(count.get()) + ":" + std::to_string(model->serial),
                      [this] { count = count.get() + 1; });
    }

private:
    struct Model {
        int serial;
    };
    std::string label_;
    int* factoryCalls_;
    State<int> count{this, 0};
    // The counter is raised before the model is made, so serials start at 1 and the newest serial
    // equals the number of factory calls. A second serial on screen means the old model was not
    // kept.
    StateObject<Model> model{this, [this] { return std::make_shared<Model>(Model{++*factoryCalls_}); }};
};

// Gives three ways to disturb the child: render it again, remove it and show it again, or name it
// with another id.
class CounterHost : public View {
public:
    CounterHost(int* factoryCalls, std::shared_ptr<std::string> childId) : calls_(factoryCalls), childId_(std::move(childId)) {}
    Node body() override {
        // Every body makes a new description of the child, so whatever survives a render must be
        // tied to the child's identity and not to this object.
        Node counter = view<Counter>("c", calls_);
        // An empty string leaves the child without an explicit id, to be identified by its place;
        // setting one later counts as another view.
        if (!childId_->empty()) counter.id(*childId_);
        return VStack({Text("renders:" + std::to_string(renders.get())),
                       Button("rerender", [this] { renders = renders.get() + 1; }),
                       If(show.get(), counter), Button("toggle", [this] { show = !show.get(); })});
    }

private:
    int* calls_;
    // A plain shared string that tells nobody when it changes. The test has to press "rerender"
    // before a new id is read.
    std::shared_ptr<std::string> childId_;
    State<int> renders{this, 0};
    State<bool> show{this, true};
};

TEST(ViewRuntime, StateAndStateObjectsLiveAsLongAsTheViewIdentity) {
    int factoryCalls = 0;
    auto childId = std::make_shared<std::string>();
    Harness h(view<CounterHost>(&factoryCalls, childId));
    auto& in = h.inspector;

    // Each tap raises the count and so changes the label, which is why the next tap must ask for
    // "c:1:1".
    ASSERT_TRUE(in.tap("c:0:1"));
    ASSERT_TRUE(in.tap("c:1:1"));
    ASSERT_TRUE(in.tap("rerender"));   // the parent makes a new Counter instance
    ASSERT_TRUE(in.tap("rerender"));
    EXPECT_TRUE(in.hasText("renders:2"));
    // Two taps and two renders of the parent later the count is still 2 and the serial still 1.
    EXPECT_TRUE(in.hasText("c:2:1")) << in.outline();
    EXPECT_EQ(factoryCalls, 1);

    // Removed and shown again: a new identity with fresh state and a new model.
    ASSERT_TRUE(in.tap("toggle"));
    // The old label must be gone before the second toggle; otherwise the fresh "c:0:2" could not
    // be told from a view that had merely been hidden.
    EXPECT_FALSE(in.findText("c:2:1"));
    ASSERT_TRUE(in.tap("toggle"));
    EXPECT_TRUE(in.hasText("c:0:2"));
    EXPECT_EQ(factoryCalls, 2);

    // A new explicit id is a new view as well.
    ASSERT_TRUE(in.tap("c:0:2"));
    *childId = "second";
    // This render reads the id "second". The tapped count of 1 is dropped and the factory runs a
    // third time, giving "c:0:3".
    ASSERT_TRUE(in.tap("rerender"));
    EXPECT_TRUE(in.hasText("c:0:3")) << in.outline();
}

// Watches a text and records the changes it reports.
class Watcher : public View {
public:
    // The log is shared with the test, which reads the order of appearance and changes from it.
    explicit Watcher(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
    Node body() override {
        auto log = log_;
        // The first button writes the value the state already has at the start, so the test can
        // tell a write from a change.
        return VStack({Button("set a", [this] { value = std::string("a"); }),
                       Button("set b", [this] { value = std::string("b"); }),
                       Button("clear", [this] { value = std::optional<std::string>(); })})
            .onChange(value.get(), [log](const std::optional<std::string>& old, const std::optional<std::string>& now) {
                // An absent value is written as "nil", so clearing and setting again leave lines
                // of their own: "b->nil", then "nil->b".
                log->push_back(old.value_or("nil") + "->" + now.value_or("nil"));
            })
            .onAppear([log] { log->push_back("appear"); });
    }

private:
    std::shared_ptr<std::vector<std::string>> log_;
    State<std::optional<std::string>> value{this, std::string("a")};
};

TEST(ViewRuntime, OnChangeFiresForChangesOnlyNeverForTheFirstValue) {
    auto log = std::make_shared<std::vector<std::string>>();
    Harness h(view<Watcher>(log));
    auto& in = h.inspector;
    // The first value "a" leaves no line of its own; a handler run for it would show up here
    // beside "appear".
    EXPECT_EQ(*log, std::vector<std::string>{"appear"});

    in.tap("set a");   // the same value again: no change
    in.tap("set b");
    in.tap("clear");
    in.tap("set b");
    in.tap("set b");
    // Five taps give three changes: "set a" on "a" and the second "set b" on "b" write equal
    // values and add nothing.
    EXPECT_EQ(*log, (std::vector<std::string>{"appear", "a->b", "b->nil", "nil->b"}));
}

// A view whose task is keyed by `key`: it logs starts, completions and cancellations.
class Loader : public View {
public:
    // The clock is a bare pointer used by the sleeping task, so it must outlive each task started
    // on it.
    Loader(platform::ManualClock* clock, std::shared_ptr<std::vector<std::string>> log) : clock_(clock), log_(std::move(log)) {}
    Node body() override {
        // The task runs on after body() has returned, so all it needs is copied into locals and
        // captured by value, the binding included. It touches neither this nor the locals of the
        // body.
        auto log = log_;
        auto* clock = clock_;
        // The task's id follows the generation: "k0", "k1", "k2". The same string after a render
        // means the running task is left alone.
        std::string key = "k" + std::to_string(generation.get());
        auto setLoaded = loaded.binding();
        return VStack({Text("loaded:" + loaded.get()), Button("next", [this] { generation = generation.get() + 1; }),
                       Button("same", [this] { generation = generation.get(); })})
            .task(key, TaskPriority::userInitiated, [log, clock, key, setLoaded]() -> platform::Task<void> {
                log->push_back("start " + key);
                // Cancellation arrives as an exception out of the sleep, so a cancelled task skips
                // both the "done" line and the write to loaded. The catch turns it into a log line
                // and lets the task end normally.
                try {
                    co_await platform::sleepFor(*clock, 1s);
                    log->push_back("done " + key);
                    setLoaded.set(key);
                } catch (const platform::CancellationError&) {
                    log->push_back("cancelled " + key);
                }
            });
    }

private:
    platform::ManualClock* clock_;
    std::shared_ptr<std::vector<std::string>> log_;
    // "next" raises it and thereby changes the task's id; "same" writes the equal number and
    // leaves the id as it is.
    State<int> generation{this, 0};
    State<std::string> loaded{this, ""};
};

class LoaderHost : public View {
public:
    LoaderHost(platform::ManualClock* clock, std::shared_ptr<std::vector<std::string>> log) : clock_(clock), log_(std::move(log)) {}
    Node body() override {
        // Once show is false the loader leaves the tree, which must end its task without the
        // loader doing anything itself.
        return VStack({If(show.get(), view<Loader>(clock_, log_)), Button("remove", [this] { show = false; })});
    }

private:
    platform::ManualClock* clock_;
    std::shared_ptr<std::vector<std::string>> log_;
    State<bool> show{this, true};
};

TEST(ViewRuntime, TaskStartsOnAppearanceRestartsWhenItsIdChangesAndIsCancelledOnRemoval) {
    // Time moves only when the test advances this clock, so a sleep stays pending for as many
    // renders as the test needs.
    platform::ManualClock clock;
    auto log = std::make_shared<std::vector<std::string>>();
    Harness h(view<LoaderHost>(&clock, log));
    auto& in = h.inspector;
    EXPECT_EQ(*log, std::vector<std::string>{"start k0"});

    // Exactly the length of the sleep. The settle after it lets the task resume, write "k0"
    // through the binding and have the text rendered.
    clock.advance(1s);
    in.settle();
    EXPECT_TRUE(in.hasText("loaded:k0"));

    in.tap("same");   // a render with the same id leaves the task alone
    in.tap("next");   // new id: the old task is over already, a new one starts
    in.tap("next");   // again while k1 sleeps: k1 is cancelled, k2 starts
    // The first "next" finds k0 finished, so no cancellation is logged for it. The second finds k1
    // asleep, and its cancellation is logged before k2 starts.
    EXPECT_EQ(*log, (std::vector<std::string>{"start k0", "done k0", "start k1", "cancelled k1", "start k2"}));

    in.tap("remove");
    EXPECT_EQ(log->back(), "cancelled k2");
    // Well past the second that k2 would have slept; a task still waiting on the clock would now
    // add "done k2".
    clock.advance(5s);
    in.settle();
    // The five lines above and "cancelled k2", with nothing added by the advance.
    EXPECT_EQ(log->size(), 6u);
}

TEST(ViewRuntime, OnAppearAndOnDisappearRunAfterTheRenderThatShowsOrRemoves) {
    auto log = std::make_shared<std::vector<std::string>>();
    auto show = std::make_shared<bool>(true);
    // Shows and removes a text by its own state; the handlers sit on the text, not on the view, so
    // they follow the element's time in the tree.
    class Toggler : public View {
    public:
        Toggler(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
        Node body() override {
            auto log = log_;
            return VStack({If(on.get(), Text("child").onAppear([log] { log->push_back("appear"); }).onDisappear([log] {
                                  log->push_back("disappear");
                              })),
                           Button("flip", [this] { on = !on.get(); })});
        }

    private:
        std::shared_ptr<std::vector<std::string>> log_;
        State<bool> on{this, true};
    };
    Harness h(view<Toggler>(log));
    h.inspector.tap("flip");
    h.inspector.tap("flip");
    h.inspector.tap("flip");
    // The first render gives "appear" and the three flips give the rest. Since the text is made
    // anew each time it returns, it hears its appearance again.
    EXPECT_EQ(*log, (std::vector<std::string>{"appear", "disappear", "appear", "disappear"}));
}

// A window that goes takes its elements off the screen as a render that removes them does: each
// one on screen hears its disappearance at once, while its view's state and its environment's
// objects still live; one that left before does not hear it again.
TEST(ViewRuntime, AWindowThatGoesRunsTheDisappearanceOfEveryElementOnItAtOnce) {
    // Shared through the environment, so a screen can reach it just as long as its environment is
    // still there. The executor is stored to compare against the one a handler runs on.
    struct Journal {
        std::vector<std::string> lines;
        platform::Executor* windowExecutor = nullptr;
    };
    class Screen : public View {
    public:
        Screen(std::string name, platform::ManualClock* clock) : name_(std::move(name)), clock_(clock) {}
        Node body() override {
            auto journal = environmentObject<Journal>();
            // The handler holds the screen itself, so reading name_ and seen in it stays valid
            // while the window is being taken down. This needs the view to be owned by a shared
            // pointer.
            auto self = std::static_pointer_cast<Screen>(shared_from_this());
            return Text(name_)
                .onDisappear([self] {
                    // What it reads now must still be there: its state and its environment. It runs
                    // on the window's executor, where what it starts goes.
                    auto journal = self->environmentObject<Journal>();
                    // With the state alive and the right executor current, the line is "player
                    // left at 7"; running elsewhere appends " elsewhere" and fails the comparison.
                    journal->lines.push_back(
                        self->name_ + " left at " + std::to_string(self->seen.get()) +
                        (platform::Executor::current() == journal->windowExecutor ? "" : " elsewhere"));
                })
                .task([journal, clock = clock_, name = name_]() -> platform::Task<void> {
                    // The test does not advance the clock, so an hour's sleep can end through
                    // cancellation alone, and the line marks when the task heard of it.
                    try {
                        co_await platform::sleepFor(*clock, 1h);
                    } catch (const platform::CancellationError&) {
                        journal->lines.push_back(name + " task ended");
                    }
                });
        }
        // A start value other than zero, so that a state already taken down could not pass for a
        // live one by reading as a default.
        State<int> seen{this, 7};

    private:
        std::string name_;
        platform::ManualClock* clock_;
    };
    // Holds one screen for the whole test and one that can leave early, to compare leaving by a
    // render with leaving by the end of the window.
    class Shell : public View {
    public:
        explicit Shell(platform::ManualClock* clock) : clock_(clock) {}
        Node body() override {
            return VStack({view<Screen>("player", clock_), If(second.get(), view<Screen>("chat", clock_)),
                           Button("close chat", [this] { second = false; })});
        }

    private:
        platform::ManualClock* clock_;
        State<bool> second{this, true};
    };
    // Clock and executor are declared before the window and thus destroyed after it, as tasks and
    // handlers still refer to them while it goes.
    platform::ManualClock clock;
    platform::MainExecutor executor;
    auto journal = std::make_shared<Journal>();
    journal->windowExecutor = &executor;
    // Held by a unique pointer so the test can end the window at a chosen moment and go on using
    // the executor and the journal.
    auto window = std::make_unique<Window>(view<Shell>(&clock).environmentObject(journal), &executor);
    {
        // Lives in an inner block because it refers to the window and must be gone before the
        // window is reset.
        Inspector inspector(*window, [&executor] { executor.runUntilIdle(); });
        inspector.settle();
        inspector.tap("close chat");
        // With a render the executor runs on, so the cancelled task has already written its end by
        // the time the test looks, and its line comes first.
        ASSERT_EQ(journal->lines, (std::vector<std::string>{"chat task ended", "chat left at 7"}));
    }
    // Without the chat's lines, a second disappearance of the chat screen would stand out below.
    journal->lines.clear();
    window.reset();
    // Before the executor runs again: the ended task hears its end only then.
    EXPECT_EQ(journal->lines, std::vector<std::string>{"player left at 7"});
    executor.runUntilIdle();
    // The disappearance needs no turn of the executor, the end of the task does; hence the reverse
    // order from the chat's lines above.
    EXPECT_EQ(journal->lines, (std::vector<std::string>{"player left at 7", "player task ended"}));
}

struct Session {
    std::string user = "ada";
};

class NeedsSession : public View {
public:
    Node body() override {
        // Looked up by type at the time the body runs. Without a Session above this view the
        // lookup throws, so the pointer is used below without a test.
        auto session = environmentObject<Session>();
        return VStack({Text("user:" + session->user),
                       Text(std::string("scheme:") + std::string(rawValue(environment().colorScheme))),
                       Text(std::string("phase:") + std::string(rawValue(environment().scenePhase))),
                       Button("open", [this] { environment().openURL("tg://resolve?domain=bot"); })});
    }
};

TEST(ViewRuntime, EnvironmentObjectsAndValuesReachDescendants) {
    auto session = std::make_shared<Session>();
    // The object is attached to the stack, an ancestor, and not to the view that reads it, so it
    // has to be handed down.
    Harness h(VStack({view<NeedsSession>()}).environmentObject(session));
    auto& in = h.inspector;
    EXPECT_TRUE(in.hasText("user:ada"));
    EXPECT_TRUE(in.hasText("scheme:light"));
    // Both values change before one settle; the view reads them in its body and must be made again
    // although neither its inputs nor its state changed.
    h.window.setSystemColorScheme(ColorScheme::dark);
    h.window.setScenePhase(ScenePhase::background);
    in.settle();
    EXPECT_TRUE(in.hasText("scheme:dark"));
    EXPECT_TRUE(in.hasText("phase:background"));
    // The window records opened addresses, which lets the test compare the exact string the button
    // passed.
    in.tap("open");
    EXPECT_EQ(h.window.openedURLs(), std::vector<std::string>{"tg://resolve?domain=bot"});
}

TEST(ViewRuntime, MissingEnvironmentObjectIsReportedWhenTheBodyIsMade) {
    platform::MainExecutor executor;
    // Building the window must not throw; the body runs when the executor does, and the
    // expectation covers just that step.
    Window window(view<NeedsSession>(), &executor);
    // The error comes out of the executor's run to the caller, so a forgotten object shows at the
    // first render and not at a later event.
    EXPECT_THROW(executor.runUntilIdle(), std::logic_error);
}

// Checks both sides of the rule: the scheme the window reports and the one a body reads from its
// environment must agree.
TEST(ViewRuntime, PreferredColorSchemeOfTheTreeDecidesTheWindowScheme) {
    auto mode = std::make_shared<std::string>("light");
    class Root : public View {
    public:
        explicit Root(std::shared_ptr<std::string> mode) : mode_(std::move(mode)) {}
        Node body() override {
            // Left empty for "system", which states no preference and lets the system's scheme
            // through.
            std::optional<ColorScheme> scheme;
            // Each string other than "light" and "system" means dark, the empty one included; the
            // table below tests that with "".
            if (*mode_ == "light") scheme = ColorScheme::light;
            else if (*mode_ != "system") scheme = ColorScheme::dark;
            // The view reads the scheme and states the preference in the same body, so a new
            // preference has to come back to the very view that gave it before the tree has
            // settled.
            return Text(std::string(rawValue(environment().colorScheme))).preferredColorScheme(scheme);
        }

    private:
        std::shared_ptr<std::string> mode_;
    };
    Harness h(view<Root>(mode));
    // The system is set to dark while the mode asks for light, so a "light" on screen can come
    // from the preference alone. It also makes "system" expect "dark" below.
    h.window.setSystemColorScheme(ColorScheme::dark);
    h.inspector.settle();
    EXPECT_TRUE(h.inspector.hasText("light"));
    for (auto [stored, expected] : std::vector<std::pair<std::string, std::string>>{
             {"system", "dark"}, {"dark", "dark"}, {"", "dark"}, {"light", "light"}}) {
        *mode = stored;
        // The mode is a plain string that announces nothing, so each round asks for the render
        // itself.
        h.window.setNeedsRender();
        h.inspector.settle();
        EXPECT_EQ(rawValue(h.window.colorScheme()), expected) << stored;
        EXPECT_TRUE(h.inspector.hasText(expected)) << stored;
    }
}

TEST(ViewRuntime, DisabledHiddenAndNonHitTestableElementsRefuseEvents) {
    // One counter for all buttons: a refused press that ran its action anyway would show in the
    // total, even where the return value said it was refused.
    int taps = 0;
    auto count = [&taps] { ++taps; };
    // The second entry disables a stack and not its children, to show that the button and the
    // field inside it inherit the refusal.
    Harness h(VStack({Button("off", count).disabled(true),
                      VStack({Button("inner", count), TextField("field", Binding<std::string>::constant(""))}).disabled(),
                      Button("hidden", count).hidden(), Button("passive", count).allowsHitTesting(false),
                      Button("on", count)}));
    auto& in = h.inspector;
    EXPECT_FALSE(in.isEnabled(in.byText("off")));
    EXPECT_FALSE(in.tap("off"));
    EXPECT_FALSE(in.tap("inner"));
    EXPECT_FALSE(in.type(in.byText("field"), "x"));
    EXPECT_FALSE(in.findText("hidden")) << "hidden elements are not on screen";
    // The second argument takes hidden elements into the search. They are in the tree, with their
    // state readable, but the plain search passes them over.
    auto hidden = in.findText("hidden", true);
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(in.isHidden(*hidden));
    EXPECT_FALSE(in.tap(*hidden));
    // "passive" is neither disabled nor hidden; it refuses the press because it takes no part in
    // hit testing.
    EXPECT_FALSE(in.tap("passive"));
    EXPECT_TRUE(in.tap("on"));
    EXPECT_EQ(taps, 1);
}

TEST(ViewRuntime, TapReachesTheEnclosingControlAndSimultaneousHandlers) {
    std::vector<std::string> log;
    bool on = false;
    // The handlers refer to log and on, which are declared before the window and so outlive it.
    Harness h(VStack({Button(HStack({Image("house.fill"), Text("首页")}), [&] { log.push_back("button"); }),
                      Toggle("开关", Binding<bool>([&] { return on; }, [&](bool v) { on = v; })),
                      Text("row").onTapGesture([&] { log.push_back("row"); })})
                  .simultaneousTapGesture([&] { log.push_back("close menu"); }));
    auto& in = h.inspector;
    // The press is aimed at the text inside the button's label and has to travel up to the button
    // that encloses it.
    EXPECT_TRUE(in.tap("首页"));
    EXPECT_TRUE(in.tap("row"));
    EXPECT_TRUE(in.tap("开关"));
    EXPECT_TRUE(on);
    EXPECT_TRUE(in.isOn(in.byText("开关")));
    // Each of the three taps ends with "close menu", after the inner handler. The toggle writes on
    // and logs nothing of its own, so its tap leaves that line alone.
    EXPECT_EQ(log, (std::vector<std::string>{"button", "close menu", "row", "close menu", "close menu"}));
}

// A small view of the app's own whose body is one button, greyed when told so.
class PillButton : public View {
public:
    PillButton(std::string title, bool enabled, std::function<void()> action)
        : title_(std::move(title)), enabled_(enabled), action_(std::move(action)) {}
    // The disabled mark goes on the button in the body and not on the view's own node, so whoever
    // asks the view must look into its body.
    Node body() override { return Button(title_, action_).disabled(!enabled_); }

private:
    std::string title_;
    bool enabled_;
    std::function<void()> action_;
};

TEST(ViewRuntime, APressOnAViewAndItsEnabledStateAreItsBodysControls) {
    int taps = 0;
    auto count = [&taps] { ++taps; };
    Harness h(VStack({view<PillButton>("报名", true, count).accessibilityIdentifier("join"),
                      view<PillButton>("开局", false, count).accessibilityIdentifier("start")}));
    auto& in = h.inspector;
    // The identifier was given to the view and not to its button; the kind checked below proves
    // that this reference names the outer node.
    const NodeRef join = in.byIdentifier("join");
    EXPECT_EQ(in.element(join).kind(), NodeKind::component) << "the view keeps the modifiers given to it";
    EXPECT_TRUE(in.isEnabled(join));
    // A press on the view must find the button in its body and run that button's action.
    EXPECT_TRUE(in.tap(join));
    const NodeRef start = in.byIdentifier("start");
    EXPECT_FALSE(in.isEnabled(start)) << "the body's own disabled button, not the view around it";
    EXPECT_FALSE(in.tap(start));
    // Just the press on "join" counted; the one on "start" was refused before its action could
    // run.
    EXPECT_EQ(taps, 1);
}

TEST(ViewRuntime, KeyboardEventsReachTheirHandlers) {
    // Turns the two keyboard events into one state and drops the tab bar while the keyboard is up.
    class Shell : public View {
    public:
        Node body() override {
            return VStack({If(!keyboard.get(), Text("tab bar"))})
                .onKeyboard(KeyboardEvent::willShow, [this] { keyboard = true; })
                .onKeyboard(KeyboardEvent::willHide, [this] { keyboard = false; });
        }

    private:
        State<bool> keyboard{this, false};
    };
    Harness h(view<Shell>());
    EXPECT_TRUE(h.inspector.hasText("tab bar"));
    h.inspector.showKeyboard();
    EXPECT_FALSE(h.inspector.hasText("tab bar"));
    h.inspector.hideKeyboard();
    EXPECT_TRUE(h.inspector.hasText("tab bar"));
}

TEST(ViewRuntime, PickerSliderAndContextMenuTakeTheirEvents) {
    std::string mode = "dark";
    double volume = 0.5;
    std::vector<std::string> replies;
    // The first of each pair is the stored value, used both as the row's id and as its tag; the
    // second is the label on screen.
    std::vector<std::pair<std::string, std::string>> modes{{"dark", "深色"}, {"light", "浅色"}};
    Harness h(VStack({Picker("外观", Binding<std::string>([&] { return mode; }, [&](std::string v) { mode = v; }),
                             {ForEach(modes, [](const auto& m) { return m.first; },
                                      [](const auto& m) { return Text(m.second).tag(m.first); })}),
                      Slider(Binding<double>([&] { return volume; }, [&](double v) { volume = v; }), 0, 1, 0.25),
                      Text("message").contextMenu({Button("回复", [&] { replies.push_back("reply"); })})
                          .accessibilityAction("回复", [&] { replies.push_back("a11y"); })}));
    auto& in = h.inspector;
    auto picker = in.byText("外观");
    // Picks by tag, not by label: "light" is matched against the tags and written through the
    // binding.
    EXPECT_TRUE(in.pick(picker, "light"));
    EXPECT_EQ(mode, "light");
    // No row has the tag "sepia", so the pick reports failure and the binding isn't written, as
    // the unchanged mode shows.
    EXPECT_FALSE(in.pick(picker, "sepia"));
    EXPECT_EQ(mode, "light");
    auto slider = in.findAll(NodeKind::slider).at(0);
    // Values land on the steps of 0.25: 0.8 lies between 0.75 and 1.0 and goes to the nearer,
    // 0.75.
    EXPECT_TRUE(in.slide(slider, 0.8));
    EXPECT_DOUBLE_EQ(volume, 0.75);
    // A value outside the range is held to its end and still counts as a successful move: 7
    // becomes 1.0.
    EXPECT_TRUE(in.slide(slider, 7));
    EXPECT_DOUBLE_EQ(volume, 1.0);
    auto message = in.byText("message");
    // The menu entry and the accessibility action share one label but have handlers of their own;
    // "reply" and "a11y" in the list tell which one ran.
    EXPECT_TRUE(in.contextMenuItem(message, "回复"));
    EXPECT_TRUE(in.accessibilityAction(message, "回复"));
    EXPECT_FALSE(in.contextMenuItem(message, "复制"));
    EXPECT_EQ(replies, (std::vector<std::string>{"reply", "a11y"}));
}

TEST(ViewRuntime, ForEachGivesRowsTheirIdentitySoStateFollowsTheItem) {
    // Its taps live in the view's state, so a row shows whether that state followed the item or
    // stayed at the place.
    class Row : public View {
    public:
        explicit Row(std::string name) : name_(std::move(name)) {}
        Node body() override { return Button(name_ + ":" + std::to_string(taps.get()), [this] { taps = taps.get() + 1; }); }

    private:
        std::string name_;
        State<int> taps{this, 0};
    };
    class Rows : public View {
    public:
        Node body() override {
            // The string itself is the row's id, so the items have to differ from each other.
            return VStack({ForEach(items.get(), [](const std::string& s) { return s; },
                                   [](const std::string& s) { return view<Row>(s); }),
                           Button("reverse", [this] {
                               // Works on a copy and writes it back, since it is the write to the
                               // state that asks for the new render.
                               auto v = items.get();
                               std::reverse(v.begin(), v.end());
                               items = v;
                           })});
        }

    private:
        State<std::vector<std::string>> items{this, {"a", "b", "c"}};
    };
    Harness h(view<Rows>());
    auto& in = h.inspector;
    in.tap("a:0");
    in.tap("a:1");
    in.tap("c:0");
    in.tap("reverse");
    // Two taps on "a" and one on "c" move with their rows. Had state stayed by place, the first
    // row would read "c:2".
    EXPECT_EQ(in.texts(), (std::vector<std::string>{"c:1", "b:0", "a:2", "reverse"}));
}

// What an overlay, a background, a safe-area inset or a sheet shows keeps its identity while what a
// screen adds to the same node only at times (a button over the page, a dialog, a padding) comes and
// goes before it: its views keep their state, and the key the page last drew for a control in it
// still names that control, so a press sent just before the change lands.
TEST(ViewRuntime, ModifierContentKeepsItsIdentityWhileWhatComesBeforeItOnTheNodeComesAndGoes) {
    // Carries two kinds of state to lose: a count raised by presses and a text typed into a field.
    class Tally : public View {
    public:
        Node body() override {
            return VStack({Button("tally " + std::to_string(count.get()), [this] { count = count.get() + 1; })
                               .accessibilityIdentifier("tally"),
                           TextField("note", note.binding()).accessibilityIdentifier("note")});
        }

    private:
        State<int> count{this, 0};
        State<std::string> note{this, ""};
    };
    struct Case {
        const char* name;
        std::function<void(Node&)> sometimes;     // on the page while `*extra` holds
        std::function<void(Node&, Node)> holder;  // puts the tally on the page
    };
    // Holds true for the whole test, so the sheets stay presented and their content stays in the
    // tree through all the changes.
    const Binding<bool> shown = Binding<bool>::constant(true);
    auto overlay = [](Node& page, Node tally) { page.overlay(tally, Alignment::bottom()); };
    // Content a screen adds at times before other content of its kind names itself (as the rows of a
    // list that come and go do); the rest is named by its place among its kind.
    auto namedOverlay = [](Node& page) { page.overlay(Text("extra").id("extra"), Alignment::top()); };
    auto unnamedOverlay = [](Node& page) { page.overlay(Text("extra"), Alignment::top()); };
    // Where the extra content is of the same kind as the holder's, as one overlay before another,
    // it names itself. Where the kinds differ, as an overlay before a sheet, it can go unnamed
    // without shifting the other's place.
    const std::vector<Case> cases = {
        {"a named overlay before an overlay", namedOverlay, overlay},
        {"a padding before an overlay", [](Node& page) { page.padding(8); }, overlay},
        {"an overlay before a background", unnamedOverlay,
         [](Node& page, Node tally) { page.background(tally, Alignment::bottom()); }},
        {"an overlay before a safe-area inset", unnamedOverlay,
         [](Node& page, Node tally) { page.safeAreaInset(Edge::bottom, tally); }},
        {"a named overlay holding the same view before an overlay holding it deeper",
         [](Node& page) { page.overlay(view<Tally>().id("extra"), Alignment::top()); },
         [](Node& page, Node tally) { page.overlay(VStack({tally}), Alignment::bottom()); }},
        {"a named overlay before an overlay that presents a sheet", namedOverlay,
         [shown](Node& page, Node tally) { page.overlay(EmptyView().sheet(shown, [tally] { return tally; })); }},
        {"an overlay before a sheet", unnamedOverlay,
         [shown](Node& page, Node tally) { page.sheet(shown, [tally] { return tally; }); }},
    };
    // A function per case also limits failed assertions: a fatal one returns from this call, and
    // the loop goes on with the next case.
    auto check = [](const Case& c) {
        SCOPED_TRACE(c.name);
        class Screen : public View {
        public:
            // Points into the list of cases, which outlives each window made from it.
            Screen(const Case* c, std::shared_ptr<bool> extra) : case_(c), extra_(std::move(extra)) {}
            Node body() override {
                // The order is what is tested: the extra content is put on the node first, so when
                // it comes or goes it changes what stands before the tally.
                Node page = VStack({Text("page")});
                if (*extra_) case_->sometimes(page);
                case_->holder(page, view<Tally>());
                return page;
            }

        private:
            const Case* case_;
            std::shared_ptr<bool> extra_;
        };
        auto extra = std::make_shared<bool>(false);
        Harness h(view<Screen>(&c, extra));
        auto& in = h.inspector;
        // The last tally in the tree is the one the case holds (a case's extra content may have its own).
        auto tally = [&in] {
            // Hidden elements are searched too. The walk goes on to the end and keeps the last
            // match, as a case whose extra content has its own tally puts that one earlier.
            std::optional<NodeRef> last;
            for (const NodeRef& b : in.findAll(NodeKind::button, true)) {
                if (in.element(b).node->identifier() == "tally") last = b;
            }
            if (!last) throw InspectorError("no tally");
            return *last;
        };
        auto note = [&in, &tally] {
            // Climbs from the button to the stack that encloses it and looks for the field among
            // that stack's children. The note found is thus of the same tally, even when the tree
            // holds two.
            const Element* e = &in.element(tally());
            while (e->parent && e->kind() != NodeKind::vstack) e = e->parent;
            for (const auto& child : e->children) {
                if (child && child->node->identifier() == "note") return NodeRef{child->id};
            }
            throw InspectorError("no note");
        };
        ASSERT_TRUE(in.tap(tally()));
        ASSERT_TRUE(in.type(note(), "kept"));
        int presses = 1;
        // The extra content comes, goes and comes again, so each direction of the change is
        // tested, the first of them from a tree that has never had it.
        for (bool on : {true, false, true}) {
            // Read before the change, as the page would hold it; the press after the render uses
            // this old key and not a new one.
            const std::string key = in.element(tally()).key;
            ASSERT_FALSE(key.empty());
            *extra = on;
            h.window.setNeedsRender();
            in.settle();
            const std::string when = on ? "came" : "went";
            // Compares with the presses that have landed so far, so a count that restarted fails
            // in the very round where it was lost.
            EXPECT_EQ(in.value(tally()), "tally " + std::to_string(presses))
                << "the count was lost when the extra content " << when;
            EXPECT_EQ(in.value(note()), "kept") << "the typing was lost when the extra content " << when;
            const Element* pressed = h.window.elementByKey(key);
            ASSERT_TRUE(pressed) << "the tally's key named nothing once the extra content " << when << "\n"
                                 << in.outline();
            // That the key names something isn't enough: it must lead to the same identity the
            // tally has now, not to an element that took its place.
            EXPECT_EQ(pressed->id, tally().id);
            // The key is turned into an identity first, since the press is addressed by identity.
            ASSERT_TRUE(h.window.tap(h.window.identityOf(key)));
            in.settle();
            ++presses;
        }
        // One press before the loop and one in each of its three rounds.
        EXPECT_EQ(in.value(tally()), "tally 4");
    };
    for (const Case& c : cases) check(c);
}

// An overlay's content named by an explicit id is a new view, with fresh state, when that id changes
// (as a child is), and keeps its state while it stays.
TEST(ViewRuntime, AnOverlayWhoseContentTakesAnotherIdIsANewView) {
    class Host : public View {
    public:
        explicit Host(std::shared_ptr<std::string> name) : name_(std::move(name)) {}
        // The id is read from a shared string each time the body runs, so changing the string and
        // asking for a render is enough to name another view.
        Node body() override { return VStack({Text("host")}).overlay(view<Counter>("o", &calls_).id(*name_)); }

    private:
        std::shared_ptr<std::string> name_;
        // Kept in the host and not in the counter, so it goes on counting when the counter is
        // replaced. That is why a new model shows serial 2.
        int calls_ = 0;
    };
    auto name = std::make_shared<std::string>("first");
    Harness h(view<Host>(name));
    auto& in = h.inspector;
    ASSERT_TRUE(in.tap("o:0:1"));
    h.window.setNeedsRender();
    in.settle();
    // The same id after a full render: count 1 and serial 1 are kept.
    EXPECT_TRUE(in.hasText("o:1:1")) << in.outline();
    *name = "second";
    h.window.setNeedsRender();
    in.settle();
    // Under the new id the count is back at 0 and the factory has run once more.
    EXPECT_TRUE(in.hasText("o:0:2")) << in.outline();
}

}  // namespace

namespace {

// A counting button whose body throws while `*fail` holds.
class Fragile : public View {
public:
    explicit Fragile(std::shared_ptr<bool> fail) : fail_(std::move(fail)) {}
    Node body() override {
        // Thrown before the button is made, so this body contributes nothing and the render as a
        // whole has to be given up.
        if (*fail_) throw std::runtime_error("broken body");
        return Button("count " + std::to_string(count.get()), [this] { count = count.get() + 1; });
    }

private:
    std::shared_ptr<bool> fail_;
    State<int> count{this, 0};
};

TEST(ViewRuntime, ABodyThatThrowsKeepsTheLastTreeAndTheWindowRendersAgain) {
    auto fail = std::make_shared<bool>(false);
    platform::MainExecutor executor;
    Window window(view<Fragile>(fail), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    inspector.tap("count 0");
    *fail = true;
    // Needed because the flag is a plain bool that nobody watches; without it the executor would
    // have no render to run and nothing would throw.
    window.setNeedsRender();
    // The exception passes through the executor to its caller, which must be able to go on using
    // both it and the window.
    EXPECT_THROW(executor.runUntilIdle(), std::runtime_error);
    EXPECT_TRUE(inspector.hasText("count 1"));
    *fail = false;
    // The press goes to the button of the tree kept from before the failure, and its write to the
    // state brings on a render that now succeeds.
    EXPECT_TRUE(inspector.tap("count 1"));
    EXPECT_TRUE(inspector.hasText("count 2"));
}

}  // namespace

namespace {

// A source shaped like a published field: a new subscriber gets the current value at once.
template <class T>
class FakePublished {
public:
    explicit FakePublished(T v) : value_(std::move(v)) {}
    // Holding the token is the subscription. It shares the int with the entry in receivers_, so
    // dropping it lowers the use count to 1, and that marks the entry as dead.
    struct Token {
        std::shared_ptr<int> live;
    };
    // Calls the receiver once before returning, when the caller doesn't hold its token yet. A
    // receiver that treats each call as a change would therefore react to its own subscription.
    Token sink(std::function<void(const T&)> receive) const {
        auto live = std::make_shared<int>(1);
        receivers_.push_back({live, receive});
        receive(value_);
        return Token{live};
    }
    // Receivers get the new value while value_ still holds the old one, so during the call the
    // argument is right and get() is a step behind.
    void set(T v) {
        for (auto& [live, receive] : receivers_) {
            // Entries whose token is gone stay in the list and are passed over by their use count.
            if (live.use_count() > 1) receive(v);
        }
        value_ = std::move(v);
    }
    const T& get() const { return value_; }
    std::size_t liveSubscribers() const {
        std::size_t n = 0;
        // Adds one for each entry still shared with a token, so renewed subscriptions that let go
        // of the former token count once.
        for (auto& r : receivers_) n += r.first.use_count() > 1;
        return n;
    }

private:
    T value_;
    // Changed by sink(), which is const so that a reader with a const reference can subscribe.
    mutable std::vector<std::pair<std::shared_ptr<int>, std::function<void(const T&)>>> receivers_;
};

struct PhaseModel {
    FakePublished<std::string> phase{"loading"};
};

// Counts its bodies through a pointer, so the test sees renders that leave the text unchanged.
class PhaseView : public View {
public:
    PhaseView(std::shared_ptr<PhaseModel> model, int* bodies) : model_(std::move(model)), bodies_(bodies) {}
    Node body() override {
        ++*bodies_;
        // Observing is part of making the body: it returns the current value and ties this view to
        // the source for later ones.
        return Text("phase:" + observe(model_->phase).get());
    }

private:
    std::shared_ptr<PhaseModel> model_;
    int* bodies_;
};

TEST(ViewRuntime, ObservedSourcesRenderTheWindowAgainWhenTheyPublish) {
    auto model = std::make_shared<PhaseModel>();
    int bodies = 0;
    platform::MainExecutor executor;
    Window window(view<PhaseView>(model, &bodies), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    EXPECT_TRUE(inspector.hasText("phase:loading"));
    EXPECT_EQ(bodies, 1) << "the value handed at subscription is no change";
    // Publishing alone must bring on the render; the test asks for none and merely lets the
    // executor run.
    model->phase.set("authenticated");
    inspector.settle();
    EXPECT_TRUE(inspector.hasText("phase:authenticated"));
    // One body for the first tree and one for the published value.
    EXPECT_EQ(bodies, 2);
    EXPECT_EQ(model->phase.liveSubscribers(), 1u) << "each body renews the one subscription";
}

// A settings list whose pages are made by its navigation destination: what a page reads is read by
// the list's body, as the page is made while that body's tree is.
class PagedSettings : public View {
public:
    explicit PagedSettings(std::shared_ptr<PhaseModel> model) : model_(std::move(model)) {}
    Node body() override {
        Node root = VStack({Text("settings"), NavigationLink(Text("open status"), std::string("status"))});
        // The closure below is called after this body has returned and needs the view, so it holds
        // a shared pointer to it.
        auto self = std::static_pointer_cast<PagedSettings>(shared_from_this());
        root.navigationDestination([self](const std::string& value) { return self->page(value); });
        return NavigationStack(root);
    }

private:
    // Observes outside body() itself. It works because the destination is called while the list's
    // tree is being made, so the subscription falls to the list.
    Node page(const std::string& value) { return Text(value + ":" + observe(model_->phase).get()); }
    std::shared_ptr<PhaseModel> model_;
};

TEST(ViewRuntime, WhatANavigationDestinationsPageObservesRendersItAgainWhenItPublishes) {
    auto model = std::make_shared<PhaseModel>();
    platform::MainExecutor executor;
    Window window(view<PagedSettings>(model), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    ASSERT_TRUE(inspector.tap("open status"));
    // The link's value "status" reached the destination and came back as the first half of the
    // text.
    EXPECT_TRUE(inspector.hasText("status:loading"));
    model->phase.set("denied");
    inspector.settle();
    EXPECT_TRUE(inspector.hasText("status:denied"));
    // The page has been made more than once by now, each time observing again; a former token left
    // alive would raise this count.
    EXPECT_EQ(model->phase.liveSubscribers(), 1u) << "each body renews the one subscription";
}

}  // namespace

namespace {

// The follow-the-newest rule of a timeline: geometry counts only while the member moves the list.
class Timeline : public View {
public:
    // Two handlers share the rule: geometry keeps nearBottom up to date, and the phase decides
    // whether follows takes it over.
    Node body() override {
        std::vector<int> rows{1, 2, 3};
        return ScrollViewReader([this, rows](const ScrollViewProxy& proxy) {
            return ScrollView(LazyVStack(HorizontalAlignment::leading, 6,
                                         {ForEach(rows, [](int r) { return r; }, [](int r) { return Text("row " + std::to_string(r)); }),
                                          Fill(Color::clear()).frame(std::nullopt, 1).id("chat-bot")}),
                              Axis::vertical, false)
                .onScrollGeometryChange([this](const ScrollGeometry& g) {
                    // The distance from the visible end to the end of the content. For content
                    // 2000, offset 1350 and height 600 it is 50, near enough; at offset 100 it is
                    // 1300 and isn't.
                    nearBottom = g.contentHeight - g.contentOffsetY - g.containerHeight <= 80;
                    // While the list rests or is moved by the program, a new distance is noted but
                    // doesn't decide. Otherwise rows growing below the visible part would stop the
                    // following by themselves.
                    if (phase.get() != ScrollPhase::idle && phase.get() != ScrollPhase::animating) follows = nearBottom;
                })
                .onScrollPhaseChange([this](ScrollPhase, ScrollPhase now) {
                    // Stored at once, as the geometry handler reads it. When the list comes to
                    // rest, the last known distance settles whether it follows.
                    phase = now;
                    if (now == ScrollPhase::idle) follows = nearBottom;
                })
                .onAppear([proxy] { proxy.scrollTo("chat-bot", UnitPoint::bottom()); })
                .accessibilityIdentifier("timeline");
        });
    }
    State<ScrollPhase> phase{this, ScrollPhase::idle};
    State<bool> follows{this, true};
    // A plain member and no state: writing it on each scroll report asks for no render.
    bool nearBottom = true;
};

TEST(ViewRuntime, ScrollReportsReachTheirHandlersAndScrollRequestsAreRecorded) {
    auto timeline = std::make_shared<Timeline>();
    platform::MainExecutor executor;
    Window window(ViewNode(timeline, "Timeline"), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    // The one request comes from onAppear; the target it names is the clear strip one point high
    // after the last row.
    ASSERT_EQ(window.scrollRequests().size(), 1u);
    EXPECT_EQ(window.scrollRequests().back().targetId, "chat-bot");

    auto list = inspector.byIdentifier("timeline");
    // Content growing while the list rests changes nothing; dragging away and resting stops following.
    EXPECT_TRUE(window.reportScroll(list.id, ScrollPhase::idle, {2000, 0, 600}));
    // The distance was 1400, so nearBottom is false by now, yet follows is untouched because the
    // list was resting.
    EXPECT_TRUE(timeline->follows.get());
    EXPECT_TRUE(window.reportScroll(list.id, ScrollPhase::interacting, {2000, 100, 600}));
    // For this to be false the phase must be handled before the geometry of the same report. In
    // the other order the distance would be judged under the old idle phase and change nothing.
    EXPECT_FALSE(timeline->follows.get());
    EXPECT_TRUE(window.reportScroll(list.id, ScrollPhase::idle, {2000, 100, 600}));
    EXPECT_FALSE(timeline->follows.get());
    // Letting go within 80 points of the bottom follows again.
    EXPECT_TRUE(window.reportScroll(list.id, ScrollPhase::interacting, {2000, 1350, 600}));
    EXPECT_TRUE(window.reportScroll(list.id, ScrollPhase::idle, {2000, 1350, 600}));
    // The distance of 50 is within the 80 points, so following is on again both during the drag
    // and at rest.
    EXPECT_TRUE(timeline->follows.get());
}

}  // namespace

#include "Platform/UI/AppStorage.h"

namespace view_runtime_tests {

namespace {

class NavigationSetting : public View {
public:
    explicit NavigationSetting(platform::UserDefaults* store)
        : store_(store), style{this, "varnu.navigation.style", "bottom", store_}, remember{this, "varnu.remember", true, store_} {}
    Node body() override {
        // Each stored value other than "floating" shows the bottom bar, so an unknown one falls
        // back to it without being rewritten.
        return VStack({Text(style.get() == "floating" ? "floating navigation" : "bottom bar"),
                       Toggle("悬浮导航", Binding<bool>([this] { return style.get() == "floating"; },
                                                      [this](bool on) { style = on ? "floating" : "bottom"; })),
                       Text("remember:" + std::string(remember.get() ? "on" : "off")),
                       Toggle("记住", remember.binding())});
    }

private:
    // Must stay declared before the two settings: members are initialised in the order of
    // declaration, and both take store_ in their initialisers.
    platform::UserDefaults* store_;
    AppStorage<std::string> style;
    AppStorage<bool> remember;
};

TEST(ViewRuntime, AppStorageReadsAndWritesTheSettingsStore) {
    platform::UserDefaults store{std::filesystem::path()};
    // Stored before the window exists and opposite to the default of true, so "off" on screen can
    // come from the store alone.
    store.setBool("varnu.remember", false);
    platform::MainExecutor executor;
    Window window(view<NavigationSetting>(&store), &executor);
    Inspector in(window, [&] { executor.runUntilIdle(); });
    EXPECT_TRUE(in.hasText("bottom bar")) << "a missing key reads the default";
    EXPECT_TRUE(in.hasText("remember:off")) << "a stored value wins over the default";
    // Goes from the toggle through the binding into the store; the store is asked directly as well
    // as through the screen.
    ASSERT_TRUE(in.toggle(in.byText("记住")));
    EXPECT_TRUE(store.boolForKey("varnu.remember"));
    EXPECT_TRUE(in.hasText("remember:on"));
    // This toggle's binding translates between a bool and the strings "floating" and "bottom", so
    // the store must hold the string.
    ASSERT_TRUE(in.toggle(in.byText("悬浮导航")));
    EXPECT_EQ(store.stringForKey("varnu.navigation.style"), "floating");
    EXPECT_TRUE(in.hasText("floating navigation"));
    // Writing to the store directly does not mark the window for a render, so the test asks for
    // one below.
    store.setString("varnu.navigation.style", "sideways");   // another writer; shown at the next render
    window.setNeedsRender();
    in.settle();
    EXPECT_TRUE(in.hasText("bottom bar"));
}

}  // namespace

// ---- equal inputs, no body ------------------------------------------------------------------------

namespace {

// Bodies made, by view name.
std::map<std::string, int>& bodies() {
    // One map for the whole process: counts from an earlier test or from the first render stay in
    // it until it is cleared.
    static std::map<std::string, int> counts;
    return counts;
}

class Leaf : public View {
public:
    explicit Leaf(std::string name) : name_(std::move(name)) {}
    Node body() override {
        // Counted under the given name, so each leaf can be told from its siblings.
        ++bodies()[name_];
        return Button(name_ + ":" + std::to_string(taps.get()), [this] { taps = taps.get() + 1; })
            .accessibilityIdentifier(name_);
    }
    // Changing it is meant to make this leaf's body and no other.
    State<int> taps{this, 0};

private:
    std::string name_;
};

// Made with an action, which cannot be compared: made again with its parent.
class ActionLeaf : public View {
public:
    ActionLeaf(std::string name, std::function<void()> action) : name_(std::move(name)), action_(std::move(action)) {}
    Node body() override {
        ++bodies()[name_];
        return Button(name_, action_);
    }

private:
    std::string name_;
    std::function<void()> action_;
};

// The same, saying its action is the same every time: kept like a leaf.
class SameActionLeaf : public ActionLeaf {
public:
    using ActionLeaf::ActionLeaf;
    // Compares the type and nothing else: neither the name nor the action is looked at. That suits
    // views whose inputs mean the same each time; a change of either would go unnoticed here.
    bool sameInputs(const View& previous) const override {
        return dynamic_cast<const SameActionLeaf*>(&previous) != nullptr;
    }
};

struct Clock {
    FakePublished<int> seconds{0};
};

// Reads the environment value "accent" and observes a clock.
class Reader : public View {
public:
    explicit Reader(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
    Node body() override {
        ++bodies()["reader"];
        // Depends on two things that are not inputs of the view, an environment value and a
        // source, so equal inputs alone are no reason to keep its body.
        return Text("accent " + environment().value<std::string>("accent") + " at " +
                    std::to_string(observe(clock_->seconds).get()));
    }

private:
    std::shared_ptr<Clock> clock_;
};

class Settings : public View {
public:
    explicit Settings(platform::UserDefaults* store) : mode(this, "varnu.mode", "light", store) {}
    Node body() override {
        ++bodies()["settings"];
        return Text("mode " + mode.get());
    }
    AppStorage<std::string> mode;
};

class Parent : public View {
public:
    Parent(std::shared_ptr<Clock> clock, platform::UserDefaults* store) : clock_(std::move(clock)), store_(store) {}
    Node body() override {
        ++bodies()["parent"];
        std::vector<Node> rows;
        // Each row is named by its string, so replacing "b" with "x" leaves the identities of "a"
        // and "c" as they were.
        for (const auto& name : names.get()) rows.push_back(view<Leaf>(name).id(name));
        // A copy for the closure below, which sets the value for the reader and may run after this
        // body has returned.
        const std::string accent = this->accent.get();
        Node reader = view<Reader>(clock_);
        reader.environment([accent](EnvironmentValues& values) { values.values["accent"] = accent; });
        // Captured by both actions below, so these are made anew with each count. That is the case
        // in which the two action views must differ.
        const int n = count.get();
        return VStack({Text("count " + std::to_string(n)), VStack(std::move(rows)), reader, view<Settings>(store_),
                       view<ActionLeaf>("action", [n] { (void)n; }),
                       view<SameActionLeaf>("same action", [n] { (void)n; })});
    }
    // Public, so the test can change one thing at a time: the count touches no child's inputs, the
    // names change the rows, and the accent reaches the reader through its environment.
    State<int> count{this, 0};
    State<std::vector<std::string>> names{this, {"a", "b", "c"}};
    State<std::string> accent{this, "teal"};

private:
    std::shared_ptr<Clock> clock_;
    platform::UserDefaults* store_;
};

struct KeptHarness {
    // The members are declared in the order they depend on each other: store, clock, parent,
    // window. They are built in that order and destroyed in reverse.
    KeptHarness() : parent(std::make_shared<Parent>(clock, &store)), h(ViewNode(parent, "Parent")) {
        h.inspector.settle();
        // Drops the counts of the first render, so each test counts from an empty map.
        bodies().clear();
    }
    // Returns the element's address, which the tests compare across renders; an equal address
    // means the element was kept and not rebuilt.
    const Element* leafBox(const std::string& name) { return h.window.element(h.inspector.byIdentifier(name).id); }
    platform::UserDefaults store{std::filesystem::path()};
    std::shared_ptr<Clock> clock = std::make_shared<Clock>();
    std::shared_ptr<Parent> parent;
    Harness h;
};

}  // namespace

TEST(ViewRuntime, AViewHandedEqualInputsKeepsItsBodyAndItsElements) {
    KeptHarness k;
    const Element* a = k.leafBox("a");
    // Copied out, so that later comparisons don't depend on the element still being there.
    const std::string key = a->key;
    k.parent->count = 1;
    k.h.inspector.settle();
    EXPECT_TRUE(k.h.inspector.hasText("count 1"));
    // The whole map is compared, so a body made without need would appear as an extra entry. It
    // must come before lookups with [], which add entries of zero.
    EXPECT_EQ((bodies()), (std::map<std::string, int>{{"parent", 1}, {"action", 1}}))
        << "only the parent and the view handed an action make their bodies";
    EXPECT_EQ(k.leafBox("a"), a) << "a kept body keeps its elements";
    EXPECT_EQ(k.leafBox("a")->key, key);
    EXPECT_LE(key.size(), 3u) << "keys are short";

    bodies().clear();
    // Changes the middle name alone: "x" is a new identity, "b" goes, and the outer two must keep
    // their bodies.
    k.parent->names = std::vector<std::string>{"a", "x", "c"};
    k.h.inspector.settle();
    EXPECT_EQ(bodies()["x"], 1);
    EXPECT_EQ(bodies()["a"] + bodies()["c"], 0);
    EXPECT_TRUE(k.h.inspector.findIdentifier("x").has_value());
    EXPECT_FALSE(k.h.inspector.findIdentifier("b").has_value());

    // The page names elements by key: the key finds the element and its identity.
    const Element* x = k.leafBox("x");
    // Checked in both directions: the key leads to the same element object, and in the next line
    // to the same identity.
    EXPECT_EQ(k.h.window.elementByKey(x->key), x);
    EXPECT_EQ(k.h.window.identityOf(x->key), x->id);
    EXPECT_EQ(k.h.window.identityOf(x->id), x->id) << "an identity path names itself";
    // Leaf "x" stands where "b" stood; keys must still differ between identities so that an old
    // one can't hit a new element.
    EXPECT_NE(x->key, key) << "a key is never given to another identity";

    // setNeedsRender makes every body again.
    bodies().clear();
    k.h.window.setNeedsRender();
    k.h.inspector.settle();
    // The leaf's inputs are unchanged, so its body is made here because of the explicit request.
    EXPECT_EQ(bodies()["a"], 1);
    EXPECT_EQ(bodies()["parent"], 1);
}

TEST(ViewRuntime, AKeptViewMakesItsBodyWhenItsStateSourcesEnvironmentOrSettingsChange) {
    KeptHarness k;
    // Its own state, through an event on its element: that view only.
    ASSERT_TRUE(k.h.inspector.tap(k.h.inspector.byIdentifier("b")));
    // The parent is missing from the map: an event in a leaf must not make the body above it.
    EXPECT_EQ((bodies()), (std::map<std::string, int>{{"b", 1}}));
    EXPECT_TRUE(k.h.inspector.hasText("b:1"));

    // A source it observes.
    bodies().clear();
    k.clock->seconds.set(5);
    k.h.inspector.settle();
    // A published value goes straight to the view that observes it; parent and leaves stay as they
    // are.
    EXPECT_EQ((bodies()), (std::map<std::string, int>{{"reader", 1}}));
    EXPECT_TRUE(k.h.inspector.hasText("accent teal at 5"));

    // A value of its environment, set by the parent's new body.
    bodies().clear();
    k.parent->accent = "coral";
    k.h.inspector.settle();
    // The parent's own body is made as well, so single counts are looked at here and not the whole
    // map.
    EXPECT_EQ(bodies()["reader"], 1);
    EXPECT_TRUE(k.h.inspector.hasText("accent coral at 5"));
    EXPECT_EQ(bodies()["a"], 0);

    // A setting another writer stored: read again at the next render, whatever causes it.
    bodies().clear();
    k.store.setString("varnu.mode", "dark");
    // The store's write brings on no render by itself. The count is changed to cause one, and
    // Settings gets no new input from it, so its body must be made because of the stored value.
    k.parent->count = 2;
    k.h.inspector.settle();
    EXPECT_EQ(bodies()["settings"], 1);
    EXPECT_TRUE(k.h.inspector.hasText("mode dark"));
}

TEST(ViewRuntime, ABodyThatThrowsBelowAKeptViewLeavesTheLastTreeWhole) {
    auto fail = std::make_shared<bool>(false);
    // Puts a view that can fail beside one that can't, so that the test sees what a failure does
    // to a sibling.
    class Holder : public View {
    public:
        explicit Holder(std::shared_ptr<bool> fail) : fail_(std::move(fail)) {}
        Node body() override { return VStack({Text("holder"), view<Fragile>(fail_), view<Leaf>("sibling")}); }

    private:
        std::shared_ptr<bool> fail_;
    };
    Harness h(view<Holder>(fail));
    h.inspector.settle();
    const Element* sibling = h.window.element(h.inspector.byIdentifier("sibling").id);
    *fail = true;
    // The press itself succeeds and raises the count to 1; the failure comes later, when the
    // executor makes the body for it.
    ASSERT_TRUE(h.window.tap(h.inspector.byText("count 0").id));
    EXPECT_THROW(h.executor.runUntilIdle(), std::runtime_error);
    // The state is already 1, but the screen keeps showing the last tree that was made in full.
    EXPECT_TRUE(h.inspector.hasText("count 0")) << "the last tree stays";
    // The same address as before: the failed render has not replaced the sibling's element either.
    EXPECT_EQ(h.window.element(h.inspector.byIdentifier("sibling").id), sibling);
    *fail = false;
    // The flag announces nothing when it is cleared, so the retry has to be asked for.
    h.window.setNeedsRender();
    h.inspector.settle();
    EXPECT_TRUE(h.inspector.hasText("count 1")) << "what the throw kept from the page shows once the body works";
    EXPECT_TRUE(h.inspector.tap("count 1"));
    EXPECT_TRUE(h.inspector.hasText("count 2"));
}

}  // namespace view_runtime_tests
