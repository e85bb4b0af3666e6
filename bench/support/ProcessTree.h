#pragma once
// What a process tree spends, read from /proc: a browser's processes (its renderers, GPU and
// utility processes descend from the one it started as) or this process alone.
#include <sys/types.h>
#include <unistd.h>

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

inline double tickSeconds(long long ticks) {
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace varnu::bench
