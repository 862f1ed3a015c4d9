// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace tressel {

// A file name as the user sees it, unambiguous and on one line.
//
// A name of printable UTF-8 text with no backslash and no double quote is
// returned as it is, unless it ends in a space (which would not be seen).
// Any other name is returned in double quotes with C-style
// escapes, as `ls --quoting-style=c` writes it: \n \t \r \a \b \f \v for
// those controls, \\ and \" for backslash and quote, and \ooo (three octal
// digits) for every other control character (C0, DEL, C1) and for every byte
// that is not part of a valid UTF-8 sequence. So "caf\351.txt" names the
// Latin-1 file and "a\nb" the file whose name holds a newline, and no two
// different names give the same text.
std::string quoteName(std::string_view name);

}  // namespace tressel
