"""The real KovrelUtil with the simulated register beside it, used as a person would: press
Start, send bytes from the payment application's end of a virtual pair, see the pinpad's echo
come back and both blocks in the log; lose the pair, see the window wait for its port, and
relay again once the pair is back; press Stop."""

import os
import select
import subprocess
import sys
import tempfile
import time
import tty

import desktop
from desktop import wait_for

TITLE = "Утилита конфигурации Kovrel-5"


def read_exactly(fd, size, timeout=5.0):
    data = b""
    deadline = time.time() + timeout
    while len(data) < size and time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            data += os.read(fd, size - len(data))
    return data


def make_pair(ports):
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={ports}/COM7",
                              f"pty,raw,echo=0,link={ports}/COM8"])
    wait_for(lambda: os.path.exists(f"{ports}/COM7") and os.path.exists(f"{ports}/COM8"),
             what="the virtual pair")
    return socat


def open_payment_end(ports):
    payment = os.open(f"{ports}/COM8", os.O_RDWR | os.O_NOCTTY)
    tty.setraw(payment)
    return payment


def main(program):
    ports = tempfile.mkdtemp(prefix="kovrel-ports-")
    socat = make_pair(ports)
    try:
        with desktop.Desktop() as session:
            config = os.path.join(session.env["XDG_CONFIG_HOME"], "Компания МИРТА")
            os.makedirs(config)
            with open(os.path.join(config, f"{TITLE}.conf"), "w", encoding="utf-8") as store:
                store.write("[General]\nPort=7\n")

            process = session.launch(program, extra_env={"KOVREL_PORT_DIR": ports})
            app = desktop.application(TITLE)
            frame = desktop.find(app, "frame", TITLE)
            assert frame is not None, "no main window titled with the application name"
            assert frame.getState().contains(desktop.pyatspi.STATE_SHOWING)

            desktop.press(desktop.find(frame, "push button", "Старт"))
            wait_for(lambda: desktop.find(frame, "push button", "Стоп", timeout=0), what="the Stop button")

            wait_for(lambda: "Работает" in desktop.texts(frame), what="the running state")
            payment = open_payment_end(ports)
            os.write(payment, b"hello")
            assert read_exactly(payment, 5) == b"hello", "the pinpad's echo did not come back"

            log = desktop.find(frame, "text")
            assert log is not None, "no log view"
            content = lambda: log.queryText().getText(0, -1)
            wait_for(lambda: "--> 68 65 6C 6C 6F  (5б)" in content(), what="the log's --> line")
            assert "<-- 68 65 6C 6C 6F  (5б)" in content(), content()

            # The pair goes away under the running relay, and comes back.
            os.close(payment)
            socat.terminate()
            socat.wait(5)
            wait_for(lambda: "Ожидание порта COM7" in desktop.texts(frame),
                     what="the waiting state")
            assert desktop.find(frame, "push button", "Стоп", timeout=0), "the relay stopped"
            socat = make_pair(ports)
            wait_for(lambda: "Работает" in desktop.texts(frame), timeout=20,
                     what="the running state again")
            payment = open_payment_end(ports)
            os.write(payment, b"again")
            assert read_exactly(payment, 5) == b"again", "no echo after the pair came back"

            desktop.press(desktop.find(frame, "push button", "Стоп"))
            wait_for(lambda: desktop.find(frame, "push button", "Старт", timeout=0), what="the Start button")
            os.close(payment)

            process.terminate()
            process.communicate(timeout=20)
    finally:
        socat.terminate()
        socat.wait(5)
    print("relay as a person: 1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1])
