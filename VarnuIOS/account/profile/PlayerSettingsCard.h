#pragma once
// PlayerSettingsCard: the playback page's card: subtitle size, external-subtitle delay, subtitle
// position, audio offset, subtitle background, intro skipping, next episode and the local disk
// precache with its limit. It keeps no state of its own: it shows the `preferences` of the
// environment's EmbyModel, and every change assigns a changed copy back to the model and saves it
// through `EmbyModel::savePlayerPreferences()`, so the model and the stored record never part. The
// player reads the preferences when a playback starts. Main executor only.
#include "Platform/UI/View.h"

namespace varnu {

class PlayerSettingsCard : public platform::ui::View {
public:
    platform::ui::Node body() override;
};

}  // namespace varnu
