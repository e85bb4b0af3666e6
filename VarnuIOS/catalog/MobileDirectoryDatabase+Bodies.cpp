// The parts of a work body the directory relies on: its own work id, the absence of credentials
// and the Emby item ids it lists.
//
// Every body of an installation is checked as it is stored, so the checks read the body's text in
// one pass that builds no value (JSONScanner): the pass accepts exactly what the platform's JSON
// reader accepts and keeps only the fields the checks need, each the way the reader's value would
// hold it (for a key given twice in one object, the last one).
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Platform/Foundation/CocoaError.h"
#include "Platform/Foundation/JSONScanner.h"
#include "VarnuIOS/catalog/CatalogCredentials.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"

namespace varnu {

using platform::CocoaError;
using platform::JSONLiteral;
using platform::JSONText;

namespace {

// What one pass over a body finds.
class BodyFields {
public:
    bool rootIsObject = false;
    bool schemaVersionIsOne = false;
    bool directoryIsObject = false;
    std::optional<std::string> directoryID;  // "directory"."id" when it is a text
    bool credentialFound = false;

    // The entries of "relatedItems", "unassignedItems" and every season's "episodes": each entry's
    // "Id" when it is a text (none otherwise).
    using Entries = std::vector<std::optional<std::string>>;
    Entries relatedItems, unassignedItems;
    std::vector<Entries> seasons;

    // --- The scanner's visitor --------------------------------------------------------------------
    void beginObject() { open(true); }
    void beginArray() { open(false); }
    void endObject() { frames_.pop_back(); }
    void endArray() { frames_.pop_back(); }

    void key(const JSONText& text) {
        // Keys are few and short: decode the odd escaped one.
        std::string decoded;
        std::string_view key = text.raw;
        if (text.escaped) key = decoded = text.decoded();
        if (isCredentialKey(key)) credentialFound = true;
        Frame& frame = frames_.back();
        frame.key = Key::other;
        switch (frame.kind) {
            case Kind::root:
                if (key == "schemaVersion") {
                    frame.key = Key::schemaVersion;
                    schemaVersionIsOne = false;
                } else if (key == "directory") {
                    frame.key = Key::directory;
                    directoryIsObject = false;
                    directoryID.reset();
                } else if (key == "relatedItems") {
                    frame.key = Key::relatedItems;
                    relatedItems.clear();
                } else if (key == "unassignedItems") {
                    frame.key = Key::unassignedItems;
                    unassignedItems.clear();
                } else if (key == "seasons") {
                    frame.key = Key::seasons;
                    seasons.clear();
                }
                break;
            case Kind::directory:
                if (key == "id") {
                    frame.key = Key::id;
                    directoryID.reset();
                }
                break;
            case Kind::entry:
                if (key == "Id") {
                    frame.key = Key::id;
                    frame.entries->back().reset();
                }
                break;
            case Kind::season:
                if (key == "episodes") {
                    frame.key = Key::episodes;
                    seasons.back().clear();
                }
                break;
            default: break;
        }
    }

    void string(const JSONText& text) {
        const bool captured = capturesText();
        if (!text.escaped) {
            if (isCredentialURLText(text.raw)) credentialFound = true;
            if (captured) capture(std::string(text.raw));
            return;
        }
        std::string decoded = text.decoded();
        if (isCredentialURLText(decoded)) credentialFound = true;
        if (captured) capture(std::move(decoded));
    }

    void number(std::string_view token, bool) {
        if (frames_.empty()) return;  // a body that is a lone number
        const Frame& frame = frames_.back();
        // The only JSON integer equal to 1 is written "1" (no leading zeros, "-1" is another).
        if (frame.kind == Kind::root && frame.key == Key::schemaVersion) schemaVersionIsOne = token == "1";
    }
    void literal(JSONLiteral) {}

private:
    enum class Kind : std::uint8_t { other, root, directory, entries, entry, seasons, season };
    enum class Key : std::uint8_t {
        other,
        schemaVersion,
        directory,
        relatedItems,
        unassignedItems,
        seasons,
        id,
        episodes
    };
    struct Frame {
        Kind kind = Kind::other;
        Key key = Key::other;        // the current member's key (objects)
        Entries* entries = nullptr;  // the list an entries array fills, or an entry belongs to
    };

