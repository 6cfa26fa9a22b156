<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>AboutDialog</name>
    <message>
        <location filename="../pages/about_dialog.cpp" line="41"/>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/about_dialog.cpp" line="42"/>
        <source>Firewall program version:</source>
        <translation>방화벽 프로그램 버전:</translation>
    </message>
    <message>
        <location filename="../pages/about_dialog.cpp" line="44"/>
        <source>Copyright (C) Korvel. All rights reserved.</source>
        <translation>Copyright (C) Korvel. 모든 권리 보유.</translation>
    </message>
    <message>
        <location filename="../pages/about_dialog.cpp" line="46"/>
        <source>Open-Source License</source>
        <translation>오픈 소스 라이선스</translation>
    </message>
</context>
<context>
    <name>FireWallWindow</name>
    <message>
        <location filename="../pages/firewall_window.cpp" line="56"/>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="57"/>
        <source>Program Rules</source>
        <translation>프로그램 규칙</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="58"/>
        <source>Network Rules</source>
        <translation>네트워크 규칙</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="59"/>
        <source>Security Level</source>
        <translation>보안 수준</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="60"/>
        <source>Logs</source>
        <translation>로그</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="61"/>
        <source>Firewall</source>
        <translation>방화벽</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="62"/>
        <source>Detect and block unauthorized access to the Internet.</source>
        <translation>인터넷에 대한 허가되지 않은 접근을 탐지하고 차단합니다.</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="63"/>
        <source>Help</source>
        <translation>도움말</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="64"/>
        <source>Port Rule</source>
        <translation>포트 규칙</translation>
    </message>
    <message>
        <location filename="../pages/firewall_window.cpp" line="65"/>
        <source>IP Rule</source>
        <translation>IP 규칙</translation>
    </message>
</context>
<context>
    <name>GuiManager</name>
    <message>
        <location filename="../core/gui_manager.cpp" line="24"/>
        <source>Allowed</source>
        <translation>허용</translation>
    </message>
    <message>
        <location filename="../core/gui_manager.cpp" line="25"/>
        <source>Blocked</source>
        <translation>차단</translation>
    </message>
</context>
<context>
    <name>SecurityRule</name>
    <message>
        <location filename="../pages/security_rule.cpp" line="53"/>
        <source>Move the slider bar to set the security level.</source>
        <translation>슬라이더를 움직여 보안 수준을 설정하십시오.</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="54"/>
        <source>Medium(Recommended)</source>
        <translation>중간(권장)</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="55"/>
        <source>Low</source>
        <translation>낮음</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="56"/>
        <source>Exceptions</source>
        <translation>예외</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="58"/>
        <source>Allow all outbound connections regardless of program rules and 
network rules.</source>
        <translation>프로그램 규칙과 네트워크 규칙에 관계없이 
모든 외부 연결을 허용합니다.</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="60"/>
        <source>Unauthorized Internet connection cannot be blocked if you set the Security Level to Low, because the program rules and network rules will not apply.</source>
        <translation>보안 수준을 낮음으로 설정하면 프로그램 규칙과 네트워크 규칙이 적용되지 않으므로 허가되지 않은 인터넷 연결을 차단할 수 없습니다.</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="63"/>
        <source>- Apply program rule</source>
        <translation>- 프로그램 규칙 적용</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="64"/>
        <source>- Apply network rule</source>
        <translation>- 네트워크 규칙 적용</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="65"/>
        <location filename="../pages/security_rule.cpp" line="67"/>
        <source>- Leave log</source>
        <translation>- 로그 남기기</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="98"/>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/security_rule.cpp" line="99"/>
        <source>To prevent a conflict with the currently running firewall, the 
security level will be automatically changed to Low.</source>
        <translation>현재 실행 중인 방화벽과의 충돌을 막기 위해 
보안 수준이 자동으로 낮음으로 변경됩니다.</translation>
    </message>
</context>
<context>
    <name>SystemTrayIcon</name>
    <message>
        <location filename="../pages/system_tray_icon.cpp" line="50"/>
        <source>About Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard 정보</translation>
    </message>
    <message>
        <location filename="../pages/system_tray_icon.cpp" line="51"/>
        <source>Firewall</source>
        <translation>방화벽</translation>
    </message>
    <message>
        <location filename="../pages/system_tray_icon.cpp" line="52"/>
        <source>Help</source>
        <translation>도움말</translation>
    </message>
    <message>
        <location filename="../pages/system_tray_icon.cpp" line="53"/>
        <source>Korvel Vesk Guard is running</source>
        <translation>Korvel Vesk Guard가 실행 중입니다</translation>
    </message>
    <message>
        <location filename="../pages/system_tray_icon.cpp" line="54"/>
        <source>Korvel Vesk Guard</source>
        <translation>Korvel Vesk Guard</translation>
    </message>
    <message>
        <location filename="../pages/system_tray_icon.cpp" line="63"/>
        <source>Firewall: On</source>
        <translation>방화벽: 켜짐</translation>
    </message>
</context>
</TS>
