/*
 * Keeps scripted camera answers and a table of frame handlers in one state record, which the
 * camera owns and its sessions reference weakly. Starting a capture adds a handler under a fresh
 * id, delivering a frame calls the handlers in id order, and stopping or destroying a session
 * erases its entry. A session may therefore outlive its camera.
 */
#include "Platform/Media/Camera.h"

#include <map>

namespace platform {

struct Camera::State {
    bool supported = true;
    bool available = true;
    Authorization authorization = Authorization::notDetermined;
    bool grants = true;
    bool failNextStart = false;
    int accessRequests = 0;
    std::uint64_t nextSession = 1;
    std::map<std::uint64_t, std::function<void(const CameraFrame&)>> sessions;   // by start order
};

Camera::Session::~Session() { stop(); }

void Camera::Session::stop() {
    if (!running_) return;
    // Cleared before the erase, which destroys the handler and whatever it captured; a nested or
    // repeated stop() then returns at once.
    running_ = false;
    if (auto state = state_.lock()) state->sessions.erase(id_);
}

Camera::Camera() : state_(std::make_shared<State>()) {}

Camera& Camera::shared() {
    static Camera camera;
    return camera;
}

bool Camera::isScannerSupported() const { return state_->supported; }
bool Camera::isScannerAvailable() const { return state_->available; }
void Camera::setScannerSupported(bool supported) { state_->supported = supported; }
void Camera::setScannerAvailable(bool available) { state_->available = available; }
Camera::Authorization Camera::authorizationStatus() const { return state_->authorization; }
void Camera::setAuthorizationStatus(Authorization status) { state_->authorization = status; }
void Camera::setAccessAnswer(bool grants) { state_->grants = grants; }
void Camera::failNextStart() { state_->failNextStart = true; }
int Camera::accessRequests() const { return state_->accessRequests; }

Task<bool> Camera::requestAccess() {
    auto state = state_;
    ++state->accessRequests;
    // A status already decided stays as it is: after denied, the result is false even if the
    // scripted answer grants access.
    if (state->authorization == Authorization::notDetermined) {
        state->authorization = state->grants ? Authorization::authorized : Authorization::denied;
    }
    co_return state->authorization == Authorization::authorized;
}

std::shared_ptr<Camera::Session> Camera::start(std::function<void(const CameraFrame&)> onFrame) {
    if (state_->failNextStart) {
        state_->failNextStart = false;
        throw CameraUnavailable();
    }
    // Ids only grow, so the map's key order is the start order.
    const std::uint64_t id = state_->nextSession++;
    state_->sessions.emplace(id, std::move(onFrame));
    return std::shared_ptr<Session>(new Session(state_, id));
}

void Camera::deliver(const CameraFrame& frame) {
    // A handler may stop its own session (or another): walk a copy of the ids.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, handler] : state_->sessions) ids.push_back(id);
    for (std::uint64_t id : ids) {
        auto found = state_->sessions.find(id);
        // With ids 1, 2 and 3, if handler 1 stops session 2, the frame still reaches 3; a session
        // started meanwhile waits for the next frame.
        if (found == state_->sessions.end()) continue;
        // A copy, because a handler that stops its own session erases the stored one while it is
        // still running.
        auto handler = found->second;
        handler(frame);
    }
}

std::size_t Camera::runningSessions() const { return state_->sessions.size(); }

}  // namespace platform
