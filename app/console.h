#pragma once

#include <QString>

// Where a launch that only prints (help, the version, an option's error, --status, --quit, a
// second copy's word) writes its lines. On Windows the program is a GUI one with no console of
// its own: attach() uses the standard handles it was given (a file, a pipe) as they are, and
// otherwise attaches to the console of the program that started it. Platform code:
// console_win.cpp, console_unix.cpp.
//
//     if (!Console::attach())
//         ... nowhere to print: started from a shortcut or by Explorer ...
//     Console::print(Console::Output, text);
namespace Console {

enum Stream { Output, Error };

// Whether standard output has somewhere to go. Attaches once; later calls give the same answer.
// A copy that goes on running never calls it: a console it attached to would end it on closing.
bool attach();

// `text` and a line's end on the stream, as its reader reads it: a console shows every
// character whatever its code page; a file or a pipe gets UTF-8 (on Unix the locale's).
void print(Stream stream, const QString &text);

} // namespace Console
