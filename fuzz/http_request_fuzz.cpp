// A web page's request, as the TLS server hands it over: the HTTP parser and
// the web API's dispatch of every command, the PC log's from an empty host.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pclog/local_pc_facts.h"
#include "web/http_protocol.h"
#include "web/origin_policy.h"
#include "web/web_api.h"

namespace {

// A session that allows the bank's and the card company's pages.
class FuzzSession : public SessionCallbacks {
  public:
    bool UpdateNeeded(const server_context&) override { return false; }
    void Start(const server_context&) override {}
    void Alive(const server_context&) override {}
    bool AllowedOrigin(const server_context&, const std::string& origin) override {
        return IsAllowedOrigin(origin, {"https://www.bank.example/", "https://*.card.example/"});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A host with nothing in it: no machine facts are read.
    static FuzzSession session;
    static CResponseVesk2 api(&session,
                              std::make_shared<LocalPcFacts>(HostRoot("/nonexistent"), ""));
    const std::string text(reinterpret_cast<const char*>(data), size);
    CHttpProtocolParser request(text);
    server_context context;
    api.GetResponseData(request, context);
    RequestOrigin(request);
    return 0;
}
