"""The player's command line from the launcher's own: the two documented
examples, and how the first argument is found and passed on, as exactly
one argument of the player."""

from ..case import (CLIP_ARG, QUOTED_CLIP, Case, played, played_file,
                    player_argv, player_line, usage)


def _example(name, program):
    """A documented example: the usual player and file name, with the
    program's switches as the list of programs gives them."""
    length = len(player_line(CLIP_ARG, program))
    return Case("command line", f"{name} example, {length} characters",
                QUOTED_CLIP, played_file(CLIP_ARG, program), program)


EXAMPLES = [_example("full-screen", "Velnok"),
            _example("window-mode", "Velnokw")]


def _arg(name, tail, first_arg):
    return Case("argument rule", name, tail, played_file(first_arg))


def _no_arg(name, tail):
    return Case("argument rule", name, tail, usage())


ARGUMENT_RULE = [
    _no_arg("only blanks and tabs", b" \t  \t"),
    _no_arg("a pair of quotes alone", b' ""'),
    _no_arg("two pairs of quotes", b' """" '),
    _no_arg("one final quote", b' "'),
    _arg("a pair of quotes, then a file", b' "" clip.mpg', b"clip.mpg"),
    _arg("a quoted blank", b' " "', b" "),
    _arg("a final quote and a blank", b' " ', b" "),
    _arg("quoted blanks kept at both ends", b' "  clip.mpg "', b"  clip.mpg "),
    _arg("only the first of several", b' a.mpg b.mpg "c d.mpg"', b"a.mpg"),
    _arg("an unclosed quote runs to the end", b' "D:\\My Clips\\a b.mpg  ',
         b"D:\\My Clips\\a b.mpg  "),
    _arg("quoted pieces joined", b' "D:\\My ""Clips\\a b".mpg',
         b"D:\\My Clips\\a b.mpg"),
    _arg("a backslash before a quote is plain", b' D:\\Clips\\"a b".mpg',
         b"D:\\Clips\\a b.mpg"),
    _arg("a pair inside a token adds nothing", b' ab""cd.mpg', b"abcd.mpg"),
    _arg("control characters separate", b"\x01\t\x1fclip.mpg\x1fnext",
         b"clip.mpg"),
    _arg("bytes 160 and 233 belong to the name", b" caf\xe9\xa0clip.mpg",
         b"caf\xe9\xa0clip.mpg"),
    _arg("a switch-like name stays one argument", b" /fullscreen",
         b"/fullscreen"),
    _arg("an unquoted token stops at 4096 characters", b" " + b"x" * 5000,
         b"x" * 4096),
    # Doubled, a final run of backslashes stays in the name and leaves the
    # closing quote a quote.
    Case("argument rule", "a final backslash is doubled",
         b' "D:\\Clips\\"',
         played(player_line(b"D:\\Clips\\\\"),
                player_argv(b"D:\\Clips\\"))),
    Case("argument rule", "final backslashes are doubled",
         b" D:\\Clips\\\\",
         played(player_line(b"D:\\Clips\\\\\\\\"),
                player_argv(b"D:\\Clips\\\\"))),
    Case("argument rule", "argument 0 unquoted", b" clip.mpg",
         played_file(b"clip.mpg"), arg0=b"Velnok.exe"),
    Case("argument rule", "a quoted argument 0 joined to a word", b"clip.mpg",
         usage()),
]

CASES = EXAMPLES + ARGUMENT_RULE
