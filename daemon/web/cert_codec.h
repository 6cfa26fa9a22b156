// The stored form of the certificates kept in the program.
#pragma once

#include <string>

// Positions 0, 5, 10, ... are filler; the rest, each XOR 4, are seed-4 salted
// text of the PEM.
std::string DecodeCertBuffer(const std::string& stored);
// The inverse, used at build time to make the stored form.
std::string EncodeCertBuffer(const std::string& pem);
