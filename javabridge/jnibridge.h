// The JNI bridge frame: export names, value shapes, text conversion, record addresses
// and throwJavaException. Every export of records.cpp and functions.cpp is one row of a table;
// the macros here write each shape once and the templates do the work.
#ifndef TRELIX_JNIBRIDGE_H
#define TRELIX_JNIBRIDGE_H

#include <jni.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "trelix_nt.h"
// javac -h output for the Java class: every export below is checked against its declaration.
#include "com_norvex_tillora_hardware_trelix_nt_tolmar_posTerminalTolmarJNI.h"

static_assert(sizeof(void*) == 4, "the bank library is 32-bit: build the bridge with -m32");

// The JNI short name of a method of posTerminalTolmarJNI; `name` is the method name with its
// underscores already escaped as _1.
#define TRELIX_JNI(name) TRELIX_JNI_(name)
#define TRELIX_JNI_(name) Java_com_norvex_tillora_hardware_trelix_1nt_1tolmar_posTerminalTolmarJNI_##name

namespace trelix {

// Raises a Java exception of the class that the exception table gives for `code`.
void throwJavaException(JNIEnv* environment, int code, const char* message);

// The Java string of a text result: the bytes up to their zero byte. Bytes in the JVM's own
// form (modified UTF-8) give its characters, as NewStringUTF does. Bytes that are not in that
// form (the bank's code page, a character cut by a short field) give a defined, lossless
// result: whole characters followed by one character U+0080..U+00FF per byte of a character cut
// at the end, or else one character U+0001..U+00FF per byte. Null, with OutOfMemoryError
// pending, when there is no memory for it.
jstring newText(JNIEnv* environment, const char* bytes);

// A malloc'd copy of a zero-terminated text; null when there is no memory for it.
char* copyText(const char* text);

// Addresses travel in the low 32 bits of a Java long.
inline unsigned char* fromJava(jlong address)
{
    return reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(address)));
}

inline jlong toJava(const void* address)
{
    return static_cast<jlong>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)));
}

// The modified UTF-8 bytes of a Java string: obtained for the duration of one call, given back
// once. A null string stays a null pointer.
struct JavaBytes {
    jstring value;
    const char* bytes = nullptr;
    bool acquire(JNIEnv* env)
    {
        if (!value)
            return true;
        bytes = env->GetStringUTFChars(value, nullptr);
        return bytes != nullptr;
    }
    void release(JNIEnv* env)
    {
        if (bytes)
            env->ReleaseStringUTFChars(value, bytes);
        bytes = nullptr;
    }
};

// ---- Values of record fields. Each shape knows its Java type, which C type the bank
// header must declare for the field (`fits`), and how to store and load a field of N bytes.

template <typename C, typename J>
struct Number {
    using Java = J;
    template <typename Declared>
    static constexpr bool fits = std::is_same<Declared, C>::value;

    template <std::size_t N>
    static void set(JNIEnv*, unsigned char* field, Java value)
    {
        static_assert(N == sizeof(C));
        const C stored = static_cast<C>(value);  // the low bits of the Java value
        std::memcpy(field, &stored, N);
    }
    template <std::size_t N>
    static Java get(JNIEnv*, const unsigned char* field)
    {
        C stored;
        std::memcpy(&stored, field, N);
        return static_cast<Java>(stored);  // zero- or sign-extended as C's signedness says
    }
};

using Int = Number<std::int32_t, jint>;
using U32 = Number<std::uint32_t, jlong>;
using U16 = Number<std::uint16_t, jint>;
using U8 = Number<std::uint8_t, jshort>;

// An 8-bit character, read as a signed byte so that it comes back sign-extended to 16 bits.
struct Char8 : Number<signed char, jchar> {
    template <typename Declared>
    static constexpr bool fits = std::is_same<Declared, char>::value;
};

// The address of another record, held in a 4-byte pointer.
struct Address : Number<std::uint32_t, jlong> {
    template <typename Declared>
    static constexpr bool fits = std::is_pointer<Declared>::value && sizeof(Declared) == 4;
};

// A text field of N bytes: at most N-1 bytes of text, zero-filled, its last byte zero.
struct Text {
    using Java = jstring;
    template <typename Declared>
    static constexpr bool fits = std::is_array<Declared>::value
        && std::is_same<typename std::remove_extent<Declared>::type, char>::value;

    template <std::size_t N>
    static void set(JNIEnv* env, unsigned char* field, jstring value)
    {
        if (!value) {
            field[0] = 0;  // empty; the other bytes stay as they are
            return;
        }
        JavaBytes text{value};
        if (!text.acquire(env))
            return;
        std::strncpy(reinterpret_cast<char*>(field), text.bytes, N - 1);
        field[N - 1] = 0;
        text.release(env);
    }
    template <std::size_t N>
    static jstring get(JNIEnv* env, const unsigned char* field)
    {
        char bytes[N + 1];  // stops at the field's end even if the bank left no zero byte there
        std::memcpy(bytes, field, N);
        bytes[N] = 0;
        return newText(env, bytes);
    }
};

