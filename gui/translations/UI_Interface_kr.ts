<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>AboutDialog</name>
    <message>
        <location filename="../pages/about_dialog.cpp" line="41" />
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/about_dialog.cpp" line="42" />
        <source>Firewall program version:</source>
        <translation>방화벽 프로그램 버전:</translation>
    </message>
    <message>
        <location filename="../pages/about_dialog.cpp" line="44" />
        <source>Copyright (C) Korvel. All rights reserved.</source>
        <translation>Copyright (C) Korvel. 모든 권리 보유.</translation>
    </message>
    <message>
        <location filename="../pages/about_dialog.cpp" line="46" />
        <source>Open-Source License</source>
        <translation>오픈 소스 라이선스</translation>
    </message>
</context>
<context>
    <name>AlertDialog</name>
    <message>
        <location filename="../pages/alert_dialog.cpp" line="38" />
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/alert_dialog.cpp" line="40" />
        <source>The following file is trying to access the internet. Would you like to allow access?</source>
        <translation>다음 파일이 인터넷에 접근하려고 합니다. 접근을 허용하시겠습니까?</translation>
    </message>
    <message>
        <location filename="../pages/alert_dialog.cpp" line="41" />
        <location filename="../pages/alert_dialog.cpp" line="43" />
        <source>File Name: </source>
        <translation>파일 이름: </translation>
    </message>
    <message>
        <location filename="../pages/alert_dialog.cpp" line="43" />
        <source>File Path: </source>
        <translation>파일 경로: </translation>
    </message>
    <message numerus="yes">
        <location filename="../pages/alert_dialog.cpp" line="43" />
        <source>(%n more waiting)</source>
        <translation>
            <numerusform>(%n개 대기 중)</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../pages/alert_dialog.cpp" line="44" />
        <source>Block</source>
        <translation>차단</translation>
    </message>
    <message>
        <location filename="../pages/alert_dialog.cpp" line="45" />
        <source>Allow</source>
        <translation>허용</translation>
    </message>
</context>
<context>
    <name>FireWallWindow</name>
    <message>
        <location filename="../pages/firewall_window.cpp" line="63" />
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="64" />
        <source>Program Rules</source>
        <translation>프로그램 규칙</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="65" />
        <source>Network Rules</source>
        <translation>네트워크 규칙</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="66" />
        <source>Security Level</source>
        <translation>보안 수준</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="67" />
        <source>Logs</source>
        <translation>로그</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="68" />
        <source>Firewall</source>
        <translation>방화벽</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="69" />
        <source>Detect and block unauthorized access to the Internet.</source>
        <translation>인터넷에 대한 허가되지 않은 접근을 탐지하고 차단합니다.</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="70" />
        <source>Help</source>
        <translation>도움말</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="71" />
        <source>Port Rule</source>
        <translation>포트 규칙</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="72" />
        <source>IP Rule</source>
        <translation>IP 규칙</translation>
    </message>
</context>
<context>
    <name>GuiManager</name>
    <message>
        <location filename="../core/gui_manager.cpp" line="27" />
        <source>Allowed</source>
        <translation>허용</translation>
    </message>
    <message>
        <location filename="../core/gui_manager.cpp" line="28" />
        <source>Blocked</source>
        <translation>차단</translation>
    </message>
</context>
<context>
    <name>IpRule</name>
    <message>
        <location filename="../pages/ip_rule.cpp" line="135" />
        <source>IP Address</source>
        <translation>IP 주소</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="135" />
        <source>Internet Access</source>
        <translation>인터넷 접근</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="136" />
        <source>Add</source>
        <translation>추가</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="137" />
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="138" />
        <source>Modify</source>
        <translation>수정</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="217" />
        <source>Invalid IP address.</source>
        <translation>잘못된 IP 주소입니다.</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="219" />
        <source>The same rule already exists.</source>
        <translation>같은 규칙이 이미 있습니다.</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="221" />
        <source>The starting IP address must be smaller than the ending IP address.</source>
        <translation>시작 IP 주소는 끝 IP 주소보다 작아야 합니다.</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="223" />
        <source>An IP address starting with 127 is a virtual IP address designated only for loopback, Please enter a different IP address.</source>
        <translation>127로 시작하는 IP 주소는 루프백 전용 가상 IP 주소입니다. 다른 IP 주소를 입력하십시오.</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="226" />
        <source>The given IP address/range falls under one of already existing IP rules.</source>
        <translation>입력한 IP 주소/범위가 이미 있는 IP 규칙에 포함됩니다.</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="253" />
        <source>IP Range entered will cause a delay of more than 2-3 seconds for internet access.</source>
        <translation>입력한 IP 범위로 인해 인터넷 접근이 2-3초 이상 지연될 수 있습니다.</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="272" />
        <location filename="../pages/ip_rule.cpp" line="288" />
        <source>Select a row.</source>
        <translation>행을 선택하십시오.</translation>
    </message>
