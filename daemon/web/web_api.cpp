/*
 * Turns one parsed request into JSONP text. GetResponseData takes the command after "/VESK2/",
 * refuses protected commands to origins the session does not allow, and dispatches to one proc
 * handler. It then wraps that handler's JSON in the page's callback name. The handlers share the
 * session callbacks, the two stored certificate texts under their own lock, and a PC log built
 * once on first use. The first stored certificate protects get_pclog's envelope, so without a
 * prior set_cert a request with norsa 0 gets NCK.
 */
#include "web/web_api.h"

#include <map>
#include <regex>
#include <utility>

#include "pclog/local_pc_facts.h"
#include "shared/debug_log.h"
#include "web/crypto_helpers.h"
#include "web/origin_policy.h"
#include "web/salt_encoder.h"

namespace {

// atoi's reading: leading digits, 0 when there are none.
int Decimal(const std::string& text) {
    // For example, "12ab" gives 12, while "x" and "" give 0, so a missing step or method reads as
    // 0.
    return atoi(text.c_str());
}

}  // namespace

CResponseVesk2::CResponseVesk2(SessionCallbacks* session, std::shared_ptr<PcFacts> facts)
    : session_(session), facts_(std::move(facts)) {}

bool IsCallbackName(const std::string& name) {
    // Built once and anchored at both ends; each dotted part starts with a letter, "_" or "$". For
    // example, "a.b.c" passes, but "alert(1)//" and "a..b" do not. The emptiness and length checks
    // run before the regex.
    static const std::regex pattern("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$");
    return !name.empty() && name.size() <= 128 && std::regex_match(name, pattern);
}

namespace {

// The page's callback name, or nothing: page text is never reflected as script.
std::string CallbackOf(const CHttpProtocolParser& request) {
    const std::string callback = request.GetParameterInfo("callback");
    return IsCallbackName(callback) ? callback : std::string();
}

}  // namespace

std::string CResponseVesk2::GetResponseData(const CHttpProtocolParser& request,
                                            server_context& context) {
    const std::string uri = request.GetURI();
    // The query is cut off first, so a "/VESK2/" inside it cannot select a command. The prefix may
    // sit anywhere in the path, and whatever follows its first occurrence is the command, compared
    // case-sensitively.
    const std::string path = uri.substr(0, uri.find('?'));
    const std::string prefix = "/VESK2/";
    size_t at = path.find(prefix);
    if (at == std::string::npos) {
        // Without the prefix, the answer is empty text, not even a callback.
        return std::string();
    }
    const std::string command = path.substr(at + prefix.size());
    std::string result;
    if (NeedsAllowedOrigin(command)) {
        // Only the policy's sites may start a session, hand over certificates,
        // check the stamp or read the PC log; any page may detect the agent.
        const std::string origin = RequestOrigin(request);
        // Without a session no origin is allowed, so protected commands are always refused.
        if (session_ == nullptr || !session_->AllowedOrigin(context, origin)) {
            VESK_DEBUG(DEBUG_WARNING, "Refused %s to the origin \"%s\" \n", command.c_str(),
                       origin.c_str());
            // A refusal looks like an empty answer: the callback with no argument.
            return CallbackOf(request) + "()";
        }
    }
    if (command == "hello") {
        result = procTransACK(context);
    } else if (command == "check") {
        result = procCheckServer(request);
    } else if (command == "alive") {
        result = procAlive(context);
    } else if (command == "initForML") {
        result = procStart(context, request);
    } else if (command == "set_cert") {
        result = procSetCert(request);
    } else if (command == "get_pclog") {
        result = procGetPCLog(request);
    }
    // An unknown command falls through with an empty result, giving "cb()". Without a valid
    // callback name, the text starts with "(".
    return CallbackOf(request) + "(" + result + ")";
}

std::string CResponseVesk2::procTransACK(const server_context& context) {
    // NCK tells the page the installation needs updating; with no session the answer is always
    // ACK.
    if (session_ != nullptr && session_->UpdateNeeded(context)) {
        return kAnswerNCK;
    }
    VESK_DEBUG(DEBUG_INFO, "result:ack");
    return kAnswerACK;
}

std::string CResponseVesk2::procAlive(const server_context& context) {
    if (session_ != nullptr) {
        session_->Alive(context);
    }
    return std::string();
}

std::string CResponseVesk2::procStart(server_context& context, const CHttpProtocolParser& request) {
    VESK_DEBUG(DEBUG_INFO, "initForML");
    const std::string agent = request.GetHeaderInfo("User-Agent");
    if (!agent.empty()) {
        // Substring checks run in order, so an agent that matches both strings gets 0. An empty or
        // absent header leaves the previous type.
        if (agent.find("Firefox") != std::string::npos) {
            context.nBrowserType = 0;
        } else if (agent.find("Chrome") != std::string::npos) {
            context.nBrowserType = 1;
        } else {
            context.nBrowserType = 4;
        }
    }
    if (session_ != nullptr) {
        session_->Start(context);
    }
    // The page of a session asks for the PC log next: its facts are gathered now.
    Log();
    return std::string();
}

