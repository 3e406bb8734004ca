// The texts the window shows: the two Hints boxes (lines joined by carriage returns, no final
// line break) and the track display.
#pragma once

#include <cstdint>
#include <string>

const std::string& AboutText();
const std::string& HowToUseText();

// "hh:mm:ss", each part with at least two digits.
std::string TimeText(unsigned hours, unsigned minutes, unsigned seconds);
// The time text of a count of seconds.
std::string DurationText(uint32_t seconds);
// A count of seconds as a person says it: "4:05", "1:02:05" from an hour on.
std::string SpokenTime(uint32_t seconds);
// "MPEG 1 Layer 3  128kb/s  44100 Hz"; the channel mode is not shown.
std::string StreamText(unsigned level, unsigned layer, unsigned bitrate, unsigned frequency);
