/*
 * Holds four tables that pair a number with a column name, and getField, which picks one table and
 * its row count by the leading letters of a customer code. A table is handed out as a pointer to
 * its first row with the count set apart, so a caller must read no more rows than that count. The
 * counts in getField's choices equal the declared array sizes.
 */
#include "pclog/field_tables.h"

// Its 56 rows run in ascending number, skipping 19 to 21, 36 and 45.
const S_FIELD_ROW g_zazu[56] = {
    {0, "LogVer"},          {1, "LogDate"},       {2, "LogTime"},     {3, "PubIP"},
    {4, "NAT_ERR_CD"},      {5, "PubIPCntryCd"},  {6, "PrivIP1"},     {7, "PrivIP2"},
    {8, "PrivIP3"},         {9, "McAdr1"},        {10, "McAdr2"},     {11, "McAdr3"},
    {12, "McAdr4"},         {13, "McAdr5"},       {14, "McAdr6"},     {15, "McAdr7"},
    {16, "McAdr8"},         {17, "McAdr9"},       {18, "McAdr10"},    {22, "Madr1ValidYn"},
    {23, "Madr2ValidYn"},   {24, "Madr3ValidYn"}, {25, "PrxyUseYn"},  {26, "PRXY_LCAL"},
    {27, "PrxyIP"},         {28, "PrxyCntryCd"},  {29, "VpnYn"},      {30, "IP_VPN_LCAL"},
    {31, "VpnIP"},          {32, "VpnCntryCd"},   {33, "OsTypeCd"},   {34, "OsVerCd"},
    {35, "OsSpCd"},         {37, "OS_CD"},        {38, "OsGuid"},     {39, "OS_VSN_CD"},
    {40, "OsLangCd"},       {41, "OsRemoteYn"},   {42, "OsFwStupCd"}, {43, "OS_FIREWALL_CD"},
    {44, "BwVsnCd"},        {46, "HdModel"},      {47, "HdSerial"},   {48, "KbdType"},
    {49, "UsbSerial1"},     {50, "UsbSerial2"},   {51, "UsbSerial3"}, {52, "MbSerial"},
    {53, "MbManufacturer"}, {54, "MbProductNo"},  {55, "STS_DHACK"},  {56, "STS_KEY"},
    {57, "ELAPSED_TM"},     {58, "LOG_YN"},       {59, "CpuId"},      {60, "RemoteEnv"},
};

// Ascending like g_zazu and naming the same numbers 0 to 11 and 25 to 32 under other names. It
// also has 36, 45 and 62 to 68, which g_zazu lacks.
const S_FIELD_ROW g_rizad[50] = {
    {0, "LOG_VERSION"},
    {1, "LOG_DATE"},
    {2, "LOG_TIME"},
    {3, "IP_NAT"},
    {4, "NAT_ERR_CD"},
    {5, "CNTRY_CD"},
    {6, "IP_ETH0"},
    {7, "IP_ETH1"},
    {8, "IP_ETH2"},
    {9, "MAC_ETH0"},
    {10, "MAC_ETH1"},
    {11, "MAC_ETH2"},
    {25, "PRXY_YN"},
    {26, "PRXY_LCAL"},
    {27, "IP_PRXY"},
    {28, "PRXY_CNTRY_CD"},
    {29, "VPN_YN"},
    {30, "IP_VPN_LCAL"},
    {31, "IP_VPN"},
    {32, "VPN_CNTRY_CD"},
    {36, "OS_SPVSN"},
    {37, "OS_CD"},
    {38, "OS_GUID"},
    {39, "OS_VSN_CD"},
    {40, "OS_LOCALE"},
    {41, "OS_RAYN"},
    {43, "OS_FIREWALL_CD"},
    {44, "BW_VSN_CD"},
    {45, "IE_VSN"},
    {46, "HDD_MDEL"},
    {47, "HDD_SRIAL"},
    {48, "KEYBOARD_TYPE"},
    {49, "USB_SERIAL1"},
    {50, "USB_SERIAL2"},
    {51, "USB_SERIAL3"},
    {52, "MB_SRIAL"},
    {53, "MB_MNFT"},
    {54, "MB_PRDCT"},
    {55, "STS_DHACK"},
    {56, "STS_KEY"},
    {57, "ELAPSED_TM"},
    {58, "LOG_YN"},
    {59, "CPUID"},
    {62, "MAC_ORG_ETH0"},
    {63, "MAC_ORG_ETH1"},
    {64, "MAC_ORG_ETH2"},
    {65, "FORGERY_MAC_YN"},
    {66, "FORGERY_MAC_ETH0_YN"},
    {67, "FORGERY_MAC_ETH1_YN"},
    {68, "FORGERY_MAC_ETH2_YN"},
};

