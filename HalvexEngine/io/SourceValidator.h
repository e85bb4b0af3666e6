#pragma once
// What names one version of a remote source's bytes: the entity tag and the modification date its
// origin sent with an answer. The HTTP byte source keeps the first answer's, sends it back as
// If-Range with every ranged request, and treats an answer that names other bytes as a changed
// source, so bytes of two versions of a file never meet in one stream. A value; any thread.
#include <optional>
#include <string>

namespace platform {
class HTTPURLResponse;
}

namespace halvex {

struct SourceValidator {
    std::optional<std::string> entityTag;     // "ETag" as sent, quotes and any W/ prefix kept
    std::optional<std::string> lastModified;  // "Last-Modified" as sent

    bool operator==(const SourceValidator&) const = default;

    // The answer's validator; nothing when it carries neither header (or only blank ones).
    static std::optional<SourceValidator> of(const platform::HTTPURLResponse& response);
    // What If-Range carries: a strong entity tag, else the modification date; nothing for a weak
    // tag alone (If-Range takes no weak tag).
    std::optional<std::string> ifRangeValue() const;
    // Whether `answer` names other bytes than this one: both carry entity tags and they differ
    // (compared weakly, a W/ prefix aside); or, when either lacks a tag, both carry dates and they
    // differ. A header missing on one side proves nothing.
    bool contradictedBy(const SourceValidator& answer) const;
};

}  // namespace halvex
