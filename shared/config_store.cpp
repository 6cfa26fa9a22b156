/*
 * Keeps the decrypted configuration as one cached libxml2 document, with the settings read from
 * it, in process-wide state behind a single mutex. Each public function takes the lock and calls a
 * Locked variant, so the variants can call each other without locking twice. Reads load the
 * document if needed, run fixed XPath expressions and turn each rule element into a record
 * appended to the caller's list. Changes need an already loaded document; they find an element by
 * comparing attribute values, then edit, add or unlink it, and the saving paths serialise, encrypt
 * and atomically replace the file.
 */
#include "shared/config_store.h"

#include <arpa/inet.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "os/thread_annotations.h"
#include "shared/debug_log.h"
#include "shared/file_cipher.h"
#include "shared/file_helper.h"
#include "shared/policy_file.h"

namespace {

const char* const kRulesPath = "/ConfigurationFile/Rules";
const char* const kProgramRulesPath = "/ConfigurationFile/Rules/ProgramRules";
const char* const kNetworkRulesPath = "/ConfigurationFile/Rules/NetworkRules";
// The plural paths name the parents new rules are appended under; the singular ones select the
// rule elements themselves.
const char* const kProgramRulePath = "/ConfigurationFile/Rules/ProgramRules/ProgramRule";
const char* const kNetworkRulePath = "/ConfigurationFile/Rules/NetworkRules/NetworkRule";

// Per-process cache; DeInitConfigManager frees doc and resets every field to these defaults.
struct StoreState {
    xmlDocPtr doc = nullptr;
    // Settings as last read from the document or last saved successfully; GetData answers from
    // here.
    _S_APPDATA appData;
    // Set once GetData has tried the read, even if it failed, so a failed read is not retried
    // until the state is reset; settingsReadOk keeps the outcome.
    bool settingsRead = false;
    bool settingsReadOk = false;
};

// The store is called from several threads of the daemon; one lock for all.
// Every public function takes it; what they share below it runs with it held.
Mutex gStore_Mutex;
StoreState gStore GUARDED_BY(gStore_Mutex);

// Deleters so XPath results and attribute copies are freed on every return path.
struct XPathObjectFree {
    void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};
using XPathResult = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

struct XmlCharFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlCharFree>;

// libxml2 strings are unsigned char; this only reinterprets the pointer.
const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// An attribute's value; false when the attribute is missing.
bool Attribute(xmlNodePtr node, const char* name, std::string& value) {
    // xmlGetProp returns a copy the caller must free, which XmlText does. An attribute present but
    // empty gives true with an empty value, which callers check separately.
    XmlText text(xmlGetProp(node, X(name)));
    if (!text) {
        value.clear();
        return false;
    }
    value = reinterpret_cast<const char*>(text.get());
    return true;
}

// A missing attribute never matches, even an empty expected value: a port rule, having no
// ipaddress1 or ipaddress2, can never match an IP lookup.
bool AttributeEquals(xmlNodePtr node, const char* name, const std::string& expected) {
    std::string value;
    return Attribute(node, name, value) && value == expected;
}

// Loads on first use and keeps the document; while loading fails, doc stays null and each call
// tries again.
bool EnsureDocument() REQUIRES(gStore_Mutex) {
    if (gStore.doc == nullptr) {
        gStore.doc = GetConfigDoc();
    }
    return gStore.doc != nullptr;
}

// The nodes a fixed expression selects, in document order; false when the
// query cannot be evaluated.
bool QueryNodes(const char* expression, std::vector<xmlNodePtr>& nodes) REQUIRES(gStore_Mutex) {
    // Cleared first, so a failed query leaves no stale nodes.
    nodes.clear();
    XPathResult result(ExecuteQuery(gStore.doc, expression));
    if (!result) {
        return false;
    }
    // nodesetval can be null; that is treated as no nodes, still a success.
    if (result->nodesetval != nullptr) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            // These point into gStore.doc, not into result, so they stay valid after result is
            // freed, until the element is removed or the document freed.
            nodes.push_back(result->nodesetval->nodeTab[i]);
        }
    }
    return true;
}

