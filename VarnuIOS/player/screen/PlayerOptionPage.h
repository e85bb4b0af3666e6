#pragma once
// PlayerOptionPage: the option pages of the player screen, in the order of the option row.
namespace varnu {

enum class PlayerOptionPage { playbackRate, aspectRatio, audio, subtitle, chapter, episode, discTitle, variant };

}  // namespace varnu
