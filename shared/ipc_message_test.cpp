/*
 * Checks the record against raw byte offsets, as a peer built without the header would write it,
 * and checks that the fixed-width text helpers never read or write past their field.
 */
#include "shared/ipc_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// memcpy avoids unaligned stores. Values are written in host byte order, the same as the struct's
// own fields.
template <typename T>
void Put(unsigned char* bytes, size_t offset, T value) {
    memcpy(bytes + offset, &value, sizeof value);
}

// A record written byte by byte at the documented offsets, as a peer built
// without this header would, reads back field by field.
TEST(IpcMessage, ReadsTheWireLayout) {
    // Zero-filled, so text copied in without a terminator still ends at the next byte.
    unsigned char bytes[kIpcMsgSize] = {};
    // 20 is the value of kMsgQTypeGuiRequest, checked below.
    Put<int64_t>(bytes, 0, 20);
    Put<uint64_t>(bytes, 8, 0x1122334455667788ull);
    Put<int32_t>(bytes, 16, MSG_IP_RULE);
    Put<int32_t>(bytes, 20, 4);
    bytes[24] = 1;
    Put<int32_t>(bytes, 28, SEC_LOW);
    Put<int32_t>(bytes, 32, OUTBOUND_EXCEPTION_OFF);
    Put<int32_t>(bytes, 36, 4242);
    memcpy(bytes + 552, "https://help", 12);
    Put<int32_t>(bytes, 808, REQ_MODIFY);
    memcpy(bytes + 812, "curl", 4);
    memcpy(bytes + 1068, "/usr/bin/curl", 13);
    Put<int32_t>(bytes, 1324, ACT_BLOCK);
    Put<int32_t>(bytes, 1328, 8080);
    Put<int32_t>(bytes, 1332, PROTO_UDP);
    Put<int32_t>(bytes, 1336, ACT_BLOCK);
    Put<int32_t>(bytes, 1340, 80);
    Put<int32_t>(bytes, 1344, PROTO_TCP_UDP);
    Put<int32_t>(bytes, 1348, ACT_ALLOW);
    memcpy(bytes + 1352, "10.0.0.1", 8);
    memcpy(bytes + 1368, "10.0.0.9", 8);
    Put<int32_t>(bytes, 1384, ACT_BLOCK);
    Put<int32_t>(bytes, 1388, IP_RANGE_RULE);
    memcpy(bytes + 1392, "192.168.0.1", 11);
    memcpy(bytes + 1408, "192.168.0.7", 11);
    Put<int32_t>(bytes, 1424, ACT_ALLOW);
    Put<int32_t>(bytes, 1428, IP_RULE);

    _S_IPC_MSG msg;
    // Copying the bytes in, rather than casting, keeps the test free of aliasing questions.
    memcpy(&msg, bytes, sizeof msg);
    EXPECT_EQ(msg.lMsgQType, kMsgQTypeGuiRequest);
    EXPECT_EQ(msg.ullValue, 0x1122334455667788ull);
    EXPECT_EQ(msg.eMsgType, MSG_IP_RULE);
    EXPECT_EQ(msg.nValueSize, 4);
    EXPECT_EQ(msg.bResult, 1);
    EXPECT_EQ(msg.eSecLevel, SEC_LOW);
    EXPECT_EQ(msg.eIOBound, OUTBOUND_EXCEPTION_OFF);
    EXPECT_EQ(msg.nPid, 4242);
    EXPECT_EQ(IpcFieldText(msg.szHelpUrl), "https://help");
    EXPECT_EQ(msg.nRequest, REQ_MODIFY);
    EXPECT_EQ(IpcFieldText(msg.szProgName), "curl");
    EXPECT_EQ(IpcFieldText(msg.szProgPath), "/usr/bin/curl");
    EXPECT_EQ(msg.eProgAction, ACT_BLOCK);
    EXPECT_EQ(msg.nPort, 8080);
    EXPECT_EQ(msg.eProtocol, PROTO_UDP);
    EXPECT_EQ(msg.ePortAction, ACT_BLOCK);
    EXPECT_EQ(msg.nOldPort, 80);
    EXPECT_EQ(msg.eOldProtocol, PROTO_TCP_UDP);
    EXPECT_EQ(msg.eOldPortAction, ACT_ALLOW);
    EXPECT_EQ(IpcFieldText(msg.szAddress1), "10.0.0.1");
    EXPECT_EQ(IpcFieldText(msg.szAddress2), "10.0.0.9");
    EXPECT_EQ(msg.eIPAction, ACT_BLOCK);
    EXPECT_EQ(msg.eIPRuleType, IP_RANGE_RULE);
    EXPECT_EQ(IpcFieldText(msg.szOldAddress1), "192.168.0.1");
    EXPECT_EQ(IpcFieldText(msg.szOldAddress2), "192.168.0.7");
    EXPECT_EQ(msg.eOldIPAction, ACT_ALLOW);
    EXPECT_EQ(msg.eOldIPRuleType, IP_RULE);
    // 1432 - 8 = 1424, the bytes msgsnd and msgrcv get after the 8-byte queue type.
    EXPECT_EQ(kIpcMsgBodySize, 1424u);
}

TEST(IpcMessage, FieldTextIsBoundedByTheFieldWidth) {
    _S_IPC_MSG msg = ZeroedIpcMsg();
    // All 256 bytes are filled with no terminator, and szProgPath, which comes right after, starts
    // with 'B'. A read that went past the field would pick up that 'B'.
    memset(msg.szProgName, 'A', sizeof msg.szProgName);  // no terminator inside
    msg.szProgPath[0] = 'B';
    EXPECT_EQ(IpcFieldText(msg.szProgName), std::string(256, 'A'));

    memset(msg.szAddress1, '9', sizeof msg.szAddress1);
    EXPECT_EQ(IpcFieldText(msg.szAddress1).size(), 16u);
}

TEST(IpcMessage, SetFieldTextRefusesTextThatDoesNotFit) {
    _S_IPC_MSG msg = ZeroedIpcMsg();
    // Fifteen characters plus a terminator fill the 16-byte field exactly.
    EXPECT_TRUE(SetIpcFieldText(msg.szAddress1, "255.255.255.255"));
    EXPECT_EQ(IpcFieldText(msg.szAddress1), "255.255.255.255");
    // Sixteen characters leave no room for a terminator, so the call fails and the field ends up
    // empty.
    EXPECT_FALSE(SetIpcFieldText(msg.szAddress1, "255.255.255.2550"));
    EXPECT_EQ(IpcFieldText(msg.szAddress1), "");
    EXPECT_EQ(msg.szAddress2[0], '\0');  // the neighbour is untouched
}

}  // namespace
