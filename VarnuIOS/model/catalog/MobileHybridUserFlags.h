#pragma once
// MobileHybridUserFlags: the member's own marks of one item as the Emby server reports them, which
// the catalog summary does not carry. A plain value; any thread.
namespace varnu {

struct MobileHybridUserFlags {
    bool favorite = false;
    bool played = false;
    bool operator==(const MobileHybridUserFlags&) const = default;
};

}  // namespace varnu
