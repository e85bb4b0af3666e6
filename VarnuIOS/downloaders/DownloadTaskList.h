#pragma once
// DownloadTaskList: the tasks of one downloader as a refresh listed them, held as one shared list.
// A copy shares the list instead of copying every task, so a screen can keep the list it shows
// (and point into it) while the model stores newer ones. Reads as a vector of tasks; edit() gives
// the list to change, copying it first when anyone else still holds it, so a list once shared
// never changes under its holders. A value; a list shared with another thread is only read there.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "VarnuIOS/downloaders/DownloadTask.h"

namespace varnu {

class DownloadTaskList {
public:
    using List = std::vector<DownloadTask>;
    using const_iterator = List::const_iterator;

    DownloadTaskList() = default;
    DownloadTaskList(List tasks) : tasks_(std::make_shared<List>(std::move(tasks))) {}
    DownloadTaskList(std::initializer_list<DownloadTask> tasks) : tasks_(std::make_shared<List>(tasks)) {}

    std::size_t size() const { return tasks_ ? tasks_->size() : 0; }
    bool empty() const { return size() == 0; }
    const DownloadTask& operator[](std::size_t index) const { return (*tasks_)[index]; }
    const DownloadTask& at(std::size_t index) const { return list().at(index); }
    const DownloadTask& front() const { return tasks_->front(); }
    const DownloadTask& back() const { return tasks_->back(); }
    const_iterator begin() const { return tasks_ ? tasks_->cbegin() : const_iterator(); }
    const_iterator end() const { return tasks_ ? tasks_->cend() : const_iterator(); }

    // The tasks as a vector (for whatever reads one).
    const List& list() const {
        static const List none;
        return tasks_ ? *tasks_ : none;
    }
    operator const List&() const { return list(); }

    // The list to change in place: this value's own (copied first when another value shares it).
    List& edit() {
        if (!tasks_) {
            tasks_ = std::make_shared<List>();
        } else if (tasks_.use_count() > 1) {
            tasks_ = std::make_shared<List>(*tasks_);
        }
        return *tasks_;
    }
    void push_back(DownloadTask task) { edit().push_back(std::move(task)); }

    // The list as it stands, kept alive by whoever holds it (null while no task was ever listed).
    std::shared_ptr<const List> shared() const { return tasks_; }

    friend bool operator==(const DownloadTaskList& a, const DownloadTaskList& b) {
        if (a.tasks_ == b.tasks_) return true;
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!(a[i] == b[i])) return false;
        }
        return true;
    }

private:
    std::shared_ptr<List> tasks_;
};

}  // namespace varnu
