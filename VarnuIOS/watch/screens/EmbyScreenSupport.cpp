/*
 * Connects the Emby screens to their model and gives them a common look. Buttons hand operations
 * to startModelTask; an error left in the model's errorMessage opens the alert through
 * errorAlertBinding, while alertsModelErrors counts the screens showing such alerts. The look
 * helpers decorate a node taken by value, so callers must use the returned one.
 */
#include "VarnuIOS/watch/screens/EmbyScreenSupport.h"

#include <algorithm>

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;

void startModelTask(const std::shared_ptr<EmbyModel>& model,
                    std::function<platform::Task<void>(EmbyModel&)> operation) {
    // The closure owns copies of the model pointer and the operation, since the work goes on after
    // the press has returned.
    platform::spawn(model->executor(), [model, operation]() -> platform::Task<void> { co_await operation(*model); });
}

Binding<bool> errorAlertBinding(const std::shared_ptr<EmbyModel>& model) {
    return Binding<bool>([model] { return model->errorMessage.get().has_value(); },
                         [model](bool shown) {
                             if (!shown) model->errorMessage = std::nullopt;
                         });
}

Binding<bool> errorAlertBinding(const std::shared_ptr<EmbyModel>& model, Binding<bool> covered) {
    // Covering only hides the alert: the message stays in the model and shows once covered turns
    // false, unless cleared meanwhile.
    return Binding<bool>([model, covered] { return model->errorMessage.get().has_value() && !covered.get(); },
                         [model](bool shown) {
                             if (!shown) model->errorMessage = std::nullopt;
                         });
}

Node& alertsModelErrors(Node& screen, const std::shared_ptr<EmbyModel>& model) {
    // The floor of zero keeps an unmatched disappearance from making the count negative.
    return screen.onAppear([model] { model->screensAlertingErrors = model->screensAlertingErrors.get() + 1; })
        .onDisappear([model] { model->screensAlertingErrors = std::max(0, model->screensAlertingErrors.get() - 1); });
}

Node fieldLook(Node field, bool padded) {
    if (padded) field.padding(14);
    field.foregroundStyle(AppTheme::ink())
        .background(AppTheme::surfaceInset())
        .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(14, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1));
    return field;
}

Node settingsCard(Node content, ColorScheme scheme) {
    content.padding(20)
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous));
    // Applied after the clip, so that the clip does not cut the depth off.
    content = lightCardDepth(content);
    content.overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1));
    return content;
}

}  // namespace varnu
