// Origins of web addresses: the scheme, host and port that decide which pages
// may use the agent and which sites the browsers let reach it.
#pragma once

#include <list>
#include <string>

// The parts of an http or https URL's origin, in lower case; the port is
// always set (443 or 80 when the URL has none).
struct UrlOrigin {
    std::string scheme;
    std::string host;  // "*.name" stands for the sub-domains of name
    std::string port;
};

// False when the URL has no such origin: another scheme, no host, user
// information, or a port that is not a number.
bool ParseUrlOrigin(const std::string& url, UrlOrigin& origin);

// The origin of a URL as "scheme://host:port"; empty when it has none.
std::string OriginOf(const std::string& url);

// Whether the origin matches one of the allowed URLs: the same scheme, host
// and port; an allowed host written "*.name" matches the sub-domains of name
// (not name itself, nor a host that merely ends in name).
bool IsAllowedOrigin(const std::string& origin, const std::list<std::string>& allowedUrls);
