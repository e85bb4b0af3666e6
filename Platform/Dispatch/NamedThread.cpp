/*
 * Starts a jthread whose first steps copy its name and quality of service into thread-local
 * variables, then runs the body. The free functions at the end read those variables, so they
 * answer for the calling thread without needing its NamedThread object.
 */
#include "Platform/Dispatch/NamedThread.h"

#include <array>
#include <pthread.h>

namespace platform {

namespace {
thread_local std::string tThreadName;
thread_local bool tNamed = false;
thread_local QualityOfService tQoS = QualityOfService::unspecified;
}  // namespace

std::string_view rawValue(QualityOfService qos) {
    switch (qos) {
    case QualityOfService::userInteractive: return "userInteractive";
    case QualityOfService::userInitiated: return "userInitiated";
    case QualityOfService::defaultQoS: return "default";
    case QualityOfService::utility: return "utility";
    case QualityOfService::background: return "background";
    case QualityOfService::unspecified: return "unspecified";
    }
    // Reached only by a value outside the enumerators; each listed case has returned already.
    return "unspecified";
}

std::optional<QualityOfService> qualityOfServiceFromRawValue(std::string_view text) {
    for (auto q : {QualityOfService::userInteractive, QualityOfService::userInitiated, QualityOfService::defaultQoS,
                   QualityOfService::utility, QualityOfService::background, QualityOfService::unspecified}) {
        if (rawValue(q) == text) return q;
    }
    return std::nullopt;
}

std::string kernelThreadName(const std::string& fullName) {
    if (fullName.size() <= 15) return fullName;
    // Index 15 is the first byte dropped. With 14 ASCII bytes and then a two-byte character, it is
    // a continuation byte, so the cut moves back to 14.
    std::size_t cut = 15;
    // Step back over continuation bytes (10xxxxxx) so the cut lands on a character start.
    while (cut > 0 && (static_cast<unsigned char>(fullName[cut]) & 0xC0) == 0x80) --cut;
    return fullName.substr(0, cut);
}

NamedThread::NamedThread(std::string name, QualityOfService qos, std::function<void(std::stop_token)> body)
    : name_(std::move(name)), qos_(qos) {
    // The lambda holds its own copies, so a detached thread never reads members of a destroyed
    // object.
    thread_ = std::jthread([name = name_, qos, body = std::move(body)](std::stop_token stop) {
        tThreadName = name;
        tNamed = true;
        tQoS = qos;
        pthread_setname_np(pthread_self(), kernelThreadName(name).c_str());
        body(std::move(stop));
    });
}

NamedThread::~NamedThread() {
    // Detaching keeps the stop state, so this request still reaches a detached body that checks
    // its token.
    thread_.request_stop();
    // Destroyed by its own body: joining would be a self-join (std::terminate); let it end alone.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    join();
}

void NamedThread::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void NamedThread::detach() {
    if (thread_.joinable()) thread_.detach();
}

void detail::startDetachedThread(std::string name, QualityOfService qos, std::function<void()> body) {
    NamedThread(std::move(name), qos, [body = std::move(body)](std::stop_token) { body(); }).detach();
}

std::string currentThreadName() {
    if (tNamed) return tThreadName;
    // Fifteen name bytes plus the terminating null; the zeroed buffer reads as an empty name if
    // the call fails.
    std::array<char, 16> buffer{};
    pthread_getname_np(pthread_self(), buffer.data(), buffer.size());
    return buffer.data();
}

QualityOfService currentQualityOfService() { return tQoS; }

// Changes the thread's record only; NamedThread::qualityOfService() keeps returning the value
// given at construction.
void setCurrentQualityOfService(QualityOfService qos) { tQoS = qos; }

}  // namespace platform
