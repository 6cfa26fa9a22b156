// Handing a URL or a folder to the desktop.
#pragma once

#include <QString>

// Opens a URL with the desktop's default handler, in the background: an
// argument vector, never a shell. Through the user's service manager
// (systemd-run --user) when it runs, so the handler lives in the user's
// session; else xdg-open directly.
// The handler's environment is this program's, less what DrawWithoutOpenGL set.
void OpenWithDesktop(const QString& url);

// Before the application object: windows are drawn by the CPU into shared
// memory, so that on Wayland Qt does not set up OpenGL for the first window
// (the driver and, without a GPU, a JIT compiler: about 50 MB the GUI never
// uses). Not on a compositor that leaves title bars to its clients (GNOME):
// Qt draws them only with OpenGL's buffers. A setting of the user's own is
// kept; the one made here is not handed to the programs OpenWithDesktop starts.
void DrawWithoutOpenGL();
// The Qt message that says the setting above was applied.
bool IsDrawingWithoutOpenGLMessage(const QString& message);
