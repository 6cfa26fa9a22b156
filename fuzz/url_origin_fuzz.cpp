// Origins from page headers and allowed URLs from the policy, and the origin
// rule between them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/url_origin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t split = text.find('\n');
    const std::string page = text.substr(0, split);
    const std::string allowed = split == std::string::npos ? text : text.substr(split + 1);
    UrlOrigin origin;
    ParseUrlOrigin(page, origin);
    IsAllowedOrigin(OriginOf(page), {allowed, "https://*.bank.example/"});
    return 0;
}
