// Standard Base64 (RFC 4648 alphabet, "=" padding) on one line, never broken.
#pragma once

#include <string>

std::string Encode64(const std::string& bytes);
// The decoded bytes; false for text that is not Base64 (blanks at either end
// are allowed, none inside).
bool Decode64(const std::string& text, std::string& bytes);
