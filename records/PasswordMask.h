#pragma once

#include <string>
#include <vector>

// True when a key of a name-value text names a password (any letter case).
bool kxNamesPassword(const std::string& a_key);

// A flat "{key:value,...}" text for log lines: the values of keys that name
// a password are hidden, everything else stays as it is.
std::string kxMaskPasswordValues(const std::string& a_text);

// A comma-separated option text ("user=x,password=y"): the values of options
// whose name names a password are hidden; a value that leaves a double quote
// open at a comma (password="a,b") is hidden through the option that closes
// it.
std::string kxMaskOptionPasswords(const std::string& a_options);

// The options of such a text as the mount's comma split cut them, each as a
// log line may show it: password values hidden as above, and each piece
// the split cut from a quoted password value hidden whole.
std::vector<std::string> kxMaskOptionPieces(const std::vector<std::string>& a_pieces);

// The words of a command joined by blanks for a log line, each word passed
// through both maskers above.
std::string kxMaskedCommandText(const std::vector<std::string>& a_argv);