    // A value that starts a new object or array: what it is depends on where it stands.
    void open(bool isObject) {
        Frame frame;
        if (frames_.empty()) {
            if (isObject) {
                rootIsObject = true;
                frame.kind = Kind::root;
            }
        } else {
            const Frame& parent = frames_.back();
            switch (parent.kind) {
                case Kind::root:
                    if (isObject && parent.key == Key::directory) {
                        directoryIsObject = true;
                        frame.kind = Kind::directory;
                    } else if (!isObject && parent.key == Key::relatedItems) {
                        frame = {Kind::entries, Key::other, &relatedItems};
                    } else if (!isObject && parent.key == Key::unassignedItems) {
                        frame = {Kind::entries, Key::other, &unassignedItems};
                    } else if (!isObject && parent.key == Key::seasons) {
                        frame.kind = Kind::seasons;
                    }
                    break;
                case Kind::entries:
                    if (isObject) {
                        parent.entries->emplace_back();
                        frame = {Kind::entry, Key::other, parent.entries};
                    }
                    break;
                case Kind::seasons:
                    if (isObject) {
                        seasons.emplace_back();
                        frame.kind = Kind::season;
                    }
                    break;
                case Kind::season:
                    if (!isObject && parent.key == Key::episodes) frame = {Kind::entries, Key::other, &seasons.back()};
                    break;
                default: break;
            }
        }
        frames_.push_back(frame);
    }

    bool capturesText() const {
        if (frames_.empty()) return false;  // a body that is a lone text
        const Frame& frame = frames_.back();
        return (frame.kind == Kind::directory || frame.kind == Kind::entry) && frame.key == Key::id;
    }
    void capture(std::string text) {
        const Frame& frame = frames_.back();
        if (frame.kind == Kind::directory) {
            directoryID = std::move(text);
        } else {
            frame.entries->back() = std::move(text);
        }
    }
    std::vector<Frame> frames_;
};

BodyFields scanBody(std::span<const std::uint8_t> body) {
    BodyFields fields;
    if (!platform::scanJSON(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), fields))
        throw CocoaError(CocoaError::propertyListReadCorrupt);
    return fields;
}

void checkBody(const BodyFields& fields, std::string_view workID) {
    if (!fields.rootIsObject || !fields.schemaVersionIsOne) throw CocoaError(CocoaError::fileReadCorruptFile);
    if (!fields.directoryIsObject || fields.directoryID != workID) throw CocoaError(CocoaError::fileReadCorruptFile);
    if (fields.credentialFound) throw CocoaError(CocoaError::fileReadCorruptFile);
}

// The item ids of the entries, in the order the lists are read; none when an entry has no
// non-empty text "Id".
std::optional<std::set<std::string>> itemIDsOf(BodyFields& fields) {
    if (!fields.rootIsObject) return std::nullopt;
    std::set<std::string> ids;
    auto take = [&](BodyFields::Entries& entries) {
        for (auto& id : entries) {
            if (!id || id->empty()) return false;
            ids.insert(std::move(*id));
        }
        return true;
    };
    if (!take(fields.relatedItems) || !take(fields.unassignedItems)) return std::nullopt;
    for (auto& season : fields.seasons) {
        if (!take(season)) return std::nullopt;
    }
    return ids;
}

}  // namespace

void MobileDirectoryDatabase::validateBody(std::span<const std::uint8_t> body, std::string_view workID) {
    checkBody(scanBody(body), workID);
}

std::set<std::string> MobileDirectoryDatabase::itemIDs(std::span<const std::uint8_t> body) {
    BodyFields fields = scanBody(body);
    auto ids = itemIDsOf(fields);
    if (!ids) throw CocoaError(CocoaError::fileReadCorruptFile);
    return std::move(*ids);
}

std::optional<std::set<std::string>> MobileDirectoryDatabase::validatedItemIDs(std::span<const std::uint8_t> body,
                                                                               std::string_view workID) {
    BodyFields fields = scanBody(body);
    checkBody(fields, workID);
    // A body whose item list is unreadable is still stored (the check is the activation's, which
    // reads it again and fails there).
    return itemIDsOf(fields);
}

}  // namespace varnu
