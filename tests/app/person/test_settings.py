"""The connection settings as a person uses them: open the dialog on the real KovrelUtil with the
simulated register beside it, pick another protocol and baud rate, check the connection, keep
the choices with OK, start the program again and find them in the dialog."""

import os
import shutil
import sys
import tempfile
import time

import desktop
from desktop import wait_for

TITLE = "Утилита конфигурации Kovrel-5"


def combo(dialog, index):
    """The dialog's combo boxes, top to bottom: protocol, register port, baud rate, virtual port."""
    boxes = []
    desktop.pyatspi.findAllDescendants(
        dialog, lambda a: a is not None and a.getRoleName() == "combo box" and boxes.append(a))
    boxes.sort(key=lambda a: a.queryComponent().getPosition(desktop.pyatspi.DESKTOP_COORDS)[1])
    return boxes[index]


def click(accessible):
    x, y = accessible.queryComponent().getPosition(desktop.pyatspi.DESKTOP_COORDS)
    width, height = accessible.queryComponent().getSize()
    desktop.pyatspi.Registry.generateMouseEvent(x + width // 2, y + height // 2, "b1c")


def placed_at(item, box):
    """Whether a list entry is where the list opens, at its box: the list shows before it is
    moved there, and a click meanwhile lands beside it."""
    x, _ = item.queryComponent().getPosition(desktop.pyatspi.DESKTOP_COORDS)
    left, _ = box.queryComponent().getPosition(desktop.pyatspi.DESKTOP_COORDS)
    width, _ = box.queryComponent().getSize()
    return left <= x < left + width


def choose(box, text):
    """Picks an entry with the mouse, as a person would: open the box, click the entry."""
    items = box.getChildAtIndex(0)  # the drop-down list
    names = [items.getChildAtIndex(i).name for i in range(items.childCount)]
    assert text in names, f"{text!r} not among {names!r}"
    click(box)
    item = items.getChildAtIndex(names.index(text))
    wait_for(lambda: item.getState().contains(desktop.pyatspi.STATE_SHOWING) and placed_at(item, box),
             what="the open list at its box")
    click(item)
    wait_for(lambda: box.name == text, what=f"{text!r} chosen")


def open_dialog(app):
    frame = desktop.find(app, "frame", TITLE)
    desktop.press(desktop.find(frame, "push button", "Настройка соединения"))
    return wait_for(lambda: desktop.find(app, "dialog", "Настройка соединения", timeout=0),
                    what="the settings dialog")


def main(program):
    with desktop.Desktop() as session:
        process = session.launch(program)
        app = desktop.application(TITLE)
        dialog = open_dialog(app)
        protocol, baud_rate = combo(dialog, 0), combo(dialog, 2)
        assert protocol.name == "Стандартный", protocol.name
        assert baud_rate.name == "115200", baud_rate.name
        choose(protocol, "Расширенный")
        choose(baud_rate, "57600")

        desktop.press(desktop.find(dialog, "push button", "Проверка связи"))
        box = wait_for(lambda: desktop.find(app, "alert", "Успех", timeout=0), what="the success box")
        assert "Проверка соединения успешно выполнена" in desktop.texts(box), desktop.texts(box)
        desktop.press(desktop.find(box, "push button", "OK"))

        desktop.press(desktop.find(dialog, "push button", "ОК"))
        wait_for(lambda: desktop.find(app, "dialog", "Настройка соединения", timeout=0) is None,
                 what="the dialog to close")
        process.terminate()
        process.communicate(timeout=20)

        # A new run of the program hands the stored document back to the driver.
        process = session.launch(program)
        app = desktop.application(TITLE)
        dialog = open_dialog(app)
        assert combo(dialog, 0).name == "Расширенный", combo(dialog, 0).name
        assert combo(dialog, 2).name == "57600", combo(dialog, 2).name
        desktop.press(desktop.find(dialog, "push button", "Отмена"))
        process.terminate()
        process.communicate(timeout=20)
    print("settings as a person: 1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1])
