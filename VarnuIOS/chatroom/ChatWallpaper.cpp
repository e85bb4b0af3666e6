/*
 * Keeps a wallpaper choice for the dark and for the light appearance, and draws both the wallpaper
 * and the card that changes it. The constructor fills the published selections, pictures and
 * dimming from the settings and the picture files. The views observe those values and read the
 * choice through selection(), which replaces a custom choice that has no picture with the default.
 * The card writes back through select(), setDimming() and importCustomImage(), and these publish
 * the new state, so the wallpaper and the card's preview redraw. An import has to publish its
 * picture before it selects "custom", or selection() would still answer "default".
 */
#include "VarnuIOS/chatroom/ChatWallpaper.h"

#include <algorithm>
#include <cmath>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/chat/media/ChatImageCodec.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// select() does not use the first two names: it builds them as "varnu.chat.background." plus
// key(scheme). A change to either spelling has to be made in both places, or a stored choice is
// not found at the next start.
constexpr std::string_view darkKey = "varnu.chat.background.dark";
constexpr std::string_view lightKey = "varnu.chat.background.light";
constexpr std::string_view olderKey = "varnu.chat.background";
constexpr std::string_view dimmingKey = "varnu.chat.background.dimming";

double clampedDimming(std::optional<double> stored) {
    if (!stored || !std::isfinite(*stored)) return 0.2;
    return std::clamp(*stored, 0.0, 0.7);
}

// The decoding proves that the bytes are a readable picture and supplies the pixel size; the
// bitmap itself carries the JPEG bytes, not the decoded pixels. Null means the picture could not
// be decoded.
ChatAppearance::Picture pictureOf(const platform::Data& jpeg) {
    ChatImageLimits limits;
    limits.maximumBytes = ChatAppearance::largestSource;
    auto decoded = decodeChatImageThumbnail(jpeg, ChatAppearance::longestSide, limits);
    if (!decoded) return nullptr;
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->mimeType = "image/jpeg";
    bitmap->bytes.assign(jpeg.begin(), jpeg.end());
    bitmap->pixelWidth = decoded->width;
    bitmap->pixelHeight = decoded->height;
    return bitmap;
}

// Null stands for every way of having no picture: a file that is missing, empty, over 40 MiB,
// unreadable or not decodable. The constructor can therefore call it without handling errors.
ChatAppearance::Picture readPicture(const std::filesystem::path& file) {
    // The error_code form of file_size reports a missing file here instead of throwing, which is
    // the ordinary case for a member who never imported a picture.
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (error || size == 0 || size > ChatAppearance::largestSource) return nullptr;
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return nullptr;
    platform::Data bytes(size);
    // A file that became shorter after its size was taken gives a short read and counts as no
    // picture, rather than being decoded with zeros at its end.
    const bool whole = std::fread(bytes.data(), 1, size, in) == size;
    std::fclose(in);
    return whole ? pictureOf(bytes) : nullptr;
}

// The built-in pictures: soft gradients of the app's palette, one per preset.
ShapeStyle presetStyle(const std::string& identifier) {
    // The identifiers here must match those of darkPresets() and lightPresets(). One that is
    // listed there but absent here is drawn as the plain page background.
    static const std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> colours{
        {"Ocean", {0x0B2545, 0x13607C}},   {"Forest", {0x0F2A1D, 0x2D6A4F}}, {"Violet", {0x1E1233, 0x5A3D8A}},
        {"Rose", {0x2B0F1A, 0x8A3B5A}},    {"DaySea", {0xDFF3F8, 0x9ED3E4}}, {"DayBamboo", {0xE8F3E3, 0xB5D6A7}},
        {"DayPearl", {0xF7F3EE, 0xE3DAF0}}};
    auto it = colours.find(identifier);
    if (it == colours.end()) return ShapeStyle(AppTheme::pageBackground());
    return LinearGradient::colors({Color::rgb(it->second.first), Color::rgb(it->second.second)},
                                  UnitPoint::topLeading(), UnitPoint::bottomTrailing());
}

