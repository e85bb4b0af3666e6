#pragma once
// Runs a test's own ending as it goes out of scope. A failed ASSERT_* returns from a test's body at
// once, past the lines at its end that release a server's waiting handlers, stop the server and
// join the test's threads; those handlers and threads would then read the body's locals freed (a
// crash or a hang in place of the failure's message). Declared after those locals, the guard goes
// before them, on every way out of the body:
//
//     const AtScopeEnd ending([&] {
//         gate->open();
//         server.stop();
//     });
#include <utility>

namespace varnu::testing {

template <class End>
class AtScopeEnd {
public:
    explicit AtScopeEnd(End end) : end_(std::move(end)) {}
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;
    ~AtScopeEnd() { end_(); }

private:
    End end_;
};

}  // namespace varnu::testing
