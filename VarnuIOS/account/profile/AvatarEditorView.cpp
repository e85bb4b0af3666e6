/*
 * Lets a member choose an avatar from the library or crop a photo, then saves the choice through
 * the shared avatar store. On opening, the store is synced and its revision and the signed-in
 * account are remembered; saving is offered only while both still hold. A library choice and a
 * photo exclude each other, and taking one clears the other. Slow photo work runs through
 * blocking, and each task keeps the view alive until it resumes. body is built from this state and
 * from the store's values.
 */
#include "VarnuIOS/account/profile/AvatarEditorView.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/avatars/AvatarPortalCalls.h"
#include "VarnuIOS/avatars/AvatarStore.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/watch/views/CachedRemoteImage.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// Travel is measured in a straight line: a move of (6, 7) is about 9.2 and ignored, while (6, 8)
// is exactly 10 and starts a drag.
constexpr double avatarEditorDragDistance = 10;
constexpr std::string_view messageLine = "avatar.messageLine";  // the id of the message line under the library

// The last three characters of a library id, for the screen reader ("Bottts 007").
std::string libraryLabel(const std::string& id) { return "Bottts " + (id.size() > 3 ? id.substr(id.size() - 3) : id); }

}  // namespace

// Returns 0 when nobody is signed in, so callers can compare accounts without handling a missing
// profile.
std::int64_t AvatarEditorView::signedInID() {
    auto app = environmentObject<AppModel>();
    const auto& profile = app->profile.get();
    return profile ? profile->account.id : 0;
}

// Works from the current zoom, so zoom_ must be set before this is called. Zooming out shrinks the
// room to move, and an offset that was allowed before may have to be pulled in.
void AvatarEditorView::clampOffset(const AvatarPhoto& photo) {
    offset_ = AvatarCrop::clamped(offset_.get(), photo.width, photo.height, zoom_.get());
}

// Both the slider and the magnify gesture come through here, so neither can leave an offset that
// does not suit the zoom. Without a photo it does nothing.
void AvatarEditorView::setZoom(double zoom) {
    const auto photo = uploadImage_.get();
    if (!photo) return;
    // std::clamp would pass NaN through, so a value that is not finite becomes 1 first.
    zoom_ = std::clamp(std::isfinite(zoom) ? zoom : 1.0, AvatarCrop::minimumZoom, AvatarCrop::maximumZoom);
    clampOffset(*photo);
    // The next drag adds its travel to dragStart_, so without this the photo would jump back to
    // its place before the zoom.
    dragStart_ = offset_.get();
}

bool AvatarEditorView::canSave() {
    auto avatars = environmentObject<AvatarStore>();
    // Needs a choice, an idle store, a known revision and the same member who opened the editor.
    // The revision is missing until the first sync is done, and stays missing if the store holds
    // no state for this account.
    return (selectedID_.get() || uploadImage_.get()) && !avatars->busy.get() && editingRevision_.get() &&
           editingOwner_.get() == signedInID();
}

void AvatarEditorView::selectChoice(const AvatarChoice& choice) {
    selectedID_ = choice.id;
    // With the photo cleared, the preview replaces the crop area, and saveAvatar, which looks for
    // a photo first, goes on to the library id.
    uploadImage_.set(nullptr);
    environmentObject<AvatarStore>()->message = std::nullopt;
}

