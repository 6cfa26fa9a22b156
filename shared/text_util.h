// Small text helpers shared by every program.
#pragma once

#include <string>

// Without leading and trailing " \n\r\t".
std::string TrimText(const std::string& text);
// Without any c.
std::string RemoveChar(const std::string& text, char c);
// Every "from", scanning on after each inserted "to"; an empty "from" changes nothing.
std::string ReplaceAllText(const std::string& text, const std::string& from, const std::string& to);
