#pragma once
// The standard headers that nearly every source of ours includes, precompiled once per build tree
// (VARNU_PCH, cmake/Varnu.cmake) instead of parsed again by every file. Only the standard library
// belongs here: a header of ours would make every file recompile when it changes, and a large
// third-party header costs more to load than the few files that use it save (nlohmann/json.hpp
// measured so). Files still include what they use.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>