// A failed query and a query with no match both give an empty vector here.
std::vector<xmlNodePtr> Nodes(const char* expression) REQUIRES(gStore_Mutex) {
    std::vector<xmlNodePtr> nodes;
    QueryNodes(expression, nodes);
    return nodes;
}

xmlNodePtr FirstNode(const char* expression) REQUIRES(gStore_Mutex) {
    std::vector<xmlNodePtr> nodes = Nodes(expression);
    return nodes.empty() ? nullptr : nodes.front();
}

// Settings is found by position, as the next element after Rules, not by name; any element placed
// between them would be taken instead.
xmlNodePtr SettingsElement() REQUIRES(gStore_Mutex) {
    xmlNodePtr rules = FirstNode(kRulesPath);
    return rules != nullptr ? xmlNextElementSibling(rules) : nullptr;
}

// Parses a decimal attribute the way atoi does (0 when not a number).
long Decimal(const std::string& text) {
    // Text after the digits is ignored: "30abc" gives 30, "abc" gives 0.
    return strtol(text.c_str(), nullptr, 10);
}

// The first rule element (in document order) that the predicate accepts.
template <typename Match>
xmlNodePtr FindRule(const char* expression, Match match) REQUIRES(gStore_Mutex) {
    for (xmlNodePtr node : Nodes(expression)) {
        if (match(node)) {
            return node;
        }
    }
    return nullptr;
}

xmlNodePtr FindProgramRule(const _S_PROGRAM_RULE& rule) REQUIRES(gStore_Mutex) {
    // Name and path must both match exactly; the action is not compared, being what an update
    // changes.
    return FindRule(kProgramRulePath, [&](xmlNodePtr node) {
        return AttributeEquals(node, "appname", rule.pchAppName) &&
               AttributeEquals(node, "apppath", rule.pchAppPath);
    });
}

xmlNodePtr FindIPRule(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type) REQUIRES(gStore_Mutex) {
    // The field needs no terminator: strnlen stops at kAddressFieldSize, so a full field gives all
    // its characters.
    const std::string first(rule.szAddress1, strnlen(rule.szAddress1, kAddressFieldSize));
    // A single-address rule matches only an element whose ipaddress2 is present and empty, as
    // AddIPRuleLocked writes it.
    const std::string second =
        type == IP_RANGE_RULE
            ? std::string(rule.szAddress2, strnlen(rule.szAddress2, kAddressFieldSize))
            : std::string();
    return FindRule(kNetworkRulePath, [&](xmlNodePtr node) {
        return AttributeEquals(node, "ipaddress1", first) &&
               AttributeEquals(node, "ipaddress2", second);
    });
}

xmlNodePtr FindPortRule(const _S_PORT_RULE& rule) REQUIRES(gStore_Mutex) {
    // Compared as decimal text: a stored port "0443" would not match port 443.
    return FindRule(kNetworkRulePath, [&](xmlNodePtr node) {
        return AttributeEquals(node, "protocol", std::to_string(rule.eProtocol)) &&
               AttributeEquals(node, "port", std::to_string(rule.nPort));
    });
}

bool SetAction(xmlNodePtr node, _E_INTERNET_ACT action) {
    // xmlSetProp replaces the attribute or creates it; null signals failure.
    return xmlSetProp(node, X("action"), X(std::to_string(action).c_str())) != nullptr;
}