// `Check`: the address of zero-terminated text that the bridge allocates with malloc.
struct TextPointer {
    using Java = jstring;
    template <typename Declared>
    static constexpr bool fits = std::is_same<Declared, char*>::value;

    template <std::size_t N>
    static void set(JNIEnv* env, unsigned char* field, jstring value)
    {
        JavaBytes text{value};
        if (!text.acquire(env))
            return;
        char* old;
        std::memcpy(&old, field, N);
        std::free(old);
        // No room for the copy: Check becomes 0 rather than pointing nowhere.
        char* copy = text.bytes ? copyText(text.bytes) : nullptr;
        std::memcpy(field, &copy, N);
        text.release(env);
    }
    template <std::size_t N>
    static jstring get(JNIEnv* env, const unsigned char* field)
    {
        const char* text;
        std::memcpy(&text, field, N);
        return text ? newText(env, text) : nullptr;
    }
};

// The embedded auth_answer: its setter copies a whole source record, its getter gives the
// embedded record's address. The copy gets a Check text of its own (0 when there is no memory
// for it), so that setting Check on both records later frees two texts, not one twice. A
// record copied onto itself stays as it is.
struct Embedded {
    using Java = jlong;
    template <typename Declared>
    static constexpr bool fits = std::is_same<Declared, auth_answer>::value;

    template <std::size_t N>
    static void set(JNIEnv*, unsigned char* field, jlong source)
    {
        static_assert(N == sizeof(auth_answer));
        const unsigned char* from = fromJava(source);
        if (!from || from == field)
            return;
        constexpr std::size_t at = offsetof(auth_answer, Check);
        const char* check;
        std::memcpy(&check, from + at, sizeof check);
        std::memmove(field, from, N);
        char* copy = check ? copyText(check) : nullptr;
        std::memcpy(field + at, &copy, sizeof copy);
    }
    template <std::size_t N>
    static jlong get(JNIEnv*, const unsigned char* field) { return toJava(field); }
};

// The accessors of a field of `Size` bytes at `Offset` in a record. Given record address 0 they
// do nothing and return 0 or null.
template <typename Shape, std::size_t Offset, std::size_t Size>
struct Field {
    static void set(JNIEnv* env, jlong record, typename Shape::Java value)
    {
        if (unsigned char* base = fromJava(record))
            Shape::template set<Size>(env, base + Offset, value);
    }
    static typename Shape::Java get(JNIEnv* env, jlong record)
    {
        if (const unsigned char* base = fromJava(record))
            return Shape::template get<Size>(env, base + Offset);
        return {};
    }
};

template <typename Record>
jlong newRecord()
{
    return toJava(std::calloc(1, sizeof(Record)));
}

inline void deleteRecord(jlong record)
{
    std::free(fromJava(record));
}

// ---- Arguments of bank functions. Each shape holds its Java value, converts it
// before the call (false: the call must not be made), and gives back what it obtained.

namespace arg {

// Room for what the bank may write into a text argument (an identifier, card data, a context
// value) where no argument says how much: a generous bound, far above its longest field.
constexpr std::size_t textRoom = 4096;

struct Int {
    jint value;
    bool acquire(JNIEnv*) { return true; }
    std::int32_t native() const { return value; }
};

// An int that gives the size of the text buffer before it (_ctxGetString): the bank's texts get
// at least this much room.
struct Size : Int {};

// A text argument. The bank gets a private, zero-filled copy of the Java string's bytes with
// room to write (textRoom bytes, the call's Size if larger, the text itself if longer still);
// what it writes there is dropped with the copy. No memory for the copy: OutOfMemoryError, and
// the bank is not called.
struct Text : JavaBytes {
    char* copy = nullptr;
    bool acquire(JNIEnv* env, std::size_t room)
    {
        if (!JavaBytes::acquire(env))
            return false;
        if (!bytes)
            return true;
        const std::size_t length = std::strlen(bytes);
        copy = static_cast<char*>(std::calloc(std::max(room, length + 1), 1));
        if (!copy) {
            JavaBytes::release(env);
            throwJavaException(env, 1, "Not enough memory for a text argument");
            return false;
        }
        std::memcpy(copy, bytes, length);
        return true;
    }
    void release(JNIEnv* env)
    {
        std::free(copy);
        copy = nullptr;
        JavaBytes::release(env);
    }
    char* native() const { return copy; }
};

struct U32 {
    jlong value;
    bool acquire(JNIEnv*) { return true; }
    std::uint32_t native() const { return static_cast<std::uint32_t>(value); }
};

// A record argument: the bank function takes the address as a pointer to its record type.
struct Record {
    jlong value;
    struct Pointer {
        unsigned char* address;
        template <typename T>
        operator T*() const { return reinterpret_cast<T*>(address); }
    };
    bool acquire(JNIEnv*) { return true; }
    Pointer native() const { return {fromJava(value)}; }
};

// The address of a native cell holding a window handle; the handle itself goes to the bank.
struct WindowCell {
    jlong value;
    HWND handle = nullptr;
    bool acquire(JNIEnv* env)
    {
        const unsigned char* cell = fromJava(value);
        if (!cell) {
            throwJavaException(env, 7, "Attempt to dereference null HWND");
            return false;
        }
        std::memcpy(&handle, cell, sizeof handle);
        return true;
    }
    HWND native() const { return handle; }
};

template <typename A>
bool acquire(JNIEnv* env, A& argument, std::size_t) { return argument.acquire(env); }
inline bool acquire(JNIEnv* env, Text& text, std::size_t room) { return text.acquire(env, room); }

template <typename A>
void release(JNIEnv*, A&) {}
inline void release(JNIEnv* env, Text& text) { text.release(env); }

template <typename A>
std::size_t room(const A&) { return 0; }
inline std::size_t room(const Size& size) { return size.value > 0 ? static_cast<std::size_t>(size.value) : 0; }

}  // namespace arg

