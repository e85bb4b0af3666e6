/*
 * Pairs a reason code with its fixed text. The constructor looks the text up through the static
 * description() and passes it to the base class, message() reads it back through
 * localizedDescription(), and equality compares the code alone.
 */
#pragma once
// Why a controlled probe ended. Its message() is the text shown. A cancelled probe ends with
// platform::CancellationError instead, so callers can tell the two apart.
#include <string>
#include <string_view>

#include "Platform/Foundation/Error.h"

namespace halvex {

class ProbeError : public platform::Error {
public:
    enum class Code {
        invalidLimits,
        inputLimit,
        packetLimit,
        packetSizeLimit,
        timedOut,
        invalidReaderResult,
        unsupportedURL,
        sourceBusy,
    };

    // The lookup uses the parameter, since the base is built before code_ is initialised.
    explicit ProbeError(Code code) : Error(std::string(description(code))), code_(code) {}

    Code code() const { return code_; }
    const std::string& message() const { return localizedDescription(); }
    bool operator==(const ProbeError& other) const { return code_ == other.code_; }

    // Being static, it gives the text for a code without an error object. The views refer to
    // string literals and stay valid.
    static std::string_view description(Code code) {
        switch (code) {
            case Code::invalidLimits: return "Probe limits must be nonnegative, with a finite time budget.";
            case Code::inputLimit: return "Probe input byte limit reached.";
            case Code::packetLimit: return "Probe packet limit reached.";
            case Code::packetSizeLimit: return "Probe packet exceeds the inspection size limit.";
            case Code::timedOut: return "Probe deadline reached.";
            case Code::invalidReaderResult: return "Probe reader returned more bytes than requested.";
            case Code::unsupportedURL:
                return "Controlled probes support file, HTTP and HTTPS URLs, or a custom IOReader.";
            case Code::sourceBusy: return "No HTTP origin request slot is available for this probe.";
        }
        // Reached only by a value outside the enumerators.
        return "";
    }

private:
    Code code_;
};

}  // namespace halvex
