// The notifications the engine sends to its component, one small value type per kind.
// They cross from the engine thread to the UI thread by value.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

// Player states as the engine reports them; the component's handler carries their numbers.
enum class PlayerState : int { Stopped = 0, Playing = 1, Paused = 2, EndOfInput = 3 };

struct NotifyPlayerState { PlayerState State; };
// Artist and Album: the tags, empty where there are none. Title: the title tag, the file name
// where there is none. Unplayable: the input cannot be opened; Name and Title are its file name.
struct NotifyInputName { std::string Name; std::string Artist{}; std::string Album{}; std::string Title{}; bool Unplayable = false; };
struct NotifyInputPosition { uint32_t Offset; uint32_t Range; };
struct NotifyInputTimecode { uint8_t Hours; uint8_t Minutes; uint8_t Seconds; uint8_t Fractions; };
// Duration in whole seconds; Microseconds the exact length (0: not known).
struct NotifyInputDuration { uint32_t Duration; uint64_t Microseconds = 0; };
struct NotifyInputStreamInfo { uint8_t Level; uint8_t Layer; uint16_t Bitrate; uint16_t Frequency; uint8_t Mode; };
// The volume of what plays (on the desktop mixers' scale, 0 to 1 or above where the server
// amplifies) or its mute changed outside the player: the desktop set the sound server's stream
// volume or mute. Volume is kept while muted.
struct NotifyOutputVolume { double Volume; bool Muted = false; };

using PlayerNotification = std::variant<NotifyPlayerState, NotifyInputName, NotifyInputPosition,
                                        NotifyInputTimecode, NotifyInputDuration, NotifyInputStreamInfo,
                                        NotifyOutputVolume>;
