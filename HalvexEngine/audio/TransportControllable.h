#pragma once
// The transport every playback host adopts, so the facade drives whichever host plays through one
// interface: play at the remembered rate, pause, set the rate (0 pauses), and the output volume.
// Reference types only; called on the main thread.
namespace halvex {

class TransportControllable {
public:
    virtual ~TransportControllable() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void setRate(float rate) = 0;
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
};

}  // namespace halvex
