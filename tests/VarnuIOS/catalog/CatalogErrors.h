#pragma once
// The code of the platform file error a call ends with, for the catalog suites' tables of cases.
#include <functional>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CocoaError.h"
#include "tests/support/portal/RunTask.h"

namespace varnu::testing {

// The CocoaError code `f` throws; 0 when it throws nothing, -1 for another exception.
inline int cocoaCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::CocoaError& e) {
        return e.code();
    } catch (...) {
        return -1;
    }
    return 0;
}

// The same for a task run to its end.
template <class T>
int failureCode(platform::Task<T> task) {
    return cocoaCode([&] { runTask(std::move(task)); });
}

}  // namespace varnu::testing
