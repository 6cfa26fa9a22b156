/*
 * Turns one raw request text into a CQueryString and builds response text from another. The parser
 * drops carriage returns and splits on newlines. The first line is read as the request line and
 * later lines as header fields, until the first empty line, after which nothing is read. Query
 * parameters are then cut from the URI after '?'. CHttpResponse starts with default fields and the
 * current UTC date; DataResponse adds type and length and writes the status line and fields in key
 * order; the SSL subclass hands that text to sendDataSSL.
 */
#include "web/http_protocol.h"

#include <cctype>
#include <ctime>
#include <vector>

#include "shared/text_util.h"

std::string CQueryString::GetField(const std::string& name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? std::string() : it->second;
}

std::string CQueryString::GetParameter(const std::string& name) const {
    auto it = parameters_.find(name);
    return it == parameters_.end() ? std::string() : it->second;
}

// Example: "a%20b" becomes "a b", while a trailing "%4" lacks a second digit and is copied as it
// stands.
std::string CQueryString::URLDecode(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // Both characters were checked as hex digits, so stoi cannot throw here.
            decoded.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

CHttpProtocolParser::CHttpProtocolParser(const std::string& request) {
    ReadBuffer(request);
}

void CHttpProtocolParser::ReadBuffer(const std::string& request) {
    std::string line;
    bool body = false;
    for (char c : request) {
        // A '\r' is dropped wherever it appears, so lines ending in "\r\n" and in a bare "\n" both
        // parse the same way.
        if (c == '\r') {
            continue;
        }
        if (c == '\n') {
            parseLine(line, body);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    // A last line with no newline is still parsed.
    if (!line.empty()) {
        parseLine(line, body);
    }
    // Parameters are parsed only after all lines are read, because they come from the stored uri
    // field.
    parseParameter();
}

void CHttpProtocolParser::parseLine(const std::string& line, bool& body) {
    if (body) {
        return;  // the body is not interpreted
    }
    // A request whose first line is empty switches straight to the body, so method, URI and
    // version stay empty.
    if (line.empty()) {
        body = true;
    } else if (state_ == 0) {
        parseRequest(line);
    } else {
        parseHeader(line);
    }
}

void CHttpProtocolParser::parseRequest(const std::string& line) {
    // state_ changes even when the line is malformed, so later lines are always read as headers
    // and no second request line is tried.
    state_ = 1;
    std::vector<std::string> parts;
    const std::string trimmed = TrimText(line);
    size_t start = 0;
    // Using <= lets the loop take the last word once. Runs of spaces add no empty parts, so "GET
    // /x HTTP/1.0" still gives three.
    while (start <= trimmed.size()) {
        size_t end = trimmed.find(' ', start);
        if (end == std::string::npos) {
            end = trimmed.size();
        }
        if (end > start) {
            parts.push_back(trimmed.substr(start, end - start));
        }
        start = end + 1;
    }
    // Any other count leaves method, URI and version empty.
    if (parts.size() == 3) {
        query_.SetField("method", parts[0]);
        query_.SetField("uri", parts[1]);
        query_.SetField("version", parts[2]);
    }
}

void CHttpProtocolParser::parseHeader(const std::string& line) {
    const std::string trimmed = TrimText(line);
    size_t colon = trimmed.find(':');
    if (colon == std::string::npos) {
        return;
    }
    // Only the whole line is trimmed, so "Host: a" stores name "Host" with value " a". Names are
    // case-sensitive, and a repeated header keeps its last value.
    query_.SetField(trimmed.substr(0, colon), trimmed.substr(colon + 1));
}

void CHttpProtocolParser::parseParameter() {
    const std::string uri = GetURI();
    size_t question = uri.find('?');
    if (question == std::string::npos) {
        return;
    }
    // Example: "?a=1&&b&c=" gives a="1", b="" and c="", and the empty piece between the two '&' is
    // skipped. Nothing is URL-decoded here.
    const std::string query = uri.substr(question + 1);
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string piece = query.substr(start, end - start);
        size_t equals = piece.find('=');
        if (equals != std::string::npos) {
            query_.SetParameter(TrimText(piece.substr(0, equals)),
                                TrimText(piece.substr(equals + 1)));
        } else if (!piece.empty()) {
            query_.SetParameter(piece, "");
        }
        start = end + 1;
    }
}

// An unknown code gives an empty reason, so the status line ends in the code, a space and CRLF.
std::string StatusReason(const std::string& code) {
    static const std::map<std::string, std::string> reasons = {
        {"200", "OK"},
        {"401", "Access Denied"},
        {"404", "Not found"},
        {"403.9", "Access Forbidden: Too many users are connected"},
        {"403.8", "Access Forbidden: The service is paused"},
        {"403.7", "Access Forbidden: Too many file transfer request"},
    };
    auto it = reasons.find(code);
    return it == reasons.end() ? std::string() : it->second;
}

CHttpResponse::CHttpResponse() {
    // The fixed date stays in place only if gmtime_r fails.
    char date[64] = "Thu, 01 Jan 1970 00:00:00 GMT";
    time_t now = time(nullptr);
    tm utc;
    if (gmtime_r(&now, &utc) != nullptr) {
        strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    }
    query_.SetField("StatusCode", "200");
    query_.SetField("Version", "HTTP/1.0");
    query_.SetField("Date", date);
    query_.SetField("Server", "NoAgent");
    query_.SetField("Accept-Ranges", "bytes");
    query_.SetField("Connection", "close");
}

std::string CHttpResponse::getHeaderString() const {
    std::string header = query_.GetField("Version") + " " + query_.GetField("StatusCode") + " " +
                         StatusReason(query_.GetField("StatusCode")) + "\r\n";
    // Every stored field is written, StatusCode and Version included, in std::map byte order, so
    // "Accept-Ranges" comes first.
    for (const auto& field : query_.Fields()) {
        header += field.first + ":" + field.second + "\r\n";
    }
    return header + "\r\n";
}

// The fields are stored on the object, so calling this again replaces Content-Type and
// Content-Length.
std::string CHttpResponse::DataResponse(const std::string& body, const std::string& type) {
    query_.SetField("Content-Type", type);
    query_.SetField("Content-Length", std::to_string(body.size()));
    return getHeaderString() + body;
}

// Example: code "404" gives the title "404 Not found", and the same reason appears in the status
// line.
std::string CHttpResponse::ErrorResponse(const std::string& code) {
    query_.SetField("StatusCode", code);
    const std::string reason = StatusReason(code);
    const std::string body =
        "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\"><html><head><title>" + code + " " +
        reason + "</title></head><body><h1>" + reason + "</h1></body></html>";
    return DataResponse(body, "text/html");
}

bool CHttpResponseSSL::ResponseDataSSL(SSL* connection, const std::string& body,
                                       const std::string& type) {
    return sendDataSSL(connection, DataResponse(body, type));
}

bool CHttpResponseSSL::ResponseErrorSSL(SSL* connection, const std::string& code) {
    return sendDataSSL(connection, ErrorResponse(code));
}

bool sendDataSSL(SSL* connection, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // A partial write resumes at the first unsent byte. Any non-positive result, including one
        // asking for a retry, ends the loop with false.
        int count = SSL_write(connection, data.data() + sent, static_cast<int>(data.size() - sent));
        if (count <= 0) {
            return false;
        }
        sent += static_cast<size_t>(count);
    }
    return true;
}
