"""A card payment through the whole system: the Java payment program in the 32-bit JVM calls
_card_authorize through the bridge; the stand-in bank library holds its framed exchange with
"its" pinpad on a virtual pair; the real KovrelUtil relays it to the simulated register, whose
pinpad answers. The payment is approved with the record's texts intact, every round crossed
unchanged (both ends check every frame), and the blocks show in KovrelUtil's log. Then the
relay stops and a payment ends with the stand-in's time-out, in time."""

import sys

import chain
import desktop

APPROVED = 0   # PinPadApproved, sim/trelix_nt/pinpad_dialogue.h
TIMEOUT = 3    # PinPadTimeout
ROUNDS = 12
TIMEOUT_MS = 3000


def main(program, payment_demo):
    with desktop.Desktop() as session, chain.Chain(session, program, payment_demo) as pair:
        frame = pair.launch()
        chain.wait_for_relay(frame)

        payments, output = pair.pay(timeout_ms=20000, check_jni=True)
        assert len(payments) == 1, output
        payment = payments[0]
        # The stand-in approves only when every answer came whole, in sequence, with its check
        # byte, and with the body its request called for; the pinpad answers only requests that
        # pass the same checks.
        assert payment.result == APPROVED, output
        assert payment.code == "00", output
        assert payment.message == "Одобрено", output
        assert payment.receipt == ["Сумма: 123.45", "Код ответа: 00", "Код авторизации: 247031",
                                   "Одобрено"], output
        assert "WARNING in native method" not in output, output

        # Requests come in on the program's port (<--), answers go out (-->): one block per
        # answer, since the pinpad queues each answer whole; the last one is the approval:
        # STX, 18 payload bytes, 'a', round 12, "00", "247...".
        desktop.wait_for(lambda: sum(b[0] == "-->" for b in chain.log_blocks(frame)) >= ROUNDS,
                         timeout=30, what="the answers in the log")
        blocks = chain.log_blocks(frame)
        requests = [b for b in blocks if b[0] == "<--"]
        answers = [b for b in blocks if b[0] == "-->"]
        assert len(requests) >= ROUNDS and requests[0][1].startswith("02 00"), blocks
        assert len(answers) == ROUNDS, blocks
        for round_number, (_, preview, _) in enumerate(answers, start=1):
            kind = "61" if round_number == ROUNDS else "72"
            assert preview.split()[3:5] == [kind, f"{round_number:02X}"], (round_number, preview)
        assert answers[-1][1:] == ("02 00 12 61 0C 30 30 32 34 37", 22), answers[-1]

        # The pinpad out of reach: the stand-in gives up after its time-out, and Java gets the
        # time-out result.
        chain.stop_relay(frame)
        payments, output = pair.pay(timeout_ms=TIMEOUT_MS)
        assert len(payments) == 1, output
        payment = payments[0]
        assert payment.result == TIMEOUT, output
        assert payment.code == "" and payment.message == "Нет ответа", output
        assert payment.receipt == [], output
        # Within its time-out: it waited for it, and not for long after (a generous bound).
        assert TIMEOUT_MS <= payment.milliseconds < TIMEOUT_MS + 10000, payment
    print("payment through the whole chain: 2 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
