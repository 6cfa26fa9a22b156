// The web API: one parsed request of a protected site's page turned into the
// JSONP answer text. Commands under "/VESK2/": "hello", "check", "alive",
// "initForML", "set_cert", "get_pclog".
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "os/thread_annotations.h"
#include "pclog/log_agent_mgmt.h"
#include "web/http_protocol.h"

// One request's context (server_context): the browser type that "initForML"
// records, and the request's own connection (always from 127.0.0.1): the
// client's port and the service's, which find the calling browser; 0 when
// unknown.
struct server_context {
    int nBrowserType = 4;  // 0 Firefox, 1 Chrome, 4 unknown
    int nPeerPort = 0;
    int nLocalPort = 0;
};

// What the web service asks of the protected session (server_callbacks); the
// session layer answers it.
class SessionCallbacks {
  public:
    virtual ~SessionCallbacks() = default;
    // vesk_is_updated: whether the installation must be updated ("hello").
    virtual bool UpdateNeeded(const server_context& context) = 0;
    // vesk_start: starts or joins the protected session ("initForML").
    virtual void Start(const server_context& context) = 0;
    // vesk_alive: keeps the session alive ("alive").
    virtual void Alive(const server_context& context) = 0;
    // vesk_allowed_origin: whether a page of that origin may use the agent's
    // protected commands.
    virtual bool AllowedOrigin(const server_context& context, const std::string& origin) = 0;
};

// A page-supplied callback name is used only when it is a JavaScript name or
// dotted path of at most 128 characters; anything else is treated as absent.
bool IsCallbackName(const std::string& name);

class CResponseVesk2 {
  public:
    // session: the protected session's answers (null: the agent can only be
    // detected); facts: where the PC log's facts come from (this machine when
    // null).
    explicit CResponseVesk2(SessionCallbacks* session = nullptr,
                            std::shared_ptr<PcFacts> facts = nullptr);

    std::string GetResponseData(const CHttpProtocolParser& request, server_context& context);

    std::string procTransACK(const server_context& context);
    std::string procCheckServer(const CHttpProtocolParser& request);
    std::string procAlive(const server_context& context);
    std::string procStart(server_context& context, const CHttpProtocolParser& request);
    std::string procSetCert(const CHttpProtocolParser& request);
    std::string procGetPCLog(const CHttpProtocolParser& request);

    // The certificate texts a page handed over ("set_cert" steps 1 and 2).
    std::string FirstCertificate();
    std::string SecondCertificate();

  private:
    std::string _check_server1(const CHttpProtocolParser& request, int method);
    std::string _check_server2(const CHttpProtocolParser& request);
    // The PC log, made on first use (its facts' gathering starts then).
    CLogAgentMgmt& Log();

    SessionCallbacks* const session_;
    Mutex certificates_;
    std::string firstCertificate_ GUARDED_BY(certificates_);
    std::string secondCertificate_ GUARDED_BY(certificates_);
    std::shared_ptr<PcFacts> facts_;
    std::once_flag logReady_;
    std::unique_ptr<CLogAgentMgmt> log_;
};

constexpr const char* kAnswerACK = "{\"result\":\"ACK\"}";
constexpr const char* kAnswerNCK = "{\"result\":\"NCK\"}";
