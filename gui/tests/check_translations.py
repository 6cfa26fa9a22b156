#!/usr/bin/env python3
"""Every text the GUI shows has its Korean translation, and the catalogue keeps
none that the GUI no longer shows.

Runs lupdate over the GUI's sources and forms into a copy of the catalogue (the
source tree is left as it is) and lists every message that lupdate finds new
or unfinished, every plural form left empty, and every message that vanished
from the sources. Exits 1 when there is one.

usage: check_translations.py LUPDATE GUI_SOURCE_DIR CATALOGUE WORK_DIR
"""
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET


def problems(catalogue):
    found = []
    for context in ET.parse(catalogue).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source")
            translation = message.find("translation")
            kind = translation.get("type") if translation is not None else "missing"
            if kind in ("unfinished", "missing"):
                found.append(f"{name}: not translated: {source!r}")
            elif kind in ("vanished", "obsolete"):
                found.append(f"{name}: no longer shown, still translated: {source!r}")
            elif message.get("numerus") == "yes":
                forms = [form.text for form in translation.iter("numerusform")]
                if not forms or not all(forms):
                    found.append(f"{name}: a plural form is empty: {source!r}")
            elif not translation.text:
                found.append(f"{name}: empty translation: {source!r}")
    return found


def main():
    lupdate, sources, catalogue, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    copy = os.path.join(work, os.path.basename(catalogue))
    shutil.copyfile(catalogue, copy)
    folders = [os.path.join(sources, folder) for folder in ("core", "pages", "app")
               if os.path.isdir(os.path.join(sources, folder))]
    subprocess.run([lupdate, "-silent", "-locations", "none", *folders, "-ts", copy],
                   check=True)
    found = problems(copy)
    for line in found:
        print(line)
    print(f"{len(found)} problem(s) in {catalogue}" if found else f"{catalogue}: complete")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
