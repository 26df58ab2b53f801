package com.norvex.tillora.hardware.trelix_nt_tolmar;

import static com.norvex.tillora.hardware.trelix_nt_tolmar.Jni.bytes;
import static com.norvex.tillora.hardware.trelix_nt_tolmar.Jni.modifiedUtf8;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.norvex.tillora.hardware.trelix_nt_tolmar.Layouts.Field;
import com.norvex.tillora.hardware.trelix_nt_tolmar.Layouts.Kind;
import java.io.ByteArrayInputStream;
import java.io.DataInputStream;
import java.io.IOException;
import java.nio.charset.Charset;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Text results in the real JVM, whatever bytes the bank left in a field or behind Check: bytes in
 * the JVM's own form (modified UTF-8) come back as their characters; a character cut at the end
 * comes back as the whole characters before it and one character U+0080..U+00FF per byte of the
 * cut one; any other bytes come back as one character per byte, so that a caller can recover
 * them, for example to decode the bank's code page.
 */
class TextResultsTest {
    private static final Charset BANK_CODE_PAGE = Charset.forName("windows-1251");

    /** One character per byte. */
    private static String perByte(byte[] bytes) {
        StringBuilder text = new StringBuilder();
        for (byte b : bytes) {
            text.append((char) (b & 0xFF));
        }
        return text.toString();
    }

    /** The bytes back from a text of one character per byte. */
    private static byte[] lowBytes(String text) {
        byte[] bytes = new byte[text.length()];
        for (int i = 0; i < bytes.length; ++i) {
            assertEquals(0, text.charAt(i) >> 8, "character " + i + " of " + text);
            bytes[i] = (byte) text.charAt(i);
        }
        return bytes;
    }

    /** The text whose modified UTF-8 these bytes are, by Java's own decoder; null if none is. */
    private static String decoded(byte[] bytes) {
        byte[] framed = new byte[bytes.length + 2];
        framed[0] = (byte) (bytes.length >> 8);
        framed[1] = (byte) bytes.length;
        System.arraycopy(bytes, 0, framed, 2, bytes.length);
        try {
            String text = new DataInputStream(new ByteArrayInputStream(framed)).readUTF();
            // The decoder takes overlong forms too; only the form Java itself writes counts.
            return Arrays.equals(modifiedUtf8(text), bytes) ? text : null;
        } catch (IOException e) {
            return null;
        }
    }

    /** Puts the bytes and a zero byte into the record at `address`, at the field's offset. */
    private static String fieldAfterTheBankWrote(Field field, long address, byte[] bytes) {
        StandIn.poke(address + field.offset, Arrays.copyOf(bytes, bytes.length + 1));
        return (String) Jni.get(field, address);
    }

    static Stream<Field> textFields() {
        return Layouts.fields(Kind.TEXT);
    }

    // ---- (a) The JVM's own form comes back exactly.

    static final List<String> JAVA_TEXTS = List.of("Ёжик", "a\u0000b", "€ 5", "\uD83D\uDE00", "\uD800", "x\uDFFF", "");

    @Test
    void javaTextsComeBackExactlyFromAFieldAndFromCheck() {
        Field field = Layouts.record("auth_answer13").fields.stream()
            .filter(f -> f.name.equals("FullErrorText")).findFirst().orElseThrow();
        long record = Jni.newRecord(field.record);
        long answer = posTerminalTolmarJNI.new_auth_answer();
        try {
            for (String text : JAVA_TEXTS) {
                Jni.set(field, record, text);
                assertEquals(text, Jni.get(field, record));
                posTerminalTolmarJNI.auth_answer_Check_set(answer, null, text);
                assertEquals(text, posTerminalTolmarJNI.auth_answer_Check_get(answer, null));
            }
        } finally {
            posTerminalTolmarJNI.auth_answer_Check_set(answer, null, null);
            posTerminalTolmarJNI.delete_auth_answer(answer);
            Jni.deleteRecord(field.record, record);
        }
    }

    // ---- (b) Java texts cut by a short field.