// Looks through both lists, so a dark preset is also valid for the light appearance and the other
// way round; the card offers them that way too.
bool isPreset(const std::string& choice) {
    for (const auto& preset : ChatAppearance::presets())
        if (preset.identifier == choice) return true;
    return false;
}

// The picture (or preset) of a choice filling a frame, or none.
std::optional<Node> wallpaperOf(const ChatAppearance& appearance, const std::string& choice, ColorScheme scheme) {
    // None is returned for "default", for an unknown choice and for "custom" without a picture.
    // Callers then show the page background, so none is not an error.
    if (choice == "custom") {
        if (auto picture = appearance.customImage(scheme)) {
            Node image = Image(picture);
            image.resizable().scaledTo(ContentMode::fill);
            return image;
        }
        return std::nullopt;
    }
    if (isPreset(choice)) return Rectangle().fill(presetStyle(choice));
    return std::nullopt;
}

}  // namespace

const std::vector<ChatAppearance::Preset>& ChatAppearance::darkPresets() {
    static const std::vector<Preset> list{{"Ocean", "深海蓝"},
                                          {"Forest", "森林绿"},
                                          {"Violet", "暮光紫"},
                                          {"Rose", "玫瑰红"}};
    return list;
}
const std::vector<ChatAppearance::Preset>& ChatAppearance::lightPresets() {
    static const std::vector<Preset> list{{"DaySea", "日光海湾"}, {"DayBamboo", "竹影晨雾"}, {"DayPearl", "柔光珍珠"}};
    return list;
}
// Builds a new vector on each call, so a caller may change its copy. The two calls to
// lightPresets() return the same static list, which is what makes begin() and end() a valid pair.
std::vector<ChatAppearance::Preset> ChatAppearance::presets() {
    std::vector<Preset> all = darkPresets();
    all.insert(all.end(), lightPresets().begin(), lightPresets().end());
    return all;
}

ChatAppearance::ChatAppearance(platform::UserDefaults& defaults, std::filesystem::path folder)
    : defaults_(defaults), folder_(std::move(folder)) {
    std::map<std::string, std::string> chosen;
    // The older name is asked only when the newer one holds nothing, and "default" is used only
    // when both are empty. The light appearance has no older name and starts with "DaySea".
    chosen["dark"] = defaults_.stringForKey(darkKey).value_or(defaults_.stringForKey(olderKey).value_or("default"));
    chosen["light"] = defaults_.stringForKey(lightKey).value_or("DaySea");
    selections = std::move(chosen);
    dimming = clampedDimming(defaults_.storedNumber(dimmingKey));
    std::map<std::string, Picture> pictures;
    // An appearance whose picture cannot be read gets no entry at all, so customImage() finds
    // nothing for it and a stored "custom" choice is shown as "default".
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light})
        if (auto picture = readPicture(file(scheme))) pictures[key(scheme)] = std::move(picture);
    customImages = std::move(pictures);
}

// The object is created on first use and never destroyed, so the raw pointers that the views'
// button and slider closures hold to it stay valid until the process ends.
ChatAppearance& ChatAppearance::shared() {
    static ChatAppearance* one = new ChatAppearance(platform::UserDefaults::standard(),
                                                    platform::FileLocations::applicationSupportDirectory() / "Varnu");
    return *one;
}

std::filesystem::path ChatAppearance::file(ColorScheme scheme) const {
    return folder_ / (scheme == ColorScheme::light ? "ChatBackground-light.jpg" : "ChatBackground.jpg");
}

// Gives the choice that can really be shown. With "custom" stored and no picture held it answers
// "default" but leaves the stored choice alone, so "custom" counts again as soon as a picture is
// published.
std::string ChatAppearance::selection(ColorScheme scheme) const {
    const auto& all = selections.get();
    auto it = all.find(key(scheme));
    const std::string choice = it == all.end() ? "default" : it->second;
    if (choice == "custom" && !customImage(scheme)) return "default";
    return choice;
}