// A new rule element with its attributes in the order given, appended to the
// parent that the expression finds.
bool AppendRuleElement(const char* parentPath, const char* name,
                       std::initializer_list<std::pair<const char*, std::string>> attributes)
    REQUIRES(gStore_Mutex) {
    xmlNodePtr parent = FirstNode(parentPath);
    if (parent == nullptr) {
        // Logs the last path component, such as "ProgramRules" for kProgramRulesPath.
        VESK_DEBUG(DEBUG_ERROR, "Unable to get the %s structure in configfile\n",
                   strrchr(parentPath, '/') + 1);
        return false;
    }
    // Appended as the last child, so new rules come last in document order and are read after
    // existing ones.
    xmlNodePtr element = xmlNewChild(parent, nullptr, X(name), nullptr);
    if (element == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "Failure to create New xml Node\n");
        return false;
    }
    for (const auto& attribute : attributes) {
        // xmlNewProp keeps the text literally; serialising escapes it.
        if (xmlNewProp(element, X(attribute.first), X(attribute.second.c_str())) == nullptr) {
            VESK_DEBUG(DEBUG_ERROR, "Error occured while creating new Property for %s\n",
                       attribute.first);
            // The partly built element is unlinked and freed so no rule with missing attributes
            // stays in the document.
            xmlUnlinkNode(element);
            xmlFreeNode(element);
            return false;
        }
    }
    return true;
}

bool RemoveElement(xmlNodePtr node) {
    // Null, as from a lookup that found nothing, makes a delete report failure.
    if (node == nullptr) {
        return false;
    }
    // Unlinked first so the parent no longer points at the node being freed.
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    return true;
}

bool NonEmpty(const char* text) {
    return text != nullptr && *text != '\0';
}

std::string AddressText(const char (&field)[kAddressFieldSize]) {
    return std::string(field, strnlen(field, kAddressFieldSize));
}

}  // namespace

// The public functions below without their lock, for each other.
static int ReadProgramRuleDataLocked(RuleList& list) REQUIRES(gStore_Mutex);
static int ReadNetworkRuleDataLocked(RuleList& list) REQUIRES(gStore_Mutex);
static bool ReadLogPolicyAndSecLevelLocked() REQUIRES(gStore_Mutex);
static bool WriteLogPolicyOrSecurityLevelLocked(int policy, int level, int outbound, int which)
    REQUIRES(gStore_Mutex);
static bool AddProgramRuleLocked(const _S_PROGRAM_RULE& rule) REQUIRES(gStore_Mutex);
static bool UpdateProgramRuleLocked(const _S_PROGRAM_RULE& rule) REQUIRES(gStore_Mutex);
static bool DeleteProgramRuleLocked(const _S_PROGRAM_RULE& rule) REQUIRES(gStore_Mutex);
static bool AddIPRuleLocked(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type) REQUIRES(gStore_Mutex);
static bool UpdateIPRuleLocked(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type)
    REQUIRES(gStore_Mutex);
static bool DeleteIPRuleLocked(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type)
    REQUIRES(gStore_Mutex);
static bool AddPortRuleLocked(const _S_PORT_RULE& rule) REQUIRES(gStore_Mutex);
static bool UpdatePortRuleLocked(const _S_PORT_RULE& rule) REQUIRES(gStore_Mutex);
static bool DeletePortRuleLocked(const _S_PORT_RULE& rule) REQUIRES(gStore_Mutex);
static bool SaveEncryptedFileLocked() REQUIRES(gStore_Mutex);

void InitConfigManager(const char* programPath) {
    LIBXML_TEST_VERSION;
    // A null program path is treated as an empty one.
    SetInstallPaths(programPath != nullptr ? programPath : "");
}

void DeInitConfigManager() {
    // Resetting gStore clears settingsRead too, so the next GetData reads the settings again.
    MutexLock guard(gStore_Mutex);
    if (gStore.doc != nullptr) {
        xmlFreeDoc(gStore.doc);
    }
    FreePolicyDocument();
    gStore = StoreState();
    SetInstallPaths(nullptr);
}

// Takes no lock and caches nothing; EnsureDocument stores the result, and other callers own what
// they get.
xmlDocPtr GetConfigDoc() {
    std::string text;
    if (!DecryptFile(GetConfigFilePath().c_str(), nullptr, text)) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to decrypt the configuration file \n");
        return nullptr;
    }
    // NONET blocks network fetches while parsing; NOBLANKS drops whitespace-only text. The name is
    // only the base URL recorded for the in-memory buffer.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "MemConfig.xml",
                                  nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    // Wiped on success and on parse failure alike, before the string releases it.
    OPENSSL_cleanse(text.data(), text.size());
    if (doc == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to parse the configuration file \n");
    }
    return doc;
}

