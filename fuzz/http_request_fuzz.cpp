// A web page's request, as the TLS server hands it over: the HTTP parser and
// the web API's dispatch of every command, the PC log's from an empty host.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http_protocol.h"
#include "local_pc_facts.h"
#include "origin_policy.h"
#include "web_api.h"

namespace {

int Updated(server_context*) {
    return 0;
}
int Started(server_context*) {
    return 1;
}
int Allowed(server_context*, const std::string& origin) {
    return IsAllowedOrigin(origin, {"https://www.bank.example/", "https://*.card.example/"}) ? 1
                                                                                             : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A host with nothing in it: no machine facts are read.
    static CResponseVesk2 api(std::make_shared<LocalPcFacts>(HostRoot("/nonexistent"), ""));
    const std::string text(reinterpret_cast<const char*>(data), size);
    CHttpProtocolParser request(text);
    server_context context;
    context.callbacks = {Updated, Started, Started, Allowed};
    api.GetResponseData(request, &context);
    RequestOrigin(request);
    return 0;
}
