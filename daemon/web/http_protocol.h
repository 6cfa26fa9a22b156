// A minimal HTTP/1.0 layer for the local web service: one request text parsed
// into method, URI, version, header fields and query parameters; one response
// (status line, header block, body) written over a TLS connection.
#pragma once

#include <openssl/ssl.h>

#include <map>
#include <string>

class CQueryString {
  public:
    // A missing key reads as empty text.
    std::string GetField(const std::string& name) const;
    std::string GetParameter(const std::string& name) const;
    void SetField(const std::string& name, const std::string& value) { fields_[name] = value; }
    void SetParameter(const std::string& name, const std::string& value) {
        parameters_[name] = value;
    }
    const std::map<std::string, std::string>& Fields() const { return fields_; }
    const std::map<std::string, std::string>& Parameters() const { return parameters_; }

    // "%XX" becomes its byte; anything else, "+" included, is copied.
    static std::string URLDecode(const std::string& text);

  private:
    std::map<std::string, std::string> fields_;
    std::map<std::string, std::string> parameters_;
};

class CHttpProtocolParser {
  public:
    explicit CHttpProtocolParser(const std::string& request);
    virtual ~CHttpProtocolParser() = default;

    std::string GetURI() const { return query_.GetField("uri"); }
    std::string GetMethod() const { return query_.GetField("method"); }
    std::string GetVersion() const { return query_.GetField("version"); }
    std::string GetHeaderInfo(const std::string& name) const { return query_.GetField(name); }
    std::string GetParameterInfo(const std::string& name) const {
        return query_.GetParameter(name);
    }
    const CQueryString& Query() const { return query_; }

  private:
    void ReadBuffer(const std::string& request);
    void parseLine(const std::string& line, bool& body);
    void parseRequest(const std::string& line);
    void parseHeader(const std::string& line);
    void parseParameter();

    CQueryString query_;
    int state_ = 0;
};

// The reason text of a status code ("" for a code not in the table).
std::string StatusReason(const std::string& code);

class CHttpResponse {
  public:
    CHttpResponse();
    virtual ~CHttpResponse() = default;

    // Status line, every field in key order, empty line.
    std::string getHeaderString() const;
    // The complete responses, as text.
    std::string DataResponse(const std::string& body, const std::string& type);
    std::string ErrorResponse(const std::string& code);

  protected:
    CQueryString query_;
};

class CHttpResponseSSL : public CHttpResponse {
  public:
    bool ResponseDataSSL(SSL* connection, const std::string& body, const std::string& type);
    bool ResponseErrorSSL(SSL* connection, const std::string& code);
};

// Writes every byte; false when a write fails.
bool sendDataSSL(SSL* connection, const std::string& data);
