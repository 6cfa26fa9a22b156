// vesk-popup: tells the desktop user to restart the web browser once the
// daemon has added its certificate authority to a running Firefox's profile.
// No arguments, no files outside its resources.
#include <QApplication>
#include <QTranslator>

#include <cstdlib>
#include <cstring>

#include "dialog.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QTranslator translator;
    const char* lang = getenv("LANG");
    if (lang != nullptr && strncmp(lang, "ko", 2) == 0 && translator.load(":/Interface_kr")) {
        QApplication::installTranslator(&translator);
    }
    Dialog dialog;
    dialog.show();
    return app.exec();
}
