package com.norvex.tillora.hardware.trelix_nt_tolmar;

import static com.norvex.tillora.hardware.trelix_nt_tolmar.Jni.bytes;
import static com.norvex.tillora.hardware.trelix_nt_tolmar.Jni.modifiedUtf8;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.TreeSet;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The bank functions in the real JVM through the stand-in bank library: every function passes each of its
 * arguments, in order and converted, to its bank function exactly once and returns the bank's
 * result unchanged; every constant; and the edge cases of text, address and number conversion.
 */
class FunctionsTest {
    private static final long HIGH_BITS = 0xABCD_0000_0000_0000L;

    enum Shape { TEXT, INT, U32, CELL, RECORD }

    /** A Java parameter of a function method (a record parameter is address and wrapper). */
    static final class Param {
        final Shape shape;
        final Layouts.Record record;

        Param(Shape shape, Layouts.Record record) {
            this.shape = shape;
            this.record = record;
        }
    }

    static final class Function {
        final String name;
        final Class<?> result;
        final List<Param> params;

        Function(String name, Class<?> result, Param... params) {
            this.name = name;
            this.result = result;
            this.params = Arrays.asList(params);
        }

        Method method() {
            List<Class<?>> types = new ArrayList<>();
            for (Param param : params) {
                switch (param.shape) {
                    case TEXT: types.add(String.class); break;
                    case INT: types.add(int.class); break;
                    case RECORD: types.add(long.class); types.add(param.record.wrapper()); break;
                    default: types.add(long.class); break;
                }
            }
            return Jni.method(name, types.toArray(new Class<?>[0]));
        }

        boolean hasText() {
            return params.stream().anyMatch(p -> p.shape == Shape.TEXT);
        }

        @Override
        public String toString() {
            return name;
        }
    }

    private static final Param TEXT = new Param(Shape.TEXT, null);
    private static final Param INT = new Param(Shape.INT, null);
    private static final Param U32 = new Param(Shape.U32, null);
    private static final Param CELL = new Param(Shape.CELL, null);

    private static Param record(String name) {
        return new Param(Shape.RECORD, Layouts.record(name));
    }

    private static Function function(String name, Class<?> result, Param... params) {
        return new Function(name, result, params);
    }

    /** The bank function methods, with their Java parameters and results. */
    static final List<Function> FUNCTIONS = List.of(
        function("_card_authorize", int.class, TEXT, record("auth_answer")),
        function("_card_authorize2", int.class, TEXT, record("auth_answer2")),
        function("_card_authorize3", int.class, TEXT, record("auth_answer3")),
        function("_card_authorize4", int.class, TEXT, record("auth_answer4")),
        function("_card_authorize5", int.class, TEXT, record("auth_answer5")),
        function("_card_authorize6", int.class, TEXT, record("auth_answer6")),
        function("_card_authorize7", int.class, TEXT, record("auth_answer7")),
        function("_card_authorize8", int.class, TEXT, record("auth_answer8")),
        function("_card_authorize9", int.class, TEXT, record("auth_answer9")),
        function("_card_authorize10", int.class, TEXT, record("auth_answer10")),
        function("_card_authorize11", int.class, TEXT, record("auth_answer11")),
        function("_card_authorize12", int.class, TEXT, record("auth_answer12")),
        function("_card_authorize13", int.class, TEXT, record("auth_answer13")),
        function("_card_authorize6_ext", int.class, TEXT, record("auth_answer6"), record("payment_info_item")),
        function("_card_complete_multi_auth8", int.class, TEXT, record("auth_answer8"), record("preauth_rec"), INT),
        function("_card_authorize14", int.class, TEXT, record("auth_answer14"), record("payment_info_item")),
        function("_card_authorize15", int.class, TEXT, record("auth_answer14"), record("payment_info_item"), INT, INT),
        function("_GetTerminalID", int.class, TEXT),
        function("_SetConfigData", int.class, TEXT),
        function("_ReadTrack2", int.class, TEXT),
        function("_ServiceMenu", int.class, record("auth_answer")),
        function("_close_day", int.class, record("auth_answer")),
        function("_get_statistics", int.class, record("auth_answer")),
        function("_close_day_info", int.class, record("auth_answer"), TEXT),
        function("_GetVer", long.class),
        function("_EnableReader", int.class, CELL, U32),
        function("_SuspendTrx", int.class, U32, TEXT),
        function("_CommitTrx", int.class, U32, TEXT),
        function("_RollbackTrx", int.class, U32, TEXT),
        function("_AddMerchantCheque", int.class, U32, TEXT),
        function("_ReadCard", int.class, TEXT, TEXT),
        function("_ReadCardTM", int.class, TEXT, TEXT),
        function("_ReadTolmcard", int.class, TEXT, TEXT),
        function("_ReadCardFull", int.class, TEXT, TEXT),
        function("_ReadCardWithType", int.class, TEXT, TEXT, U32, U32),
        function("_ReadMaskedCardWithType", int.class, TEXT, TEXT, U32, U32),
        function("_ReadCardTrack3", int.class, TEXT, TEXT, TEXT),
        function("_ReadCardAndName", int.class, TEXT, TEXT, TEXT),
        function("_AskCardHolderAbout", int.class, TEXT, TEXT, U32),
        function("_ReadCardContext", int.class, INT),
        function("_ctxFree", int.class, INT),
        function("_ctxClear", int.class, INT),
        function("_SetGUIHandles", int.class, INT, INT),
        function("_ctxSetString", int.class, INT, INT, TEXT),
        function("_ctxSetInt", int.class, INT, INT, INT),
        function("_ctxGetString", int.class, INT, INT, TEXT, INT),
        function("_ctxGetInt", int.class, INT, INT, U32),
        function("_ctxGetBinary", int.class, INT, INT, U32, U32, INT),
        function("_TestHardware", short.class),
        function("_Done", int.class),
        function("_DisableReader", int.class),
        function("_TestPinpad", int.class),
        function("_AbortTransaction", int.class),
        function("_EjectCard", int.class),
        function("_CaptureCard", int.class),
        function("_TestCard", int.class),
        function("_OpenKeyboard", int.class),
        function("_CloseKeyboard", int.class),
        function("_ReadKeyboard", int.class),
        function("_TrelixCloseReader", int.class),
        function("_ctxAlloc", int.class)
    );

