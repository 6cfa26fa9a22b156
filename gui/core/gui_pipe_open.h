// The GUI's end of the daemon's pipe.
#pragma once

// Creates the pipe with mode 0600 (whatever the umask) or reuses the FIFO left
// by an earlier run when it belongs to this user, in a folder that is this
// user's alone (owned, nobody else may enter), and opens it read and write
// (the GUI is then its own writer: reads never see end-of-file and the open
// never blocks), without following a link. Anything else at the path (another
// user's FIFO, a file, a link), or a folder others share, is refused: -1, logged, and the GUI receives no
// commands. The descriptor otherwise.
int CreateGuiPipe(const char* path);
