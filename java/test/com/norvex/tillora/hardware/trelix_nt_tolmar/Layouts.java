package com.norvex.tillora.hardware.trelix_nt_tolmar;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.stream.Stream;

/** The bank library's record layouts, as test data: each record's size and its fields in order. */
final class Layouts {
    private Layouts() {
    }

    enum Kind {
        INT(int.class), U32(long.class), U16(int.class), U8(short.class), CHAR8(char.class),
        TEXT(String.class), CHECK(String.class), ADDRESS(long.class), EMBEDDED(long.class);

        final Class<?> javaType;

        Kind(Class<?> javaType) {
            this.javaType = javaType;
        }
    }

    static final class Record {
        final String name;
        final int size;
        final List<Field> fields;

        Record(String name, int size, Field... fields) {
            this.name = name;
            this.size = size;
            this.fields = Collections.unmodifiableList(Arrays.asList(fields));
            for (Field field : fields) {
                field.record = this;
            }
        }

        Class<?> wrapper() {
            try {
                return Class.forName(Layouts.class.getPackageName() + "." + name);
            } catch (ClassNotFoundException e) {
                throw new AssertionError("no wrapper class for " + name, e);
            }
        }

        @Override
        public String toString() {
            return name;
        }
    }

    static final class Field {
        Record record;
        final String name;
        final int offset;
        final Kind kind;
        final int size;

        Field(String name, int offset, Kind kind, int size) {
            this.name = name;
            this.offset = offset;
            this.kind = kind;
            this.size = size;
        }

        String method(String suffix) {
            return record.name + "_" + name + "_" + suffix;
        }

        @Override
        public String toString() {
            return record.name + "." + name;
        }
    }

    private static Record record(String name, int size, Field... fields) {
        return new Record(name, size, fields);
    }

    private static Field field(String name, int offset, Kind kind, int size) {
        return new Field(name, offset, kind, size);
    }

    private static final Kind INT = Kind.INT;
    private static final Kind U32 = Kind.U32;
    private static final Kind U16 = Kind.U16;
    private static final Kind U8 = Kind.U8;
    private static final Kind CHAR8 = Kind.CHAR8;
    private static final Kind TEXT = Kind.TEXT;
    private static final Kind CHECK = Kind.CHECK;
    private static final Kind ADDRESS = Kind.ADDRESS;
    private static final Kind EMBEDDED = Kind.EMBEDDED;

