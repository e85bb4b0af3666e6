/*
 * Plays the avatar routes of a portal from one small in-memory state: source, avatar id, revision,
 * uploaded picture and library. Both ways of changing the avatar over HTTP check the client's
 * revision first and answer 409 when it is stale, and each accepted change raises the revision by
 * one. The handlers capture this object and share its fields with the test's own calls under one
 * mutex, so the portal must outlive it.
 */
#include "tests/support/portal/FakeAvatar.h"

namespace varnu::testing {

using nlohmann::json;

FakeAvatar::FakeAvatar(FakePortal& portal, std::int64_t accountID) : portal_(portal), accountID_(accountID) {
    portal.on("/api/portal/avatar/state", [this](const LoopbackRequest&) {
        std::lock_guard lock(mutex_);
        return FakePortal::json(200, stateLocked().dump());
    });
    portal.on("/api/portal/avatar/library", [this](const LoopbackRequest&) {
        std::lock_guard lock(mutex_);
        return FakePortal::json(200, json{{"ok", true}, {"avatars", library_}}.dump());
    });
    portal.on("/api/portal/avatar/select", [this](const LoopbackRequest& request) {
        // Parsing without exceptions turns malformed JSON into a discarded value, which the
        // is_object check below answers with 400.
        const json body = json::parse(request.body, nullptr, false);
        std::lock_guard lock(mutex_);
        if (!body.is_object() || !body.contains("avatarId") || !body["avatarId"].is_string())
            return FakePortal::failure(400, "头像无效", "invalid_avatar");
        // A missing revision reads as -1, which never matches because the count starts at 0 and
        // only rises. For example, two clients both send 0: the first succeeds and moves the state
        // to 1, the second gets 409. The id itself is not looked up in the library.
        if (body.value("expectedRevision", std::int64_t{-1}) != revision_)
            return FakePortal::failure(409, "头像已在其他设备更新，请重新选择后保存", "avatar_conflict");
        avatarID_ = body["avatarId"].get<std::string>();
        source_ = "system";
        ++revision_;
        return FakePortal::json(200, stateLocked().dump());
    });
    portal.on("/api/portal/avatar", [this](const LoopbackRequest& request) {
        std::lock_guard lock(mutex_);
        if (request.method == "POST") {
            // The upload carries its revision in a header, compared as text: "0" matches revision
            // 0, while "00" or a missing header is refused.
            if (request.header("X-Avatar-Revision").value_or("") != std::to_string(revision_))
                return FakePortal::failure(409, "头像已在其他设备更新，请重新选择后保存", "avatar_conflict");
            picture_ = request.body;
            pictureType_ = request.header("Content-Type").value_or("image/png");
            source_ = "upload";
            avatarID_.clear();
            ++revision_;
            return FakePortal::json(200, stateLocked().dump());
        }
        LoopbackResponse picture;
        // The source decides which picture is served. An earlier upload stays in picture_ after a
        // library choice but is not answered while the source is "system"; a chosen id without
        // stored bytes gives 404.
        if (source_ == "system") {
            const auto chosen = libraryPictures_.find(avatarID_);
            if (chosen == libraryPictures_.end()) return FakePortal::failure(404, "没有头像", "avatar_not_found");
            picture.body = chosen->second;
            picture.header("Content-Type", "image/png");
            return picture;
        }
        if (picture_.empty()) return FakePortal::failure(404, "没有头像", "avatar_not_found");
        picture.body = picture_;
        picture.header("Content-Type", pictureType_);
        return picture;
    });
}

FakeAvatar::~FakeAvatar() { portal_.endHandlers(); }

void FakeAvatar::setLibrary(json avatars) {
    std::lock_guard lock(mutex_);
    library_ = std::move(avatars);
}

void FakeAvatar::serveLibrary(FakePortal& server, const std::string& origin,
                              std::vector<std::pair<std::string, std::string>> pictures) {
    json avatars = json::array();
    for (auto& [id, png] : pictures) {
        const std::string path = "/api/portal/avatar/library/" + id + ".png";
        avatars.push_back({{"id", id}, {"url", origin + path}});
        // The handler owns a copy of the bytes and does not touch this object, so it can run on a
        // different server and is unaffected when the originals are moved into libraryPictures_
        // below.
        server.on(path, [png](const LoopbackRequest&) {
            LoopbackResponse picture;
            picture.body = png;
            picture.header("Content-Type", "image/png");
            return picture;
        });
    }
    std::lock_guard lock(mutex_);
    library_ = std::move(avatars);
    libraryPictures_.clear();
    for (auto& [id, png] : pictures) libraryPictures_[id] = std::move(png);
}

// Makes the choice without a revision check. A client still holding the previous revision then
// gets 409 on its next select or upload, which is how a test stages a conflict.
void FakeAvatar::choose(const std::string& avatarID) {
    std::lock_guard lock(mutex_);
    avatarID_ = avatarID;
    source_ = "system";
    ++revision_;
}

// The caller must hold mutex_, so that source, id and revision come from the same moment.
json FakeAvatar::stateLocked() const {
    return {{"ok", true},
            {"avatar",
             {{"accountId", accountID_}, {"source", source_}, {"avatarId", avatarID_}, {"revision", revision_}}}};
}

}  // namespace varnu::testing
