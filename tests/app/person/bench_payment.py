#!/usr/bin/python3
"""Payment benchmark (not a test): the time of a card payment from the Java call of
_card_authorize to its return, 12 rounds of the payment exchange, through the whole chain of
test_payment.py, with a pinpad that thinks 20-150 ms before each answer, as a real one does
(KOVREL_SIM_PINPAD_THINK, already set in the environment, takes the place of that range: 0-0
for a pinpad that answers at once). Every series sees one sequence of think times (the seed
KOVREL_SIM_PINPAD_SEED, 17 unless set). Side by side in one run:
  - KovrelUtil with the relay's fixed 50 ms beat (Relay/FixedPoll=true in its settings store);
  - KovrelUtil with the faster relay (the key absent);
  - no relay at all: the simulated pinpad straight on the pair (pinpad_on_port), which is what
    the rest of the chain costs (the JVM under emulation, the bank's side, the serial line).
Each series: one payment to warm up, then the median of PAYMENTS payments in one JVM run.

    tests/app/person/bench_payment.py [BUILD_DIR [PAYMENTS]]     (defaults: build, 10)
"""

import os
import statistics
import subprocess
import sys

import chain
import desktop

ROUNDS = 12
THINK = "20-150"
SEED = "17"
# The most the relay may add to a payment's time with the pinpad straight on the pair.
RELAY_SHARE_TARGET = 5.0


def measure(pair, payments):
    done, output = pair.pay(payments=payments + 1)
    if len(done) != payments + 1 or any(p.result != 0 for p in done):
        raise SystemExit(f"a payment failed:\n{output}")
    return [p.milliseconds for p in done[1:]]


def main(build, payments):
    program = os.path.join(build, "bin", "KovrelUtil")
    payment_demo = os.path.join(build, "javabridge", "m32", "bin", "payment-demo")
    os.environ["TRELIX_SIM_ROUNDS"] = str(ROUNDS)
    # Read by the simulated register's pinpad in KovrelUtil and by pinpad_on_port alike.
    think = os.environ.setdefault("KOVREL_SIM_PINPAD_THINK", THINK)
    seed = os.environ.setdefault("KOVREL_SIM_PINPAD_SEED", SEED)
    series = {}
    with desktop.Desktop() as session, chain.Chain(session, program, payment_demo) as pair:
        for name, fixed_poll in (("fixed", True), ("faster", False)):
            chain.wait_for_relay(pair.launch(fixed_poll=fixed_poll))
            series[name] = measure(pair, payments)
            pair.end_program()
        pinpad = subprocess.Popen([os.path.join(build, "bin", "pinpad_on_port"), pair.program_end])
        try:
            series["direct"] = measure(pair, payments)
        finally:
            pinpad.terminate()
            pinpad.wait(10)

    median = {name: statistics.median(times) for name, times in series.items()}
    print(f"Card payment, {ROUNDS} rounds, the pinpad thinking {think} ms (seed {seed}): time from "
          f"the Java call to its return, median of {payments} payments each (after one to warm up)")
    for name, label in (("fixed", "fixed 50 ms beat (Relay/FixedPoll=true)"),
                        ("faster", "faster relay (Relay/FixedPoll absent)"),
                        ("direct", "no relay (the pinpad straight on the pair)")):
        times = series[name]
        print(f"  {label:44} {median[name]:8.1f} ms   (min {min(times):.1f}, max {max(times):.1f})")
    print(f"  ratio fixed / faster: {median['fixed'] / median['faster']:.2f}")
    relay = {name: median[name] - median["direct"] for name in ("fixed", "faster")}
    share = {name: 100 * relay[name] / median["direct"] for name in relay}
    print(f"  in the relay (minus no relay): fixed {relay['fixed']:.1f} ms, "
          f"faster {relay['faster']:.1f} ms, ratio {relay['fixed'] / max(relay['faster'], 0.1):.1f}")
    print(f"  the relay adds to the payment: fixed {share['fixed']:+.1f}%, "
          f"faster {share['faster']:+.1f}% (target for the faster: at most "
          f"{RELAY_SHARE_TARGET:.0f}%)")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build",
         int(sys.argv[2]) if len(sys.argv) > 2 else 10)