Task<void> AvatarEditorView::loadInitialState() {
    auto self = std::static_pointer_cast<AvatarEditorView>(shared_from_this());  // kept while the task runs
    auto app = environmentObject<AppModel>();
    auto avatars = environmentObject<AvatarStore>();
    // Read before the first wait, so the edit belongs to the member who opened the sheet, even if
    // the account changes during the sync.
    const std::int64_t owner = signedInID();
    editingOwner_ = owner;
    avatars->message = std::nullopt;
    co_await avatars->sync(owner, app->client(), true);
    // The account is read again because the sync may have taken a while. A state of another
    // account gives no revision, which keeps saving disabled.
    const std::int64_t again = signedInID();
    const auto& state = avatars->state.get();
    editingRevision_ = state && state->accountID == again ? std::optional<std::int64_t>(state->revision) : std::nullopt;
    auto client = app->client();
    // A failed library fetch only sets the message. The revision is already in place, so a photo
    // can still be uploaded and saved.
    try {
        choices_ = co_await fetchAvatarLibrary(*client);
    } catch (...) {
        errorText_ = std::string(libraryFailed);
    }
    // Reached after success and failure alike, so the progress view goes away in both cases.
    loading_ = false;
}

// One press runs from down through move to up or cancel. The offset is the one at the press plus
// the whole travel since then, so clamped steps do not add up to an error. With a start of (0, 0),
// a press at (100, 100) and a move to (130, 90), the wanted offset is (30, -10) before clamping.
void AvatarEditorView::drag(const PointerEvent& event) {
    const auto photo = uploadImage_.get();
    if (!photo) return;
    switch (event.phase) {
        case PointerEvent::Phase::down:
            pressedAt_ = std::pair{event.x, event.y};
            dragging_ = false;
            return;
        case PointerEvent::Phase::move: {
            // A move without a press before it, such as one after a cancel, has no origin to
            // measure from.
            if (!pressedAt_) return;
            const double tx = event.x - pressedAt_->first, ty = event.y - pressedAt_->second;
            // The distance counts only until the drag has begun; after that the photo also follows
            // back to within 10 of the press.
            if (!dragging_ && std::hypot(tx, ty) < avatarEditorDragDistance) return;
            dragging_ = true;
            const AvatarCropOffset start = dragStart_.get();
            offset_ = AvatarCrop::clamped({start.width + tx, start.height + ty}, photo->width, photo->height,
                                          zoom_.get());
            return;
        }
        case PointerEvent::Phase::up:
        case PointerEvent::Phase::cancel:
            pressedAt_.reset();
            dragging_ = false;
            // Keeps the clamped place as the start of the next drag; a cancelled press keeps it
            // too and does not put the photo back.
            dragStart_ = offset_.get();
            return;
        case PointerEvent::Phase::hover:
        case PointerEvent::Phase::tap:
        case PointerEvent::Phase::doubleTap: return;
    }
}

void AvatarEditorView::loadPhoto(std::string bytes) {
    // Numbers the picks so that a slow one can tell it was overtaken: if pick 2 is made while pick
    // 1 is still being checked, photo_ is 2 and pick 1 does not become the photo.
    const std::uint64_t pick = photo_.get() + 1;
    photo_ = pick;
    auto self = std::static_pointer_cast<AvatarEditorView>(shared_from_this());
    auto app = environmentObject<AppModel>();
    // mutable allows the bytes to be moved on into the check; from a const closure they would be
    // copied again.
    platform::spawn(app->executor(), [self, app, pick, bytes = std::move(bytes)]() mutable -> Task<void> {
        auto check = [bytes = std::move(bytes)] {
            return validatedAvatarImage(platform::Data(bytes.begin(), bytes.end()));
        };
        std::optional<AvatarPhoto> photo = co_await platform::blocking(std::move(check));
        const auto& profile = app->profile.get();
        const std::int64_t signedIn = profile ? profile->account.id : 0;
        // A newer pick, or another member, makes this one stale.
        if (!photo || self->photo_.get() != pick || self->editingOwner_.get() != signedIn) {
            self->errorText_ = std::string(photoRefused);
            co_return;
        }
        // The photo is shared and const, so the save can hand it to the rendering work without
        // copying its pixels.
        self->uploadImage_ = std::make_shared<const AvatarPhoto>(std::move(*photo));
        self->selectedID_ = std::nullopt;
        // Offset, drag start and zoom go back together; values left from the previous photo may
        // lie outside what this one allows.
        self->offset_ = AvatarCropOffset{};
        self->dragStart_ = AvatarCropOffset{};
        self->zoom_ = 1.0;
        self->errorText_ = std::nullopt;
    });
}

