#pragma once
// The values a view reads from its surroundings: colour scheme, scene phase, reduce motion,
// whether controls are enabled, the open-URL and dismiss actions, environment objects by type and
// further values by key. The window builds one per element while it renders; main executor only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

#include "Platform/UI/ColorScheme.h"
#include "Platform/UI/Equatable.h"

namespace platform::ui {

enum class ScenePhase { active, inactive, background };
std::string_view rawValue(ScenePhase);

// How much room the window gives along one axis: compact (a phone's width, or a phone's height held
// sideways) or regular (a tablet's).
enum class UserInterfaceSizeClass { compact, regular };
std::string_view rawValue(UserInterfaceSizeClass);

struct EnvironmentValues {
    ColorScheme colorScheme = ColorScheme::light;
    ScenePhase scenePhase = ScenePhase::active;
    bool accessibilityReduceMotion = false;
    bool isEnabled = true;
    // From the window's size (Window::sizeClasses); a sheet on a regular-width window is compact
    // across, as a tablet's form sheet is.
    std::optional<UserInterfaceSizeClass> horizontalSizeClass, verticalSizeClass;
    // Device pixels a point on the screen showing the window (WindowMetrics::displayScale): what
    // draws in steps finer than a point (a moving bar) steps by one device pixel.
    double displayScale = 2;
    // Hands a URL to the system. The window's handler records it (tests) or prints it (the host).
    std::function<void(const std::string& url)> openURL;
    // Closes the innermost sheet or cover, or pops the innermost navigation level. Never empty.
    std::function<void()> dismiss;

    std::map<std::type_index, std::shared_ptr<void>> objects;   // environment objects by type
    std::map<std::string, AnyEquatable> values;                 // further values by key (with ==)

    // The value stored under `key`, or `fallback` when none or of another type.
    template <class T>
    T value(const std::string& key, T fallback = T{}) const {
        auto it = values.find(key);
        if (it == values.end()) return fallback;
        if (const T* v = it->second.get<T>()) return *v;
        return fallback;
    }

    // Whether a view reading `other` would read what it reads here: the same scheme, phase,
    // settings, objects and values. The open-URL and dismiss actions do not count: the window makes
    // them from the identity of the place they serve, which is the same for the same view.
    bool sameValues(const EnvironmentValues& other) const {
        return colorScheme == other.colorScheme && scenePhase == other.scenePhase &&
               accessibilityReduceMotion == other.accessibilityReduceMotion && isEnabled == other.isEnabled &&
               horizontalSizeClass == other.horizontalSizeClass && verticalSizeClass == other.verticalSizeClass &&
               displayScale == other.displayScale && objects == other.objects && values == other.values;
    }
};

}  // namespace platform::ui