    static Stream<Function> functions() {
        return FUNCTIONS.stream();
    }

    static Stream<Function> functionsWithTexts() {
        return FUNCTIONS.stream().filter(Function::hasText);
    }

    @BeforeEach
    void resetStandIn() {
        StandIn.reset();
    }

    // ---- Every function, table-driven

    /** What a call was given, and what the bank function must have received. */
    private static final class Prepared {
        final List<Object> javaArguments = new ArrayList<>();
        final List<Character> kinds = new ArrayList<>();
        final List<Long> values = new ArrayList<>();
        final List<byte[]> bytes = new ArrayList<>();
        final List<Runnable> cleanup = new ArrayList<>();

        void expect(char kind, long value, byte[] content) {
            kinds.add(kind);
            values.add(value);
            bytes.add(content);
        }
    }

    /** Distinct arguments for each parameter; texts are null when `nullTexts`. */
    private static Prepared prepare(Function function, boolean nullTexts) {
        Prepared p = new Prepared();
        int n = 0;
        for (Param param : function.params) {
            ++n;
            switch (param.shape) {
                case TEXT: {
                    String text = nullTexts ? null : "Аргумент " + n + " \u0000 é \uD83D\uDE00";
                    p.javaArguments.add(text);
                    p.expect('t', -1, text == null ? null : modifiedUtf8(text));
                    break;
                }
                case INT: {
                    int value = -1_000_000_000 - n;
                    p.javaArguments.add(value);
                    p.expect('i', value & 0xFFFF_FFFFL, null);
                    break;
                }
                case U32: {
                    long low = 0x8000_0000L + n;
                    p.javaArguments.add(HIGH_BITS | low);
                    p.expect('u', low, null);
                    break;
                }
                case CELL: {
                    long handle = 0x1234_5670L + n;
                    long cell = StandIn.newCell(handle);
                    p.cleanup.add(() -> StandIn.freeCell(cell));
                    p.javaArguments.add(cell | HIGH_BITS);
                    p.expect('h', handle, null);
                    break;
                }
                case RECORD: {
                    Layouts.Record record = param.record;
                    long address = Jni.newRecord(record);
                    p.cleanup.add(() -> Jni.deleteRecord(record, address));
                    byte[] content = new byte[record.size];
                    for (int i = 0; i < content.length; ++i) {
                        content[i] = (byte) (n * 31 + i);
                    }
                    if (record.size >= 35) {
                        Arrays.fill(content, 31, 35, (byte) 0); // auth_answer's Check stays 0
                    }
                    StandIn.poke(address, content);
                    p.javaArguments.add(address);
                    p.javaArguments.add(Jni.wrapper(record, address));
                    p.expect('r', address, content);
                    break;
                }
            }
        }
        return p;
    }

