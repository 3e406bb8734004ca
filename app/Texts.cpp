/*
 * Builds the window's fixed help and about texts, and formats times and stream details for
 * display. The two long texts are joined from lines on first use and kept for the rest of the run,
 * so the references handed out stay valid. The time functions split a count of seconds into parts
 * and differ in how they pad and drop the leading ones.
 */
#include "Texts.h"

#include <cstdio>

#ifndef QUILLO_CONTACT
#error "QUILLO_CONTACT must be defined by the build"
#endif

namespace {

std::string joinLines(std::initializer_list<std::string> lines)
{
    std::string text;
    // A flag is used rather than testing for empty text, so a leading blank line keeps its break:
    // "", "a" gives "\ra".
    bool first = true;
    for (const std::string& line : lines) {
        if (!first)
            text += '\r';
        first = false;
        text += line;
    }
    return text;
}

// blanks must not be negative: the cast would make it a huge size and the string constructor would
// throw.
std::string lead(int blanks, const std::string& text)
{
    return std::string(size_t(blanks), ' ') + text;
}

} // namespace

const std::string& AboutText()
{
    static const std::string text = joinLines({
        "Quillo v2.0 [build 226]",
        "",
        "powered by Xaudio decoder (SDK 3.0.7)",
        "Built with C++20 and Qt 6 Widgets for Linux",
        "",
        // The contact is the package maintainer's address (QUILLO_MAINTAINER).
        "Written by the Quillo developers (" QUILLO_CONTACT ")",
    });
    return text;
}

const std::string& HowToUseText()
{
    static const std::string text = joinLines({
        "How to use Quillo",
        "",
        "To play a single track -> Select 'File Open and Play'",
        lead(48, "from the main menu. Auto-play."),
        "",
        "To create a playlist      -> Select the drive and directory",
        lead(48, "where your MP3 files are stored"),
        lead(48, "and select the tracks you want."),
        lead(48, "Click 'Add' to add the files into"),
        lead(48, "the PlayList."),
        "",
        "Play the list                    -> Click on the Play button in the Player",
        lead(47, "controls."),
    });
    return text;
}

std::string TimeText(unsigned hours, unsigned minutes, unsigned seconds)
{
    // Three 32-bit numbers of up to ten digits, two colons and the terminator need 33 bytes.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.2u:%.2u:%.2u", hours, minutes, seconds);
    return buf;
}

// 3725 gives 1, 2 and 5, so "01:02:05"; hours do not wrap at a day, so 90000 gives "25:00:00".
std::string DurationText(uint32_t seconds)
{
    return TimeText(seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

std::string SpokenTime(uint32_t seconds)
{
    const uint32_t hours = seconds / 3600;
    const uint32_t minutes = (seconds % 3600) / 60;
    // The largest count has 1193046 hours, which makes 13 characters and the terminator.
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%u:%.2u:%.2u", unsigned(hours), unsigned(minutes), unsigned(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%u:%.2u", unsigned(minutes), unsigned(seconds % 60));
    return text;
}

std::string StreamText(unsigned level, unsigned layer, unsigned bitrate, unsigned frequency)
{
    return "MPEG " + std::to_string(level) + " Layer " + std::to_string(layer) + "  " + std::to_string(bitrate)
           + "kb/s  " + std::to_string(frequency) + " Hz";
}
