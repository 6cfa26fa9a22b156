// Which web pages may use the agent beyond detecting it: those whose origin
// matches an allowed URL of the policy file.
#pragma once

#include <list>
#include <string>

#include "host/url_origin.h"
#include "web/http_protocol.h"

// The requesting page's origin, "scheme://host:port" in lower case with the
// port always written: from the Origin header, else from the Referer. Empty
// when neither gives one ("null" included).
std::string RequestOrigin(const CHttpProtocolParser& request);

// The commands only an allowed page may use; "hello" and "alive" stay open so
// that any page can detect the agent.
bool NeedsAllowedOrigin(const std::string& command);