xmlXPathObjectPtr ExecuteQuery(xmlDocPtr doc, const char* expression) {
    // Null for a missing document or an empty expression, without logging.
    if (doc == nullptr || expression == nullptr || *expression == '\0') {
        return nullptr;
    }
    // The context is freed on every return; the result it produced belongs to the caller.
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context(xmlXPathNewContext(doc),
                                                                           xmlXPathFreeContext);
    if (!context) {
        return nullptr;
    }
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expression), context.get());
    if (result == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to evaluate the xPath %s\n", expression);
    }
    return result;
}

int GetConfigData(RuleList& list) {
    MutexLock guard(gStore_Mutex);
    if (!EnsureDocument()) {
        VESK_DEBUG(DEBUG_ERROR, "Configuration document is not available \n");
        return 0;
    }
    int failed = 0;
    int programs = ReadProgramRuleDataLocked(list);
    // A failed query (-1) is clamped to 0: programs -1 and networks 2 give 2, so only the log
    // shows the failed query.
    failed += programs > 0 ? programs : 0;
    int networks = ReadNetworkRuleDataLocked(list);
    failed += networks > 0 ? networks : 0;
    return failed;
}

// Does not load the document: with none cached the query fails and -1 is returned. Readable rules
// are appended even when others fail.
static int ReadProgramRuleDataLocked(RuleList& list) REQUIRES(gStore_Mutex) {
    std::vector<xmlNodePtr> nodes;
    if (!QueryNodes(kProgramRulePath, nodes)) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to get the xPath for the Program query\n");
        return -1;
    }
    int failed = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!FillProgRule(nodes[i], list)) {
            VESK_DEBUG(DEBUG_ERROR, "Error occured while reading Program Rule Row - %zu\n", i);
            ++failed;
        }
    }
    return failed;
}

static int ReadNetworkRuleDataLocked(RuleList& list) REQUIRES(gStore_Mutex) {
    std::vector<xmlNodePtr> nodes;
    if (!QueryNodes(kNetworkRulePath, nodes)) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to get the xPath for the Network query\n");
        return -1;
    }
    int failed = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        // An element is read as an IP rule only if it has ipaddress1; every other element is read
        // as a port rule.
        bool isIP = xmlHasProp(nodes[i], X("ipaddress1")) != nullptr;
        if (!(isIP ? FillNetworkRule(nodes[i], list) : FillPortRule(nodes[i], list))) {
            VESK_DEBUG(DEBUG_ERROR, "Error occured while reading Network Rule Row - %zu\n", i);
            ++failed;
        }
    }
    return failed;
}

bool FillProgRule(xmlNodePtr element, RuleList& list) {
    std::string name, path, action;
    if (!Attribute(element, "appname", name) || !Attribute(element, "apppath", path) ||
        !Attribute(element, "action", action) || name.empty() || path.empty() || action.empty()) {
        return false;
    }
    // Allocated with new; only the pointer goes into list, and nothing here frees it.
    auto* rule = new _S_FIREWALL_RULE(PROGRAM_RULE, name.c_str(), path.c_str());
    rule->psProgRule->eAction = ActionFromStored(Decimal(action));
    list.push_back(rule);
    return true;
}

bool FillNetworkRule(xmlNodePtr element, RuleList& list) {
    std::string first, second, action;
    // ipaddress2 must be present even for a single address, and each address has at most
    // kAddressFieldSize - 1 characters.
    if (!Attribute(element, "ipaddress1", first) || !Attribute(element, "ipaddress2", second) ||
        !Attribute(element, "action", action) || first.empty() || action.empty() ||
        first.size() >= kAddressFieldSize || second.size() >= kAddressFieldSize) {
        return false;
    }
    // An empty ipaddress2 makes a single-address rule.
    _E_RULE_TYPE type = second.empty() ? IP_RULE : IP_RANGE_RULE;
    in_addr low = {};
    in_addr high = {};
    if (type == IP_RANGE_RULE && inet_pton(AF_INET, first.c_str(), &low) == 1 &&
        inet_pton(AF_INET, second.c_str(), &high) == 1 && ntohl(low.s_addr) > ntohl(high.s_addr)) {
        // Reversed, it would be enforced and never match: left out, as the GUI's
        // requests with one are refused.
        VESK_DEBUG(DEBUG_WARNING, "Reversed range %s-%s in the configuration skipped \n",
                   first.c_str(), second.c_str());
        return false;
    }
    auto* rule =
        new _S_FIREWALL_RULE(type, first.c_str(), type == IP_RULE ? nullptr : second.c_str());
    rule->psFirstNetRule->eAction = ActionFromStored(Decimal(action));
    list.push_back(rule);
    return true;
}