// Its rows are not sorted by number, so finding a number's name takes a search of all 41 rows.
// Numbers 69 and 71 to 73 appear in no other table.
const S_FIELD_ROW g_rez[41] = {
    {3, "i_ip_nat"},      {59, "i_cpu_id"},      {69, "i_cpu_prcesnm"}, {19, "i_mac_eths1"},
    {20, "i_mac_eths2"},  {21, "i_mac_eths3"},   {27, "i_ip_prxy"},     {26, "i_prxy_lcal"},
    {25, "i_prxy_yn"},    {49, "i_usb_srials1"}, {50, "i_usb_srials2"}, {51, "i_usb_srials3"},
    {31, "i_ip_vpn"},     {30, "i_ip_vpn_lcal"}, {29, "i_vpn_yn"},      {57, "i_elapsed_tm"},
    {0, "i_version"},     {58, "i_log_yn"},      {52, "i_mb_srial"},    {53, "i_mb_mnft"},
    {54, "i_mb_prdct"},   {44, "i_bw_vsn_cd"},   {70, "i_os_lang_cd"},  {43, "i_os_firewall_cd"},
    {39, "i_os_vsn_cd"},  {35, "i_os_spvsn"},    {38, "i_os_guid"},     {70, "i_os_locale"},
    {37, "i_os_type_cd"}, {41, "i_os_rayn"},     {46, "i_hdd_mdel"},    {47, "i_hdd_srial"},
    {48, "i_kpd_type"},   {55, "i_sts_dhack"},   {56, "i_sts_key"},     {6, "i_ip_eths0"},
    {7, "i_ip_eths1"},    {8, "i_ip_eths2"},     {71, "i_gip_eths0"},   {72, "i_gip_eths1"},
    {73, "i_gip_eths2"},
};

// Uses g_zazu's names for every number both tables have and g_rizad's names for 62 to 68. It has
// none of 12 to 18, 22 to 24 or 33 to 36.
const S_FIELD_ROW g_ridaduvezir[45] = {
    {0, "LogVer"},
    {1, "LogDate"},
    {2, "LogTime"},
    {3, "PubIP"},
    {4, "NAT_ERR_CD"},
    {5, "PubIPCntryCd"},
    {6, "PrivIP1"},
    {7, "PrivIP2"},
    {8, "PrivIP3"},
    {9, "McAdr1"},
    {10, "McAdr2"},
    {11, "McAdr3"},
    {25, "PrxyUseYn"},
    {26, "PRXY_LCAL"},
    {27, "PrxyIP"},
    {28, "PrxyCntryCd"},
    {29, "VpnYn"},
    {30, "IP_VPN_LCAL"},
    {31, "VpnIP"},
    {32, "VpnCntryCd"},
    {37, "OS_CD"},
    {38, "OsGuid"},
    {39, "OS_VSN_CD"},
    {40, "OsLangCd"},
    {41, "OsRemoteYn"},
    {44, "BwVsnCd"},
    {46, "HdModel"},
    {47, "HdSerial"},
    {48, "KbdType"},
    {49, "UsbSerial1"},
    {50, "UsbSerial2"},
    {51, "UsbSerial3"},
    {52, "MbSerial"},
    {53, "MbManufacturer"},
    {54, "MbProductNo"},
    {57, "ELAPSED_TM"},
    {58, "LOG_YN"},
    {59, "CpuId"},
    {62, "MAC_ORG_ETH0"},
    {63, "MAC_ORG_ETH1"},
    {64, "MAC_ORG_ETH2"},
    {65, "FORGERY_MAC_YN"},
    {66, "FORGERY_MAC_ETH0_YN"},
    {67, "FORGERY_MAC_ETH1_YN"},
    {68, "FORGERY_MAC_ETH2_YN"},
};
namespace {

// True when text starts with every character of word. A text shorter than word fails at its
// terminating NUL, so nothing past it is read. For example, "rezon" against "rez" is true, and
// "re" against "rez" is false.
bool BeginsWith(const char* text, const char* word) {
    for (; *word != '\0'; ++text, ++word) {
        if (*text != *word) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns the first choice whose word starts the code and writes its row count through rowCount
// when one is given; for example, "radozu01" gives g_rizad with 50 rows. No word starts another,
// so the order of the choices does not change which table is picked.
const S_FIELD_ROW* getField(const char* customerCode, int* rowCount) {
    // A null code is read as text that matches no word, since each word has at least one
    // character.
    const char* code = customerCode != nullptr ? customerCode : "";
    const struct {
        const char* word;
        const S_FIELD_ROW* table;
        int rows;
    } choices[] = {
        {"zazu", g_zazu, 56},    {"zodirivo", g_zazu, 56},
        {"zedivud", g_zazu, 56}, {"darovuroz", g_rizad, 50},
        {"radozu", g_rizad, 50}, {"roraro", g_rizad, 50},
        {"rez", g_rez, 41},      {"ridaduvezir", g_ridaduvezir, 45},
    };
    for (const auto& choice : choices) {
        if (BeginsWith(code, choice.word)) {
            if (rowCount != nullptr) {
                *rowCount = choice.rows;
            }
            return choice.table;
        }
    }
    // A code that matches no word falls back to g_zazu and its 56 rows.
    if (rowCount != nullptr) {
        *rowCount = 56;
    }
    return g_zazu;
}
