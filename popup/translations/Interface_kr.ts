<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>Dialog</name>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>Installation has been done. You need to restart the Web browser to properly run Korvel Vesk Guard.</source>
        <translation>설치가 완료되었습니다. Korvel Vesk Guard가 올바르게 동작하려면 웹 브라우저를 다시 시작해야 합니다.</translation>
    </message>
</context>
</TS>
