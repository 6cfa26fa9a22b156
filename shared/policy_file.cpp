/*
 * Decodes the encoded policy, version and INI files and turns the policy property list into
 * program, firewall and URL lists. The key is built on demand from a built-in pass phrase and a
 * key list, which stays empty until WritePolicyKeyList runs, so every decode or encode before that
 * call fails. GetAuthData decodes a file, parses it with libxml2 and flattens the tree with
 * FillXmlNodeToList. FillAuthRules then routes each key element to a filler that splits
 * ";"-separated strings. The parsed document is kept in gPolicyDoc under gPolicy_Mutex until the
 * next read or FreePolicyDocument.
 */
#include "shared/policy_file.h"

#include <libxml/parser.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "os/thread_annotations.h"
#include "shared/base64.h"
#include "shared/debug_log.h"
#include "shared/file_cipher.h"
#include "shared/file_helper.h"
#include "shared/install_paths.h"
#include "shared/text_util.h"

namespace {

Mutex gPolicy_Mutex;
// Empty until WritePolicyKeyList; PolicyKey treats empty as "no key".
std::string gKeyList GUARDED_BY(gPolicy_Mutex);            // written by the first settings read
// Owned here: replaced by each successful parse in GetAuthData and freed by FreePolicyDocument.
xmlDocPtr gPolicyDoc GUARDED_BY(gPolicy_Mutex) = nullptr;  // kept from one read to the next

// The pass phrase, kept in pieces.
std::string PolicyPassPhrase() {
    const char* pieces[] = {"QZK", "7&W", "MRTB", "XHVN", "PLDGA"};
    std::string text;
    for (const char* piece : pieces) {
        text += piece;
    }
    return text;
}

std::string KeyListText() {
    const char* pieces[] = {"37:88:14:", "59:126:23:", "71:45:92:", "16:63:28:", "81:39:54:17"};
    std::string text;
    for (const char* piece : pieces) {
        text += piece;
    }
    return text;
}

std::string PolicyKey() {
    MutexLock guard(gPolicy_Mutex);
    // The lock only guards reading gKeyList; the decode runs on the copy made while it is held,
    // and an empty list yields an empty key, which the callers reject by its length.
    return gKeyList.empty() ? std::string() : XorDecryption(gKeyList);
}

// The ";"-separated pieces of a text, trimmed, empty ones skipped.
std::vector<std::string> Pieces(const char* text) {
    std::vector<std::string> pieces;
    if (text == nullptr) {
        return pieces;
    }
    const std::string all = text;
    size_t start = 0;
    // The loop runs with start equal to the size so a text ending in ";" still ends cleanly: the
    // last piece is empty and skipped, then start passes the size. For "firefox;;chrome; opera"
    // the pieces are "firefox", "chrome" and "opera".
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        std::string piece = TrimText(all.substr(start, end - start));
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    return pieces;
}

std::string NodeText(xmlNodePtr node) {
    // xmlNodeGetContent returns a buffer the caller must release, so xmlFree is the deleter; a
    // null result becomes an empty string.
    std::unique_ptr<xmlChar, void (*)(void*)> text(xmlNodeGetContent(node), xmlFree);
    return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
}

bool HasName(xmlNodePtr node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Calls fill with the text of every "string" element from first on, as long as
// the elements are strings; returns how many failed.
template <typename Fill>
int ForEachString(xmlNodePtr first, Fill fill) {
    int failed = 0;
    // HasName is false for a null node, so the walk ends at the last sibling or at the first
    // element that is not "string".
    for (xmlNodePtr node = first; HasName(node, "string"); node = xmlNextElementSibling(node)) {
        // Each string whose fill returns false adds one failure; the walk still goes on to the
        // next string.
        if (!fill(NodeText(node).c_str())) {
            ++failed;
        }
    }
    return failed;
}

}  // namespace

void WritePolicyKeyList() {
    MutexLock guard(gPolicy_Mutex);
    gKeyList = KeyListText();
}

std::string XorDecryption(const std::string& keyList) {
    const std::string passPhrase = PolicyPassPhrase();
    std::string key;
    size_t start = 0;
    // The key is as long as the shorter of the pass phrase and the number count; a piece that is
    // not a number reads as 0 through atoi.
    for (size_t i = 0; i < passPhrase.size() && start < keyList.size(); ++i) {
        size_t end = keyList.find(':', start);
        if (end == std::string::npos) {
            end = keyList.size();
        }
        int number = atoi(keyList.substr(start, end - start).c_str());
        key.push_back(static_cast<char>(passPhrase[i] ^ number));
        start = end + 1;
    }
    return key;
}

bool GetAuthContent(const std::string& path, std::string& content) {
    content.clear();
    std::string encoded;
    std::string cipher;
    FileHelper file(path.c_str(), "rb");
    if (!file.ReadEntireFile(encoded) || encoded.empty() || !Decode64(encoded, cipher) ||
        cipher.empty()) {
        return false;
    }
    const std::string key = PolicyKey();
    // Covers the empty key before WritePolicyKeyList, and any key list with fewer than 16 numbers.
    if (key.size() < 16) {
        return false;
    }
    // An empty plaintext is reported as failure even when the file was read and decoded.
    content = DoDecryption(cipher, key.c_str(), true);
    return !content.empty();
}

bool EncodeAuthContent(const std::string& plain, std::string& encoded) {
    encoded.clear();
    const std::string key = PolicyKey();
    std::unique_ptr<KorCrypto> crypto =
        key.size() >= 16 ? InitCryptoMgr(key.c_str(), true) : nullptr;
    if (!crypto || plain.empty()) {
        return false;
    }
    encoded = Encode64(crypto->Aes128Encrypt(plain));
    UnInitCryptoMgr(std::move(crypto));
    return !encoded.empty();
}

bool GetDownloadURL(std::string& content) {
    return GetAuthContent(GetAppConfigPath(), content);
}

void FillXmlNodeToList(xmlNodePtr node, std::vector<xmlNodePtr>& list) {
    for (xmlNodePtr child = node; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        const char* name = reinterpret_cast<const char*>(child->name);
        // A name is listed unless it appears between commas in this list, so key and array
        // elements are listed while plist, dict, integer and string are not.
        if (strstr(",integer,string,plist,dict,", name) == nullptr) {
            list.push_back(child);
        }
        // Strings, integers and keys are leaves; plist, dict and array are descended, so for
        // plist/dict/key/string only the key is listed.
        if (strstr(",key,integer,string,", name) == nullptr) {
            FillXmlNodeToList(child->children, list);
        }
    }
}

bool ParseAndFillProcess(const char* text, RuleList& list) {
    std::vector<std::string> names = Pieces(text);
    for (const std::string& name : names) {
        list.push_back(new _S_FIREWALL_RULE(PROGRAM_RULE, name.c_str(), nullptr));
    }
    // True only when at least one name was added, so ";;" counts as one failed string for
    // ForEachString.
    return !names.empty();
}

bool ParseAndFillOtherProcess(const char* text, std::list<_S_PROGRAM_RULE*>& list) {
    std::vector<std::string> names = Pieces(text);
    for (const std::string& name : names) {
        list.push_back(new _S_PROGRAM_RULE(name.c_str(), nullptr));
    }
    return !names.empty();
}

bool ParseMultipleAllowedUrls(const char* text, std::list<std::string>& list) {
    std::vector<std::string> urls = Pieces(text);
    list.insert(list.end(), urls.begin(), urls.end());
    return !urls.empty();
}

int FillAllowedProcess(xmlNodePtr key, RuleList& list) {
    xmlNodePtr next = xmlNextElementSibling(key);
    if (next == nullptr) {
        // A key with no following element counts as one failure in FillAuthRules.
        return -1;
    }
    return ForEachString(next, [&](const char* text) { return ParseAndFillProcess(text, list); });
}

int FillOtherProcess(xmlNodePtr key, std::list<_S_PROGRAM_RULE*>& list) {
    xmlNodePtr next = xmlNextElementSibling(key);
    if (next == nullptr) {
        return -1;
    }
    return ForEachString(next,
                         [&](const char* text) { return ParseAndFillOtherProcess(text, list); });
}

int FillAllowed(xmlNodePtr key, std::list<std::string>& list) {
    xmlNodePtr next = xmlNextElementSibling(key);
    if (next == nullptr) {
        return -1;
    }
    // The URLs may sit inside an array or follow the key directly; an empty array is one failure,
    // just like a missing value.
    if (HasName(next, "array")) {
        next = xmlFirstElementChild(next);
        if (next == nullptr) {
            return -1;
        }
    }
    return ForEachString(next, [&](const char* text) {
        // A string holding ";" is split into several URLs; otherwise it is trimmed and taken whole
        // if not empty.
        if (strchr(text, ';') != nullptr) {
            return ParseMultipleAllowedUrls(text, list);
        }
        std::string url = TrimText(text);
        if (url.empty()) {
            return false;
        }
        list.push_back(url);
        return true;
    });
}

int FillAuthRules(const std::vector<xmlNodePtr>& list, RuleList& allowedPrograms,
                  std::list<_S_PROGRAM_RULE*>& otherFirewalls,
                  std::list<std::string>& allowedUrls) {
    // Every -1 here empties allowedPrograms; in GetAuthData that is the fresh list, not the
    // caller's.
    if (list.empty()) {
        FreeRuleList(allowedPrograms);
        return -1;
    }
    int failed = 0;
    for (xmlNodePtr node : list) {
        if (node == nullptr) {
            FreeRuleList(allowedPrograms);
            return -1;
        }
        if (!HasName(node, "key")) {
            continue;  // containers are read through their key
        }
        const std::string text = TrimText(NodeText(node));
        if (text.empty()) {
            FreeRuleList(allowedPrograms);
            return -1;
        }
        int result = 0;
        // Unknown keys give result 0, so their values are ignored without being counted.
        if (text == "allowedprocess") {
            result = FillAllowedProcess(node, allowedPrograms);
        } else if (text == "firewallprocess") {
            result = FillOtherProcess(node, otherFirewalls);
        } else if (text == "allowed") {
            result = FillAllowed(node, allowedUrls);
        }
        // A key that could not be read at all counts as one failed entry.
        failed += result < 0 ? 1 : result;
    }
    return failed;
}

int GetAuthData(const std::string& path, RuleList& allowedPrograms,
                std::list<_S_PROGRAM_RULE*>& otherFirewalls, std::list<std::string>& allowedUrls,
                const std::string& /*helpUrl*/) {
    if (path.empty()) {
        return -1;
    }
    std::string content;
    if (!GetAuthContent(path, content)) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to decode the policy file %s \n", path.c_str());
        return -1;
    }
    // XML_PARSE_NOBLANKS drops whitespace-only text nodes, so xmlNextElementSibling and
    // FillXmlNodeToList see only the elements; XML_PARSE_NONET blocks any network fetch while
    // parsing.
    xmlDocPtr doc = xmlReadMemory(content.data(), static_cast<int>(content.size()), "MemAuth.xml",
                                  nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    if (doc == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to parse the policy file %s \n", path.c_str());
        return -1;
    }
    std::vector<xmlNodePtr> nodes;
    FillXmlNodeToList(xmlDocGetRootElement(doc), nodes);
    // Parsed into new lists first, so that a failed read changes none.
    RuleList programs;
    std::list<_S_PROGRAM_RULE*> firewalls;
    std::list<std::string> urls;
    int failed = FillAuthRules(nodes, programs, firewalls, urls);
    {
        // The new document replaces the kept one even when the rules below fail, so gPolicyDoc
        // always holds the last document that parsed.
        MutexLock guard(gPolicy_Mutex);
        if (gPolicyDoc != nullptr) {
            xmlFreeDoc(gPolicyDoc);
        }
        gPolicyDoc = doc;
    }
    if (failed < 0) {
        FreeProgramList(firewalls);
        // Unlike the fresh lists, this empties the caller's allowed programs; their other
        // firewalls and URLs are left as they were.
        FreeRuleList(allowedPrograms);
        return -1;
    }
    if (failed > 0) {
        VESK_DEBUG(DEBUG_WARNING, "%d entries cannot be read from the policy file \n", failed);
    }
    // splice moves the parsed nodes onto the end of the caller's lists, so earlier entries stay
    // and are followed by the new ones.
    allowedPrograms.splice(allowedPrograms.end(), programs);
    otherFirewalls.splice(otherFirewalls.end(), firewalls);
    allowedUrls.splice(allowedUrls.end(), urls);
    return failed;
}

void FreePolicyDocument() {
    MutexLock guard(gPolicy_Mutex);
    if (gPolicyDoc != nullptr) {
        // Reset to null so a later GetAuthData or a second call does not free it again.
        xmlFreeDoc(gPolicyDoc);
        gPolicyDoc = nullptr;
    }
}

void FreeProgramList(std::list<_S_PROGRAM_RULE*>& list) {
    for (_S_PROGRAM_RULE* rule : list) {
        delete rule;
    }
    list.clear();
}
