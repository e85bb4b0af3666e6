/*
 * Turns the text of a remote playlist into a master that declares extra subtitle renditions. The
 * text is split into lines and its start is checked; a media playlist is wrapped in a new master,
 * while a master is walked twice. The first walk collects the subtitle groups and the names taken
 * in each, the second copies the lines, makes URIs absolute and puts the new renditions before the
 * first variant. The name sets are filled by the first walk and extended while writing, so the
 * first walk must finish before any rendition is written.
 */
#include "HalvexEngine/native/RemoteHLSMasterRewrite.h"

#include <algorithm>
#include <map>
#include <set>

#include "HalvexEngine/ingest/HLSPlaylist.h"

namespace halvex::RemoteHLSMasterRewrite {

using platform::URL;

const char* Refusal::what() const noexcept {
    switch (case_) {
        case Case::notAPlaylist: return "origin did not answer with a playlist";
        case Case::masterWithoutVariants: return "master declares no variant URI";
        case Case::noRenditions: return "nothing declared to inject";
    }
    return "refused";
}

namespace {

// Lines split at every newline character: LF, CR, VT, FF, NEL, LINE and PARAGRAPH SEPARATOR.
std::vector<std::string> splitLines(const std::string& text) {
    // CR and LF each end a line, so "a\r\nb" gives "a", "" and "b". The extra blank lines do no
    // harm, because the variant URI search in rewrite passes over them.
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t skip = 0;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            skip = 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            skip = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            skip = 3;
        }
        if (skip) {
            lines.push_back(std::move(current));
            current.clear();
            // The loop's own ++i takes the last byte of the separator, so a three-byte one adds
            // only 2 here.
            i += skip - 1;
        } else {
            current.push_back(text[i]);
        }
    }
    lines.push_back(std::move(current));
    return lines;
}

// Length of a white-space character at `i` (ASCII blanks and the Unicode space separators), else 0.
std::size_t spaceAt(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t') return 1;
    // Past the end this yields 0, so a sequence cut off at the end of the string matches none of
    // the patterns below.
    const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xC2 && at(1) == 0xA0) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
    if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xAF)) return 3;
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
    return 0;
}

std::string trimmed(const std::string& s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto n = spaceAt(s, begin);
        if (!n) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t found = 0;
        // Going backwards, the start of the last character is unknown, so widths 1 to 3 are tried
        // until one matches exactly. For a trailing C2 A0, width 1 sees A0 and fails, and width 2
        // sees the whole character.
        for (std::size_t width = 1; width <= 3 && width <= end - begin; ++width) {
            if (spaceAt(s, end - width) == width) {
                found = width;
                break;
            }
        }
        if (!found) break;
        end -= found;
    }
    return s.substr(begin, end - begin);
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// A URI with its own scheme comes back byte for byte. A relative one is resolved, so "v/low.m3u8"
// against a base ending in "/show/master.m3u8" ends in "/show/v/low.m3u8"; one that cannot be
// resolved is kept as it stands.
std::string absolute(const std::string& uri, const URL& base) {
    if (auto parsed = URL::parse(uri); parsed && parsed->scheme()) return uri;
    if (auto resolved = URL::parse(uri, base)) return resolved->absoluteString();
    return uri;
}

// Replaces the exact text URI="..." instead of rebuilding the tag, so the other attributes and
// their order stay untouched.
std::string withAbsoluteURIAttribute(const std::string& line, const URL& base) {
    const auto value = HLSPlaylist::attributeValue("URI", line);
    if (!value || value->empty()) return line;
    const std::string resolved = absolute(*value, base);
    if (resolved == *value) return line;
    const std::string from = "URI=\"" + *value + "\"";
    const std::string to = "URI=\"" + resolved + "\"";
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const auto found = line.find(from, pos);
        if (found == std::string::npos) break;
        out += line.substr(pos, found - pos) + to;
        // The search goes on behind the replaced text in the original line, so the inserted URI is
        // not itself searched.
        pos = found + from.size();
    }
    return out + line.substr(pos);
}

// A quoted attribute value ends at the next double quote and has no escape for one, so a quote
// inside the text would cut the tag short.
std::string quotedSafe(const std::string& text) {
    std::string out = text;
    std::replace(out.begin(), out.end(), '"', '\'');
    return out;
}

