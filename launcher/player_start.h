// Starts the media player with the switches and the file name.
#pragma once

#include <cstdint>
#include <string_view>

#include "launcher/launch_variant.h"
#include "launcher/program_state.h"
#include "rtl/failure.h"
#include "rtl/fixed_text.h"
#include "rtl/system.h"

namespace velnok {

// The registered text with its program part in double quotes, so that the
// system cannot take a shorter path before a blank for the program, and
// the rest (switches the registration carries) after it unchanged. The
// blanks and tabs before the program are dropped. When the text does not
// then begin with a quote, the program part runs up to and including the
// first ".exe", in any case, that a blank, a tab or the end of the text
// follows; with no such ".exe" it is the whole text. A program already in
// quotes is left as it is written. Appended to `line`.
void AppendQuotedProgramPath(FixedText& line, std::string_view registered);

// The program that a command line made by the rule above starts, which
// always begins with the quote before it: the program without its quotes,
// as the system takes it from the line.
std::string_view PlayerProgram(std::string_view commandLine);

// The file name as one argument: in double quotes, with a run of backslashes
// at its end doubled so that the closing quote stays a quote. The file name
// never holds a quote: the argument rule removes them all. Appended to
// `line`.
void AppendQuotedArgument(FixedText& line, std::string_view argument);

// The player's command line: its quoted path, the switches, the quoted
// file, appended to `line`, which is marked Overflowed() when it cannot
// hold them. `line` is none of the pieces.
void AppendPlayerCommandLine(FixedText& line, std::string_view playerPath,
                             std::string_view switchText, std::string_view firstArgument);

// The system's reason for a failed start, made fit to show: the trailing
// line break removed, the insert %1 filled with the player's program; any
// other insert (%2, %%, ...) stays as written. Appended to `reason`.
void AppendStartFailureReason(FixedText& reason, std::string_view systemText,
                              std::string_view program);

// Starts the player with the command line made from state.PlayerPath,
// which stays as it is, into state.PlayerCommandLine. Returns the exit
// status: 0 once the process is created, 1 after telling the user that it
// could not be. A command line longer than the system takes is the failure
// of a text too long (TextTooLong), with no process started and
// state.PlayerCommandLine empty.
Expected<std::uint32_t> StartPlayer(System& system, const LaunchVariant& variant,
                                    ProgramState& state);

}  // namespace velnok
