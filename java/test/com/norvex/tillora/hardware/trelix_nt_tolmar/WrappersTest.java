package com.norvex.tillora.hardware.trelix_nt_tolmar;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.norvex.tillora.hardware.trelix_nt_tolmar.Layouts.Field;
import com.norvex.tillora.hardware.trelix_nt_tolmar.Layouts.Record;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** The record classes a payment application uses: create, typed getters and setters, free. */
class WrappersTest {
    private static String capitalized(String name) {
        return Character.toUpperCase(name.charAt(0)) + name.substring(1);
    }

    private static Object create(Record record) {
        try {
            return record.wrapper().getConstructor().newInstance();
        } catch (ReflectiveOperationException e) {
            throw new AssertionError(e);
        }
    }

    private static Object invoke(Object target, String name, Object... arguments) {
        for (Method method : target.getClass().getMethods()) {
            if (method.getName().equals(name) && method.getParameterCount() == arguments.length) {
                try {
                    return method.invoke(target, arguments);
                } catch (ReflectiveOperationException e) {
                    throw new AssertionError(name, e);
                }
            }
        }
        throw new AssertionError(target.getClass().getSimpleName() + " has no " + name);
    }

    private static long cPtr(Object wrapper) {
        try {
            return (Long) wrapper.getClass().getMethod("getCPtr", wrapper.getClass()).invoke(null, wrapper);
        } catch (ReflectiveOperationException e) {
            throw new AssertionError(e);
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("com.norvex.tillora.hardware.trelix_nt_tolmar.Layouts#records")
    void aNewRecordIsZeroFilledNativeMemoryUntilDeleted(Record record) {
        Object wrapper = create(record);
        long address = cPtr(wrapper);
        assertNotEquals(0, address);
        assertTrue(wrapper instanceof NativeRecord);
        assertEquals(address, NativeRecord.getCPtr((NativeRecord) wrapper));
        assertArrayEquals(new byte[record.size], StandIn.peek(address, record.size));
        invoke(wrapper, "delete");
        assertEquals(0, cPtr(wrapper));
        invoke(wrapper, "delete"); // a second delete frees nothing
        invoke(wrapper, "close");
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("com.norvex.tillora.hardware.trelix_nt_tolmar.Layouts#allFields")
    void typedAccessorsReachTheField(Field field) {
        Object wrapper = create(field.record);
        try {
            String setter = "set" + capitalized(field.name);
            String getter = "get" + capitalized(field.name);
            switch (field.kind) {
                case INT:
                    invoke(wrapper, setter, -123456);
                    assertEquals(-123456, invoke(wrapper, getter));
                    break;
                case U32:
                    invoke(wrapper, setter, 3_000_000_000L);
                    assertEquals(3_000_000_000L, invoke(wrapper, getter));
                    break;
                case U16:
                    invoke(wrapper, setter, 40000);
                    assertEquals(40000, invoke(wrapper, getter));
                    break;
                case U8:
                    invoke(wrapper, setter, (short) 200);
                    assertEquals((short) 200, invoke(wrapper, getter));
                    break;
                case CHAR8:
                    invoke(wrapper, setter, 'Z');
                    assertEquals('Z', invoke(wrapper, getter));
                    break;
                case TEXT:
                    invoke(wrapper, setter, "AB");
                    assertEquals("AB", invoke(wrapper, getter));
                    break;
                case CHECK:
                    invoke(wrapper, setter, "чек");
                    assertEquals("чек", invoke(wrapper, getter));
                    invoke(wrapper, setter, (Object) null);
                    assertNull(invoke(wrapper, getter));
                    break;
                case ADDRESS: {
                    assertNull(invoke(wrapper, getter));
                    try (payment_info_item next = new payment_info_item()) {
                        invoke(wrapper, setter, next);
                        payment_info_item got = (payment_info_item) invoke(wrapper, getter);
                        assertEquals(payment_info_item.getCPtr(next), payment_info_item.getCPtr(got));
                    }
                    break;
                }
                case EMBEDDED: {
                    auth_answer view = (auth_answer) invoke(wrapper, getter);
                    assertEquals(cPtr(wrapper), auth_answer.getCPtr(view));
                    try (auth_answer source = new auth_answer()) {
                        source.setTType(77);
                        source.setRCode("05");
                        invoke(wrapper, setter, source);
                    }
                    assertEquals(77, view.getTType());
                    assertEquals("05", view.getRCode());
                    break;
                }
            }
            if (field.kind != Layouts.Kind.ADDRESS && field.kind != Layouts.Kind.EMBEDDED) {
                // The wrapper and the bare native method see the same field.
                assertEquals(Jni.get(field, cPtr(wrapper)), invoke(wrapper, "get" + capitalized(field.name)));
            }
        } finally {
            invoke(wrapper, "delete");
        }
    }

    @Test
    void aViewDoesNotFreeTheRecord() {
        try (auth_answer14 owner = new auth_answer14()) {
            auth_answer view = owner.getAns();
            view.delete();
            assertEquals(0, auth_answer.getCPtr(view));
            owner.setGoodsName("Товар");
            assertEquals("Товар", owner.getGoodsName());
        }
    }

    /** A record whose freeing is only noted, to watch what the common ownership code frees. */
    private static final class Noted extends NativeRecord {
        final List<Long> freed = new ArrayList<>();

        Noted(long allocated) {
            super(allocated, "new_noted");
        }

        Noted(long cPtr, boolean cMemOwn) {
            super(cPtr, cMemOwn);
        }

        long address() {
            return cPtr();
        }

        @Override
        protected void free(long cPtr) {
            freed.add(cPtr);
        }
    }

    @Test
    void anOwnedRecordIsFreedOnceByDeleteOrClose() {
        Noted deleted = new Noted(0x1000);
        assertEquals(0x1000, NativeRecord.getCPtr(deleted));
        assertEquals(0x1000, deleted.address());
        deleted.delete();
        deleted.delete();
        deleted.close();
        assertEquals(List.of(0x1000L), deleted.freed);
        assertEquals(0, NativeRecord.getCPtr(deleted));
        assertEquals(0, deleted.address());

        Noted closed = new Noted(0x2000, true);
        try (Noted resource = closed) {
            assertEquals(0x2000, NativeRecord.getCPtr(resource));
        }
        assertEquals(List.of(0x2000L), closed.freed);
        assertEquals(0, NativeRecord.getCPtr(closed));
        closed.delete();
        assertEquals(List.of(0x2000L), closed.freed);
    }

    @Test
    void aViewIsNeverFreedButForgetsItsAddress() {
        Noted view = new Noted(0x3000, false);
        assertEquals(0x3000, NativeRecord.getCPtr(view));
        view.close();
        assertEquals(0, NativeRecord.getCPtr(view));
        view.delete();
        assertEquals(List.of(), view.freed);
        assertEquals(0, NativeRecord.getCPtr(view));
        assertEquals(0, NativeRecord.getCPtr(null));
        assertEquals(0, auth_answer.getCPtr(null));
    }

    @Test
    void aFailedAllocationIsOutOfMemory() {
        OutOfMemoryError error = assertThrows(OutOfMemoryError.class, () -> new Noted(0));
        assertEquals("new_noted", error.getMessage());
    }
}
