// Reading a work's catalog directory body into the detail page's related items, seasons and
// library names.
#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/JSONDecoding.h"
#include "Platform/Foundation/JSONReaders.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbyDirectoryDetail.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using platform::JSON;

namespace {

// Shared by the refusals of the root, the version and the related items below.
constexpr const char* directoryBodyInvalid = "服务端媒体目录格式无效";

// An empty array passes, so a work without related items is still a valid body.
bool isListOfObjects(const JSON& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_object()) return false;
    }
    return true;
}

// The item object with the work's directory record, unless it carries its own.
JSON withDirectoryContext(JSON object, const std::optional<JSON>& context) {
    // The object is a by-value copy, so the parsed body stays as the server sent it.
    if (context && object.is_object() && !object.contains("CatalogDirectory")) object["CatalogDirectory"] = *context;
    return object;
}

}  // namespace

// Strict about the root, the schema version and "relatedItems", which throw; lenient about the
// other members, where a value of the wrong kind is skipped and the rest is still read.
EmbyDirectoryDetail EmbyClient::directoryDetail(const platform::Data& body, const EmbySession& session) const {
    // Not JSON (or nested past the reader's depth, which every copy and walk below would take
    // recursively): the reader's own error.
    const JSON root = platform::decodeJSONDocument(
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!root.is_object() || root.empty()) throw ZeroRerid::message(directoryBodyInvalid);
    const auto version = root.find("schemaVersion");
    // Compared as a double, so both 1 and 1.0 pass; 2, the text "1" and a missing version are
    // refused.
    if (version == root.end() || !version->is_number() || version->get<double>() != 1.0)
        throw ZeroRerid::message(directoryBodyInvalid);
    const auto related = root.find("relatedItems");
    // One element that is not an object refuses the whole body, unlike "unassignedItems", where
    // such an element is just passed over.
    if (related == root.end() || !isListOfObjects(*related)) throw ZeroRerid::message(directoryBodyInvalid);

    std::optional<JSON> context;
    if (const auto directory = root.find("directory"); directory != root.end() && directory->is_object()) {
        JSON copy = *directory;
        // The id is repeated under "workID" and also stays under "id"; a directory record with an
        // id of "w1" ends up with both members reading "w1".
        if (const auto id = copy.find("id"); id != copy.end() && id->is_string()) copy["workID"] = *id;
        // Set on the copy whether or not the record had a version of its own.
        copy["schemaVersion"] = 1;
        context = std::move(copy);
    }

    EmbyDirectoryDetail detail;
    // Appends to detail.related, so unassigned items follow the related ones and take part in the
    // series lookup further down.
    auto readItems = [&](const JSON& list) {
        for (const auto& object : list) {
            if (!object.is_object()) continue;
            detail.related.push_back(mediaItem(withDirectoryContext(object, context), session));
        }
    };
    readItems(*related);
    if (const auto unassigned = root.find("unassignedItems"); unassigned != root.end() && unassigned->is_array())
        readItems(*unassigned);

    // Seasons have to come after both item lists, because an episode's missing series name is
    // looked up in detail.related.
    if (const auto seasons = root.find("seasons"); seasons != root.end() && seasons->is_array()) {
        for (const auto& object : *seasons) {
            if (!object.is_object()) continue;
            const auto id = object.find("id");
            // A season without a text id is left out together with its episodes.
            if (id == object.end() || !id->is_string()) continue;
            EmbySeason season;
            season.id = id->get<std::string>();
            if (const auto name = object.find("name"); name != object.end() && name->is_string())
                season.name = name->get<std::string>();
            if (const auto number = object.find("indexNumber"); number != object.end() && number->is_number())
                season.indexNumber = platform::readJSONInt64(*number).value_or(0);  // 0 past the 64-bit range
            if (const auto episodes = object.find("episodes"); episodes != object.end() && episodes->is_array()) {
                for (const auto& episodeObject : *episodes) {
                    if (!episodeObject.is_object()) continue;
                    EmbyMediaItem episode = mediaItem(withDirectoryContext(episodeObject, context), session);
                    // The episode's own season number wins; one without a number inside season 2
                    // gets 2.
                    if (!episode.parentIndexNumber) episode.parentIndexNumber = season.indexNumber;
                    if (episode.seriesName.empty()) {
                        // The first related item whose id is the episode's series id lends its
                        // name; with no match the name stays empty.
                        for (const auto& entry : detail.related) {
                            if (entry.id == episode.seriesID) {
                                episode.seriesName = entry.name;
                                break;
                            }
                        }
                    }
                    season.episodes.push_back(std::move(episode));
                }
            }
            detail.seasons.push_back(std::move(season));
        }
    }

    if (const auto names = root.find("libraryNames"); names != root.end() && names->is_object()) {
        // The names are taken all or none: {"a": "Films", "b": 3} gives no names at all. Testing
        // everything before the first copy keeps a half-filled map out of the result.
        bool allText = true;
        for (const auto& [key, value] : names->items()) allText = allText && value.is_string();
        if (allText) {
            for (const auto& [key, value] : names->items()) detail.libraryNames[key] = value.get<std::string>();
        }
    }
    return detail;
}

}  // namespace varnu
