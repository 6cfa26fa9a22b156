// The configuration store: the user's firewall rules and three settings in one
// encrypted XML file ("ConfigFile/config.xml" in the installation directory),
// shared by the daemon (which only reads it) and the GUI (the only writer).
//
//   <ConfigurationFile>
//     <Rules>
//       <ProgramRules><ProgramRule action="1" appname=".." apppath=".."/>..</ProgramRules>
//       <NetworkRules>
//         <NetworkRule action="0" ipaddress1="10.0.0.1" ipaddress2=""/>     IP rule
//         <NetworkRule action="1" protocol="1" port="443"/>                  port rule
//       </NetworkRules>
//     </Rules>
//     <Settings level="1" policy="30" outbound="1"/>   the element after Rules
//   </ConfigurationFile>
//
// The document is read once per process and cached. Rules are found by walking
// the elements and comparing attribute values: no value is ever spliced into an
// XPath expression. Every write replaces the file atomically.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstddef>
#include <string>

#include "shared/install_paths.h"
#include "shared/rule_records.h"

// Sets the installation's paths (install_paths.h) from a program path: its
// directory part (up to and including the last "/", or nothing) is the
// installation directory. Must be called before anything else of the store.
void InitConfigManager(const char* programPath);
// Frees the cached documents (configuration and policy) and forgets the paths.
void DeInitConfigManager();

// The decrypted, parsed configuration file, or null. The caller frees it.
xmlDocPtr GetConfigDoc();
// Result of a fixed XPath expression (caller frees), or null.
xmlXPathObjectPtr ExecuteQuery(xmlDocPtr doc, const char* expression);

// Appends all program rules, then all network rules; returns how many rule
// elements could not be read.
int GetConfigData(RuleList& list);
int ReadProgramRuleData(RuleList& list);  // failures, or -1 when the query fails
int ReadNetworkRuleData(RuleList& list);
bool FillProgRule(xmlNodePtr element, RuleList& list);
bool FillNetworkRule(xmlNodePtr element, RuleList& list);
bool FillPortRule(xmlNodePtr element, RuleList& list);

// Settings.
bool ReadLogPolicyAndSecLevel();
// The setting as decimal text. The first call reads the settings once and
// writes the policy key list (no encoded file can be read before it).
bool GetData(_E_DATA_TYPE type, std::string& text);
// which: 1 policy, 2 outbound, anything else level.
bool WriteLogPolicyOrSecurityLevel(int policy, int level, int outbound, int which);
bool SaveSecurityLevel(int level);
bool SaveOutBoundException(int outbound);
bool SaveLogPolicy(int policy);

// Rules: one change, then the file is written.
bool SaveLocalPolicy(const _S_FIREWALL_RULE* rule);
bool AddProgramRule(const _S_PROGRAM_RULE& rule);
bool UpdateProgramRule(const _S_PROGRAM_RULE& rule);
bool DeleteProgramRule(const _S_PROGRAM_RULE& rule);
bool AddIPRule(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type);
bool UpdateIPRule(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type);
bool DeleteIPRule(const _S_NETWORK_RULE& rule, _E_RULE_TYPE type);
bool AddPortRule(const _S_PORT_RULE& rule);
bool UpdatePortRule(const _S_PORT_RULE& rule);
bool DeletePortRule(const _S_PORT_RULE& rule);

// Serialises the cached document, encrypts it and replaces the file.
bool SaveEncryptedFile();

// The text of a fresh configuration: no rules, level 1, policy 30, outbound 1.
std::string DefaultConfigXml();
