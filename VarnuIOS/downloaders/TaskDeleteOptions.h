#pragma once
// The choices of a task deletion (DownloaderModel::deleteTasks). A plain value; a new one has
// reannouncing on and the rest off.
namespace varnu {

struct TaskDeleteOptions {
    bool reannounceBeforeDelete = true;   // reannounce the tasks before removing them
    bool deleteFiles = false;             // remove the downloaded files with every task
    bool deleteFilesWithoutSeeds = false;  // remove the files of tasks no other task cross-seeds
    bool includeSeedingTasks = false;     // also remove tasks that are seeding

    bool operator==(const TaskDeleteOptions&) const = default;
};

}  // namespace varnu
