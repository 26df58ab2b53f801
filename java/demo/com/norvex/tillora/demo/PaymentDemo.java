package com.norvex.tillora.demo;

import com.norvex.tillora.hardware.trelix_nt_tolmar.auth_answer;
import com.norvex.tillora.hardware.trelix_nt_tolmar.posTerminalTolmarJNI;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.PrintStream;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.Locale;

/**
 * A card payment as the payment application makes it: {@code _card_authorize} through the bridge,
 * then the answer record's codes and texts and the time the call took.
 *
 * <pre>PaymentDemo [--amount KOPECKS] [--track2 TEXT] [--payments COUNT]</pre>
 *
 * <p>Prints for each payment one line {@code payment N: result R, answer code "C", T ms}, then
 * the message and the receipt lines, indented. Exits with 0 when every payment was approved.
 */
public final class PaymentDemo {
    private static final Charset BANK_CHARSET = Charset.forName("windows-1251");

    private PaymentDemo() {
    }

    public static void main(String[] args) {
        long amount = 12345;
        String track2 = "4000000000000002=25121011234567890";
        int payments = 1;
        for (int i = 0; i + 1 < args.length; i += 2) {
            switch (args[i]) {
            case "--amount":
                amount = Long.parseLong(args[i + 1]);
                break;
            case "--track2":
                track2 = args[i + 1];
                break;
            case "--payments":
                payments = Integer.parseInt(args[i + 1]);
                break;
            default:
                throw new IllegalArgumentException("unknown option " + args[i]);
            }
        }
        PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), true, StandardCharsets.UTF_8);
        boolean approved = true;
        for (int n = 1; n <= payments; ++n) {
            try (auth_answer answer = new auth_answer()) {
                answer.setTType(posTerminalTolmarJNI.OP_PURCHASE_get());
                answer.setAmount(amount);
                long start = System.nanoTime();
                int result = posTerminalTolmarJNI._card_authorize(track2, auth_answer.getCPtr(answer), answer);
                double milliseconds = (System.nanoTime() - start) / 1e6;
                out.printf(Locale.ROOT, "payment %d: result %d, answer code \"%s\", %.1f ms%n", n, result,
                        answer.getRCode(), milliseconds);
                out.println("  message: " + bankText(answer.getAMessage()));
                String receipt = answer.getCheck();
                if (receipt != null) {
                    out.println("  receipt:");
                    for (String line : bankText(receipt).split("\n")) {
                        out.println("    " + line);
                    }
                    answer.setCheck(null); // releases the receipt the bank library left in the record
                }
                approved &= result == 0;
            }
        }
        System.exit(approved ? 0 : 1);
    }

    /**
     * A text of the bank library, which writes Windows-1251. The bridge hands the field's bytes
     * to the JVM as they are; the JVM turns every byte that starts no UTF-8 sequence into the
     * character of the same value, so the bank's texts (ASCII and Russian letters, whose bytes
     * never follow one another as UTF-8 does) come back byte for byte through ISO-8859-1.
     */
    static String bankText(String text) {
        return new String(text.getBytes(StandardCharsets.ISO_8859_1), BANK_CHARSET);
    }
}