// Results of bank functions, as Java receives them.
namespace result {

struct Int {
    using Java = jint;
    static jint toJava(std::int32_t value) { return value; }
};
struct U32 {
    using Java = jlong;
    static jlong toJava(std::uint32_t value) { return static_cast<jlong>(value); }
};
struct U8 {
    using Java = jshort;
    static jshort toJava(std::uint8_t value) { return static_cast<jshort>(value); }
};

}  // namespace result

// Converts the arguments in order, calls the bank function once unless a conversion failed,
// gives back what was converted in argument order, and returns the bank's result.
template <typename Result, typename Function, typename... Args, std::size_t... I>
typename Result::Java callBankInOrder(JNIEnv* env, Function* function, std::index_sequence<I...>, Args... args)
{
    std::size_t acquired = 0;
    const std::size_t room = std::max({arg::textRoom, arg::room(args)...});
    (void)env, (void)acquired, (void)room;  // unused when there are no arguments
    const bool ready = ((arg::acquire(env, args, room) && ++acquired) && ... && true);
    typename Result::Java value = 0;
    if (ready)
        value = Result::toJava(function(args.native()...));
    // Given back in argument order, only those obtained (all of them after a call).
    ((I < acquired ? arg::release(env, args) : void()), ...);
    return value;
}

template <typename Result, typename Function, typename... Args>
typename Result::Java callBank(JNIEnv* env, Function* function, Args... args)
{
    return callBankInOrder<Result>(env, function, std::index_sequence_for<Args...>{}, args...);
}

}  // namespace trelix

// ---- Preprocessor lists of argument shapes: a row names its shapes in Java parameter order
// (Int, Size, U32, Text, Record, WindowCell); these give the JNI parameters and the held
// arguments.
#define TRELIX_PARAM_Int(n) , jint a##n
#define TRELIX_PARAM_Size(n) , jint a##n
#define TRELIX_PARAM_U32(n) , jlong a##n
#define TRELIX_PARAM_Text(n) , jstring a##n
#define TRELIX_PARAM_Record(n) , jlong a##n, jobject
#define TRELIX_PARAM_WindowCell(n) , jlong a##n
#define TRELIX_ARG(shape, n) , trelix::arg::shape{a##n}

#define TRELIX_COUNT(...) TRELIX_COUNT_(__VA_ARGS__, 5, 4, 3, 2, 1, 0, ~)
#define TRELIX_COUNT_(r, a, b, c, d, e, n, ...) n
#define TRELIX_CAT(a, b) TRELIX_CAT_(a, b)
#define TRELIX_CAT_(a, b) a##b

// TRELIX_MAP(M, Result, shapes...) applies M(shape, n) to each shape, numbered from 1.
#define TRELIX_MAP(M, ...) TRELIX_CAT(TRELIX_MAP_, TRELIX_COUNT(__VA_ARGS__))(M, __VA_ARGS__)
#define TRELIX_MAP_0(M, r)
#define TRELIX_MAP_1(M, r, a) M(a, 1)
#define TRELIX_MAP_2(M, r, a, b) M(a, 1) M(b, 2)
#define TRELIX_MAP_3(M, r, a, b, c) M(a, 1) M(b, 2) M(c, 3)
#define TRELIX_MAP_4(M, r, a, b, c, d) M(a, 1) M(b, 2) M(c, 3) M(d, 4)
#define TRELIX_MAP_5(M, r, a, b, c, d, e) M(a, 1) M(b, 2) M(c, 3) M(d, 4) M(e, 5)
#define TRELIX_PARAM(shape, n) TRELIX_PARAM_##shape(n)
#define TRELIX_FIRST(r, ...) r

#endif