void AvatarEditorView::saveAvatar() {
    auto self = std::static_pointer_cast<AvatarEditorView>(shared_from_this());
    auto app = environmentObject<AppModel>();
    auto avatars = environmentObject<AvatarStore>();
    auto dismiss = environment().dismiss;
    // Taken at the press and passed to the store with the revision, so an account change while the
    // picture renders does not redirect the save to another member.
    const std::int64_t owner = signedInID();
    platform::spawn(app->executor(), [self, app, avatars, dismiss, owner]() -> Task<void> {
        self->errorText_ = std::nullopt;
        const auto revision = self->editingRevision_.get();
        if (!revision) co_return;
        bool saved = false;
        if (auto photo = self->uploadImage_.get()) {
            // Zoom and offset are copied before the wait, so the rendering work does not read the
            // view's state and a later drag does not alter the picture being saved.
            const double zoom = self->zoom_.get();
            const AvatarCropOffset offset = self->offset_.get();
            auto render = [photo, zoom, offset] { return renderAvatarPNG(*photo, zoom, offset); };
            std::optional<platform::Data> png = co_await platform::blocking(std::move(render));
            if (!png) co_return;  // nothing to upload, and nothing to say
            saved = co_await avatars->uploadAvatar(std::move(*png), owner, *revision, app->client());
        } else if (auto id = self->selectedID_.get()) {
            saved = co_await avatars->selectAvatar(*id, owner, *revision, app->client());
        } else {
            co_return;
        }
        if (saved) {
            if (dismiss) dismiss();
            co_return;
        }
        // On a conflict the choice is dropped and the store's present revision taken over: if
        // editing began at 4 and the store now holds 5, the next save is made against 5. With
        // nothing selected canSave is false, so the member has to choose again first. After any
        // other failure the choice stays and can be saved again.
        if (avatars->conflict.get()) {
            self->selectedID_ = std::nullopt;
            self->uploadImage_.set(nullptr);
            const auto& state = avatars->state.get();
            self->editingRevision_ = state ? std::optional<std::int64_t>(state->revision) : std::nullopt;
            self->errorText_ = std::string(cloudMoved);
        }
    });
}

Node AvatarEditorView::cropArea(const AvatarPhoto& photo) {
    const double zoom = zoom_.get();
    const AvatarCropOffset offset = offset_.get();
    // The frame below is the photo's size times this scale: at 0.5, a photo of 1200 × 800 is laid
    // out as 600 × 400, and the offset then moves it.
    const double s = AvatarCrop::scale(photo.width, photo.height, zoom);
    const double side = AvatarCrop::viewport;
    Node picture = Image(photo.picture);
    picture.resizable()
        .frame(s * photo.width, s * photo.height)
        .offset(offset.width, offset.height)
        .accessibilityIdentifier("avatar.crop.image");
    // The square is a fixed frame with the photo laid over it: the photo, larger than the square
    // once zoomed, overflows it on every side round its centre and is cut to it, as the saved
    // picture is. (A stack holding the photo grew with it, and the square with it.)
    Node area = Fill(Color::clear());
    area.frame(side, side).overlay(picture).clipShape(Shape::rectangle()).clipShape(Shape::circle());
    // The rectangular content shape lets gestures begin in the corners outside the visible circle
    // as well.
    area.overlay(Circle().stroke(AppTheme::accent(), 2)).contentShape(Shape::rectangle());
    auto self = std::static_pointer_cast<AvatarEditorView>(shared_from_this());
    area.onPointer([self](const PointerEvent& event) { self->drag(event); })
        .onMagnify([self](double step) { self->setZoom(self->zoom_.get() * step); })
        .accessibilityIdentifier("avatar.crop");
    return area;
}

