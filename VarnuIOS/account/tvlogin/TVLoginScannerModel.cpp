/*
 * Runs the TV login as two requests to the portal for one fixed account. A scanned or picked text
 * becomes the challenge, the first request fetches the check code and its expiry, and confirm()
 * sends the challenge again with that code. The challenge, operationRunning and message act as
 * gates that keep a second scan from interfering, and rescan() opens them again. The account is
 * checked before a request starts and after it returns; a mismatch closes the sheet.
 */
#include "VarnuIOS/account/tvlogin/TVLoginScannerModel.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Media/Camera.h"
#include "VarnuIOS/account/tvlogin/QRCodeReader.h"
#include "VarnuIOS/account/tvlogin/TVLoginPayload.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using platform::Task;

namespace {

// "code": exactly six ASCII digits, as a string.
std::optional<std::string> checkCode(const platform::JSON& reply) {
    auto found = reply.find("code");
    if (found == reply.end() || !found->is_string()) return std::nullopt;
    const std::string& text = found->get_ref<const std::string&>();
    // The code has to stay text: as a number, "004217" would lose its zeros and no longer match
    // the TV.
    if (text.size() != 6) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return text;
}

// "expiresAtMs": an integer above 0, milliseconds since 1970.
std::optional<platform::Date> checkExpiry(const platform::JSON& reply) {
    auto found = reply.find("expiresAtMs");
    if (found == reply.end()) return std::nullopt;
    std::int64_t milliseconds = 0;
    // Tested first because is_number_integer is also true for unsigned values; one above INT64_MAX
    // would otherwise turn negative in the conversion.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        milliseconds = static_cast<std::int64_t>(value);
    } else if (found->is_number_integer()) {
        milliseconds = found->get<std::int64_t>();
    } else {
        // Fractions and numbers written as text are refused, not rounded or converted.
        return std::nullopt;
    }
    if (milliseconds <= 0) return std::nullopt;
    return platform::Date::fromMillisecondsSince1970(milliseconds);
}

// Marks a reply that arrived but lacks the expected fields; fail() treats it like other errors
// without a server status.
struct InvalidReply {};

}  // namespace

// The model must be owned by a shared_ptr, since prepareCamera and startRequest use
// shared_from_this and weak_from_this.
std::shared_ptr<TVLoginScannerModel> TVLoginScannerModel::make(std::shared_ptr<AppModel> app, PortalAccount account,
                                                               platform::Camera& camera) {
    return std::shared_ptr<TVLoginScannerModel>(new TVLoginScannerModel(std::move(app), std::move(account), camera));
}

TVLoginScannerModel::TVLoginScannerModel(std::shared_ptr<AppModel> app, PortalAccount account, platform::Camera& camera)
    : app_(std::move(app)), account_(std::move(account)), camera_(&camera) {}

TVLoginScannerModel::~TVLoginScannerModel() { operation_.cancel(); }

platform::Date TVLoginScannerModel::now() const { return platform::Date::fromSystemClock(app_->clock().now()); }

bool TVLoginScannerModel::signedInAsAccount() const {
    const auto& profile = app_->profile.get();
    return profile && profile->account.id == account_.id;
}

void TVLoginScannerModel::close() {
    operation_.cancel();
    closed = true;
}

Task<void> TVLoginScannerModel::prepareCamera() {
    // Keeps the model alive while the permission question is open.
    auto self = shared_from_this();
    if (!camera_->isScannerSupported()) {
        message = std::string(unsupportedMessage);
        co_return;
    }
    const bool granted = co_await camera_->requestAccess();
    if (platform::isCancelled()) co_return;
    cameraReady = granted && camera_->isScannerAvailable();
    // Access granted but no scanner available is told apart from access denied.
    if (!cameraReady.get()) message = std::string(granted ? unavailableMessage : deniedMessage);
}

void TVLoginScannerModel::scanned(const std::string& text) {
    // A shown message blocks camera texts too, so a refused code is not judged again with every
    // frame.
    if (challenge.get() || operationRunning.get() || message.get() || confirmed.get()) return;
    auto parsed = parseTVLoginPayload(text);
    if (auto* error = std::get_if<TVLoginPayloadError>(&parsed)) {
        message = std::string(*error == TVLoginPayloadError::notTVLogin ? notTVLoginMessage : malformedMessage);
        return;
    }
    challenge = std::get<TVLoginChallenge>(parsed).text;
    // No code means the first step: ask for the check code.
    startRequest(std::nullopt);
}

void TVLoginScannerModel::pickedPicture(const std::string& bytes) {
    if (challenge.get() || operationRunning.get() || confirmed.get()) return;
    message = std::nullopt;  // a picture is a new attempt, also after a refused scan
    std::vector<std::string> texts;
    if (auto frame = decodePicture(bytes)) texts = readQRCodes(*frame);
    if (texts.empty()) {
        message = std::string(unreadablePictureMessage);
        return;
    }
    // Only the first text is tried. scanned() lets it through because the message was cleared
    // above.
    scanned(texts.front());
}