ChatAppearance::Picture ChatAppearance::customImage(ColorScheme scheme) const {
    const auto& all = customImages.get();
    auto it = all.find(key(scheme));
    return it == all.end() ? nullptr : it->second;
}

// Publishes the choice first and then stores it, for one appearance only: "Rose" for dark changes
// the entry "dark" and the setting "varnu.chat.background.dark". The choice is not checked here;
// wallpaperOf() draws nothing for a name it does not know.
void ChatAppearance::select(const std::string& choice, ColorScheme scheme) {
    selections.modify([&](auto& all) { all[key(scheme)] = choice; });
    defaults_.setString(std::string("varnu.chat.background.") + key(scheme), choice);
}

// The value is taken as given. Its range comes from the slider (0 to 0.7), and from
// clampedDimming() when the setting is next loaded.
void ChatAppearance::setDimming(double value) {
    dimming = value;
    defaults_.setDouble(dimmingKey, value);
}

// Being static, it reaches no member and can run away from the main executor. The file is written
// last, after the picture has been decoded and encoded, so unusable bytes leave an earlier picture
// on disk as it was.
platform::Data ChatAppearance::prepareCustomImage(const platform::Data& bytes,
                                                  const std::filesystem::path& destination) {
    if (bytes.empty() || bytes.size() > largestSource)
        throw platform::URLError(platform::URLError::cannotDecodeContentData);
    ChatImageLimits limits;
    limits.maximumBytes = largestSource;
    auto picture = decodeChatImageThumbnail(bytes, longestSide, limits);
    if (!picture) throw platform::URLError(platform::URLError::cannotDecodeContentData);
    platform::Data jpeg = encodeChatImageJPEG(*picture, 0.88);
    if (jpeg.empty()) throw platform::URLError(platform::URLError::cannotDecodeContentData);
    platform::FileLocations::createPrivateDirectory(destination.parent_path());
    platform::writeFileAtomically(destination, jpeg);
    return jpeg;
}

Task<void> ChatAppearance::importCustomImage(platform::Data bytes, ColorScheme scheme) {
    const std::filesystem::path destination = file(scheme);
    // The work owns the bytes and a copy of the path, so it shares nothing with this object while
    // it runs. The appearance must still outlive the wait, since the lines after it use members
    // again.
    auto work = [bytes = std::move(bytes), destination] {
        return prepareCustomImage(bytes, destination);
    };  // named (g++ 12)
    auto awaiter = platform::blocking(std::move(work));
    platform::Data jpeg = co_await std::move(awaiter);
    Picture picture = pictureOf(jpeg);
    // A result that cannot be decoded removes the entry instead of keeping the previous picture,
    // which no longer matches the file just written. selection() then answers "default".
    customImages.modify([&](auto& all) {
        if (picture) all[key(scheme)] = picture;
        else all.erase(key(scheme));
    });
    // Comes after the pictures have changed: selected earlier, "custom" could be redrawn while
    // selection() still finds no picture, or with the previous one.
    select("custom", scheme);
}

// ---- views -----------------------------------------------------------------------------------------