bool FillPortRule(xmlNodePtr element, RuleList& list) {
    std::string protocol, port, action;
    if (!Attribute(element, "protocol", protocol) || !Attribute(element, "port", port) ||
        !Attribute(element, "action", action) || protocol.empty() || port.empty() ||
        action.empty()) {
        return false;
    }
    auto* rule = new _S_FIREWALL_RULE(PORT_RULE, nullptr, nullptr);
    // Values are not range-checked; a non-numeric port reads as 0.
    rule->psFirstPortRule->nPort = static_cast<int32_t>(Decimal(port));
    rule->psFirstPortRule->eProtocol = static_cast<_E_PROTOCOL>(Decimal(protocol));
    rule->psFirstPortRule->eAction = ActionFromStored(Decimal(action));
    list.push_back(rule);
    return true;
}

static bool ReadLogPolicyAndSecLevelLocked() REQUIRES(gStore_Mutex) {
    // Loads the document if needed, unlike the writers.
    if (!EnsureDocument()) {
        return false;
    }
    xmlNodePtr settings = SettingsElement();
    if (settings == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to get the settings element in configfile\n");
        return false;
    }
    std::string value;
    // Stops at the first missing value, keeping fields already set: with level present and policy
    // missing, eSecLevel is updated and false is returned.
    if (!Attribute(settings, "level", value) || value.empty()) {
        return false;
    }
    gStore.appData.eSecLevel = SecLevelFromStored(Decimal(value));
    if (!Attribute(settings, "policy", value) || value.empty()) {
        return false;
    }
    gStore.appData.eLogPolicy = LogPolicyFromStored(Decimal(value));
    // outbound may be empty, read as 0; level and policy may not.
    if (!Attribute(settings, "outbound", value)) {
        return false;
    }
    gStore.appData.bOutbound = Decimal(value) != 0;
    return true;
}

bool GetData(_E_DATA_TYPE type, std::string& text) {
    MutexLock guard(gStore_Mutex);
    text.clear();
    // Only the first call reads, whatever its outcome; later calls reuse the cache.
    if (!gStore.settingsRead) {
        gStore.settingsRead = true;
        gStore.settingsReadOk = ReadLogPolicyAndSecLevelLocked();
        // Runs once, with the first call, whether or not the read succeeded.
        WritePolicyKeyList();
    }
    const _S_APPDATA& data = gStore.appData;
    switch (static_cast<int>(type)) {
        // This case and the next two never depend on the read and always succeed.
        case DATA_LOG_LEVEL:
            text = std::to_string(data.nLogLevel);
            return true;
        case 0:
            text = std::to_string(data.nReserved1);
            return true;
        case 3:
            text = std::to_string(data.nReserved2);
            return true;
        // The text is filled either way; the result tells whether the one read succeeded.
        case DATA_LOG_POLICY:
            text = std::to_string(data.eLogPolicy);
            return gStore.settingsReadOk;
        case DATA_SEC_LEVEL:
            text = std::to_string(data.eSecLevel);
            return gStore.settingsReadOk;
        case DATA_OUTBOUND:
            text = std::to_string(data.bOutbound ? 1 : 0);
            return gStore.settingsReadOk;
        // Unknown values leave text empty.
        default:
            return false;
    }
}