CLogAgentMgmt& CResponseVesk2::Log() {
    // call_once makes concurrent first requests build a single log; the others wait and then share
    // it. The given facts source is used, else one for this machine.
    std::call_once(logReady_, [this] {
        log_ = std::make_unique<CLogAgentMgmt>(facts_ ? facts_ : std::make_shared<LocalPcFacts>());
    });
    return *log_;
}

std::string CResponseVesk2::procSetCert(const CHttpProtocolParser& request) {
    // Any step other than 1 or 2, including a missing step that reads as 0, stores nothing and
    // gets NCK. The cert text is stored exactly as the parser returned it.
    const int step = Decimal(request.GetParameterInfo("step"));
    const std::string certificate = request.GetParameterInfo("cert");
    MutexLock guard(certificates_);
    if (step == 1) {
        firstCertificate_ = certificate;
    } else if (step == 2) {
        secondCertificate_ = certificate;
    } else {
        return kAnswerNCK;
    }
    return kAnswerACK;
}

std::string CResponseVesk2::FirstCertificate() {
    MutexLock guard(certificates_);
    return firstCertificate_;
}

std::string CResponseVesk2::SecondCertificate() {
    MutexLock guard(certificates_);
    return secondCertificate_;
}

std::string CResponseVesk2::procCheckServer(const CHttpProtocolParser& request) {
    const int method = Decimal(request.GetParameterInfo("method"));
    // Method 2 goes to _check_server2; every other number, 0 included, gets _check_server1's stamp
    // with that number echoed back.
    return method == 2 ? _check_server2(request) : _check_server1(request, method);
}

std::string CResponseVesk2::_check_server1(const CHttpProtocolParser& request, int method) {
    // At most the first ten characters of rnd are echoed.
    const std::string rnd = request.GetParameterInfo("rnd").substr(0, 10);
    // The inner text carries 64 random characters and is encoded with a seed from MillisecondSalt.
    // That salt travels in the outer text, which is encoded with the fixed seed 8. A page
    // therefore decodes the outer text first, reads the salt, then decodes the stamp.
    const std::string inner = "{v:" + rnd + ",s:" + CSaltEncoder::GenRandomString(64) + "}";
    const unsigned salt = MillisecondSalt();
    const std::string stamp = CSaltEncoder(static_cast<int>(salt)).EncodeString(inner);
    const std::string outer = "{method:" + std::to_string(method) +
                              ",salt:" + std::to_string(salt) + ",stamp:" + stamp + "}";
    const std::string data = CSaltEncoder(8).EncodeString(outer);
    return "{\"data\":\"" + data + "\", \"result\":\"ACK\"}";
}

std::string CResponseVesk2::_check_server2(const CHttpProtocolParser& request) {
    // Only a missing or empty url header is judged: it gives NCK, and any other value gives an
    // empty result.
    if (CQueryString::URLDecode(request.GetHeaderInfo("url")).empty()) {
        return kAnswerNCK;
    }
    return std::string();
}

std::string CResponseVesk2::procGetPCLog(const CHttpProtocolParser& request) {
    std::string result = kAnswerNCK;
    const int algorithm = Decimal(request.GetParameterInfo("alg"));
    const std::string uniq = request.GetParameterInfo("uniq");
    const int noRsa = Decimal(request.GetParameterInfo("norsa"));
    const std::string utime = request.GetParameterInfo("utime");
    _S_LOG_CONTEXT context;
    context.publicAddress = request.GetParameterInfo("ipaddr");
    context.customerCode = request.GetParameterInfo("svr");
    context.userAgent = request.GetHeaderInfo("User-Agent");
    VESK_DEBUG(DEBUG_INFO, "pubip: %s, svr:%s, norsa=%d", context.publicAddress.c_str(),
               context.customerCode.c_str(), noRsa);
    // A fresh 32-character key for each request, used by GetDataVer1 for this envelope.
    const std::string key = CSaltEncoder::GenRandomString(32);

    VESK_DEBUG(DEBUG_INFO, "Run Start");
    // The fields come in a std::map, so they are joined in key order, each written as name=value&.
    const std::map<std::string, std::string> fields = Log().Run(context);
    VESK_DEBUG(DEBUG_INFO, "Run End");
    VESK_DEBUG(DEBUG_INFO, "list item:%zu", fields.size());
    std::string data;
    for (const auto& field : fields) {
        data += field.first + "=" + field.second + "&";
    }
    VESK_DEBUG(DEBUG_INFO, "pclog_data nAlg= [%d]", algorithm);
    const std::string envelope = CCryptoVesk2::GetDataVer1(uniq, FirstCertificate(), key, data,
                                                           algorithm, 0, utime, noRsa, 0);
    // An empty envelope, for example from no stored certificate while norsa is 0, becomes NCK.
    if (envelope.empty()) {
        VESK_DEBUG(DEBUG_WARNING, "pclog_data is null, so nck");
        return result;
    }
    return "{\"pclog_data\":\"" + envelope + "\", \"result\":\"ACK\"}";
}
