// The texts that the launcher shows, the same in both programs.
#pragma once

namespace velnok {

// Lines are separated by carriage returns alone; the usage text names the
// full-screen program in both programs.
inline constexpr char UsageText[] =
    "Usage:  Velnok  <FileName>\r\r"
    "Where <FileName> is the name of the file that you want to play with\r"
    "the Windows Media Player.";

inline constexpr char ErrorCaption[] = "Error";
inline constexpr char PlayerNotFoundText[] = "Windows Media Player not found!!!";
inline constexpr char PlayerNotStartedText[] = "Windows Media Player could not be started:";

}  // namespace velnok