static bool WriteLogPolicyOrSecurityLevelLocked(int policy, int level, int outbound, int which)
    REQUIRES(gStore_Mutex) {
    // Does not load the document; a read must have loaded it first.
    if (gStore.doc == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "Configuration document is not loaded \n");
        return false;
    }
    xmlNodePtr settings = SettingsElement();
    if (settings == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to get the settings element in configfile\n");
        return false;
    }
    // which picks one attribute and the other two values are ignored: which 2 writes outbound
    // only.
    const char* name = which == 1 ? "policy" : which == 2 ? "outbound" : "level";
    int value = which == 1 ? policy : which == 2 ? outbound : level;
    // The new value stays in the document even when the save below fails.
    if (xmlSetProp(settings, X(name), X(std::to_string(value).c_str())) == nullptr) {
        return false;
    }
    return SaveEncryptedFileLocked();
}

bool SaveSecurityLevel(int level) {
    MutexLock guard(gStore_Mutex);
    // The cache changes only after the file is written; which 0 selects level.
    if (!WriteLogPolicyOrSecurityLevelLocked(0, level, 0, 0)) {
        return false;
    }
    gStore.appData.eSecLevel = SecLevelFromStored(level);
    return true;
}

bool SaveOutBoundException(int outbound) {
    MutexLock guard(gStore_Mutex);
    // which 2 selects outbound; any nonzero value caches as true.
    if (!WriteLogPolicyOrSecurityLevelLocked(0, 0, outbound, 2)) {
        return false;
    }
    gStore.appData.bOutbound = outbound != 0;
    return true;
}

bool SaveLogPolicy(int policy) {
    MutexLock guard(gStore_Mutex);
    // which 1 selects policy.
    if (!WriteLogPolicyOrSecurityLevelLocked(policy, 0, 0, 1)) {
        return false;
    }
    gStore.appData.eLogPolicy = LogPolicyFromStored(policy);
    return true;
}

bool SaveLocalPolicy(const _S_FIREWALL_RULE* rule) {
    MutexLock guard(gStore_Mutex);
    if (gStore.doc == nullptr || rule == nullptr) {
        return false;
    }
    // A request of 0 means add; any value other than add, delete or modify fails.
    const int request = rule->nRequest == 0 ? REQ_ADD : rule->nRequest;
    bool done = false;
    // Dispatches on the rule type, whose record pointer must be set; a type outside these cases
    // leaves done false.
    switch (rule->eRuleType) {
        case PORT_RULE:
            if (rule->psFirstPortRule == nullptr) {
                return false;
            }
            done = request == REQ_ADD      ? AddPortRuleLocked(*rule->psFirstPortRule)
                   : request == REQ_DELETE ? DeletePortRuleLocked(*rule->psFirstPortRule)
                   : request == REQ_MODIFY ? UpdatePortRuleLocked(*rule->psFirstPortRule)
                                           : false;
            break;
        case IP_RULE:
        case IP_RANGE_RULE:
            if (rule->psFirstNetRule == nullptr) {
                return false;
            }
            done =
                request == REQ_ADD      ? AddIPRuleLocked(*rule->psFirstNetRule, rule->eRuleType)
                : request == REQ_DELETE ? DeleteIPRuleLocked(*rule->psFirstNetRule, rule->eRuleType)
                : request == REQ_MODIFY ? UpdateIPRuleLocked(*rule->psFirstNetRule, rule->eRuleType)
                                        : false;
            break;
        case PROGRAM_RULE:
            if (rule->psProgRule == nullptr) {
                return false;
            }
            done = request == REQ_ADD      ? AddProgramRuleLocked(*rule->psProgRule)
                   : request == REQ_DELETE ? DeleteProgramRuleLocked(*rule->psProgRule)
                   : request == REQ_MODIFY ? UpdateProgramRuleLocked(*rule->psProgRule)
                                           : false;
            break;
    }
    if (!done) {
        return false;
    }
    // The change stays in the document and goes to disk with the next write.
    if (!SaveEncryptedFileLocked()) {
        VESK_DEBUG(DEBUG_ERROR, "Writing the configuration file failed \n");
    }
    // Returns true once the document changed, whatever the write did.
    return true;
}