Node ChatWindowBackground::body() {
    ChatAppearance& appearance = appearance_ ? *appearance_ : ChatAppearance::shared();
    // selection() and customImage() read the values without subscribing the view. These observe
    // calls are what make it redraw after a tile is tapped or an import ends.
    observe(appearance.selections);
    observe(appearance.customImages);
    const double dimming = observe(appearance.dimming).get();
    const ColorScheme scheme = environment().colorScheme;
    const std::string choice = appearance.selection(scheme);
    // The page background is always the lowest layer, so something is drawn even when the choice
    // yields no picture.
    std::vector<Node> layers{Fill(AppTheme::pageBackground())};
    if (auto picture = wallpaperOf(appearance, choice, scheme)) {
        Node covering = *picture;
        // A picture scaled to fill extends past the frame on one axis when the proportions differ;
        // the clip cuts that part off.
        covering.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).clipShape(Shape::rectangle());
        layers.push_back(covering);
    }
    // Only a dark appearance with a wallpaper is dimmed: "Ocean" in dark at 0.2 gets the page
    // colour over it at 0.2, while "default" or any light wallpaper gets 0, a layer that cannot be
    // seen.
    const double shade = choice == "default" || scheme == ColorScheme::light ? 0 : dimming;
    layers.push_back(Fill(AppTheme::pageBackground().opacity(shade)).ignoresSafeArea());
    Node background = ZStack(std::move(layers));
    background.clipShape(Shape::rectangle())
        .allowsHitTesting(false)
        .accessibilityHidden()
        .accessibilityIdentifier("chat.wallpaper." + choice);
    return background;
}