// Each rendition is written once per group, because a variant can refer to just one subtitle group
// and must find the tracks in it.
void writeRenditions(std::vector<std::string>& out, const std::vector<std::string>& groups,
                     std::map<std::string, std::set<std::string>>& namesInUse,
                     const std::vector<Rendition>& renditions) {
    for (const auto& group : groups) {
        auto& used = namesInUse[group];
        for (const auto& rendition : renditions) {
            const std::string base = rendition.name.empty() ? "Subtitle" : rendition.name;
            std::string name = base;
            // Names are kept apart within a group: with "English" already declared, two added
            // tracks of that name become "English 2" and "English 3". Another group has its own
            // set and starts afresh.
            for (int suffix = 2; used.count(name); ++suffix) name = base + " " + std::to_string(suffix);
            used.insert(name);
            std::string line = "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"" + group + "\",NAME=\"" + quotedSafe(name) +
                               "\"";
            if (rendition.language && !rendition.language->empty()) {
                line += ",LANGUAGE=\"" + quotedSafe(*rendition.language) + "\"";
            }
            if (rendition.isSDH) {
                line +=
                    ",CHARACTERISTICS=\"public.accessibility.transcribes-spoken-dialog,"
                    "public.accessibility.describes-music-and-sound\"";
            }
            // The ordinal, not the name, ties the line to its track, so a name that gained a
            // suffix still leads to the same playlist.
            line += ",DEFAULT=NO,AUTOSELECT=NO,URI=\"subs_" + std::to_string(rendition.ordinal) + ".m3u8\"";
            out.push_back(std::move(line));
        }
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace

std::string rewrite(const std::string& text, const URL& masterURL, const std::vector<Rendition>& renditions,
                    long bandwidth) {
    if (renditions.empty()) throw Refusal(Refusal::Case::noRenditions);
    const auto lines = splitLines(text);
    // A playlist begins with its tag (blank lines and white space before it aside): a text that only
    // quotes it further down (an error page, a listing) is none.
    const auto first = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return !trimmed(l).empty(); });
    if (first == lines.end() || !startsWith(trimmed(*first), "#EXTM3U")) throw Refusal(Refusal::Case::notAPlaylist);
    const bool master = std::any_of(lines.begin(), lines.end(),
                                    [](const auto& l) { return startsWith(l, "#EXT-X-STREAM-INF:"); });
    std::vector<std::string> out;
    // The media playlist's text is not copied: the new master points to its address as the only
    // variant. A STREAM-INF tag must carry BANDWIDTH, which is why the caller supplies a figure.
    if (!master) {
        out = {"#EXTM3U", "#EXT-X-INDEPENDENT-SEGMENTS"};
        std::map<std::string, std::set<std::string>> names;
        writeRenditions(out, {"subs"}, names, renditions);
        out.push_back("#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(bandwidth) + ",SUBTITLES=\"subs\"");
        out.push_back(masterURL.absoluteString());
        return joined(out);
    }
    std::vector<std::string> groups;
    std::map<std::string, std::set<std::string>> namesInUse;
    bool variantWithoutSubtitles = false;
    for (const auto& line : lines) {
        if (startsWith(line, "#EXT-X-MEDIA:") && HLSPlaylist::attributeValue("TYPE", line) == "SUBTITLES") {
            if (auto group = HLSPlaylist::attributeValue("GROUP-ID", line)) {
                if (std::find(groups.begin(), groups.end(), *group) == groups.end()) groups.push_back(*group);
                auto& used = namesInUse[*group];
                if (auto name = HLSPlaylist::attributeValue("NAME", line)) used.insert(*name);
            }
        }
        if (startsWith(line, "#EXT-X-STREAM-INF:") && !HLSPlaylist::attributeValue("SUBTITLES", line)) {
            variantWithoutSubtitles = true;
        }
    }
    // A "subs" group is added for variants that name no group, unless the master already has one
    // so called. With group "a" on one variant and nothing on another, the groups become "a" and
    // "subs", and the second variant is pointed to "subs".
    if ((variantWithoutSubtitles || groups.empty()) &&
        std::find(groups.begin(), groups.end(), "subs") == groups.end()) {
        groups.emplace_back("subs");
    }
    bool uriDue = false;
    bool injected = false;
    bool wroteVariant = false;
    for (const auto& line : lines) {
        const std::string trim = trimmed(line);
        // The first line after a variant tag that is neither blank nor a tag is its URI. Blank
        // lines and comments in between are copied by the branch below and leave uriDue set.
        if (uriDue && !trim.empty() && trim[0] != '#') {
            out.push_back(absolute(trim, masterURL));
            uriDue = false;
            wroteVariant = true;
        } else if (!startsWith(trim, "#EXT-X-STREAM-INF:")) {
            if (startsWith(line, "#EXT-X-MEDIA:") || startsWith(line, "#EXT-X-I-FRAME-STREAM-INF:") ||
                startsWith(line, "#EXT-X-SESSION-KEY:") || startsWith(line, "#EXT-X-SESSION-DATA:")) {
                out.push_back(withAbsoluteURIAttribute(line, masterURL));
            } else {
                out.push_back(line);
            }
        } else {
            // Written once, before the first variant. The names in use come from the whole text,
            // so a rendition declared further down cannot clash with an added one.
            if (!injected) {
                writeRenditions(out, groups, namesInUse, renditions);
                injected = true;
            }
            out.push_back(HLSPlaylist::attributeValue("SUBTITLES", trim) ? trim : trim + ",SUBTITLES=\"subs\"");
            uriDue = true;
        }
    }
    // Reached when variant tags exist but none is followed by a URI line; such a master would give
    // the player nothing to play.
    if (!wroteVariant) throw Refusal(Refusal::Case::masterWithoutVariants);
    return joined(out);
}

}  // namespace halvex::RemoteHLSMasterRewrite