static bool AddProgramRuleLocked(const _S_PROGRAM_RULE& rule) REQUIRES(gStore_Mutex) {
    // No duplicate check: adding the same name and path twice gives two elements, and updates and
    // deletes reach only the first.
    if (!NonEmpty(rule.pchAppName) || !NonEmpty(rule.pchAppPath) || gStore.doc == nullptr) {
        return false;
    }
    return AppendRuleElement(kProgramRulesPath, "ProgramRule",
                             {{"action", std::to_string(rule.eAction)},
                              {"appname", rule.pchAppName},
                              {"apppath", rule.pchAppPath}});
}

static bool UpdateProgramRuleLocked(const _S_PROGRAM_RULE& rule) REQUIRES(gStore_Mutex) {
    if (!NonEmpty(rule.pchAppName) || !NonEmpty(rule.pchAppPath) || gStore.doc == nullptr) {
        return false;
    }
    // Only the action changes; name and path are the key.
    xmlNodePtr node = FindProgramRule(rule);
    return node != nullptr && SetAction(node, rule.eAction);
}

static bool DeleteProgramRuleLocked(const _S_PROGRAM_RULE& rule) REQUIRES(gStore_Mutex) {
    if (!NonEmpty(rule.pchAppName) || !NonEmpty(rule.pchAppPath) || gStore.doc == nullptr) {
        return false;
    }
    return RemoveElement(FindProgramRule(rule));
}

namespace {

// Only emptiness is checked; address text is not parsed, and any type other than the two IP types
// fails.
bool ValidIPRule(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type) {
    if (rule.szAddress1[0] == '\0') {
        return false;
    }
    return type == IP_RULE || (type == IP_RANGE_RULE && rule.szAddress2[0] != '\0');
}

}  // namespace

static bool AddIPRuleLocked(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type) REQUIRES(gStore_Mutex) {
    if (!ValidIPRule(rule, type) || gStore.doc == nullptr) {
        return false;
    }
    // A single address still gets ipaddress2="", which FillNetworkRule requires to be present.
    return AppendRuleElement(
        kNetworkRulesPath, "NetworkRule",
        {{"action", std::to_string(rule.eAction)},
         {"ipaddress1", AddressText(rule.szAddress1)},
         {"ipaddress2", type == IP_RANGE_RULE ? AddressText(rule.szAddress2) : std::string()}});
}

static bool UpdateIPRuleLocked(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type)
    REQUIRES(gStore_Mutex) {
    if (!ValidIPRule(rule, type) || gStore.doc == nullptr) {
        return false;
    }
    xmlNodePtr node = FindIPRule(rule, type);
    return node != nullptr && SetAction(node, rule.eAction);
}

static bool DeleteIPRuleLocked(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type)
    REQUIRES(gStore_Mutex) {
    if (!ValidIPRule(rule, type) || gStore.doc == nullptr) {
        return false;
    }
    return RemoveElement(FindIPRule(rule, type));
}

// Port and protocol are not checked and duplicates are not refused.
static bool AddPortRuleLocked(const _S_PORT_RULE& rule) REQUIRES(gStore_Mutex) {
    if (gStore.doc == nullptr) {
        return false;
    }
    return AppendRuleElement(kNetworkRulesPath, "NetworkRule",
                             {{"action", std::to_string(rule.eAction)},
                              {"protocol", std::to_string(rule.eProtocol)},
                              {"port", std::to_string(rule.nPort)}});
}

static bool UpdatePortRuleLocked(const _S_PORT_RULE& rule) REQUIRES(gStore_Mutex) {
    if (gStore.doc == nullptr) {
        return false;
    }
    xmlNodePtr node = FindPortRule(rule);
    return node != nullptr && SetAction(node, rule.eAction);
}

static bool DeletePortRuleLocked(const _S_PORT_RULE& rule) REQUIRES(gStore_Mutex) {
    if (gStore.doc == nullptr) {
        return false;
    }
    return RemoveElement(FindPortRule(rule));
}