</context>
<context>
    <name>IpRuleDialog</name>
    <message>
        <location filename="../pages/ip_rule.cpp" line="44" />
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="45" />
        <source>Add:</source>
        <translation>추가:</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="46" />
        <source>Single IP Address</source>
        <translation>단일 IP 주소</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="47" />
        <source>IP Address Range</source>
        <translation>IP 주소 범위</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="48" />
        <source>Internet Access:</source>
        <translation>인터넷 접근:</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="49" />
        <source>Block</source>
        <translation>차단</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="50" />
        <source>Allow</source>
        <translation>허용</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="51" />
        <source>OK</source>
        <translation>확인</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="52" />
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="58" />
        <source>Starting IP Address:</source>
        <translation>시작 IP 주소:</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="58" />
        <source>IP Address:</source>
        <translation>IP 주소:</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="59" />
        <source>Ending IP Address:</source>
        <translation>끝 IP 주소:</translation>
    </message>
    <message>
        <location filename="../pages/ip_rule.cpp" line="86" />
        <source>Invalid IP address.</source>
        <translation>잘못된 IP 주소입니다.</translation>
    </message>
</context>
<context>
    <name>LogManagerGui</name>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="43" />
        <source>Program Rule</source>
        <translation>프로그램 규칙</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="45" />
        <source>Single IP</source>
        <translation>단일 IP</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="47" />
        <source>IP Range</source>
        <translation>IP 범위</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="49" />
        <source>Port Rule</source>
        <translation>포트 규칙</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="51" />
        <source>Security level</source>
        <translation>보안 수준</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="53" />
        <source>Firewall start</source>
        <translation>방화벽 시작</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="55" />
        <source>Firewall stop</source>
        <translation>방화벽 중지</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="88" />
        <source>Time</source>
        <translation>시간</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="88" />
        <source>Result</source>
        <translation>결과</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="88" />
        <source>Feature</source>
        <translation>기능</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="88" />
        <source>Description</source>
        <translation>설명</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="89" />
        <source>Date: </source>
        <translation>날짜: </translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="90" />
        <source>Search</source>
        <translation>검색</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="91" />
        <source>Log Settings</source>
        <translation>로그 설정</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="92" />
        <source>View Log Details</source>
        <translation>로그 자세히 보기</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="172" />
        <location filename="../pages/log_manager_gui.cpp" line="223" />
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="174" />
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="177" />
        <source>Date &amp; Time: </source>
        <translation>날짜 및 시간: </translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="178" />
        <source>Task: </source>
        <translation>작업: </translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="179" />
        <source>Result: </source>
        <translation>결과: </translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="183" />
        <source>Rule Name: </source>
        <translation>규칙 이름: </translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="184" />
        <source>File Path: </source>
        <translation>파일 경로: </translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="187" />
        <location filename="../pages/log_manager_gui.cpp" line="190" />
        <source>IP Address: </source>
        <translation>IP 주소: </translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="194" />
        <source>Port No.: </source>
        <translation>포트 번호: </translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="224" />
        <source>Last 30 days</source>
        <translation>최근 30일</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="225" />
        <source>Last 90 days</source>
        <translation>최근 90일</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="226" />
        <source>Last 1 year</source>
        <translation>최근 1년</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="227" />
        <source>OK</source>
        <translation>확인</translation>
    </message>
    <message>
        <location filename="../pages/log_manager_gui.cpp" line="228" />
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
</context>
<context>
    <name>PortRule</name>
    <message>
        <location filename="../pages/port_rule.cpp" line="25" />
        <source>TCP</source>
        <translation>TCP</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="26" />
        <source>UDP</source>
        <translation>UDP</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="27" />
        <source>TCP/UDP</source>
        <translation>TCP/UDP</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="122" />
        <source>Port Number</source>
        <translation>포트 번호</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="122" />
        <source>Protocol</source>
        <translation>프로토콜</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="122" />
        <source>Internet Access</source>
        <translation>인터넷 접근</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="123" />
        <source>Add</source>
        <translation>추가</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="124" />
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="125" />
        <source>Modify</source>
        <translation>수정</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="214" />
        <location filename="../pages/port_rule.cpp" line="230" />
        <source>Select a row.</source>
        <translation>행을 선택하십시오.</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="253" />
        <source>The same rule already exists.</source>
        <translation>같은 규칙이 이미 있습니다.</translation>
    </message>
</context>
<context>
    <name>PortRuleDialog</name>
    <message>
        <location filename="../pages/port_rule.cpp" line="47" />
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="48" />
        <source>Port Number:</source>
        <translation>포트 번호:</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="49" />
        <source>Protocol:</source>
        <translation>프로토콜:</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="50" />
        <source>TCP</source>
        <translation>TCP</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="51" />
        <source>UDP</source>
        <translation>UDP</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="52" />
        <source>Internet Access:</source>
        <translation>인터넷 접근:</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="53" />
        <source>Block</source>
        <translation>차단</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="54" />
        <source>Allow</source>
        <translation>허용</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="55" />
        <source>OK</source>
        <translation>확인</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="56" />
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="77" />
        <source>Invalid Port Number. Please enter a number between 1 and 65534.</source>
        <translation>잘못된 포트 번호입니다. 1에서 65534 사이의 숫자를 입력하십시오.</translation>
    </message>
    <message>
        <location filename="../pages/port_rule.cpp" line="83" />
        <source>Select a protocol.</source>
        <translation>프로토콜을 선택하십시오.</translation>
    </message>
</context>
<context>
    <name>ProgramInfo</name>
    <message>
        <location filename="../pages/program_info.cpp" line="10" />
        <source>Program Info</source>
        <translation>프로그램 정보</translation>
    </message>
    <message>
        <location filename="../pages/program_info.cpp" line="13" />
        <source>Program Name:</source>
        <translation>프로그램 이름:</translation>
    </message>
    <message>
        <location filename="../pages/program_info.cpp" line="15" />
        <source>- FileName:</source>
        <translation>- 파일 이름:</translation>
    </message>
    <message>
        <location filename="../pages/program_info.cpp" line="17" />
        <source>- Location:</source>
        <translation>- 위치:</translation>
    </message>
    <message>
        <location filename="../pages/program_info.cpp" line="20" />
        <source>Close</source>
        <translation>닫기</translation>
    </message>
</context>
<context>
    <name>ProgramRule</name>
    <message>
        <location filename="../pages/program_rule.cpp" line="73" />
        <source>Program Name</source>
        <translation>프로그램 이름</translation>
    </message>
    <message>
        <location filename="../pages/program_rule.cpp" line="73" />
        <source>Internet Access</source>
        <translation>인터넷 접근</translation>
    </message>
    <message>
        <location filename="../pages/program_rule.cpp" line="74" />
        <source>Add</source>
        <translation>추가</translation>
    </message>
    <message>
        <location filename="../pages/program_rule.cpp" line="75" />
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <location filename="../pages/program_rule.cpp" line="76" />
        <source>View Details</source>
        <translation>자세히 보기</translation>
    </message>
    <message>
        <location filename="../pages/program_rule.cpp" line="134" />
        <location filename="../pages/program_rule.cpp" line="137" />
        <source>Add Program Rules</source>
        <translation>프로그램 규칙 추가</translation>
    </message>
    <message>
        <location filename="../pages/program_rule.cpp" line="136" />
        <source>Please select an executable file.</source>
        <translation>실행 파일을 선택하십시오.</translation>
    </message>
    <message>
        <location filename="../pages/program_rule.cpp" line="145" />
        <source>Select a valid file</source>
        <translation>올바른 파일을 선택하십시오</translation>
    </message>
    <message>
        <location filename="../pages/program_rule.cpp" line="149" />
        <source>The same rule already exists.</source>
        <translation>같은 규칙이 이미 있습니다.</translation>
    </message>
    <message>
        <location filename="../pages/program_rule.cpp" line="153" />
        <source>A link has been added.</source>
        <translation>링크가 추가되었습니다.</translation>
    </message>
    <message>
        <location filename="../pages/program_rule.cpp" line="162" />
        <location filename="../pages/program_rule.cpp" line="184" />
        <source>Select a row.</source>
        <translation>행을 선택하십시오.</translation>
    </message>
    <message>
        <location filename="../pages/program_rule.cpp" line="281" />
        <source>Open the program folder</source>
        <translation>프로그램 폴더 열기</translation>
    </message>
</context>
<context>
    <name>RuleTable</name>
    <message>
        <location filename="../pages/rule_table.cpp" line="28" />
        <source>Allow</source>
        <translation>허용</translation>
    </message>
    <message>
        <location filename="../pages/rule_table.cpp" line="29" />
        <source>Block</source>
        <translation>차단</translation>
    </message>
    <message>
        <location filename="../pages/rule_table.cpp" line="61" />
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/rule_table.cpp" line="62" />
        <source>Are you sure you want to delete the selected rule?</source>
        <translation>선택한 규칙을 삭제하시겠습니까?</translation>
    </message>
    <message>
        <location filename="../pages/rule_table.cpp" line="66" />
        <source>Yes</source>
        <translation>예</translation>
    </message>
    <message>
        <location filename="../pages/rule_table.cpp" line="67" />
        <source>No</source>
        <translation>아니요</translation>
    </message>
    <message>
        <location filename="../pages/rule_table.cpp" line="88" />
        <source>OK</source>
        <translation>확인</translation>
    </message>
</context>
<context>
    <name>SecurityRule</name>
    <message>
        <location filename="../pages/security_rule.cpp" line="53" />
        <source>Move the slider bar to set the security level.</source>
        <translation>슬라이더를 움직여 보안 수준을 설정하십시오.</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="54" />
        <source>Medium(Recommended)</source>
        <translation>중간(권장)</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="55" />
        <source>Low</source>
        <translation>낮음</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="56" />
        <source>Exceptions</source>
        <translation>예외</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="58" />
        <source>Allow all outbound connections regardless of program rules and 
network rules.</source>
        <translation>프로그램 규칙과 네트워크 규칙에 관계없이 
모든 외부 연결을 허용합니다.</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="60" />
        <source>Unauthorized Internet connection cannot be blocked if you set the Security Level to Low, because the program rules and network rules will not apply.</source>
        <translation>보안 수준을 낮음으로 설정하면 프로그램 규칙과 네트워크 규칙이 적용되지 않으므로 허가되지 않은 인터넷 연결을 차단할 수 없습니다.</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="63" />
        <source>- Apply program rule</source>
        <translation>- 프로그램 규칙 적용</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="64" />
        <source>- Apply network rule</source>
        <translation>- 네트워크 규칙 적용</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="65" />
        <location filename="../pages/security_rule.cpp" line="67" />
        <source>- Leave log</source>
        <translation>- 로그 남기기</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="98" />
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="99" />
        <source>To prevent a conflict with the currently running firewall, the 
security level will be automatically changed to Low.</source>
        <translation>현재 실행 중인 방화벽과의 충돌을 막기 위해 
보안 수준이 자동으로 낮음으로 변경됩니다.</translation>
    </message>
</context>
<context>
    <name>SystemTrayIcon</name>
    <message>
        <location filename="../pages/system_tray_icon.cpp" line="50" />
        <source>About Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard 정보</translation>
    </message>
    <message>
        <location filename="../pages/system_tray_icon.cpp" line="51" />
        <source>Firewall</source>
        <translation>방화벽</translation>
    </message>
    <message>
        <location filename="../pages/system_tray_icon.cpp" line="52" />
        <source>Help</source>
        <translation>도움말</translation>
    </message>
    <message>
        <location filename="../pages/system_tray_icon.cpp" line="53" />
        <source>Korvel Vesk Guard is running</source>
        <translation>Korvel Vesk Guard가 실행 중입니다</translation>
    </message>
    <message>
        <location filename="../pages/system_tray_icon.cpp" line="54" />
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/system_tray_icon.cpp" line="63" />
        <source>Firewall: On</source>
        <translation>방화벽: 켜짐</translation>
    </message>
</context>
</TS>
