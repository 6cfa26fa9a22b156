#include "origin_policy.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
};

bool ParseOrigin(const std::string& url, Origin& origin) {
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
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
            return false;
        }
        port = std::to_string(std::stoi(port));
    }
    origin.host = Lower(host);
    origin.port = port;
    return !origin.host.empty();
}

std::string HeaderOf(const CHttpProtocolParser& request, const char* name, const char* lower) {
    std::string value = request.GetHeaderInfo(name);
    return value.empty() ? request.GetHeaderInfo(lower) : value;
}

std::string Trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t\r");
    return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

}  // namespace

std::string OriginOf(const std::string& url) {
    Origin origin;
    if (!ParseOrigin(Trim(url), origin)) {
        return std::string();
    }
    return origin.scheme + "://" + origin.host + ":" + origin.port;
}

std::string RequestOrigin(const CHttpProtocolParser& request) {
    const std::string origin = Trim(HeaderOf(request, "Origin", "origin"));
    if (!origin.empty()) {
        return OriginOf(origin);  // "null" (an opaque origin) gives none
    }
    return OriginOf(HeaderOf(request, "Referer", "referer"));
}

bool IsAllowedOrigin(const std::string& origin, const std::list<std::string>& allowedUrls) {
    Origin page;
    if (!ParseOrigin(origin, page)) {
        return false;
    }
    for (const std::string& url : allowedUrls) {
        Origin allowed;
        if (!ParseOrigin(Trim(url), allowed) || allowed.scheme != page.scheme ||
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

bool NeedsAllowedOrigin(const std::string& command) {
    return command == "initForML" || command == "set_cert" || command == "get_pclog" ||
           command == "check";
}
