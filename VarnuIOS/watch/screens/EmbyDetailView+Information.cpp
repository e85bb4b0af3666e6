// The detail page's overview block, the rows of its media information and its cast row.
#include <sstream>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/look/AppPalette.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/model/emby/EmbyStreamNames.h"
#include "VarnuIOS/model/emby/EmbyVersionLabelCache.h"
#include "VarnuIOS/watch/screens/EmbyDetailView.h"
#include "VarnuIOS/watch/views/CachedRemoteImage.h"

namespace varnu {

using namespace platform::ui;

namespace {

// A frame rate as the platform writes a Double: the shortest text that reads back the same value,
// with ".0" for a whole number ("25.0", "23.976023").
std::string decimalText(double value) {
    std::string text;
    for (int digits = 1; digits <= 17; ++digits) {
        std::ostringstream attempt;
        attempt.precision(digits);
        attempt << value;
        text = attempt.str();
        if (std::stod(text) == value) break;
    }
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// Turns a stream into text lines, the kind first and the title second. These two are added
// unconditionally, so the list is never shorter than two, and streamCard relies on the first being
// the heading.
std::vector<std::string> EmbyDetailView::streamLines(const EmbyPlaybackStream& stream) {
    const std::string type = platform::lowercased(stream.type);
    std::vector<std::string> lines;
    // Whatever is neither video nor audio is labelled as a subtitle, an empty type included.
    lines.push_back(type == "video" ? "视频" : type == "audio" ? "音频" : "字幕");
    // Without a display title the codec stands in, in capitals: "hevc" becomes "HEVC".
    lines.push_back(!stream.displayTitle.empty() ? stream.displayTitle : platform::uppercased(stream.codec));
    // The width alone decides whether the resolution is listed; the height is printed as it comes.
    if (stream.width >= 1)
        lines.push_back("分辨率：" + std::to_string(stream.width) + " × " + std::to_string(stream.height));
    // Codes read as names ("chi" → 中文, "stereo" → 立体声); a part that is empty leaves no " · ".
    if (const std::string language = mediaLanguageName(stream.language); !language.empty())
        lines.push_back("语言：" + language);
    if (stream.channels >= 1) {
        // Six channels without a layout name give "声道：6"; with a name, it follows after the
        // separator.
        const std::string layout = channelLayoutName(stream.channelLayout, stream.channels);
        lines.push_back("声道：" + std::to_string(stream.channels) + (layout.empty() ? "" : " · " + layout));
    }
    // A depth of 10 with the range type "HDR10" reads "位深：10 bit · HDR10". The range type appears
    // only on this line, so without a bit depth it is not shown.
    if (stream.bitDepth >= 1)
        lines.push_back("位深：" + std::to_string(stream.bitDepth) + " bit" +
                        (stream.videoRangeType.empty() ? "" : " · " + stream.videoRangeType));
    if (stream.averageFrameRate > 0) lines.push_back("帧率：" + decimalText(stream.averageFrameRate) + " fps");
    return lines;
}

Node EmbyDetailView::overviewSection() {
    Node text = Text(overviewText());
    // The text keeps its limit of five lines whatever `overviewExpanded_` holds; the button below
    // only sets that flag to true, and nothing in this method sets it back.
    text.font(Font::body())
        .foregroundStyle(AppPalette::mutedText())
        .lineSpacing(5)
        .lineLimit(5)
        .fixedSize(false, true)
        .accessibilityIdentifier("detail.overview");
    std::vector<Node> parts{sectionHeading("简介"), text};
    // The button depends on there being text, not on the text being cut, so a one-line overview
    // has it too. detailContent already leaves the section out when the overview is empty.
    if (!overviewText().empty()) {
        auto expanded = overviewExpanded_.binding();
        Node expand = Button("展开完整简介", [expanded] { expanded.set(true); });
        expand.buttonStyle("plain")
            .font(Font::caption().bold())
            .foregroundStyle(AppPalette::accent())
            .accessibilityIdentifier("detail.overview.expand");
        parts.push_back(expand);
    }
    return VStack(HorizontalAlignment::leading, 10, std::move(parts));
}

Node EmbyDetailView::mediaInformationRows(const EmbyMediaItem& subject,
                                          const std::vector<EmbyPlaybackStream>& streams) {
    std::vector<Node> rows;
    // The label is asked for with an empty stream list, not with the `streams` whose cards follow
    // it.
    rows.push_back(Text(EmbyVersionLabelCache::versionLabel(subject, std::vector<EmbyPlaybackStream>{}))
                       .font(Font::caption())
                       .foregroundStyle(AppPalette::mutedText())
                       .accessibilityIdentifier("detail.mediaInfo.label"));
    // The index is part of the id because one item can have several streams of a type: two audio
    // tracks become, say, "Audio-1" and "Audio-2". streamCard builds its accessibility identifier
    // from the same pair.
    for (const auto& stream : streams)
        rows.push_back(streamCard(stream).id(stream.type + "-" + std::to_string(stream.index)));
    return VStack(HorizontalAlignment::leading, 12, std::move(rows));
}

Node EmbyDetailView::streamCard(const EmbyPlaybackStream& stream) {
    const auto lines = streamLines(stream);
    std::vector<Node> texts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Node line = Text(lines[i]);
        // Only the first line, the kind of stream, is set as a heading.
        line.font(i == 0 ? Font::subheadline().bold() : Font::caption());
        texts.push_back(std::move(line));
    }
    Node card = VStack(HorizontalAlignment::leading, 6, std::move(texts));
    card.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .padding(14)
        .background(AppPalette::raisedSurface(), Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("detail.stream." + stream.type + "-" + std::to_string(stream.index));
    return card;
}

Node EmbyDetailView::castRow() {
    std::vector<Node> cards;
    // Each card is identified by the person's id and not by its place in the row.
    for (const auto& person : displayItem().cast) cards.push_back(castCard(person).id(person.id));
    Node row = HStack(VerticalAlignment::center, 14, std::move(cards));
    row.accessibilityIdentifier("detail.cast");
    return row;
}

Node EmbyDetailView::castCard(const EmbyPerson& person) {
    Node picture;
    if (!person.imageURL.empty()) {
        picture = view<CachedRemoteImage>(CachedRemoteImage::address(person.imageURL), ContentMode::fill,
                                          "person.fill");
    } else {
        // Without a picture the first character of the name stands in its place. It is cut by
        // grapheme and not by byte, so a Chinese character stays whole; an empty name leaves just
        // the filled circle.
        Node initial = Text(platform::prefixGraphemes(person.name, 1));
        initial.font(Font::title()).foregroundStyle(AppPalette::primaryText());
        picture = ZStack({Fill(AppPalette::softFill()), initial});
    }
    // The frame must be square for the clip to give a true circle. At 76 points in a card 90 wide,
    // it leaves 7 points on either side.
    picture.frame(76, 76).clipShape(Shape::circle());
    Node card =
        VStack(HorizontalAlignment::center, 6,
               {picture,
                Text(person.name).font(Font::caption().bold()).foregroundStyle(AppPalette::primaryText()).lineLimit(1),
                Text(person.role).font(Font::caption2()).foregroundStyle(AppPalette::mutedText()).lineLimit(1)});
    // The fixed width, with the one-line limits above, keeps a long name or role from widening its
    // card.
    card.frame(90, std::nullopt);
    return card;
}

}  // namespace varnu
