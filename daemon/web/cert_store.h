// The web service's own certificate, private key and CA certificate, kept in
// the program in encoded form and decoded when needed.
#pragma once

#include <string>

class CSSLCertMgmt {
  public:
    static std::string GetCertBuffer(int mode = 2);
    static std::string GetKeyBuffer(int mode = 2);
    static std::string GetCABuffer();
};
