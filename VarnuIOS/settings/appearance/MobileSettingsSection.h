#pragma once
// The sections of the profile hub's settings page, in the order it lists them. Raw values are the
// case names; a text that is none of them gives no section. A plain enumeration.
#include <array>
#include <optional>
#include <string_view>

namespace varnu {

enum class MobileSettingsSection { account, appearance, notifications, playback, miniApp, services, support };

inline constexpr std::array<MobileSettingsSection, 7> allMobileSettingsSections{
    MobileSettingsSection::account,  MobileSettingsSection::appearance, MobileSettingsSection::notifications,
    MobileSettingsSection::playback, MobileSettingsSection::miniApp,    MobileSettingsSection::services,
    MobileSettingsSection::support};

std::string_view rawValue(MobileSettingsSection section);
std::optional<MobileSettingsSection> mobileSettingsSectionFromRawValue(std::string_view text);

}  // namespace varnu
