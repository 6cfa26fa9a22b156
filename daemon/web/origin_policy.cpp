/*
 * Derives the requesting page's origin from Origin, else Referer, reading each header under its
 * capitalised and its lower-case name. It also names the commands that need an allowed origin.
 */
#include "web/origin_policy.h"

#include "host/url_origin.h"

namespace {

std::string HeaderOf(const CHttpProtocolParser& request, const char* name, const char* lower) {
    std::string value = request.GetHeaderInfo(name);
    return value.empty() ? request.GetHeaderInfo(lower) : value;
}

}  // namespace

std::string RequestOrigin(const CHttpProtocolParser& request) {
    const std::string origin = HeaderOf(request, "Origin", "origin");
    // An Origin holding only whitespace counts as absent and falls through to the Referer.
    if (origin.find_first_not_of(" \t\r") != std::string::npos) {
        return OriginOf(origin);  // "null" (an opaque origin) gives none
    }
    return OriginOf(HeaderOf(request, "Referer", "referer"));
}

bool NeedsAllowedOrigin(const std::string& command) {
    return command == "initForML" || command == "set_cert" || command == "get_pclog" ||
           command == "check";
}
