#pragma once
// What a process tree spends, read from /proc: a browser's processes (its renderers, GPU and
// utility processes descend from the one it started as) or this process alone.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace varnu::bench {

struct ProcessStat {
    pid_t pid = 0, parent = 0;
    long long ownTicks = 0;    // utime + stime
    long long childTicks = 0;  // cutime + cstime: the children it has waited for
};

inline std::optional<ProcessStat> readProcessStat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text)) return std::nullopt;
    // The command name stands in parentheses and may hold spaces: the fields follow the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;  // fields[0] is the state (field 3 of the stat line)
    for (std::string field; rest >> field;) fields.push_back(field);
    if (fields.size() < 15) return std::nullopt;
    ProcessStat stat;
    stat.pid = pid;
    stat.parent = static_cast<pid_t>(std::atol(fields[1].c_str()));
    stat.ownTicks = std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str());
    stat.childTicks = std::atoll(fields[13].c_str()) + std::atoll(fields[14].c_str());
    return stat;
}

// `root` and every process descending from it, found through the children lists of each process's
// threads (/proc/<pid>/task/<tid>/children), which costs far less than reading every process of
// the machine.
inline std::vector<ProcessStat> processTree(pid_t root) {
    std::vector<ProcessStat> tree;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        auto stat = readProcessStat(pid);
        if (!stat) continue;  // ended meanwhile
        tree.push_back(*stat);
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::ifstream children(task.path() / "children");
            for (pid_t child = 0; children >> child;) pending.push_back(child);
        }
    }
    return tree;
}

// CPU ticks of the tree: every process's own, and those of the members it reaped (so a process that
// ends between two readings still counts, through its parent).
inline long long treeTicks(pid_t root, int* processes = nullptr) {
    const auto tree = processTree(root);
    if (processes) *processes = static_cast<int>(tree.size());
    long long ticks = 0;
    for (const auto& p : tree) ticks += p.ownTicks + p.childTicks;
    return ticks;
}

// What kind of Chromium process `pid` is: the value of its --type= argument ("renderer",
// "gpu-process", "utility", ...; "browser" for none), or "" when it is gone.
inline std::string processKind(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    // Chromium rewrites its children's command lines into one string: look for the argument in it.
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (line.empty()) return "";
    const auto at = line.find("--type=");
    if (at == std::string::npos) return "browser";
    const auto end = line.find_first_of(std::string(" \0", 2), at);
    return line.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

// Ticks of the tree by process kind (the reaped members' under their parent's kind).
inline std::map<std::string, long long> ticksByKind(pid_t root) {
    std::map<std::string, long long> kinds;
    for (const auto& p : processTree(root)) kinds[processKind(p.pid)] += p.ownTicks + p.childTicks;
    return kinds;
}

// This process's own ticks (every thread of it; not its children).
inline long long ownTicks() {
    const auto stat = readProcessStat(::getpid());
    return stat ? stat->ownTicks : 0;
}

// Time on a core and time runnable but waiting for one, in nanoseconds, as the scheduler counts
// them (/proc/.../schedstat: exact, where the stat file's ticks are 10 ms apart).
struct SchedTimes {
    long long runNs = 0, waitNs = 0;
};

inline std::optional<SchedTimes> readSchedTimes(const std::filesystem::path& schedstat) {
    std::ifstream file(schedstat);
    SchedTimes times;
    if (!(file >> times.runNs >> times.waitNs)) return std::nullopt;
    return times;
}

// The threads of this process by name (their /proc comm; threads of one name add up, unless
// `byThread`, where each is its name and id).
inline std::map<std::string, SchedTimes> ownThreadTimes(bool byThread = false) {
    std::map<std::string, SchedTimes> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name)) continue;
        if (byThread) name += "#" + task.path().filename().string();
        if (const auto times = readSchedTimes(task.path() / "schedstat")) {
            threads[name].runNs += times->runNs;
            threads[name].waitNs += times->waitNs;
        }
    }
    return threads;
}

// Every thread of the tree's processes, added up by process kind (threads that ended meanwhile are
// not counted).
inline std::map<std::string, SchedTimes> treeTimesByKind(pid_t root) {
    std::map<std::string, SchedTimes> kinds;
    for (const auto& p : processTree(root)) {
        auto& kind = kinds[processKind(p.pid)];
        std::error_code error;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(p.pid) + "/task", error)) {
            if (const auto times = readSchedTimes(task.path() / "schedstat")) {
                kind.runNs += times->runNs;
                kind.waitNs += times->waitNs;
            }
        }
    }
    return kinds;
}

// Every thread of the tree's processes by process kind and thread name ("renderer/Compositor"; the
// threads of one name in processes of one kind add up; threads that ended meanwhile are not counted).
inline std::map<std::string, SchedTimes> treeThreadTimes(pid_t root) {
    std::map<std::string, SchedTimes> threads;
    for (const auto& p : processTree(root)) {
        const std::string kind = processKind(p.pid);
        std::error_code error;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(p.pid) + "/task", error)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (!std::getline(comm, name)) continue;
            if (const auto times = readSchedTimes(task.path() / "schedstat")) {
                auto& thread = threads[kind + "/" + name];
                thread.runNs += times->runNs;
                thread.waitNs += times->waitNs;
            }
        }
    }
    return threads;
}

// What each named entry spent between two readings, in milliseconds (run, waiting), largest first.
inline std::vector<std::pair<std::string, std::pair<double, double>>> schedDelta(
    const std::map<std::string, SchedTimes>& before, const std::map<std::string, SchedTimes>& after) {
    std::vector<std::pair<std::string, std::pair<double, double>>> out;
    for (const auto& [name, times] : after) {
        const auto was = before.find(name);
        const SchedTimes base = was == before.end() ? SchedTimes{} : was->second;
        const double run = static_cast<double>(times.runNs - base.runNs) / 1e6;
        const double wait = static_cast<double>(times.waitNs - base.waitNs) / 1e6;
        if (run > 0 || wait > 0) out.push_back({name, {run, wait}});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
    return out;
}

inline double tickSeconds(long long ticks) {
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace varnu::bench