static bool SaveEncryptedFileLocked() REQUIRES(gStore_Mutex) {
    if (gStore.doc == nullptr) {
        return false;
    }
    xmlChar* buffer = nullptr;
    int length = 0;
    // A failed dump leaves buffer null and the text empty.
    xmlDocDumpMemory(gStore.doc, &buffer, &length);
    std::string text = buffer != nullptr ? std::string(reinterpret_cast<char*>(buffer),
                                                       static_cast<size_t>(length))
                                         : std::string();
    xmlFree(buffer);
    std::string cipher = DoEncryption(text);
    // The plaintext is wiped whether or not encryption succeeded.
    OPENSSL_cleanse(text.data(), text.size());
    if (cipher.empty()) {
        VESK_DEBUG(DEBUG_ERROR, "Encrypting the configuration failed \n");
        return false;
    }
    const std::string path = GetConfigFilePath();
    if (!ReplaceFileAtomically(path, cipher)) {
        VESK_DEBUG(DEBUG_ERROR, "Writing %s failed \n", path.c_str());
        return false;
    }
    return true;
}

// Settings sits right after Rules, where SettingsElement looks, and the empty rule containers give
// AppendRuleElement its parents.
std::string DefaultConfigXml() {
    return "<?xml version=\"1.0\"?>\n"
           "<ConfigurationFile><Rules><ProgramRules/><NetworkRules/></Rules>"
           "<Settings level=\"1\" policy=\"30\" outbound=\"1\"/></ConfigurationFile>\n";
}

// Each wrapper holds the lock for one call only, so a sequence of them is not atomic as a whole;
// this reader and the next do not load the document, unlike GetConfigData.
int ReadProgramRuleData(RuleList& list) {
    MutexLock guard(gStore_Mutex);
    return ReadProgramRuleDataLocked(list);
}

int ReadNetworkRuleData(RuleList& list) {
    MutexLock guard(gStore_Mutex);
    return ReadNetworkRuleDataLocked(list);
}

bool ReadLogPolicyAndSecLevel() {
    MutexLock guard(gStore_Mutex);
    return ReadLogPolicyAndSecLevelLocked();
}

// Writes the file as well, but leaves the cached settings unchanged, unlike the Save functions.
bool WriteLogPolicyOrSecurityLevel(int policy, int level, int outbound, int which) {
    MutexLock guard(gStore_Mutex);
    return WriteLogPolicyOrSecurityLevelLocked(policy, level, outbound, which);
}

// The rule wrappers change only the cached document; the file is written by SaveEncryptedFile or
// another saving call.
bool AddProgramRule(const _S_PROGRAM_RULE& rule) {
    MutexLock guard(gStore_Mutex);
    return AddProgramRuleLocked(rule);
}

bool UpdateProgramRule(const _S_PROGRAM_RULE& rule) {
    MutexLock guard(gStore_Mutex);
    return UpdateProgramRuleLocked(rule);
}

bool DeleteProgramRule(const _S_PROGRAM_RULE& rule) {
    MutexLock guard(gStore_Mutex);
    return DeleteProgramRuleLocked(rule);
}

bool AddIPRule(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type) {
    MutexLock guard(gStore_Mutex);
    return AddIPRuleLocked(rule, type);
}

bool UpdateIPRule(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type) {
    MutexLock guard(gStore_Mutex);
    return UpdateIPRuleLocked(rule, type);
}

bool DeleteIPRule(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type) {
    MutexLock guard(gStore_Mutex);
    return DeleteIPRuleLocked(rule, type);
}

bool AddPortRule(const _S_PORT_RULE& rule) {
    MutexLock guard(gStore_Mutex);
    return AddPortRuleLocked(rule);
}

bool UpdatePortRule(const _S_PORT_RULE& rule) {
    MutexLock guard(gStore_Mutex);
    return UpdatePortRuleLocked(rule);
}

bool DeletePortRule(const _S_PORT_RULE& rule) {
    MutexLock guard(gStore_Mutex);
    return DeletePortRuleLocked(rule);
}

bool SaveEncryptedFile() {
    MutexLock guard(gStore_Mutex);
    return SaveEncryptedFileLocked();
}
