// Trace lines as tests read them: the parts that vary from run to run are
// checked by their form, never by their value.
#pragma once

#include <cctype>
#include <cstddef>
#include <string_view>

// "HH:MM:SS.uuuuuu ", as the trace writes the time of day (strace's -tt).
inline constexpr std::string_view kTimeOfDayForm = "00:00:00.000000 ";

// Whether text starts with a time of day in that form, whatever the clock
// says: a digit where the form has 0, the form's own character elsewhere.
inline bool starts_with_time_of_day(std::string_view text)
{
    if (text.size() < kTimeOfDayForm.size())
        return false;
    for (std::size_t i = 0; i < kTimeOfDayForm.size(); ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kTimeOfDayForm[i] == '0' ? !digit : text[i] != kTimeOfDayForm[i])
            return false;
    }
    return true;
}