    static final List<Record> RECORDS = List.of(
        record("auth_answer", 35,
            field("TType", 0, INT, 4),
            field("Amount", 4, U32, 4),
            field("RCode", 8, TEXT, 3),
            field("AMessage", 11, TEXT, 16),
            field("CType", 27, INT, 4),
            field("Check", 31, CHECK, 4)),
        record("auth_answer2", 42,
            field("auth_answ", 0, EMBEDDED, 35),
            field("AuthCode", 35, TEXT, 7)),
        record("auth_answer3", 67,
            field("auth_answ", 0, EMBEDDED, 35),
            field("AuthCode", 35, TEXT, 7),
            field("CardID", 42, TEXT, 25)),
        record("auth_answer4", 95,
            field("auth_answ", 0, EMBEDDED, 35),
            field("AuthCode", 35, TEXT, 7),
            field("CardID", 42, TEXT, 25),
            field("ErrorCode", 67, INT, 4),
            field("TransDate", 71, TEXT, 20),
            field("TransNumber", 91, INT, 4)),
        record("auth_answer5", 55,
            field("auth_answ", 0, EMBEDDED, 35),
            field("RRN", 35, TEXT, 13),
            field("AuthCode", 48, TEXT, 7)),
        record("auth_answer6", 108,
            field("auth_answ", 0, EMBEDDED, 35),
            field("AuthCode", 35, TEXT, 7),
            field("CardID", 42, TEXT, 25),
            field("ErrorCode", 67, INT, 4),
            field("TransDate", 71, TEXT, 20),
            field("TransNumber", 91, INT, 4),
            field("RRN", 95, TEXT, 13)),
        record("auth_answer7", 71,
            field("auth_answ", 0, EMBEDDED, 35),
            field("AuthCode", 35, TEXT, 7),
            field("CardID", 42, TEXT, 25),
            field("TolmOwnCard", 67, INT, 4)),
        record("auth_answer8", 173,
            field("auth_answ", 0, EMBEDDED, 35),
            field("AuthCode", 35, TEXT, 7),
            field("CardID", 42, TEXT, 25),
            field("ErrorCode", 67, INT, 4),
            field("TransDate", 71, TEXT, 20),
            field("TransNumber", 91, INT, 4),
            field("RRN", 95, TEXT, 13),
            field("EncryptedData", 108, TEXT, 65)),
        record("auth_answer9", 112,
            field("ans", 0, EMBEDDED, 35),
            field("AuthCode", 35, TEXT, 7),
            field("CardID", 42, TEXT, 25),
            field("TolmOwnCard", 67, INT, 4),
            field("Hash", 71, TEXT, 41)),
        record("auth_answer10", 140,
            field("ans", 0, EMBEDDED, 35),
            field("AuthCode", 35, TEXT, 7),
            field("CardID", 42, TEXT, 25),
            field("ErrorCode", 67, INT, 4),
            field("TransDate", 71, TEXT, 20),
            field("TransNumber", 91, INT, 4),
            field("TolmOwnCard", 95, INT, 4),
            field("Hash", 99, TEXT, 41)),
        record("auth_answer11", 248,
            field("ans", 0, EMBEDDED, 35),
            field("AuthCode", 35, TEXT, 7),
            field("CardID", 42, TEXT, 25),
            field("ErrorCode", 67, INT, 4),
            field("TransDate", 71, TEXT, 20),
            field("TransNumber", 91, INT, 4),
            field("TolmOwnCard", 95, INT, 4),
            field("Hash", 99, TEXT, 41),
            field("Track3", 140, TEXT, 104),
            field("RequestID", 244, U32, 4)),
        record("auth_answer12", 265,
            field("ans", 0, EMBEDDED, 35),
            field("AuthCode", 35, TEXT, 7),
            field("CardID", 42, TEXT, 25),
            field("ErrorCode", 67, INT, 4),
            field("TransDate", 71, TEXT, 20),
            field("TransNumber", 91, INT, 4),
            field("TolmOwnCard", 95, INT, 4),
            field("Hash", 99, TEXT, 41),
            field("Track3", 140, TEXT, 104),
            field("RequestID", 244, U32, 4),
            field("Department", 248, U32, 4),
            field("RRN", 252, TEXT, 13)),
        record("auth_answer13", 464,
            field("ans", 0, EMBEDDED, 35),
            field("AuthCode", 35, TEXT, 7),
            field("CardID", 42, TEXT, 25),
            field("ErrorCode", 67, INT, 4),
            field("TransDate", 71, TEXT, 20),
            field("TransNumber", 91, INT, 4),
            field("TolmOwnCard", 95, INT, 4),
            field("Hash", 99, TEXT, 41),
            field("Track3", 140, TEXT, 104),
            field("RequestID", 244, U32, 4),
            field("Department", 248, U32, 4),
            field("RRN", 252, TEXT, 13),
            field("CurrencyCode", 265, U32, 4),
            field("CardEntryMode", 269, CHAR8, 1),
            field("CardName", 270, TEXT, 33),
            field("AID", 303, TEXT, 33),
            field("FullErrorText", 336, TEXT, 128)),
        record("auth_answer14", 522,
            field("ans", 0, EMBEDDED, 35),
            field("AuthCode", 35, TEXT, 7),
            field("CardID", 42, TEXT, 25),
            field("ErrorCode", 67, INT, 4),
            field("TransDate", 71, TEXT, 20),
            field("TransNumber", 91, INT, 4),
            field("TolmOwnCard", 95, INT, 4),
            field("Hash", 99, TEXT, 41),
            field("Track3", 140, TEXT, 104),
            field("RequestID", 244, U32, 4),
            field("Department", 248, U32, 4),
            field("RRN", 252, TEXT, 13),
            field("CurrencyCode", 265, U32, 4),
            field("CardEntryMode", 269, CHAR8, 1),
            field("CardName", 270, TEXT, 33),
            field("AID", 303, TEXT, 33),
            field("FullErrorText", 336, TEXT, 128),
            field("GoodsPrice", 464, U32, 4),
            field("GoodsVolume", 468, U32, 4),
            field("GoodsCode", 472, TEXT, 25),
            field("GoodsName", 497, TEXT, 25)),
        record("preauth_rec", 24,
            field("Amount", 0, U32, 4),
            field("RRN", 4, TEXT, 13),
            field("Last4Digits", 17, TEXT, 5),
            field("ErrorCode", 22, U16, 2)),
        record("payment_info_item", 137,
            field("dwTag", 0, U32, 4),
            field("Value", 4, TEXT, 128),
            field("Flags", 132, U8, 1),
            field("pNextItem", 133, ADDRESS, 4))
    );

    static Stream<Record> records() {
        return RECORDS.stream();
    }

    static Stream<Field> allFields() {
        return fields();
    }

    static Stream<Field> fields(Kind... kinds) {
        List<Kind> wanted = kinds.length == 0 ? Arrays.asList(Kind.values()) : Arrays.asList(kinds);
        List<Field> all = new ArrayList<>();
        for (Record record : RECORDS) {
            for (Field field : record.fields) {
                if (wanted.contains(field.kind)) {
                    all.add(field);
                }
            }
        }
        return all.stream();
    }

    static Record record(String name) {
        return RECORDS.stream().filter(r -> r.name.equals(name)).findFirst().orElseThrow();
    }
}
