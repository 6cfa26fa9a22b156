// The web API: one parsed request of a protected site's page turned into the
// JSONP answer text. Commands under "/VESK2/": "hello", "check", "alive",
// "initForML", "set_cert", "get_pclog".
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "http_protocol.h"
#include "log_agent_mgmt.h"

struct server_context;
using server_callback = int (*)(server_context* context);
// 1 when a page of that origin may use the agent's protected commands.
using origin_callback = int (*)(server_context* context, const std::string& origin);

// The session callbacks, in this order, and the allowed-origin check.
struct server_callbacks {
    server_callback vesk_is_updated;
    server_callback vesk_start;
    server_callback vesk_alive;
    origin_callback vesk_allowed_origin = nullptr;
};

struct server_context {
    void* pContext = nullptr;  // opaque here: the daemon's FWHandler
    int nBrowserType = 4;      // 0 Firefox, 1 Chrome, 4 unknown
    server_callbacks callbacks = {nullptr, nullptr, nullptr, nullptr};
    // The request's own connection (always from 127.0.0.1): the client's port
    // and the service's, which find the calling browser; 0 when unknown.
    int nPeerPort = 0;
    int nLocalPort = 0;
};

// A page-supplied callback name is used only when it is a JavaScript name or
// dotted path of at most 128 characters; anything else is treated as absent.
bool IsCallbackName(const std::string& name);

class CResponseVesk2 {
  public:
    // facts: where the PC log's facts come from (this machine when null).
    explicit CResponseVesk2(std::shared_ptr<PcFacts> facts = nullptr);

    std::string GetResponseData(const CHttpProtocolParser& request, server_context* context);

    std::string procTransACK(server_context* context);
    std::string procCheckServer(const CHttpProtocolParser& request);
    std::string procAlive(server_context* context);
    std::string procStart(server_context* context, const CHttpProtocolParser& request);
    std::string procSetCert(const CHttpProtocolParser& request);
    std::string procGetPCLog(const CHttpProtocolParser& request);

    // The certificate texts a page handed over ("set_cert" steps 1 and 2).
    std::string FirstCertificate();
    std::string SecondCertificate();

  private:
    std::string _check_server1(const CHttpProtocolParser& request, int method);
    std::string _check_server2(const CHttpProtocolParser& request);

    std::mutex certificates_;
    std::string firstCertificate_;
    std::string secondCertificate_;
    std::shared_ptr<PcFacts> facts_;
    std::once_flag logReady_;
    std::unique_ptr<CLogAgentMgmt> log_;  // made on first use: it gathers facts
};

constexpr const char* kAnswerACK = "{\"result\":\"ACK\"}";
constexpr const char* kAnswerNCK = "{\"result\":\"NCK\"}";
