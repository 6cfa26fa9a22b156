// veskctl: the administrator's and support staff's tool for the installation's
// files.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <libxml/parser.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/config_store.h"
#include "shared/file_cipher.h"
#include "shared/file_helper.h"
#include "shared/install_layout.h"
#include "shared/log_file_reader.h"
#include "shared/log_manager.h"
#include "shared/policy_file.h"

namespace {

constexpr int kBadUsage = 2;
constexpr const char* kInstallDir = "/opt/Korvel/Vesk/";
constexpr const char* kInstalledConfig = "/opt/Korvel/Vesk/ConfigFile/config.xml";

void PrintUsage(FILE* out) {
    fprintf(out,
            "usage: veskctl COMMAND [ARGS]\n"
            "\n"
            "commands:\n"
            "  log FILE           print the records of a debug log (Debug.log, UIDebug.log)\n"
            "                     or an end-user log (D_M_YYYY.log, or the earlier\n"
            "                     D-M-YYYY.log), one line each; damaged records are\n"
            "                     reported on standard error and skipped\n"
            "  encode FILE        print FILE in the encoded form of the policy, version and\n"
            "                     application INI files\n"
            "  decode FILE        print the plain text of an encoded file\n"
            "  config show [FILE] print a configuration file as XML (default: the installed\n"
            "                     %s)\n"
            "  config init FILE   write a fresh default configuration to FILE (which must\n"
            "                     not exist yet)\n"
            "  config import XMLFILE FILE\n"
            "                     encrypt a configuration written as XML (as config show\n"
            "                     prints it) into FILE, replacing it\n"
            "  layout [DIR]       give the installation's folders and files their owners and\n"
            "                     modes, as the daemon does when it starts (default: %s)\n",
            kInstalledConfig, kInstallDir);
}

// Bad input: a clear message, exit status 2.
int BadInput(const std::string& message) {
    fprintf(stderr, "veskctl: %s\n", message.c_str());
    return kBadUsage;
}

bool ReadFile(const std::string& path, std::string& contents) {
    FileHelper file(path.c_str(), "rb");
    return file.ReadEntireFile(contents);
}

bool WriteAll(const std::string& bytes) {
    return fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && fflush(stdout) == 0;
}

int Encode(const std::string& path) {
    std::string plain;
    std::string encoded;
    if (!ReadFile(path, plain)) {
        return BadInput("cannot read " + path);
    }
    if (plain.empty() || !EncodeAuthContent(plain, encoded)) {
        return BadInput(path + " is empty or cannot be encoded");
    }
    return WriteAll(encoded) ? 0 : 1;
}

int Decode(const std::string& path) {
    std::string plain;
    if (access(path.c_str(), R_OK) != 0) {
        return BadInput("cannot read " + path);
    }
    if (!GetAuthContent(path, plain)) {
        return BadInput(path + " is not an encoded file");
    }
    return WriteAll(plain) ? 0 : 1;
}

int ConfigShow(const std::string& path) {
    std::string xml;
    if (access(path.c_str(), R_OK) != 0) {
        return BadInput("cannot read " + path);
    }
    if (!DecryptFile(path.c_str(), nullptr, xml)) {
        return BadInput(path + " is not a configuration file");
    }
    return WriteAll(xml) ? 0 : 1;
}

// The parts the store needs: ConfigurationFile/Rules with ProgramRules and
// NetworkRules, and a settings element after Rules.
bool IsConfiguration(const std::string& xml) {
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(
            xml.data(), static_cast<int>(xml.size()), "import.xml", nullptr,
            XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) {
        return false;
    }
    auto named = [](xmlNodePtr node, const char* name) {
        return node != nullptr && xmlStrcmp(node->name, BAD_CAST name) == 0;
    };
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    xmlNodePtr rules = named(root, "ConfigurationFile") ? xmlFirstElementChild(root) : nullptr;
    if (!named(rules, "Rules") || xmlNextElementSibling(rules) == nullptr) {
        return false;
    }
    bool programs = false;
    bool networks = false;
    for (xmlNodePtr child = xmlFirstElementChild(rules); child != nullptr;
         child = xmlNextElementSibling(child)) {
        programs = programs || named(child, "ProgramRules");
        networks = networks || named(child, "NetworkRules");
    }
    return programs && networks;
}

int ConfigImport(const std::string& xmlPath, const std::string& path) {
    std::string xml;
    if (!ReadFile(xmlPath, xml)) {
        return BadInput("cannot read " + xmlPath);
    }
    if (!IsConfiguration(xml)) {
        return BadInput(xmlPath + " is not a configuration");
    }
    if (!ReplaceFileAtomically(path, DoEncryption(xml))) {
        fprintf(stderr, "veskctl: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}

int ConfigInit(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        return BadInput(path + " exists; remove it first");
    }
    if (!ReplaceFileAtomically(path, DoEncryption(DefaultConfigXml()))) {
        fprintf(stderr, "veskctl: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}

// One record, one line: the record's own line feeds are shown as "\n".
void PrintRecordLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
        text.pop_back();
    }
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else {
            line.push_back(c);
        }
    }
    printf("%s\n", line.c_str());
}

int PrintLog(const std::string& path) {
    LogFileContents contents;
    if (!ReadLogFile(path, contents)) {
        fprintf(stderr, "veskctl: cannot read %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    size_t next = 0;  // into contents.damaged
    for (size_t i = 0; i < contents.lines.size(); ++i) {
        if (next < contents.damaged.size() && contents.damaged[next] == i + 1) {
            fprintf(stderr, "veskctl: %s: record %zu is damaged, skipped\n", path.c_str(), i + 1);
            ++next;
            continue;
        }
        PrintRecordLine(contents.lines[i]);
    }
    if (contents.truncated) {
        fprintf(stderr, "veskctl: %s: record %zu is cut short, not read\n", path.c_str(),
                contents.lines.size() + 1);
    }
    return contents.damaged.empty() && !contents.truncated ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0 ||
        strcmp(argv[1], "help") == 0) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? kBadUsage : 0;
    }
    const std::string command = argv[1];
    const std::string sub = argc > 2 ? argv[2] : "";
    if (command == "layout" && argc <= 3) {
        // The package's installer runs this, before any daemon has started.
        if (geteuid() != 0) {
            return BadInput("layout: only root may give the installation its owners");
        }
        // Each failure is said on standard error as well as in the system log.
        openlog("veskctl", LOG_PERROR, LOG_USER);
        return PrepareInstallLayout(argc == 3 ? argv[2] : kInstallDir, FindProductGroup()) ? 0 : 1;
    }
    LogManager::setProgram(LogProgram::Tool);
    // The first settings read makes the encoded files readable.
    InitConfigManager((std::string(kInstallDir) + "veskctl").c_str());
    std::string unused;
    GetData(DATA_LOG_LEVEL, unused);
    if (command == "log" && argc == 3) {
        return PrintLog(argv[2]);
    }
    if (command == "encode" && argc == 3) {
        return Encode(argv[2]);
    }
    if (command == "decode" && argc == 3) {
        return Decode(argv[2]);
    }
    if (command == "config" && sub == "show" && (argc == 3 || argc == 4)) {
        return ConfigShow(argc == 4 ? argv[3] : kInstalledConfig);
    }
    if (command == "config" && sub == "init" && argc == 4) {
        return ConfigInit(argv[3]);
    }
    if (command == "config" && sub == "import" && argc == 5) {
        return ConfigImport(argv[3], argv[4]);
    }
    fprintf(stderr, "veskctl: bad usage\n");
    PrintUsage(stderr);
    return kBadUsage;
}