// The message also takes the preview off the sheet, which shows it only while there is none.
void TVLoginScannerModel::cameraFailed() { message = std::string(cameraFailedMessage); }

void TVLoginScannerModel::confirm() {
    if (!code.get() || !expiry.get() || operationRunning.get()) return;
    // Compares the clock afresh, as expired is only as recent as the last tick. The moment of
    // expiry itself is already too late.
    if (!(now() < *expiry.get())) return;
    startRequest(code.get());
}

// Does not cancel a request; the sheet offers it only while none is running.
void TVLoginScannerModel::rescan() {
    challenge = std::nullopt;
    code = std::nullopt;
    expiry = std::nullopt;
    message = std::nullopt;
    expired = false;
    scanID = platform::UUID();
}

void TVLoginScannerModel::tick() {
    const bool now_expired = expiry.get() && !(now() < *expiry.get());
    // Written only on a change, so the call once a second does not keep setting the same value.
    if (now_expired != expired.get()) expired = now_expired;
}

void TVLoginScannerModel::accountChanged(std::optional<std::int64_t> accountID) {
    // A reloaded profile of the same account leaves the sheet open; no account at all closes it.
    if (accountID && *accountID == account_.id) return;
    close();
}

void TVLoginScannerModel::disappear() { operation_.cancel(); }

void TVLoginScannerModel::startRequest(std::optional<std::string> withCode) {
    if (!challenge.get() || !signedInAsAccount()) {
        close();
        return;
    }
    message = std::nullopt;
    // Set before the task is spawned, so no second scan or tap can slip in before the request
    // begins.
    operationRunning = true;
    operation_ = platform::spawn(app_->executor(), request(weak_from_this(), *challenge.get(), std::move(withCode)));
}

Task<void> TVLoginScannerModel::request(std::weak_ptr<TVLoginScannerModel> weak, std::string heldChallenge,
                                        std::optional<std::string> withCode) {
    // Weak until the task begins, strong from here on: the model then lives until the reply is
    // handled, and disappear() or close() is what cancels the wait.
    auto self = weak.lock();
    if (!self) co_return;
    std::exception_ptr failure;
    std::optional<platform::JSON> reply;
    try {
        std::shared_ptr<PortalClient> client = self->app_->client();
        reply = co_await client->tvLogin(heldChallenge, withCode, self->account_.id);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled request (the screen went away or the account changed) publishes nothing.
    if (platform::isCancelled()) {
        self->operationRunning = false;
        co_return;
    }
    // The account may have changed during the wait, and a reply for the old one must not be shown.
    if (!self->signedInAsAccount()) {
        self->operationRunning = false;
        self->close();
        co_return;
    }
    if (reply) {
        try {
            // The second step succeeds only on the status "confirmed"; another or absent status is
            // an invalid reply.
            if (withCode) {
                auto status = reply->find("status");
                if (status == reply->end() || !status->is_string() || status->get_ref<const std::string&>() != "confirmed") {
                    throw InvalidReply{};
                }
                self->confirmed = true;
            } else {
                auto code = checkCode(*reply);
                auto expiry = checkExpiry(*reply);
                if (!code || !expiry) throw InvalidReply{};
                self->code = std::move(code);
                self->expiry = expiry;
                // Marks a code that arrives already expired at once, before the sheet's timer
                // starts.
                self->tick();
            }
        } catch (const InvalidReply&) {
            failure = std::current_exception();
        }
    }
    if (failure) self->fail(failure);
    // Cleared last, after the result or message is in place, so the scan gates do not open in
    // between.
    self->operationRunning = false;
}

// Maps an error to a message and decides what survives. 400, 409 and 410 drop the code but keep
// the challenge, so the sheet offers a rescan; 429 and the default keep the code, so confirming
// can be tried again.
void TVLoginScannerModel::fail(const std::exception_ptr& error) {
    int status = 0;
    try {
        std::rethrow_exception(error);
    } catch (const PortalError& portal) {
        // A server error without a status becomes -1, which leads to the general failure message
        // and not to the one for unreadable replies under 0.
        if (portal.isServer()) status = portal.statusCode() == 0 ? -1 : portal.statusCode();
    } catch (...) {
    }
    switch (status) {
        case 0: message = std::string(unreadableMessage); break;  // transport, unreadable, another account
        case 400:
            code = std::nullopt;
            message = std::string(mismatchMessage);
            break;
        case 401: close(); break;  // the routine has already cleared the portal session
        case 409:
            code = std::nullopt;
            message = std::string(handledMessage);
            break;
        case 410:
            code = std::nullopt;
            message = std::string(expiredMessage);
            break;
        case 429: message = std::string(tooManyMessage); break;
        default: message = std::string(failedMessage); break;
    }
}

}  // namespace varnu
