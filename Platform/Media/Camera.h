#pragma once
// Camera: the stand-in of the phone's camera for code scanning. It holds what the platform decides
// (whether a data scanner is supported and available on the device, the camera permission and the
// member's answer when asked) and runs capture sessions that receive the frames whoever plays the
// camera delivers (a test, a picture source). Nothing here decodes frames.
//
// Confined to one executor, the main one in the app: sessions are started, frames delivered and
// permissions asked there; a session's frame handler runs inside deliver(). One instance for the
// process (shared()), or one per test.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Platform/Concurrency/Task.h"

namespace platform {

// One video frame as a code reader takes it: 8-bit luma, rows packed, no padding.
struct CameraFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> luma;
};

// A capture that could not start (the platform's scanner throws then).
class CameraUnavailable : public std::runtime_error {
public:
    CameraUnavailable() : std::runtime_error("the camera could not start") {}
};

class Camera {
    struct State;

public:
    enum class Authorization { notDetermined, restricted, denied, authorized };

    // A running capture; frames reach its handler until it is stopped or destroyed.
    class Session {
    public:
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        void stop();
        bool isRunning() const { return running_; }

    private:
        friend class Camera;
        Session(std::weak_ptr<Camera::State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<Camera::State> state_;
        std::uint64_t id_;
        bool running_ = true;
    };

    Camera();
    static Camera& shared();

    // ---- what the device and the platform decide (scripted)
    bool isScannerSupported() const;
    bool isScannerAvailable() const;
    void setScannerSupported(bool supported);
    void setScannerAvailable(bool available);
    Authorization authorizationStatus() const;
    void setAuthorizationStatus(Authorization status);
    // What the member answers when asked for access (default: grants it).
    void setAccessAnswer(bool grants);
    // The next start() fails with CameraUnavailable (once).
    void failNextStart();

    // Asks for video access: the member is asked only while the status is notDetermined (the
    // answer then becomes the status); true when access is authorized afterwards.
    Task<bool> requestAccess();
    int accessRequests() const;

    // Starts a capture whose frames go to `onFrame`; throws CameraUnavailable when failNextStart
    // was called.
    std::shared_ptr<Session> start(std::function<void(const CameraFrame&)> onFrame);
    // Hands `frame` to every running capture, in the order they started.
    void deliver(const CameraFrame& frame);
    std::size_t runningSessions() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform
