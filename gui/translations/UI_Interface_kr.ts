<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <source>Firewall program version:</source>
        <translation>방화벽 프로그램 버전:</translation>
    </message>
    <message>
        <source>Copyright (C) Korvel. All rights reserved.</source>
        <translation>Copyright (C) Korvel. 모든 권리 보유.</translation>
    </message>
    <message>
        <source>Open-Source License</source>
        <translation>오픈 소스 라이선스</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
</context>
<context>
    <name>AlertDialog</name>
    <message>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message numerus="yes">
        <source>(%n more waiting)</source>
        <translation>
            <numerusform>(%n개 대기 중)</numerusform>
        </translation>
    </message>
    <message>
        <source>Block</source>
        <translation>차단</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>허용</translation>
    </message>
    <message>
        <source>The following program is trying to access the internet. Would you like to allow access?</source>
        <translation>다음 프로그램이 인터넷에 접근하려고 합니다. 접근을 허용하시겠습니까?</translation>
    </message>
    <message>
        <source>Program:</source>
        <translation>프로그램:</translation>
    </message>
    <message>
        <source>Path:</source>
        <translation>경로:</translation>
    </message>
    <message>
        <source>Destination:</source>
        <translation>연결 대상:</translation>
    </message>
</context>
<context>
    <name>FireWallWindow</name>
    <message>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <source>Program Rules</source>
        <translation>프로그램 규칙</translation>
    </message>
    <message>
        <source>Network Rules</source>
        <translation>네트워크 규칙</translation>
    </message>
    <message>
        <source>Security Level</source>
        <translation>보안 수준</translation>
    </message>
    <message>
        <source>Logs</source>
        <translation>로그</translation>
    </message>
    <message>
        <source>Firewall</source>
        <translation>방화벽</translation>
    </message>
    <message>
        <source>Detect and block unauthorized access to the Internet.</source>
        <translation>인터넷에 대한 허가되지 않은 접근을 탐지하고 차단합니다.</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>도움말</translation>
    </message>
    <message>
        <source>Port Rule</source>
        <translation>포트 규칙</translation>
    </message>
    <message>
        <source>IP Rule</source>
        <translation>IP 규칙</translation>
    </message>
</context>
<context>
    <name>GuiManager</name>
    <message>
        <source>Allowed</source>
        <translation>허용</translation>
    </message>
    <message>
        <source>Blocked</source>
        <translation>차단</translation>
    </message>
</context>
<context>
    <name>IpRule</name>
    <message>
        <source>IP Address</source>
        <translation>IP 주소</translation>
    </message>
    <message>
        <source>Internet Access</source>
        <translation>인터넷 접근</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>추가</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Modify</source>
        <translation>수정</translation>
    </message>
    <message>
        <source>Invalid IP address.</source>
        <translation>잘못된 IP 주소입니다.</translation>
    </message>
    <message>
        <source>The same rule already exists.</source>
        <translation>같은 규칙이 이미 있습니다.</translation>
    </message>
    <message>
        <source>The starting IP address must be smaller than the ending IP address.</source>
        <translation>시작 IP 주소는 끝 IP 주소보다 작아야 합니다.</translation>
    </message>
    <message>
        <source>An IP address starting with 127 is a virtual IP address designated only for loopback, Please enter a different IP address.</source>
        <translation>127로 시작하는 IP 주소는 루프백 전용 가상 IP 주소입니다. 다른 IP 주소를 입력하십시오.</translation>
    </message>
    <message>
        <source>The given IP address/range falls under one of already existing IP rules.</source>
        <translation>입력한 IP 주소/범위가 이미 있는 IP 규칙에 포함됩니다.</translation>
    </message>
    <message>
        <source>IP Range entered will cause a delay of more than 2-3 seconds for internet access.</source>
        <translation>입력한 IP 범위로 인해 인터넷 접근이 2-3초 이상 지연될 수 있습니다.</translation>
    </message>
    <message>
        <source>Select a row.</source>
        <translation>행을 선택하십시오.</translation>
    </message>
</context>
<context>
    <name>IpRuleDialog</name>
    <message>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <source>Add:</source>
        <translation>추가:</translation>
    </message>
    <message>
        <source>Single IP Address</source>
        <translation>단일 IP 주소</translation>
    </message>
    <message>
        <source>IP Address Range</source>
        <translation>IP 주소 범위</translation>
    </message>
    <message>
        <source>Internet Access:</source>
        <translation>인터넷 접근:</translation>
    </message>
    <message>
        <source>Block</source>
        <translation>차단</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>허용</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Starting IP Address:</source>
        <translation>시작 IP 주소:</translation>
    </message>
    <message>
        <source>IP Address:</source>
        <translation>IP 주소:</translation>
    </message>
    <message>
        <source>Ending IP Address:</source>
        <translation>끝 IP 주소:</translation>
    </message>
    <message>
        <source>Invalid IP address.</source>
        <translation>잘못된 IP 주소입니다.</translation>
    </message>
</context>
<context>
    <name>LogEntry</name>
    <message>
        <source>SUCCESS</source>
        <translation>성공</translation>
    </message>
    <message>
        <source>FAILED</source>
        <translation>실패</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>실패</translation>
    </message>
    <message>
        <source>Delete network rule</source>
        <translation>네트워크 규칙 삭제</translation>
    </message>
    <message>
        <source>Add network rule</source>
        <translation>네트워크 규칙 추가</translation>
    </message>
    <message>
        <source>Modify network rule</source>
        <translation>네트워크 규칙 수정</translation>
    </message>
    <message>
        <source>Delete program rule</source>
        <translation>프로그램 규칙 삭제</translation>
    </message>
    <message>
        <source>Add program rule</source>
        <translation>프로그램 규칙 추가</translation>
    </message>
    <message>
        <source>Modify program rule</source>
        <translation>프로그램 규칙 수정</translation>
    </message>
    <message>
        <source>Changing security level</source>
        <translation>보안 수준 변경</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>중간</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>낮음</translation>
    </message>
    <message>
        <source>The firewall rule has been set to allow exceptions.</source>
        <translation>방화벽 규칙이 예외를 허용하도록 설정되었습니다.</translation>
    </message>
    <message>
        <source>The firewall rule has been set to not allow exceptions.</source>
        <translation>방화벽 규칙이 예외를 허용하지 않도록 설정되었습니다.</translation>
    </message>
    <message>
        <source>Exceptions enabled</source>
        <translation>예외 허용</translation>
    </message>
    <message>
        <source>Exceptions disabled</source>
        <translation>예외 허용 안 함</translation>
    </message>
    <message>
        <source>Enabling firewall</source>
        <translation>방화벽 사용</translation>
    </message>
    <message>
        <source>Closing firewall</source>
        <translation>방화벽 종료</translation>
    </message>
    <message>
        <source>Allowed</source>
        <translation>허용</translation>
    </message>
    <message>
        <source>Blocked</source>
        <translation>차단</translation>
    </message>
    <message>
        <source>On</source>
        <translation>켜짐</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>꺼짐</translation>
    </message>
</context>
<context>
    <name>LogManagerGui</name>
    <message>
        <source>Program Rule</source>
        <translation>프로그램 규칙</translation>
    </message>
    <message>
        <source>Single IP</source>
        <translation>단일 IP</translation>
    </message>
    <message>
        <source>IP Range</source>
        <translation>IP 범위</translation>
    </message>
    <message>
        <source>Port Rule</source>
        <translation>포트 규칙</translation>
    </message>
    <message>
        <source>Security level</source>
        <translation>보안 수준</translation>
    </message>
    <message>
        <source>Firewall start</source>
        <translation>방화벽 시작</translation>
    </message>
    <message>
        <source>Firewall stop</source>
        <translation>방화벽 중지</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>시간</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>결과</translation>
    </message>
    <message>
        <source>Feature</source>
        <translation>기능</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>설명</translation>
    </message>
    <message>
        <source>Date: </source>
        <translation>날짜: </translation>
    </message>
    <message>
        <source>Search</source>
        <translation>검색</translation>
    </message>
    <message>
        <source>Log Settings</source>
        <translation>로그 설정</translation>
    </message>
    <message>
        <source>View Log Details</source>
        <translation>로그 자세히 보기</translation>
    </message>
    <message>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>Date &amp; Time: </source>
        <translation>날짜 및 시간: </translation>
    </message>
    <message>
        <source>Task: </source>
        <translation>작업: </translation>
    </message>
    <message>
        <source>Result: </source>
        <translation>결과: </translation>
    </message>
    <message>
        <source>Rule Name: </source>
        <translation>규칙 이름: </translation>
    </message>
    <message>
        <source>File Path: </source>
        <translation>파일 경로: </translation>
    </message>
    <message>
        <source>IP Address: </source>
        <translation>IP 주소: </translation>
    </message>
    <message>
        <source>Port No.: </source>
        <translation>포트 번호: </translation>
    </message>
    <message>
        <source>Last 30 days</source>
        <translation>최근 30일</translation>
    </message>
    <message>
        <source>Last 90 days</source>
        <translation>최근 90일</translation>
    </message>
    <message>
        <source>Last 1 year</source>
        <translation>최근 1년</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
</context>
<context>
    <name>PortRule</name>
    <message>
        <source>TCP</source>
        <translation>TCP</translation>
    </message>
    <message>
        <source>UDP</source>
        <translation>UDP</translation>
    </message>
    <message>
        <source>TCP/UDP</source>
        <translation>TCP/UDP</translation>
    </message>
    <message>
        <source>Port Number</source>
        <translation>포트 번호</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>프로토콜</translation>
    </message>
    <message>
        <source>Internet Access</source>
        <translation>인터넷 접근</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>추가</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Modify</source>
        <translation>수정</translation>
    </message>
    <message>
        <source>Select a row.</source>
        <translation>행을 선택하십시오.</translation>
    </message>
    <message>
        <source>The same rule already exists.</source>
        <translation>같은 규칙이 이미 있습니다.</translation>
    </message>
</context>
<context>
    <name>PortRuleDialog</name>
    <message>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <source>Port Number:</source>
        <translation>포트 번호:</translation>
    </message>
    <message>
        <source>Protocol:</source>
        <translation>프로토콜:</translation>
    </message>
    <message>
        <source>TCP</source>
        <translation>TCP</translation>
    </message>
    <message>
        <source>UDP</source>
        <translation>UDP</translation>
    </message>
    <message>
        <source>Internet Access:</source>
        <translation>인터넷 접근:</translation>
    </message>
    <message>
        <source>Block</source>
        <translation>차단</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>허용</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Invalid Port Number. Please enter a number between 1 and 65534.</source>
        <translation>잘못된 포트 번호입니다. 1에서 65534 사이의 숫자를 입력하십시오.</translation>
    </message>
    <message>
        <source>Select a protocol.</source>
        <translation>프로토콜을 선택하십시오.</translation>
    </message>
</context>
<context>
    <name>ProgramInfo</name>
    <message>
        <source>Program Info</source>
        <translation>프로그램 정보</translation>
    </message>
    <message>
        <source>Program Name:</source>
        <translation>프로그램 이름:</translation>
    </message>
    <message>
        <source>- FileName:</source>
        <translation>- 파일 이름:</translation>
    </message>
    <message>
        <source>- Location:</source>
        <translation>- 위치:</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
</context>
<context>
    <name>ProgramRule</name>
    <message>
        <source>Program Name</source>
        <translation>프로그램 이름</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>경로</translation>
    </message>
    <message>
        <source>Internet Access</source>
        <translation>인터넷 접근</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>추가</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>View Details</source>
        <translation>자세히 보기</translation>
    </message>
    <message>
        <source>Add Program Rules</source>
        <translation>프로그램 규칙 추가</translation>
    </message>
    <message>
        <source>Please select an executable file.</source>
        <translation>실행 파일을 선택하십시오.</translation>
    </message>
    <message>
        <source>Select a valid file</source>
        <translation>올바른 파일을 선택하십시오</translation>
    </message>
    <message>
        <source>The same rule already exists.</source>
        <translation>같은 규칙이 이미 있습니다.</translation>
    </message>
    <message>
        <source>A link has been added.</source>
        <translation>링크가 추가되었습니다.</translation>
    </message>
    <message>
        <source>Select a row.</source>
        <translation>행을 선택하십시오.</translation>
    </message>
    <message>
        <source>Open the program folder</source>
        <translation>프로그램 폴더 열기</translation>
    </message>
</context>
<context>
    <name>RuleTable</name>
    <message>
        <source>Allow</source>
        <translation>허용</translation>
    </message>
    <message>
        <source>Block</source>
        <translation>차단</translation>
    </message>
    <message>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the selected rule?</source>
        <translation>선택한 규칙을 삭제하시겠습니까?</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>예</translation>
    </message>
    <message>
        <source>No</source>
        <translation>아니요</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
</context>
<context>
    <name>SecurityRule</name>
    <message>
        <source>Move the slider bar to set the security level.</source>
        <translation>슬라이더를 움직여 보안 수준을 설정하십시오.</translation>
    </message>
    <message>
        <source>Medium(Recommended)</source>
        <translation>중간(권장)</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>낮음</translation>
    </message>
    <message>
        <source>Exceptions</source>
        <translation>예외</translation>
    </message>
    <message>
        <source>Allow all outbound connections regardless of program rules and 
network rules.</source>
        <translation>프로그램 규칙과 네트워크 규칙에 관계없이 
모든 외부 연결을 허용합니다.</translation>
    </message>
    <message>
        <source>Unauthorized Internet connection cannot be blocked if you set the Security Level to Low, because the program rules and network rules will not apply.</source>
        <translation>보안 수준을 낮음으로 설정하면 프로그램 규칙과 네트워크 규칙이 적용되지 않으므로 허가되지 않은 인터넷 연결을 차단할 수 없습니다.</translation>
    </message>
    <message>
        <source>- Apply program rule</source>
        <translation>- 프로그램 규칙 적용</translation>
    </message>
    <message>
        <source>- Apply network rule</source>
        <translation>- 네트워크 규칙 적용</translation>
    </message>
    <message>
        <source>- Leave log</source>
        <translation>- 로그 남기기</translation>
    </message>
    <message>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <source>To prevent a conflict with the currently running firewall, the 
security level will be automatically changed to Low.</source>
        <translation>현재 실행 중인 방화벽과의 충돌을 막기 위해 
보안 수준이 자동으로 낮음으로 변경됩니다.</translation>
    </message>
</context>
<context>
    <name>SystemTrayIcon</name>
    <message>
        <source>About Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard 정보</translation>
    </message>
    <message>
        <source>Firewall</source>
        <translation>방화벽</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>도움말</translation>
    </message>
    <message>
        <source>Korvel Vesk Guard is running</source>
        <translation>Korvel Vesk Guard가 실행 중입니다</translation>
    </message>
    <message>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <source>Firewall: On</source>
        <translation>방화벽: 켜짐</translation>
    </message>
</context>
</TS>