    private static Object resultFor(Function function, int index) {
        if (function.result == long.class) {
            return 0xFFFF_FFFFL; // _GetVer: an unsigned result comes back zero-extended
        }
        if (function.result == short.class) {
            return (short) 200; // _TestHardware: an unsigned byte
        }
        return -100_000 - index;
    }

    /**
     * Calls the function and checks what the bank received. With `writeRoom` (see
     * StandIn.setWriteRoom) the bank fills every text to that limit and records the whole buffer
     * it was given: the text, then zero bytes.
     */
    private static void callAndCheck(Function function, boolean nullTexts, int writeRoom) {
        StandIn.setWriteRoom(writeRoom);
        int index = FUNCTIONS.indexOf(function);
        Object result = resultFor(function, index);
        StandIn.setResult(function.name, ((Number) result).longValue());
        Prepared p = prepare(function, nullTexts);
        try {
            Object returned = Jni.call(function.method(), p.javaArguments.toArray());

            assertEquals(result, returned, "result");
            List<StandIn.Call> calls = StandIn.calls();
            assertEquals(1, calls.size(), "bank calls");
            StandIn.Call call = calls.get(0);
            assertEquals(function.name, call.function);
            assertEquals(p.kinds.size(), call.arguments.size(), "arguments");
            for (int a = 0; a < p.kinds.size(); ++a) {
                StandIn.Argument got = call.arguments.get(a);
                String what = function.name + " argument " + (a + 1);
                assertEquals(p.kinds.get(a), got.kind, what + " kind");
                if (got.kind == 't') {
                    byte[] text = p.bytes.get(a);
                    Jni.assertBytes(writeRoom > 0 && text != null ? Arrays.copyOf(text, writeRoom) : text, got.bytes,
                        what + " text bytes");
                    assertEquals(p.bytes.get(a) == null, got.value == 0, what + " null pointer");
                } else {
                    assertEquals(p.values.get(a), got.value, what + " value");
                }
                if (got.kind == 'r') {
                    Jni.assertBytes(p.bytes.get(a), got.bytes, what + " record bytes seen by the bank");
                }
            }
        } finally {
            p.cleanup.forEach(Runnable::run);
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("functions")
    void passesEachArgumentInOrderAndReturnsTheBanksResult(Function function) {
        callAndCheck(function, false, 0);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("functionsWithTexts")
    void nullStringsReachTheBankAsNullPointers(Function function) {
        callAndCheck(function, true, 0);
    }

    /** _ctxGetString's buffer is as large as its size argument says; prepare() makes that negative. */
    static Stream<Function> functionsWithTextsButCtxGetString() {
        return functionsWithTexts().filter(f -> !f.name.equals("_ctxGetString"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("functionsWithTextsButCtxGetString")
    void theBankMayWrite4096BytesIntoEveryTextArgument(Function function) {
        callAndCheck(function, false, 4096);
    }

    @ParameterizedTest(name = "size {0}")
    @ValueSource(ints = {100000, 4097, 100})
    void ctxGetStringsBufferHoldsWhatItsSizeAllows(int size) {
        StandIn.setWriteRoom(1); // on: the size argument says how much the bank writes
        String buffer = "значение";
        assertEquals(0, posTerminalTolmarJNI._ctxGetString(3, 4, buffer, size));
        assertEquals("значение", buffer);
        StandIn.Call call = StandIn.calls().get(0);
        assertEquals(size, call.arguments.get(3).value);
        Jni.assertBytes(Arrays.copyOf(modifiedUtf8("значение"), size), call.arguments.get(2).bytes,
            "buffer as the bank received it");
    }

    @Test
    void theClassDeclaresExactlyTheNativeMethodsOfParts53And54() {
        TreeSet<String> expected = new TreeSet<>();
        for (Function function : FUNCTIONS) {
            expected.add(signature(function.method()));
        }
        for (Object[] constant : CONSTANTS) {
            expected.add(constant[0] + "_get() int");
        }
        for (Layouts.Record record : Layouts.RECORDS) {
            expected.add("new_" + record.name + "() long");
            expected.add("delete_" + record.name + "(long) void");
            String self = "long," + record.wrapper().getSimpleName();
            for (Layouts.Field field : record.fields) {
                String value = field.kind == Layouts.Kind.EMBEDDED ? "long,auth_answer" : field.kind.javaType.getSimpleName();
                expected.add(field.method("set") + "(" + self + "," + value + ") void");
                expected.add(field.method("get") + "(" + self + ") " + field.kind.javaType.getSimpleName());
            }
        }
        TreeSet<String> declared = new TreeSet<>();
        for (Method method : posTerminalTolmarJNI.class.getDeclaredMethods()) {
            int modifiers = method.getModifiers();
            assertTrue(Modifier.isPublic(modifiers) && Modifier.isStatic(modifiers) && Modifier.isNative(modifiers),
                method.getName() + " must be public static native");
            declared.add(signature(method));
        }
        assertEquals(16 + 16 + 240 + 61 + 21, expected.size());
        assertEquals(String.join("\n", expected), String.join("\n", declared));
    }

    private static String signature(Method method) {
        return method.getName() + "(" + Arrays.stream(method.getParameterTypes()).map(Class::getSimpleName)
            .collect(Collectors.joining(",")) + ") " + method.getReturnType().getSimpleName();
    }

    // ---- Constants

    static final Object[][] CONSTANTS = {
        {"OP_PURCHASE", 1},
        {"OP_CASH", 2},
        {"OP_RETURN", 3},
        {"OP_BALANCE", 4},
        {"OP_FUNDS", 6},
        {"OP_ADD_AUTH", 42},
        {"OP_CANC_AUTH", 43},
        {"OP_PREAUTH", 51},
        {"OP_COMPLETION", 52},
        {"OP_CASHIN", 53},
        {"OP_CASHIN_COMP", 54},
        {"OP_TRELIX_START", 55},
        {"OP_TRELIX_STATUS", 56},
        {"OP_TRELIX_STOP", 57},
        {"OP_SETPIN", 58},
        {"OP_CHANGEPIN", 59},
        {"PAR_LLT_ID", 1},
        {"PAR_PAN", 2},
        {"PAR_HASH", 3},
        {"PAR_CARD_TYPE", 4},
        {"PAR_OWN_CARD", 5}
    };

    static Stream<Arguments> constants() {
        return Arrays.stream(CONSTANTS).map(Arguments::of);
    }

    @ParameterizedTest(name = "{0} = {1}")
    @MethodSource("constants")
    void constantGetterReturnsItsValue(String name, int value) {
        assertEquals(value, Jni.call(Jni.method(name + "_get")));
        assertEquals(0, StandIn.callCount());
    }

    // ---- Edge cases of the conversions and of single functions

    @Test
    void namedConstants() {
        assertEquals(55, posTerminalTolmarJNI.OP_TRELIX_START_get());
        assertEquals(59, posTerminalTolmarJNI.OP_CHANGEPIN_get());
        assertEquals(5, posTerminalTolmarJNI.PAR_OWN_CARD_get());
        assertEquals(1, posTerminalTolmarJNI.OP_PURCHASE_get());
        assertEquals(1, posTerminalTolmarJNI.PAR_LLT_ID_get());
    }

    @Test
    void readCardWithTwoNullsCallsTheBankWithTwoNullPointers() {
        StandIn.setResult("_ReadCard", 17);
        assertEquals(17, posTerminalTolmarJNI._ReadCard(null, null));
        StandIn.Call call = StandIn.calls().get(0);
        assertEquals("_ReadCard", call.function);
        assertEquals(0, call.arguments.get(0).value);
        assertNull(call.arguments.get(0).bytes);
        assertEquals(0, call.arguments.get(1).value);
        assertNull(call.arguments.get(1).bytes);
    }

    @Test
    void suspendTrxPassesTheLow32BitsOfItsLong() {
        posTerminalTolmarJNI._SuspendTrx(4294967301L, "x");
        assertEquals(5, StandIn.calls().get(0).arguments.get(0).value);
    }

    @ParameterizedTest
    @ValueSource(longs = {0L, 1L, 0x7FFF_FFFFL, 0x8000_0000L, 0xFFFF_FFFFL})
    void getVerIsNeverNegative(long bankResult) {
        StandIn.setResult("_GetVer", bankResult);
        assertEquals(bankResult, posTerminalTolmarJNI._GetVer());
    }

    @ParameterizedTest
    @ValueSource(ints = {0, 1, 127, 128, 200, 255})
    void testHardwareReturns0To255(int bankResult) {
        StandIn.setResult("_TestHardware", bankResult);
        short got = posTerminalTolmarJNI._TestHardware();
        assertEquals(bankResult, got);
        assertTrue(got >= 0 && got <= 255);
    }

    @Test
    void cardAuthorizeWithANullStringPassesANullPointerAndTheRecord() {
        try (auth_answer answer = new auth_answer()) {
            posTerminalTolmarJNI._card_authorize(null, auth_answer.getCPtr(answer), answer);
            StandIn.Call call = StandIn.calls().get(0);
            assertEquals(0, call.arguments.get(0).value);
            assertEquals(auth_answer.getCPtr(answer), call.arguments.get(1).value);
        }
    }

    @Test
    void enableReaderWithCellZeroThrowsTheExactNullPointerExceptionAndDoesNotCallTheBank() {
        NullPointerException e = assertThrows(NullPointerException.class, () -> posTerminalTolmarJNI._EnableReader(0, 5));
        assertEquals("Attempt to dereference null HWND", e.getMessage());
        assertEquals(NullPointerException.class, e.getClass());
        e = assertThrows(NullPointerException.class, () -> posTerminalTolmarJNI._EnableReader(0x1_0000_0000L, 5));
        assertEquals("Attempt to dereference null HWND", e.getMessage());
        assertEquals(0, StandIn.callCount());
    }

    @Test
    void enableReaderPassesTheHandleInTheCell() {
        long cell = StandIn.newCell(0x8765_4321L);
        try {
            StandIn.setResult("_EnableReader", -3);
            assertEquals(-3, posTerminalTolmarJNI._EnableReader(cell, 0x1_0000_0009L));
            StandIn.Call call = StandIn.calls().get(0);
            assertEquals('h', call.arguments.get(0).kind);
            assertEquals(0x8765_4321L, call.arguments.get(0).value);
            assertEquals(9, call.arguments.get(1).value);
        } finally {
            StandIn.freeCell(cell);
        }
    }

    @Test
    void stringsAreNotChangedByWhatTheBankWritesIntoTheirBytes() {
        StandIn.setScribble(true);
        String id = "Терминал-1";
        String a = "1234";
        String b = "хэш";
        String c = "track3";
        for (int round = 0; round < 2; ++round) {
            assertEquals(0, posTerminalTolmarJNI._GetTerminalID(id));
            assertEquals(0, posTerminalTolmarJNI._ReadCardTrack3(a, b, c));
        }
        assertEquals("Терминал-1", id);
        assertEquals("1234", a);
        assertEquals("хэш", b);
        assertEquals("track3", c);
        List<StandIn.Call> calls = StandIn.calls();
        assertEquals(4, calls.size());
        // The second round received the original bytes again.
        assertArrayEquals(modifiedUtf8("Терминал-1"), calls.get(2).arguments.get(0).bytes);
        assertArrayEquals(modifiedUtf8("хэш"), calls.get(3).arguments.get(1).bytes);
    }

    @Test
    void modifiedUtf8ReachesTheBank() {
        posTerminalTolmarJNI._GetTerminalID("a\u0000b");
        posTerminalTolmarJNI._GetTerminalID("Ё\uD83D\uDE00");
        List<StandIn.Call> calls = StandIn.calls();
        assertArrayEquals(bytes(0x61, 0xC0, 0x80, 0x62), calls.get(0).arguments.get(0).bytes);
        assertArrayEquals(bytes(0xD0, 0x81, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80), calls.get(1).arguments.get(0).bytes);
    }

    @Test
    void theBankReadsAndFillsRecordsInPlace() {
        try (auth_answer answer = new auth_answer()) {
            answer.setTType(posTerminalTolmarJNI.OP_PURCHASE_get());
            answer.setAmount(12345);
            StandIn.addFill("_card_authorize", 1, 8, bytes('0', '0', 0));
            StandIn.addFill("_card_authorize", 1, 11, Arrays.copyOf(modifiedUtf8("Успех"), 11));
            StandIn.setResult("_card_authorize", 0);

            assertEquals(0, posTerminalTolmarJNI._card_authorize("track2", auth_answer.getCPtr(answer), answer));

            byte[] seen = StandIn.calls().get(0).arguments.get(1).bytes;
            Jni.assertBytes(bytes(1, 0, 0, 0, 0x39, 0x30, 0, 0), Arrays.copyOf(seen, 8), "bytes");
            assertEquals("00", answer.getRCode());
            assertEquals("Успех", answer.getAMessage());
            assertEquals(12345, answer.getAmount());
        }
    }

    @Test
    void resultsComeBackUnchangedWhateverTheirValue() {
        for (int value : new int[] {Integer.MIN_VALUE, -1, 0, 1, Integer.MAX_VALUE}) {
            StandIn.setResult("_Done", value);
            assertEquals(value, posTerminalTolmarJNI._Done());
        }
    }
}
