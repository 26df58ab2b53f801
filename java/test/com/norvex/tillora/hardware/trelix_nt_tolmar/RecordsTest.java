package com.norvex.tillora.hardware.trelix_nt_tolmar;

import static com.norvex.tillora.hardware.trelix_nt_tolmar.Jni.bytes;
import static com.norvex.tillora.hardware.trelix_nt_tolmar.Jni.modifiedUtf8;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;

import com.norvex.tillora.hardware.trelix_nt_tolmar.Layouts.Field;
import com.norvex.tillora.hardware.trelix_nt_tolmar.Layouts.Kind;
import com.norvex.tillora.hardware.trelix_nt_tolmar.Layouts.Record;
import java.util.Arrays;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The wrapped records in the real JVM: every record is created zero-filled and freed, and every field of
 * every record round-trips through its setter and getter with the right width, sign and offset.
 * Each field is checked in native memory: its bytes hold the expected value and no byte outside
 * the field changes (the record is first filled with a pattern).
 */
class RecordsTest {
    private static final long HIGH_BITS = 0xABCD_0000_0000_0000L;

    @Test
    void tablesHoldSixteenRecordsAndOneHundredTwentyFields() {
        assertEquals(16, Layouts.RECORDS.size());
        assertEquals(120, Layouts.fields().count());
        for (Record record : Layouts.RECORDS) {
            int next = 0;
            for (Field field : record.fields) {
                assertEquals(next, field.offset, field.toString());
                next += field.size;
            }
            assertEquals(record.size, next, record.name);
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("com.norvex.tillora.hardware.trelix_nt_tolmar.Layouts#records")
    void newRecordIsZeroFilledAndDeleteFreesIt(Record record) {
        long address = Jni.newRecord(record);
        assertNotEquals(0, address);
        assertEquals(0, address >>> 32, "addresses come zero-extended");
        assertArrayEquals(new byte[record.size], StandIn.peek(address, record.size));
        Jni.deleteRecord(record, address);
        Jni.deleteRecord(record, 0); // does nothing
    }

    // ---- One record filled with a pattern, one field set, the whole record compared.

    /** Sets the field on a patterned record, and checks the getter and the record's bytes. */
    private static void check(Field field, Object value, Object expected, byte[] fieldBytes) {
        long address = Jni.newRecord(field.record);
        try {
            byte[] before = pattern(field.record);
            StandIn.poke(address, before);
            Jni.set(field, address, value);
            assertEquals(expected, Jni.get(field, address), field + " after set(" + value + ")");
            byte[] after = StandIn.peek(address, field.record.size);
            byte[] wanted = before.clone();
            System.arraycopy(fieldBytes, 0, wanted, field.offset, fieldBytes.length);
            Jni.assertBytes(wanted, after, field + " bytes after set(" + value + ")");
        } finally {
            Jni.deleteRecord(field.record, address);
        }
    }

    /** Recognisable bytes in the whole record, except Check, which must stay a valid pointer. */
    private static byte[] pattern(Record record) {
        byte[] bytes = new byte[record.size];
        for (int i = 0; i < bytes.length; ++i) {
            bytes[i] = (byte) (0x5A + 7 * i);
        }
        for (Field field : record.fields) {
            if (field.kind == Kind.CHECK) {
                Arrays.fill(bytes, field.offset, field.offset + 4, (byte) 0);
            }
        }
        return bytes;
    }

    static Stream<Field> intFields() {
        return Layouts.fields(Kind.INT);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("intFields")
    void intFieldsAreSigned32Bit(Field field) {
        check(field, 0, 0, bytes(0, 0, 0, 0));
        check(field, 1, 1, bytes(1, 0, 0, 0));
        check(field, -1, -1, bytes(0xFF, 0xFF, 0xFF, 0xFF));
        check(field, Integer.MIN_VALUE, Integer.MIN_VALUE, bytes(0, 0, 0, 0x80));
        check(field, 0x12345678, 0x12345678, bytes(0x78, 0x56, 0x34, 0x12));
    }

    static Stream<Field> u32Fields() {
        return Layouts.fields(Kind.U32);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("u32Fields")
    void u32FieldsTakeTheLow32BitsAndComeBackZeroExtended(Field field) {
        check(field, 0L, 0L, bytes(0, 0, 0, 0));
        check(field, -1L, 4294967295L, bytes(0xFF, 0xFF, 0xFF, 0xFF));
        check(field, 4294967295L, 4294967295L, bytes(0xFF, 0xFF, 0xFF, 0xFF));
        check(field, 0x1_0000_0005L, 5L, bytes(5, 0, 0, 0));
        check(field, 0x8000_0000L, 2147483648L, bytes(0, 0, 0, 0x80));
        check(field, 0xFFFF_FFFF_8000_0001L, 2147483649L, bytes(1, 0, 0, 0x80));
    }

    static Stream<Field> u16Fields() {
        return Layouts.fields(Kind.U16);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("u16Fields")
    void u16FieldsTakeTheLow16BitsAndComeBackZeroExtended(Field field) {
        check(field, 65537, 1, bytes(1, 0));
        check(field, -1, 65535, bytes(0xFF, 0xFF));
        check(field, 65535, 65535, bytes(0xFF, 0xFF));
        check(field, 0x8000, 32768, bytes(0, 0x80));
        check(field, 0, 0, bytes(0, 0));
    }

    static Stream<Field> u8Fields() {
        return Layouts.fields(Kind.U8);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("u8Fields")
    void u8FieldsTakeTheLow8BitsAndComeBackZeroExtended(Field field) {
        check(field, (short) 511, (short) 255, bytes(0xFF));
        check(field, (short) -1, (short) 255, bytes(0xFF));
        check(field, (short) 128, (short) 128, bytes(0x80));
        check(field, (short) 256, (short) 0, bytes(0));
        check(field, (short) 7, (short) 7, bytes(7));
    }

    static Stream<Field> char8Fields() {
        return Layouts.fields(Kind.CHAR8);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("char8Fields")
    void char8FieldsTakeTheLow8BitsAndComeBackSignExtended(Field field) {
        check(field, 'A', 'A', bytes(0x41));
        check(field, '\u00C1', '\uFFC1', bytes(0xC1));
        check(field, '\u0141', 'A', bytes(0x41));
        check(field, '\u007F', '\u007F', bytes(0x7F));
        check(field, '\u0080', '\uFF80', bytes(0x80));
        check(field, '\u00FF', '\uFFFF', bytes(0xFF));
        check(field, '\u0000', '\u0000', bytes(0));
    }

    static Stream<Field> addressFields() {
        return Layouts.fields(Kind.ADDRESS);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("addressFields")
    void addressFieldsTakeTheLow32BitsAndComeBackZeroExtended(Field field) {
        check(field, 0L, 0L, bytes(0, 0, 0, 0));
        check(field, 0x1_9000_0000L, 0x9000_0000L, bytes(0, 0, 0, 0x90));
        check(field, -1L, 4294967295L, bytes(0xFF, 0xFF, 0xFF, 0xFF));
        check(field, 0x12345678L, 0x12345678L, bytes(0x78, 0x56, 0x34, 0x12));
    }

    static Stream<Field> textFields() {
        return Layouts.fields(Kind.TEXT);
    }

    /** The field's N bytes: the text's first N-1 bytes of modified UTF-8, then zero bytes. */
    private static byte[] textBytes(Field field, String text) {
        byte[] utf = modifiedUtf8(text);
        byte[] bytes = new byte[field.size];
        System.arraycopy(utf, 0, bytes, 0, Math.min(utf.length, field.size - 1));
        return bytes;
    }

    private static String repeat(String unit, int bytes) {
        StringBuilder text = new StringBuilder();
        while (modifiedUtf8(text.toString()).length < bytes) {
            text.append(unit);
        }
        return text.toString();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("textFields")
    void textFieldsHoldAtMostNMinus1BytesZeroFilled(Field field) {
        int n = field.size;
        String exact = repeat("Q", n - 1);
        check(field, exact, exact, textBytes(field, exact));
        String longer = repeat("W", n + 3);
        check(field, longer, longer.substring(0, n - 1), textBytes(field, longer));
        check(field, "x", "x", textBytes(field, "x"));
        check(field, "", "", new byte[n]);
        // A multi-byte text is cut after N-1 bytes, in the middle of a character if need be.
        String cyrillic = repeat("Ж", n + 2);
        long address = Jni.newRecord(field.record);
        try {
            Jni.set(field, address, cyrillic);
            Jni.assertBytes(textBytes(field, cyrillic), StandIn.peek(address + field.offset, n), field.toString());
        } finally {
            Jni.deleteRecord(field.record, address);
        }
        if (n >= 5) {
            String withNul = "a\u0000b";
            check(field, withNul, withNul, textBytes(field, withNul));
            byte[] stored = textBytes(field, withNul);
            assertArrayEquals(bytes(0x61, 0xC0, 0x80, 0x62, 0), Arrays.copyOf(stored, 5));
        }
        if (n >= 7) {
            check(field, "Ёж1", "Ёж1", textBytes(field, "Ёж1"));
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("textFields")
    void nullZeroesOnlyTheFirstByteOfATextField(Field field) {
        long address = Jni.newRecord(field.record);
        try {
            byte[] before = pattern(field.record);
            StandIn.poke(address, before);
            Jni.set(field, address, null);
            assertEquals("", Jni.get(field, address));
            byte[] wanted = before.clone();
            wanted[field.offset] = 0;
            Jni.assertBytes(wanted, StandIn.peek(address, field.record.size), "record");
        } finally {
            Jni.deleteRecord(field.record, address);
        }
    }

    static Stream<Field> embeddedFields() {
        return Layouts.fields(Kind.EMBEDDED);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("embeddedFields")
    void embeddedRecordIsReadAsItsAddressAndSetAsACopyWithACheckTextOfItsOwn(Field field) {
        Record answer = Layouts.record("auth_answer");
        long address = Jni.newRecord(field.record);
        long source = Jni.newRecord(answer);
        try {
            assertEquals(address, Jni.get(field, address));
            assertEquals(address, Jni.get(field, address | HIGH_BITS));
            posTerminalTolmarJNI.auth_answer_TType_set(source, null, -7);
            posTerminalTolmarJNI.auth_answer_Amount_set(source, null, 4000000000L);
            posTerminalTolmarJNI.auth_answer_RCode_set(source, null, "00");
            posTerminalTolmarJNI.auth_answer_AMessage_set(source, null, "Одобрено");
            posTerminalTolmarJNI.auth_answer_CType_set(source, null, 3);
            posTerminalTolmarJNI.auth_answer_Check_set(source, null, "чек");
            byte[] sourceBytes = StandIn.peek(source, 35);

            byte[] before = pattern(field.record);
            StandIn.poke(address, before);
            Jni.set(field, address, source);
            // Every byte of the source but Check, which points to a copy of the text.
            byte[] wanted = before.clone();
            System.arraycopy(sourceBytes, 0, wanted, 0, 31);
            byte[] after = StandIn.peek(address, field.record.size);
            System.arraycopy(after, 31, wanted, 31, 4);
            Jni.assertBytes(wanted, after, "record");
            long copy = pointerAt(address, 31);
            assertNotEquals(0, copy);
            assertNotEquals(pointerAt(source, 31), copy);
            assertEquals("чек", posTerminalTolmarJNI.auth_answer_Check_get(address, null));
            assertEquals(-7, posTerminalTolmarJNI.auth_answer_TType_get(address, null));

            // Each record frees its own text: no text is freed twice, none is read after its free.
            posTerminalTolmarJNI.auth_answer_Check_set(source, null, "новый");
            assertEquals("чек", posTerminalTolmarJNI.auth_answer_Check_get(address, null));
            posTerminalTolmarJNI.auth_answer_Check_set(address, null, "другой");
            assertEquals("новый", posTerminalTolmarJNI.auth_answer_Check_get(source, null));
            assertEquals("другой", posTerminalTolmarJNI.auth_answer_Check_get(address, null));

            // A record copied onto itself (the Java side's setX(getX())) stays as it is.
            wanted = StandIn.peek(address, field.record.size);
            Jni.set(field, address, address);
            Jni.assertBytes(wanted, StandIn.peek(address, field.record.size), "record copied onto itself");

            Jni.set(field, address, 0L); // no source: nothing happens
            Jni.assertBytes(wanted, StandIn.peek(address, field.record.size), "record");

            // A source without a Check text gives a copy without one.
            posTerminalTolmarJNI.auth_answer_Check_set(address, null, null);
            posTerminalTolmarJNI.auth_answer_Check_set(source, null, null);
            Jni.set(field, address, source);
            assertNull(posTerminalTolmarJNI.auth_answer_Check_get(address, null));
        } finally {
            posTerminalTolmarJNI.auth_answer_Check_set(source, null, null);
            posTerminalTolmarJNI.auth_answer_Check_set(address, null, null);
            Jni.deleteRecord(answer, source);
            Jni.deleteRecord(field.record, address);
        }
    }

    // ---- Check, the text pointer

    @Test
    void checkIsNullOnANewRecordThenHoldsACopyThenIsNullAgain() {
        long answer = posTerminalTolmarJNI.new_auth_answer();
        try {
            assertNull(posTerminalTolmarJNI.auth_answer_Check_get(answer, null));
            posTerminalTolmarJNI.auth_answer_Check_set(answer, null, "x");
            assertEquals("x", posTerminalTolmarJNI.auth_answer_Check_get(answer, null));
            long text = pointerAt(answer, 31);
            assertNotEquals(0, text);
            assertArrayEquals(bytes('x', 0), StandIn.peek(text, 2));

            posTerminalTolmarJNI.auth_answer_Check_set(answer, null, "Чек №1\u0000конец");
            assertEquals("Чек №1\u0000конец", posTerminalTolmarJNI.auth_answer_Check_get(answer, null));
            posTerminalTolmarJNI.auth_answer_Check_set(answer, null, "");
            assertEquals("", posTerminalTolmarJNI.auth_answer_Check_get(answer, null));

            posTerminalTolmarJNI.auth_answer_Check_set(answer, null, null);
            assertNull(posTerminalTolmarJNI.auth_answer_Check_get(answer, null));
            assertArrayEquals(new byte[35], StandIn.peek(answer, 35));
        } finally {
            posTerminalTolmarJNI.delete_auth_answer(answer);
        }
    }

    private static long pointerAt(long address, int offset) {
        byte[] b = StandIn.peek(address + offset, 4);
        return (b[0] & 0xFFL) | (b[1] & 0xFFL) << 8 | (b[2] & 0xFFL) << 16 | (b[3] & 0xFFL) << 24;
    }

    // ---- Edge cases of single fields, one by one

    @Test
    void rcodeKeepsTwoLettersOfFive() {
        long answer = posTerminalTolmarJNI.new_auth_answer();
        posTerminalTolmarJNI.auth_answer_RCode_set(answer, null, "ABCDE");
        assertEquals("AB", posTerminalTolmarJNI.auth_answer_RCode_get(answer, null));
        assertArrayEquals(bytes('A', 'B', 0), StandIn.peek(answer + 8, 3));
        posTerminalTolmarJNI.delete_auth_answer(answer);
    }

    @Test
    void amountMinusOneIs4294967295() {
        long answer = posTerminalTolmarJNI.new_auth_answer();
        posTerminalTolmarJNI.auth_answer_Amount_set(answer, null, -1);
        assertEquals(4294967295L, posTerminalTolmarJNI.auth_answer_Amount_get(answer, null));
        posTerminalTolmarJNI.delete_auth_answer(answer);
    }

    @Test
    void preauthErrorCodeKeepsItsLow16Bits() {
        long rec = posTerminalTolmarJNI.new_preauth_rec();
        posTerminalTolmarJNI.preauth_rec_ErrorCode_set(rec, null, 65537);
        assertEquals(1, posTerminalTolmarJNI.preauth_rec_ErrorCode_get(rec, null));
        posTerminalTolmarJNI.preauth_rec_ErrorCode_set(rec, null, -1);
        assertEquals(65535, posTerminalTolmarJNI.preauth_rec_ErrorCode_get(rec, null));
        posTerminalTolmarJNI.delete_preauth_rec(rec);
    }

    @Test
    void flags511Is255() {
        long item = posTerminalTolmarJNI.new_payment_info_item();
        posTerminalTolmarJNI.payment_info_item_Flags_set(item, null, (short) 511);
        assertEquals(255, posTerminalTolmarJNI.payment_info_item_Flags_get(item, null));
        posTerminalTolmarJNI.delete_payment_info_item(item);
    }

    @Test
    void cardEntryModeAWithAcuteIsByteC1AndComesBackAsFFC1() {
        long answer = posTerminalTolmarJNI.new_auth_answer13();
        posTerminalTolmarJNI.auth_answer13_CardEntryMode_set(answer, null, '\u00C1');
        assertArrayEquals(bytes(0xC1), StandIn.peek(answer + 269, 1));
        assertEquals('\uFFC1', posTerminalTolmarJNI.auth_answer13_CardEntryMode_get(answer, null));
        posTerminalTolmarJNI.delete_auth_answer13(answer);
    }

    @Test
    void ansOfAuthAnswer9IsTheRecordsOwnAddress() {
        long answer = posTerminalTolmarJNI.new_auth_answer9();
        assertEquals(answer, posTerminalTolmarJNI.auth_answer9_ans_get(answer, null));
        posTerminalTolmarJNI.delete_auth_answer9(answer);
    }

    @Test
    void theHighBitsOfARecordAddressAreIgnored() {
        long answer = posTerminalTolmarJNI.new_auth_answer();
        posTerminalTolmarJNI.auth_answer_TType_set(answer | HIGH_BITS, null, 42);
        assertEquals(42, posTerminalTolmarJNI.auth_answer_TType_get(answer | HIGH_BITS, null));
        assertEquals(42, posTerminalTolmarJNI.auth_answer_TType_get(answer, null));
        posTerminalTolmarJNI.delete_auth_answer(answer | HIGH_BITS);
    }

    @Test
    void anAddressAtOrAbove0x80000000ComesBackPositive() {
        // The embedded record's getter returns the record's address without reading it.
        assertEquals(0x9000_0000L, posTerminalTolmarJNI.auth_answer9_ans_get(0xFFFF_FFFF_9000_0000L, null));
        assertEquals(0xFFFF_FFF0L, posTerminalTolmarJNI.auth_answer14_ans_get(0x0000_0001_FFFF_FFF0L, null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("com.norvex.tillora.hardware.trelix_nt_tolmar.Layouts#allFields")
    void accessorsOfRecordZeroDoNothing(Field field) {
        Object value;
        switch (field.kind) {
            case INT: value = 5; break;
            case U32: case ADDRESS: case EMBEDDED: value = 5L; break;
            case U16: value = 5; break;
            case U8: value = (short) 5; break;
            case CHAR8: value = 'A'; break;
            default: value = "text"; break;
        }
        Jni.set(field, 0, value);
        Object got = Jni.get(field, 0);
        if (field.kind == Kind.TEXT || field.kind == Kind.CHECK) {
            assertNull(got);
        } else {
            assertEquals(0L, ((Number) (got instanceof Character ? (long) (Character) got : got)).longValue());
        }
    }
}
