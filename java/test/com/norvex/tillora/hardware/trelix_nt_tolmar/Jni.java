package com.norvex.tillora.hardware.trelix_nt_tolmar;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.lang.reflect.Constructor;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.opentest4j.AssertionFailedError;

/** Calls native methods of posTerminalTolmarJNI by name, for table-driven tests. */
final class Jni {
    private Jni() {
    }

    private static final Map<List<Object>, Method> METHODS = new HashMap<>();
    private static final Map<Class<?>, Constructor<?>> VIEWS = new HashMap<>();

    /** The native method (looked up once: reflection is slow in an interpreted JVM). */
    static Method method(String name, Class<?>... parameters) {
        List<Object> key = new java.util.ArrayList<>(Arrays.asList((Object[]) parameters));
        key.add(0, name);
        return METHODS.computeIfAbsent(key, k -> {
            try {
                return posTerminalTolmarJNI.class.getMethod(name, parameters);
            } catch (NoSuchMethodException e) {
                throw new AssertionError("posTerminalTolmarJNI has no " + name + Arrays.toString(parameters), e);
            }
        });
    }

    static Object call(Method method, Object... arguments) {
        try {
            return method.invoke(null, arguments);
        } catch (InvocationTargetException e) {
            Throwable cause = e.getCause();
            if (cause instanceof RuntimeException) {
                throw (RuntimeException) cause;
            }
            if (cause instanceof Error) {
                throw (Error) cause;
            }
            throw new AssertionError(cause);
        } catch (IllegalAccessException e) {
            throw new AssertionError(e);
        }
    }

    static long newRecord(Layouts.Record record) {
        return (Long) call(method("new_" + record.name));
    }

    static void deleteRecord(Layouts.Record record, long address) {
        call(method("delete_" + record.name, long.class), address);
    }

    /** A wrapper object that views the record at the address without owning it. */
    static Object wrapper(Layouts.Record record, long address) {
        try {
            Constructor<?> view = VIEWS.computeIfAbsent(record.wrapper(), c -> {
                try {
                    return c.getConstructor(long.class, boolean.class);
                } catch (NoSuchMethodException e) {
                    throw new AssertionError(e);
                }
            });
            return view.newInstance(address, false);
        } catch (ReflectiveOperationException e) {
            throw new AssertionError(e);
        }
    }

    /** The field setter; an embedded record's value is the address of the source auth_answer. */
    static void set(Layouts.Field field, long address, Object value) {
        Object self = wrapper(field.record, address);
        if (field.kind == Layouts.Kind.EMBEDDED) {
            Method setter = method(field.method("set"), long.class, field.record.wrapper(), long.class, auth_answer.class);
            call(setter, address, self, value, new auth_answer((Long) value, false));
        } else {
            Method setter = method(field.method("set"), long.class, field.record.wrapper(), field.kind.javaType);
            call(setter, address, self, value);
        }
    }

    static Object get(Layouts.Field field, long address) {
        Method getter = method(field.method("get"), long.class, field.record.wrapper());
        if (getter.getReturnType() != field.kind.javaType) {
            throw new AssertionError(field + " getter returns " + getter.getReturnType());
        }
        return call(getter, address, wrapper(field.record, address));
    }

    /** A string's modified UTF-8 bytes, as JNI's GetStringUTFChars gives them. */
    static byte[] modifiedUtf8(String text) {
        try {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            new DataOutputStream(out).writeUTF(text);
            byte[] withLength = out.toByteArray();
            return Arrays.copyOfRange(withLength, 2, withLength.length);
        } catch (IOException e) {
            throw new AssertionError(e);
        }
    }

    static byte[] bytes(int... values) {
        byte[] bytes = new byte[values.length];
        for (int i = 0; i < values.length; ++i) {
            bytes[i] = (byte) values[i];
        }
        return bytes;
    }

    private static final char[] DIGITS = "0123456789ABCDEF".toCharArray();

    static String hex(byte[] bytes) {
        if (bytes == null) {
            return "null";
        }
        StringBuilder text = new StringBuilder(bytes.length * 3);
        for (byte b : bytes) {
            text.append(DIGITS[(b >> 4) & 0xF]).append(DIGITS[b & 0xF]).append(' ');
        }
        return text.toString().trim();
    }

    /** Byte arrays compared; on failure both are shown in hexadecimal. */
    static void assertBytes(byte[] expected, byte[] actual, String what) {
        if (!Arrays.equals(expected, actual)) {
            throw new AssertionFailedError(what + " bytes differ", hex(expected), hex(actual));
        }
    }
}
