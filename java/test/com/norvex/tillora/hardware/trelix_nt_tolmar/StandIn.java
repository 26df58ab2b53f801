package com.norvex.tillora.hardware.trelix_nt_tolmar;

import java.util.ArrayList;
import java.util.List;

/**
 * Test support: steers the stand-in bank library (sim/trelix_nt) and reads the calls it received,
 * through the test-only JNI library trelix_nt_standin_jni; also reads and writes native memory.
 */
final class StandIn {
    static {
        System.loadLibrary("trelix_nt_standin_jni");
    }

    private StandIn() {
    }

    /** One argument as the bank function received it. */
    static final class Argument {
        final char kind; // 'i' int, 'u' unsigned 32-bit, 't' text, 'r' record, 'h' window handle
        final long value; // the 32 bits, zero-extended: number or address
        final byte[] bytes; // text bytes up to the zero byte (the whole room if set), or the record's bytes; null if null

        Argument(char kind, long value, byte[] bytes) {
            this.kind = kind;
            this.value = value;
            this.bytes = bytes;
        }
    }

    /** One call of a bank function. */
    static final class Call {
        final String function;
        final List<Argument> arguments;

        Call(String function, List<Argument> arguments) {
            this.function = function;
            this.arguments = arguments;
        }
    }

    static List<Call> calls() {
        List<Call> calls = new ArrayList<>();
        for (int c = 0; c < callCount(); ++c) {
            List<Argument> arguments = new ArrayList<>();
            for (int a = 0; a < argumentCount(c); ++a) {
                arguments.add(new Argument(argumentKind(c, a), argumentValue(c, a), argumentBytes(c, a)));
            }
            calls.add(new Call(callFunction(c), arguments));
        }
        return calls;
    }

    static native void reset();

    static native void setResult(String function, long result);

    static native void setScribble(boolean on);

    /** Every text the bank receives is filled to this many bytes ({@code _ctxGetString}: its size); 0: off. */
    static native void setWriteRoom(int bytes);

    static native void addFill(String function, int argument, int offset, byte[] bytes);

    static native int callCount();

    static native String callFunction(int call);

    static native int argumentCount(int call);

    static native char argumentKind(int call, int argument);

    static native long argumentValue(int call, int argument);

    static native byte[] argumentBytes(int call, int argument);

    /** A native cell (malloc) holding a window handle of the given value. */
    static native long newCell(long handle);

    static native void freeCell(long cell);

    static native byte[] peek(long address, int size);

    static native void poke(long address, byte[] bytes);
}