    /** What the field gives back for `text` cut after `limit` bytes of its modified UTF-8. */
    private static String cut(String text, int limit) {
        byte[] bytes = modifiedUtf8(text);
        int chars = 0;
        int whole = 0;
        while (chars < text.length()) {
            int length = modifiedUtf8(text.substring(chars, chars + 1)).length;
            if (whole + length > Math.min(limit, bytes.length)) {
                break;
            }
            whole += length;
            ++chars;
        }
        return text.substring(0, chars) + perByte(Arrays.copyOfRange(bytes, whole, Math.min(limit, bytes.length)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("textFields")
    void javaTextsCutByTheFieldKeepTheirWholeCharactersAndEachByteOfTheCutOne(Field field) {
        long address = Jni.newRecord(field.record);
        try {
            for (String unit : List.of("Ж", "€", "\uD83D\uDE00", "aЖ€\uD83D\uDE00")) {
                for (int shift = 0; shift < 3; ++shift) { // the cut falls on each byte of a character
                    String text = "x".repeat(shift) + unit.repeat(field.size);
                    Jni.set(field, address, text);
                    assertEquals(cut(text, field.size - 1), Jni.get(field, address), field + " set to " + text);
                }
            }
        } finally {
            Jni.deleteRecord(field.record, address);
        }
    }

    // ---- (c) The bank's code page, and bytes that are no character.

    static final List<String> BANK_TEXTS = List.of(
        "Одобрено", "Отказ: нет связи с банком", "ОШИБКА ПИН", "Чек №15 ёлка", "Сумма 100,00 руб.");

    @ParameterizedTest(name = "{0}")
    @MethodSource("textFields")
    void theBanksCodePageIsRecoveredFromEveryField(Field field) {
        long address = Jni.newRecord(field.record);
        try {
            for (String text : BANK_TEXTS) {
                byte[] bytes = Arrays.copyOf(text.getBytes(BANK_CODE_PAGE), Math.min(text.length(), field.size - 1));
                String got = fieldAfterTheBankWrote(field, address, bytes);
                assertEquals(new String(bytes, BANK_CODE_PAGE), new String(lowBytes(got), BANK_CODE_PAGE), field.toString());
            }
        } finally {
            Jni.deleteRecord(field.record, address);
        }
    }

    @Test
    void theBanksCodePageIsRecoveredFromCheckAndFromAFieldTheBankFilled() {
        // Check pointing to a text the bank keeps: here, a field of another record.
        long answer = posTerminalTolmarJNI.new_auth_answer();
        long store = posTerminalTolmarJNI.new_auth_answer13();
        try {
            for (String text : BANK_TEXTS) {
                long kept = store + 336;
                StandIn.poke(kept, Arrays.copyOf(text.getBytes(BANK_CODE_PAGE), text.length() + 1));
                int at = (int) kept;
                StandIn.poke(answer + 31, bytes(at, at >> 8, at >> 16, at >> 24));
                String got = posTerminalTolmarJNI.auth_answer_Check_get(answer, null);
                assertEquals(text, new String(lowBytes(got), BANK_CODE_PAGE));
            }

            StandIn.reset();
            StandIn.addFill("_card_authorize", 1, 11, Arrays.copyOf("Одобрено".getBytes(BANK_CODE_PAGE), 16));
            posTerminalTolmarJNI._card_authorize("track2", answer, null);
            assertEquals("Одобрено", new String(lowBytes(posTerminalTolmarJNI.auth_answer_AMessage_get(answer, null)),
                BANK_CODE_PAGE));
        } finally {
            StandIn.poke(answer + 31, new byte[4]); // the bank's text: not the bridge's to free
            posTerminalTolmarJNI.delete_auth_answer(answer);
            posTerminalTolmarJNI.delete_auth_answer13(store);
        }
    }

    @Test
    void everyByteFrom0x80To0xFFInEveryPositionComesBackAsItself() {
        Field field = Layouts.record("auth_answer").fields.stream()
            .filter(f -> f.name.equals("AMessage")).findFirst().orElseThrow();
        long address = Jni.newRecord(field.record);
        try {
            byte[] ascii = "abcdefghijklmno".getBytes(BANK_CODE_PAGE);
            for (int b = 0x80; b <= 0xFF; ++b) {
                for (int position = 0; position < ascii.length; ++position) {
                    byte[] bytes = ascii.clone();
                    bytes[position] = (byte) b;
                    String got = fieldAfterTheBankWrote(field, address, bytes);
                    if (!perByte(bytes).equals(got)) {
                        assertEquals(perByte(bytes), got, String.format("byte %02X at %d", b, position));
                    }
                }
            }
        } finally {
            Jni.deleteRecord(field.record, address);
        }
    }

    @Test
    void everyPairOfBytesFrom0x80To0xFFComesBackAsCharactersWhenItIsOneElseAsItself() {
        Field field = Layouts.record("auth_answer").fields.stream()
            .filter(f -> f.name.equals("RCode")).findFirst().orElseThrow();
        long address = Jni.newRecord(field.record);
        int characters = 0;
        try {
            for (int first = 0x80; first <= 0xFF; ++first) {
                for (int second = 0x80; second <= 0xFF; ++second) {
                    byte[] bytes = bytes(first, second);
                    String character = decoded(bytes);
                    String expected = character != null ? character : perByte(bytes);
                    String got = fieldAfterTheBankWrote(field, address, bytes);
                    if (!expected.equals(got)) {
                        assertEquals(expected, got, String.format("bytes %02X %02X", first, second));
                    }
                    characters += character != null ? 1 : 0;
                }
            }
        } finally {
            Jni.deleteRecord(field.record, address);
        }
        assertEquals(0x7FF - 0x80 + 2, characters, "U+0080..U+07FF and U+0000 are the pairs that are characters");
    }
}
