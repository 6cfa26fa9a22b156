#include "host/url_origin.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t\r");
    return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

bool ParseUrlOrigin(const std::string& text, UrlOrigin& origin) {
    const std::string url = Trim(text);
    const size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    origin.scheme = Lower(url.substr(0, colon));
    if (origin.scheme != "http" && origin.scheme != "https") {
        return false;
    }
    std::string authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos || authority.empty()) {
        return false;  // user information is no part of an origin
    }
    const size_t portAt = authority.rfind(':');
    std::string host = authority;
    std::string port = origin.scheme == "https" ? "443" : "80";
    if (portAt != std::string::npos && authority.find(']') == std::string::npos) {
        host = authority.substr(0, portAt);
        port = authority.substr(portAt + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(),
                         [](unsigned char c) { return std::isdigit(c); })) {
            return false;
        }
        port = std::to_string(std::stoi(port));
    }
    origin.host = Lower(host);
    origin.port = port;
    return !origin.host.empty();
}

std::string OriginOf(const std::string& url) {
    UrlOrigin origin;
    if (!ParseUrlOrigin(url, origin)) {
        return std::string();
    }
    return origin.scheme + "://" + origin.host + ":" + origin.port;
}

bool IsAllowedOrigin(const std::string& origin, const std::list<std::string>& allowedUrls) {
    UrlOrigin page;
    if (!ParseUrlOrigin(origin, page)) {
        return false;
    }
    for (const std::string& url : allowedUrls) {
        UrlOrigin allowed;
        if (!ParseUrlOrigin(url, allowed) || allowed.scheme != page.scheme ||
            allowed.port != page.port) {
            continue;
        }
        if (allowed.host.compare(0, 2, "*.") == 0) {
            const std::string suffix = allowed.host.substr(1);  // ".name"
            if (page.host.size() > suffix.size() &&
                page.host.compare(page.host.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
        } else if (allowed.host == page.host) {
            return true;
        }
    }
    return false;
}
