#pragma once
// What the Emby screens share: the model operations a button starts (a task on the model's
// executor that the view does not keep, so closing the screen does not cancel it), the binding of
// the model's error alert, and the looks of their cards and input fields. Main executor only.
#include <functional>
#include <memory>

#include "Platform/UI/Binding.h"
#include "Platform/UI/ColorScheme.h"
#include "Platform/UI/Node.h"

namespace platform {
template <class T>
class Task;
}

namespace varnu {

class EmbyModel;

// Starts `operation(model)` as a task of its own on the model's executor.
void startModelTask(const std::shared_ptr<EmbyModel>& model, std::function<platform::Task<void>(EmbyModel&)> operation);

// Shown while the model holds an error; closing the alert (any way) clears it, opening does nothing.
platform::ui::Binding<bool> errorAlertBinding(const std::shared_ptr<EmbyModel>& model);
// The same, held back while `covered` (a screen presented over the alert's own that shows the
// message in its alert).
platform::ui::Binding<bool> errorAlertBinding(const std::shared_ptr<EmbyModel>& model,
                                              platform::ui::Binding<bool> covered);
// Counts `screen` among the model's screensAlertingErrors while it is on view.
platform::ui::Node& alertsModelErrors(platform::ui::Node& screen, const std::shared_ptr<EmbyModel>& model);

// An input field's look: 14 points of padding (none for an editor that pads itself), the primary
// text colour on the field fill, clipped to a continuous rounded rectangle of radius 14 and
// outlined 1 point in the border colour.
platform::ui::Node fieldLook(platform::ui::Node field, bool padded);

// A settings card: 20 points of padding on the card surface, clipped to a continuous rounded
// rectangle of radius 24, the light card depth and a 1-point border.
platform::ui::Node settingsCard(platform::ui::Node content, platform::ui::ColorScheme scheme);

}  // namespace varnu
