// Text the tool shows or reads: times written from whole nanoseconds, quoted
// user input cut to a length a message can carry, and the text files the tool
// reads (a scenario, a mapping file, a manifest, a token file).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

inline constexpr int64_t kNsPerSecond = 1000000000;

// Nanoseconds as seconds with `decimals` places ("1.250"), rounded half up,
// computed from integers only, so that a run's times are the same bytes on
// every machine.
std::string seconds_text(int64_t ns, int decimals = 3);

// Nanoseconds as the shortest seconds that say them exactly ("0.25", "2").
std::string short_seconds_text(int64_t ns);

// How much of a user's text a message repeats: enough to recognise it, and a
// 100 kB literal still gives a one-line message.
inline constexpr size_t kQuotedLength = 80;

// The user's text for a message: in full up to kQuotedLength characters, else
// its beginning, "...", and how long it was.
std::string quoted_input(std::string_view text);

// The text without the UTF-8 byte order mark that some editors put at the
// start of a file; every text file the tool reads goes through it.
std::string_view without_bom(std::string_view text);

// Reads a whole text file, its byte order mark dropped, the bytes otherwise as
// they are. On failure returns false with "cannot open WHAT 'PATH': REASON"
// (the system's reason; a directory says it is not a file).
bool read_text_file(const std::string &path, const std::string &what, std::string &out, std::string &error);

}  // namespace host
