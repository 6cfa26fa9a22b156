// Connection monitoring: every new connection that connection tracking reports
// is traced to the program that owns it. A program with a blocking rule gets a
// DROP rule for that connection; a program that no rule names is reported to
// the GUI once, which asks the user.
//
//   vesk-conntrack (child) --"myvesksocket", one event a line--> socket monitor
//   socket monitor --bounded queue--> worker pool --> identification, rules, alert
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ip_data.h"
#include "rule_records.h"
#include "socket_owner.h"

// Fills a connection record from event text: the first word is the protocol,
// then src, dst, sport of the opening direction up to the first dport. False
// when a field is missing or does not fit.
bool ExtractIPData(const std::string& text, _S_IP_DATA& data);

// What the socket monitor passes on: at the medium level, from the first
// rebuild on, TCP connection attempts (SYN_SENT) and UDP; never a line longer
// than 511 characters.
bool IsExaminedEvent(const std::string& line);

// Identifies the program of an event. False: the event is to be ignored (opened
// by this host while the outbound exception is on, or not a connection).
// Otherwise name and path are set, or empty when no owner was found; pid is
// the owner.
bool GetProcessName(const std::string& text, _S_IP_DATA& data, std::string& name, std::string& path,
                    pid_t& pid, SocketOwners& owners);

// A program rule as the workers see it: a copy made at the last rebuild.
struct ProgramRuleCopy {
    std::string name;
    std::string path;  // "NONE": any path
    _E_INTERNET_ACT action;
};

// Whether an executable's path is the rule's: "NONE" matches any path; else the
// path equals the rule's, or the rule's path names a folder that holds it.
bool RulePathMatches(const std::string& rulePath, const std::string& path);

// Matches when the name is the rule's exactly and the path is the rule's
// (RulePathMatches); a blocking match drops the connection. 0, or -1.
int CheckProgramStatus(const ProgramRuleCopy& rule, const std::string& name,
                       const std::string& path, bool& matched, const _S_IP_DATA& data);

// Records the program as awaiting the user's answer and alerts the GUI, once
// per program; the daemon's own connections are recorded but never alerted.
void SendMsgToGui(const std::string& name, const std::string& path, const _S_IP_DATA& data,
                  pid_t pid);
// A program rule of that name in the working list.
bool TraverseGlobalDataStruct(const std::string& name);
// Replaces the workers' copy of the program rules from the working list.
void UpdateProgramList();
// The current copy (shared: a replacement never changes what a worker holds).
std::shared_ptr<const std::vector<ProgramRuleCopy>> ProgramRules();

// The whole path for one event text.
void ProcessSocketMsg(const std::string& text, SocketOwners& owners);

// Starts the listener child, the socket monitor and the workers; false when
// one cannot start. Stop ends them all (from any thread, also a worker).
bool StartConnectionMonitor(const std::string& listenerPath);
void StopConnectionMonitor();

// The listener program and the socket, in the installation directory.
constexpr const char* kListenerProgram = "vesk-conntrack";
constexpr const char* kMonitorSocket = "myvesksocket";
