// The policy that the policy server publishes, and the encoding that protects
// the policy file, the version file and the application INI file: Base64 text
// of AES-128-CBC ciphertext in raw-key mode (zero IV) under the policy key.
//
// The policy key is stored nowhere: XorDecryption builds it from a pass phrase
// kept in the program and a key list that the first settings read (GetData)
// writes, so no encoded file can be read before that read.
//
// Policy document (a property list):
//   <key>allowedprocess</key><string>firefox;chrome</string>...   allowed programs
//   <key>firewallprocess</key><string>ufw</string>...             other firewalls
//   <key>allowed</key><array><string>https://a;https://b</string></array>   URLs
#pragma once

#include <libxml/tree.h>

#include <list>
#include <string>
#include <vector>

#include "shared/rule_records.h"

// Writes the key list into its buffer (done by the first GetData).
void WritePolicyKeyList();
// The policy key from a key list of colon-separated decimal numbers: byte i is
// byte i of the built-in pass phrase exclusive-or the i-th number.
std::string XorDecryption(const std::string& keyList);

// Decodes an encoded file: true with the plaintext when at least one byte came
// out. Fails when the file cannot be read, is empty, is not Base64 or does not
// decrypt (also before the key list was written).
bool GetAuthContent(const std::string& path, std::string& content);
// The inverse: the encoded text of a plaintext; false before the key list.
bool EncodeAuthContent(const std::string& plain, std::string& encoded);
// The application INI text ("ConfigFile/appconfig.xml"), decoded.
bool GetDownloadURL(std::string& content);

// Reads a policy file into the three lists (replacing the kept policy
// document). -1 on failure, else the number of entries that could not be read.
// On failure the allowed-program list is emptied.
int GetAuthData(const std::string& path, RuleList& allowedPrograms,
                std::list<_S_PROGRAM_RULE*>& otherFirewalls, std::list<std::string>& allowedUrls,
                const std::string& helpUrl);

// Flattening: every element whose name does not occur in
// ",integer,string,plist,dict," is listed; every element whose name does not
// occur in ",key,integer,string," is descended into.
void FillXmlNodeToList(xmlNodePtr node, std::vector<xmlNodePtr>& list);
int FillAuthRules(const std::vector<xmlNodePtr>& list, RuleList& allowedPrograms,
                  std::list<_S_PROGRAM_RULE*>& otherFirewalls, std::list<std::string>& allowedUrls);
int FillAllowedProcess(xmlNodePtr key, RuleList& list);
int FillOtherProcess(xmlNodePtr key, std::list<_S_PROGRAM_RULE*>& list);
int FillAllowed(xmlNodePtr key, std::list<std::string>& list);
// Split at ";" (pieces trimmed, empty ones skipped); false when nothing is left.
bool ParseAndFillProcess(const char* text, RuleList& list);
bool ParseAndFillOtherProcess(const char* text, std::list<_S_PROGRAM_RULE*>& list);
bool ParseMultipleAllowedUrls(const char* text, std::list<std::string>& list);

// Frees the kept policy document.
void FreePolicyDocument();
// Deletes the records of a list of program rules and empties it.
void FreeProgramList(std::list<_S_PROGRAM_RULE*>& list);
