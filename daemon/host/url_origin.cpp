/*
 * Parses http and https URLs into a lower-cased scheme, a host and a decimal port. That origin is
 * then compared with a list of allowed URLs, where a list entry of the form "*.name" matches any
 * host below name. IsSoundAllowedUrl vets a candidate entry: it must use https unless it points at
 * loopback, carry a well-formed host name, and not put a wildcard over a public suffix. Public
 * suffixes come from a list file when it can be read, otherwise from a heuristic based on short
 * names.
 */
#include "host/url_origin.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "os/host_root.h"

namespace {

std::string Trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    // Only the end strips '\r', which handles CRLF lines. When the text is all blanks, start is
    // npos and the empty string is returned before end is used.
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
    // An IPv6 address is written in brackets; the port follows them.
    const size_t bracket = authority[0] == '[' ? authority.find(']') : std::string::npos;
    if (authority[0] == '[' && bracket == std::string::npos) {
        return false;
    }
    const size_t portAt = bracket != std::string::npos
                              ? (bracket + 1 < authority.size() ? bracket + 1 : std::string::npos)
                              : authority.rfind(':');
    // After a closing bracket, only ':' may follow; "[::1]x" is rejected.
    if (portAt != std::string::npos && authority[portAt] != ':') {
        return false;
    }
    std::string host = authority;
    std::string port = origin.scheme == "https" ? "443" : "80";
    if (portAt != std::string::npos) {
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
        // The page host must be strictly longer than the suffix. "*.example.com" therefore matches
        // "a.example.com" and "a.b.example.com", but not "example.com" itself.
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

namespace {

bool IsDnsName(const std::string& name) {
    if (name.empty() || name.size() > 253) {
        return false;
    }
    size_t start = 0;
    // The loop runs while start is at most the length, so a trailing dot produces an empty last
    // label and fails. For "a.b", the labels "a" and "b" are checked, after which start becomes 4
    // and the loop ends.
    while (start <= name.size()) {
        size_t end = name.find('.', start);
        end = end == std::string::npos ? name.size() : end;
        const size_t length = end - start;
        if (length == 0 || length > 63 || name[start] == '-' || name[end - 1] == '-') {
            return false;
        }
        for (size_t i = start; i < end; ++i) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            if (!std::islower(c) && !std::isdigit(c) && c != '-') {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

bool IsIPv4(const std::string& host) {
    in_addr address;
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool IsBracketedIPv6(const std::string& host) {
    in6_addr address;
    return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
           inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1;
}

// The fallback without the list: a single label is a top-level domain, and
// a short second label under a two-letter country ("co.kr", "com.au",
// "or.jp") is a public second level.
bool LooksLikePublicSuffix(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return true;
    }
    const std::string top = name.substr(dot + 1);
    const std::string second = name.substr(0, dot);
    // For example, "co.kr" has top "kr" and second label "co", so it counts as a suffix.
    // "example.kr" does not, because its second label is longer than three characters.
    return second.find('.') == std::string::npos && top.size() == 2 && second.size() <= 3;
}

}  // namespace

bool IsPublicSuffix(const std::string& name, const std::string& listPath) {
    std::string list;
    if (!ReadWholeFile(listPath, list, 16 * 1024 * 1024, LastLink::Follow)) {
        return LooksLikePublicSuffix(name);
    }
    const size_t dot = name.find('.');
    // Only the wildcard one level up is built: for "a.b.c" it is "*.b.c". A list rule "*.b.c" thus
    // makes every direct child of b.c a suffix.
    const std::string wildcard =
        dot == std::string::npos ? std::string() : "*." + name.substr(dot + 1);
    bool exception = false;
    bool rule = name.find('.') == std::string::npos;  // the list's implicit "*"
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        end = end == std::string::npos ? list.size() : end;
        // A rule is the line's first word; "//" starts a comment.
        std::string line = list.substr(start, end - start);
        line = line.substr(0, line.find_first_of(" \t\r"));
        start = end + 1;
        if (line.empty() || line.compare(0, 2, "//") == 0) {
            continue;
        }
        line = Lower(line);
        if (line[0] == '!') {
            // An exception rule "!name" overrides any matching rule, so a name excepted from a
            // wildcard is not a suffix.
            exception = exception || line.compare(1, std::string::npos, name) == 0;
        } else if (line == name || (!wildcard.empty() && line == wildcard)) {
            rule = true;
        }
    }
    return rule && !exception;
}

bool IsSoundAllowedUrl(const std::string& url, std::string* why, const std::string& listPath) {
    auto refuse = [why](const char* reason) {
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    };
    UrlOrigin origin;
    if (!ParseUrlOrigin(url, origin)) {
        return refuse("not an http or https address with a host");
    }
    // The port is at most five digits, so stoi succeeds. The range check then refuses 0 and values
    // from 65536 to 99999.
    const int port = std::stoi(origin.port);
    if (port < 1 || port > 65535) {
        return refuse("a port outside 1-65535");
    }
    const bool loopback =
        origin.host == "127.0.0.1" || origin.host == "localhost" || origin.host == "[::1]";
    if (origin.scheme != "https" && !loopback) {
        return refuse("not https (plain http only for this machine's loopback address)");
    }
    // IP literal hosts skip the host-name and public-suffix checks.
    if (IsIPv4(origin.host) || IsBracketedIPv6(origin.host)) {
        return true;
    }
    const bool wildcard = origin.host.compare(0, 2, "*.") == 0;
    const std::string name = wildcard ? origin.host.substr(2) : origin.host;
    if (!IsDnsName(name)) {
        return refuse("not a host name");
    }
    // For example, "*.com" is refused because "com" has no dot and is a suffix under either
    // method, whereas "*.example.com" is accepted. A wildcard over an IPv4 address is refused as
    // well.
    if (wildcard && (IsIPv4(name) || IsPublicSuffix(name, listPath))) {
        return refuse("a wildcard over a public suffix");
    }
    return true;
}
