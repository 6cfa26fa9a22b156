// Which web pages may use the agent beyond detecting it: those whose origin
// matches an allowed URL of the policy file.
#pragma once

#include <list>
#include <string>

#include "http_protocol.h"

// The requesting page's origin, "scheme://host:port" in lower case with the
// port always written: from the Origin header, else from the Referer. Empty
// when neither gives one ("null" included).
std::string RequestOrigin(const CHttpProtocolParser& request);

// The origin of a URL as RequestOrigin writes it; empty when it has none.
std::string OriginOf(const std::string& url);

// Whether the origin matches one of the allowed URLs: the same scheme, host
// and port; an allowed host written "*.name" matches the sub-domains of name
// (not name itself, nor a host that merely ends in name).
bool IsAllowedOrigin(const std::string& origin, const std::list<std::string>& allowedUrls);

// The commands only an allowed page may use; "hello" and "alive" stay open so
// that any page can detect the agent.
bool NeedsAllowedOrigin(const std::string& command);