Node ChatBackgroundSettings::body() {
    ChatAppearance* appearance = appearance_ ? appearance_ : &ChatAppearance::shared();
    observe(appearance->selections);
    observe(appearance->customImages);
    const double dimming = observe(appearance->dimming).get();
    const ColorScheme scheme = environment().colorScheme;
    // Until a segment is chosen the card edits the appearance in effect. All that follows uses
    // `edited`, except the card's own surface, which keeps the scheme of the page.
    const bool editingLight = editingLight_.get().value_or(scheme == ColorScheme::light);
    const ColorScheme edited = editingLight ? ColorScheme::light : ColorScheme::dark;
    const std::string selected = appearance->selection(edited);

    auto editing = editingLight_.binding();
    // The getter returns the value this body was built with, and the setter writes the state,
    // which builds the body again with the new one.
    Binding<std::string> segment([editingLight] { return std::string(editingLight ? "light" : "dark"); },
                                 [editing](const std::string& tag) { editing.set(tag == "light"); });
    std::vector<Node> parts;
    parts.push_back(
        sectionHeading("聊天背景", std::string("按外观分别保存")).accessibilityIdentifier("chatBackground.heading"));
    Node picker = Picker("配置显示模式", segment, {Text("深色背景").tag("dark"), Text("明亮背景").tag("light")});
    picker.pickerStyle("segmented").accessibilityIdentifier("chatBackground.scheme");
    parts.push_back(picker);
    parts.push_back(Text("随深色／明亮显示模式自动切换；跟随系统时也会自动切换。")
                        .font(Font::caption())
                        .foregroundStyle(AppTheme::muted()));
    Node preview = view<ChatWindowBackground>(appearance);
    // Overriding the colour scheme for the preview alone lets it show the light wallpaper while
    // the app is dark, and the reverse.
    preview.environment([edited](EnvironmentValues& values) { values.colorScheme = edited; })
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 120, .maxHeight = 120})
        .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("chatBackground.preview");
    parts.push_back(preview);

    // The default comes first, then the presets made for the edited appearance, then the others.
    // For dark that is "default", Ocean to Rose, DaySea to DayPearl: eight tiles, and a ninth once
    // a dark picture exists.
    std::vector<std::pair<std::string, std::string>> tiles{{"default", "默认背景"}};
    const auto& own = editingLight ? ChatAppearance::lightPresets() : ChatAppearance::darkPresets();
    const auto& other = editingLight ? ChatAppearance::darkPresets() : ChatAppearance::lightPresets();
    for (const auto& preset : own) tiles.emplace_back(preset.identifier, preset.title);
    for (const auto& preset : other) tiles.emplace_back(preset.identifier, preset.title);
    if (appearance->customImage(edited)) tiles.emplace_back("custom", "本地图片");
    std::vector<Node> cells;
    for (const auto& [choice, title] : tiles) {
        std::optional<Node> picture = wallpaperOf(*appearance, choice, edited);
        Node thumbnail = picture ? *picture : Fill(AppTheme::pageBackground());
        thumbnail.frame(FrameLimits{.maxWidth = infinity, .minHeight = 50, .maxHeight = 50})
            .clipShape(Shape::roundedRectangle(8, RoundedCornerStyle::continuous));
        const bool isSelected = selected == choice;
        Node label = Label(title, isSelected ? "checkmark.circle.fill" : "circle");
        label.font(Font::caption()).foregroundStyle(isSelected ? AppTheme::accent() : AppTheme::ink());
        const std::string tileChoice = choice;
        Node tile = Button(VStack(HorizontalAlignment::center, 6, {thumbnail, label}),
                           [appearance, tileChoice, edited] { appearance->select(tileChoice, edited); });
        tile.buttonStyle("plain").accessibilityIdentifier("chatBackground.tile." + choice).id(choice);
        cells.push_back(tile);
    }
    parts.push_back(LazyVGrid({GridItem::adaptive(100)}, 10, std::move(cells)));

    auto busy = busy_.binding();
    auto error = error_.binding();
    Node chooseLabel = Label("选择本地图片", "photo");
    // The closure keeps the appearance that was edited when the card was built, so switching the
    // segment while an import runs does not send the picture to the other appearance.
    Node choose = FileImporter(chooseLabel, {"image/png", "image/jpeg", "image/gif", "image/webp", "image/heic"},
                               [appearance, busy, error, edited](const std::string& bytes) {
                                   busy.set(true);
                                   error.set(std::nullopt);
                                   platform::Executor* executor = platform::Executor::current();
                                   platform::spawn(executor ? *executor : platform::mainExecutor(),
                                                   [appearance, busy, error, edited,
                                                    data = platform::dataFromString(bytes)]() -> Task<void> {
                                                       // Any exception ends in the same message for the
                                                       // member. Busy is cleared after the try block, on
                                                       // success and failure alike; otherwise the import
                                                       // button would stay disabled.
                                                       bool failed = false;
                                                       try {
                                                           auto importing = appearance->importCustomImage(data, edited);
                                                           co_await std::move(importing);
                                                       } catch (...) {
                                                           failed = true;
                                                       }
                                                       if (failed) error.set(std::string(importFailureText));
                                                       busy.set(false);
                                                   });
                               });
    choose.disabled(busy_.get()).accessibilityIdentifier("chatBackground.import");
    std::vector<Node> importRow{choose};
    if (busy_.get()) importRow.push_back(ProgressView());
    parts.push_back(HStack(std::move(importRow)));
    // The slider is left out for the light appearance, where ChatWindowBackground applies no
    // dimming and moving it would change nothing visible.
    if (!editingLight) {
        Binding<double> level([dimming] { return dimming; },
                              [appearance](double value) { appearance->setDimming(value); });
        Node slider = Slider(level, 0.0, 0.7);
        slider.tint(AppTheme::accent())
            .accessibilityLabel("背景遮罩")
            .accessibilityIdentifier("chatBackground.dimming");
        parts.push_back(HStack({Text("背景遮罩").font(Font::caption()), slider}));
    }
    if (error_.get()) parts.push_back(Text(*error_.get()).font(Font::caption()).foregroundStyle(AppTheme::danger()));
    Node card = VStack(HorizontalAlignment::leading, 14, std::move(parts));
    // The cards' own surface and depth, as the other cards of the page.
    card.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .padding(18)
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(22, RoundedCornerStyle::continuous));
    card = lightCardDepth(card);
    card.overlay(RoundedRectangle(22, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1))
        .accessibilityIdentifier("chatBackground.card");
    // The card edits the appearance in use: a change of it while the card is shown (the app's mode,
    // or the device's while the app follows it) takes the card along, whatever segment was chosen.
    card.onChange(scheme, [editing](const ColorScheme& now) { editing.set(now == ColorScheme::light); });
    return card;
}

}  // namespace varnu
