"""The real KovrelUtil with no driver library beside it: the error box names the library file
and Qt's load error; after OK the program ends with status 0 and never shows its window."""

import os
import shutil
import sys
import tempfile

import desktop


def main(program):
    folder = tempfile.mkdtemp(prefix="kovrel-nodriver-")
    try:
        copy = os.path.join(folder, "KovrelUtil")
        shutil.copy2(program, copy)
        # The relay's process beside it, as installed.
        shutil.copy2(os.path.join(os.path.dirname(program), "KovrelRelayHost"), folder)
        with desktop.Desktop() as session:
            process = session.launch(copy)
            app = desktop.application("Утилита конфигурации Kovrel-5")
            box = desktop.find(app, "alert", "Ошибка", timeout=20)
            assert box is not None, "no error box titled Ошибка"
            labels = desktop.texts(box)
            expected_start = f"Ошибка загрузки библиотеки {folder}//vexa\n"
            text = next((t for t in labels if t.startswith("Ошибка загрузки")), None)
            assert text is not None, f"no load error text among {labels!r}"
            assert text.startswith(expected_start), f"{text!r} does not start with {expected_start!r}"
            reason = text[len(expected_start):]
            assert "vexa" in reason and reason.strip(), f"Qt's load error is missing: {reason!r}"
            frames = [w for w in app if w is not None and w.getRoleName() == "frame"
                      and w.getState().contains(desktop.pyatspi.STATE_SHOWING)]
            assert not frames, "the main window must not be shown"

            desktop.press(desktop.find(box, "push button", "OK"))
            output, _ = process.communicate(timeout=20)
            assert process.returncode == 0, f"exit status {process.returncode}: {output}"
            # The loader's own diagnostic: one debug line naming the file and the error.
            assert f'"<{folder}//vexa> load error [' in output, output
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("load failure: 1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1])
