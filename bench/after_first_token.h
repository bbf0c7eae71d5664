// What both floors hand on of their own command line: all after their own
// name. Header only, so that each floor stays one translation unit.
#pragma once

// The system's rule for a program's own name: up to the closing quote when
// it begins with one, else up to the first blank; the blanks after it are
// not part of the rest.
inline char* AfterFirstToken(char* line) {
  if (*line == '"') {
    ++line;
    while (*line && *line != '"') ++line;
    if (*line) ++line;
  } else {
    while (*line > ' ') ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}
