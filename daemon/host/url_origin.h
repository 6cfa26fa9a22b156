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

// Debian's copy of the public suffix list (package publicsuffix).
constexpr const char* kPublicSuffixList = "/usr/share/publicsuffix/public_suffix_list.dat";

// Whether name (lower case, without a wildcard) is a public suffix by the
// list at listPath: "com", "co.kr", "github.io", any single label. Without the
// list, a single label or a short second label under a two-letter country
// ("co.kr", "or.jp") counts as one.
bool IsPublicSuffix(const std::string& name, const std::string& listPath = kPublicSuffixList);

// Whether an allowed URL of a policy may stand: https (plain http only for
// 127.0.0.1, localhost and [::1]), a host name, an IPv4 address or a bracketed
// IPv6 address, a port 1-65535, and a wildcard "*.name" only where name is
// no public suffix (a registrable domain or below). why: the reason, when
// refused.
bool IsSoundAllowedUrl(const std::string& url, std::string* why = nullptr,
                       const std::string& listPath = kPublicSuffixList);