Node AvatarEditorView::body() {
    auto app = environmentObject<AppModel>();
    auto avatars = environmentObject<AvatarStore>();
    const auto& profile = observe(app->profile).get();
    const std::int64_t signedIn = profile ? profile->account.id : 0;
    const bool busy = observe(avatars->busy).get();
    const auto& storeState = observe(avatars->state).get();
    const auto& storeImage = observe(avatars->image).get();
    const auto& storeMessage = observe(avatars->message).get();
    const auto choices = choices_.get();
    const auto selected = selectedID_.get();
    const auto photo = uploadImage_.get();
    const bool loading = loading_.get();
    const auto errorText = errorText_.get();
    const bool saveable = canSave();
    auto dismiss = environment().dismiss;
    auto self = std::static_pointer_cast<AvatarEditorView>(shared_from_this());

    Node cancel = Button("取消", [dismiss] {
        if (dismiss) dismiss();
    });
    // The picker and the library cells are disabled by the same flag, so the choice cannot change
    // while the store works on it.
    cancel.disabled(busy).accessibilityIdentifier("avatar.cancel");
    Node header = HStack(VerticalAlignment::center, std::nullopt,
                         {Text("编辑头像").font(Font::title2().bold()), Spacer(), cancel});

    std::vector<Node> content;
    if (photo) {
        content.push_back(cropArea(*photo));
        // Writing through setZoom, and not straight to zoom_, keeps the offset within bounds as
        // the slider moves.
        auto zoom = Binding<double>([self] { return self->zoom_.get(); },
                                    [self](double value) { self->setZoom(value); });
        Node slider = Slider(zoom, AvatarCrop::minimumZoom, AvatarCrop::maximumZoom);
        slider.accessibilityLabel("缩放").accessibilityIdentifier("avatar.zoom");
        content.push_back(HStack(VerticalAlignment::center, 12, {Text("缩放"), slider}));
        content.push_back(Text("拖动图片调整位置，圆形区域为头像显示范围。")
                              .font(Font::caption())
                              .foregroundStyle(AppTheme::secondaryText()));
    } else {
        Node face;
        // Points into the local copy of the choices, so it is valid only while body runs. It stays
        // null when the selected id is not in the library.
        const AvatarChoice* chosen = nullptr;
        for (const AvatarChoice& choice : choices) {
            if (selected && choice.id == *selected) chosen = &choice;
        }
        // The store's picture is used only if it belongs to this account and this server. Without
        // the test for signedIn above 0, a signed-out view would match a store whose owner is 0.
        const bool ownPicture = storeImage && signedIn > 0 && avatars->owner() == signedIn &&
                                avatars->environment() == app->client()->baseURL().absoluteString();
        // A choice not yet saved wins over the stored picture, and the symbol is used only when
        // there is neither.
        if (chosen) {
            face = view<CachedRemoteImage>(chosen->url, ContentMode::fill, "film.fill");
        } else if (ownPicture) {
            face = Image(storeImage).resizable().scaledTo(ContentMode::fill);
        } else {
            face = Image("person.fill").resizable().padding(34);
        }
        Node preview = ZStack({face});
        preview.frame(140, 140)
            .background(AppTheme::surface())
            .clipShape(Shape::circle())
            .accessibilityIdentifier("avatar.preview");
        content.push_back(std::move(preview));
    }
    Node pickLabel = Label("从本地上传图片", "photo");
    Node picker = FileImporter(pickLabel, {"image/jpeg", "image/png", "image/webp", "image/heic", "image/heif"},
                               [self](const std::string& bytes) { self->loadPhoto(bytes); });
    picker.buttonStyle("bordered").disabled(busy).accessibilityIdentifier("avatar.photo");
    content.push_back(std::move(picker));
    content.push_back(Text("Bottts 头像")
                          .font(Font::headline())
                          .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}));
    if (loading)
        content.push_back(
            ProgressView().accessibilityLabel("正在读取云端头像…").accessibilityIdentifier("avatar.loading"));
    std::vector<Node> cells;
    for (const AvatarChoice& choice : choices) {
        // The member's own selection comes first. The stored library avatar is marked only while
        // nothing is selected and no photo is loaded, so picking a photo takes the ring off every
        // cell.
        const bool highlighted = (selected && *selected == choice.id) ||
                                 (!selected && !photo && storeState && storeState->source == "system" &&
                                  storeState->avatarID == choice.id);
        Node picture = view<CachedRemoteImage>(choice.url, ContentMode::fill, "film.fill");
        picture.frame(54, 54).background(AppTheme::surface()).clipShape(Shape::circle());
        picture.overlay(Circle().stroke(highlighted ? AppTheme::accent() : Color::clear(), 3));
        const std::string id = choice.id;
        // The choice is captured by value, because the local list it comes from is gone by the
        // time the button is pressed.
        Node cell = Button(picture, [self, choice] { self->selectChoice(choice); });
        cell.buttonStyle("plain")
            .disabled(busy)
            .accessibilityLabel(libraryLabel(id))
            .accessibilityIdentifier("avatar.choice." + id);
        if (highlighted) cell.accessibilityAddTraits("isSelected");
        cells.push_back(std::move(cell));
    }
    GridItem column = GridItem::adaptive(58, 72);
    column.spacing = 10;
    content.push_back(LazyVGrid({column}, 10, std::move(cells)).accessibilityIdentifier("avatar.library"));
    // The editor's own error hides the store's message; saveAvatar clears it at the start, so a
    // message from the store can show after a failed save.
    const auto& line = errorText ? errorText : storeMessage;
    if (line) {
        content.push_back(Text(*line)
                              .font(Font::caption())
                              .foregroundStyle(AppTheme::secondaryText())
                              .accessibilityIdentifier("avatar.message")
                              .id(std::string(messageLine)));
    }
    Node column16 = VStack(HorizontalAlignment::center, 16, std::move(content));
    column16.padding(4);
    // The line lies under the whole library, out of sight of a phone's sheet: a refused photo or a
    // failed save said nothing the member could see. A new message (or the same one after another
    // pick) is brought into view; what the sheet showed as it opened stays where it is.
    std::optional<std::pair<std::string, std::uint64_t>> message;
    // The pick count is part of the pair: the same refusal after picks 1 and 2 gives two different
    // values, though the text is equal.
    if (line) message.emplace(*line, photo_.get());
    auto shown = messageShown_.get();
    Node scroll = ScrollViewReader([column16, message, shown](const ScrollViewProxy& proxy) -> Node {
        if (shown->isNew(message)) proxy.scrollTo(std::string(messageLine));
        return ScrollView(column16);
    });

    std::vector<Node> saveLabel;
    if (busy) saveLabel.push_back(ProgressView());
    saveLabel.push_back(Text("保存并同步"));
    Node saveFace = HStack(VerticalAlignment::center, 8, std::move(saveLabel));
    saveFace.frame(FrameLimits{.maxWidth = infinity}).padding(8);
    Node save = Button(saveFace, [self] { self->saveAvatar(); });
    save.buttonStyle("borderedProminent")
        .tint(AppTheme::accent())
        .disabled(!saveable)
        .accessibilityIdentifier("avatar.save");

    Node root = VStack(HorizontalAlignment::center, 14, {header, scroll, save});
    root.padding(20)
        .foregroundStyle(AppTheme::ink())
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
        .background(AppTheme::pageBackground())
        .accessibilityIdentifier("avatar.editor");
    // A save in flight is not left by a press outside the sheet or Esc.
    root.interactiveDismissDisabled(busy);
    root.task([self]() -> Task<void> { co_await self->loadInitialState(); });
    // An edit belongs to the account it was opened for, so signing out (say from 42 to 0) or
    // changing members closes the sheet.
    root.onChange(signedIn, [dismiss](const std::int64_t&) {
        if (dismiss) dismiss();
    });
    return root;
}

}  // namespace varnu
