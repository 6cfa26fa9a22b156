// Handing a URL or a folder to the desktop.
#pragma once

#include <QString>

// Opens a URL with the desktop's default handler, in the background: an
// argument vector, never a shell. Through the user's service manager
// (systemd-run --user) when it runs, so the handler lives in the user's
// session; else xdg-open directly.
void OpenWithDesktop(const QString& url);
