// throwJavaException and its exception table; text results and text copies.
#include "jnibridge.h"

namespace trelix {

namespace {

struct ExceptionEntry {
    int code;
    const char* className;
};

// The entry with code 0 ends the table and names the class for any code it does not hold.
const ExceptionEntry exceptionTable[] = {
    {1, "java/lang/OutOfMemoryError"},
    {2, "java/io/IOException"},
    {3, "java/lang/RuntimeException"},
    {4, "java/lang/IndexOutOfBoundsException"},
    {5, "java/lang/ArithmeticException"},
    {6, "java/lang/IllegalArgumentException"},
    {7, "java/lang/NullPointerException"},
    {8, "java/lang/RuntimeException"},
    {9, "java/lang/UnknownError"},
    {0, "java/lang/UnknownError"},
};

}  // namespace

void throwJavaException(JNIEnv* environment, int code, const char* message)
{
    const ExceptionEntry* entry = exceptionTable;
    while (entry->code != code && entry->code != 0)
        ++entry;
    environment->ExceptionClear();
    // Looked up at every raise; nothing is cached. When the class is missing, the error that the
    // failed lookup left pending is what Java sees.
    if (jclass exceptionClass = environment->FindClass(entry->className))
        environment->ThrowNew(exceptionClass, message);
}

namespace {

// The length of the character that starts at `p` in modified UTF-8 as the JVM writes it: U+0001
// to U+007F in one byte; U+0000 (C0 80) and U+0080 to U+07FF in two; U+0800 to U+FFFF, each
// half of a supplementary character included, in three. 0 when none starts there; then
// `cut` says whether the text ends inside a character that its bytes so far could begin.
std::size_t characterAt(const unsigned char* p, bool& cut)
{
    cut = false;
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    std::size_t length = 3;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead == 0xC0)
        length = 2, high = 0x80;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead == 0xE0)
        low = 0xA0;
    else if (lead < 0xE1 || lead > 0xEF)
        return 0;  // a continuation byte, C1 (always overlong), or F0 and above
    for (std::size_t i = 1; i < length; ++i) {
        if (p[i] == 0) {
            cut = true;
            return 0;
        }
        if (p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

}  // namespace

jstring newText(JNIEnv* environment, const char* text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t whole = 0;  // bytes of whole characters
    bool cut = false;
    while (bytes[whole]) {
        const std::size_t length = characterAt(bytes + whole, cut);
        if (!length)
            break;
        whole += length;
    }
    if (!bytes[whole])
        return environment->NewStringUTF(text);
    const std::size_t end = whole + std::strlen(text + whole);
    if (!cut)
        whole = 0;  // not the JVM's form: every byte is one character

    // The whole characters as they are, each other byte as the modified UTF-8 of U+0001..U+00FF.
    char local[512];  // more than any text field needs (2 * 128 + 1)
    const std::size_t size = whole + 2 * (end - whole) + 1;
    char* out = size <= sizeof local ? local : static_cast<char*>(std::malloc(size));
    if (!out) {
        throwJavaException(environment, 1, "Not enough memory for a text result");
        return nullptr;
    }
    std::memcpy(out, text, whole);
    char* next = out + whole;
    for (std::size_t i = whole; i < end; ++i) {
        if (bytes[i] < 0x80) {
            *next++ = static_cast<char>(bytes[i]);
        } else {
            *next++ = static_cast<char>(0xC0 | (bytes[i] >> 6));
            *next++ = static_cast<char>(0x80 | (bytes[i] & 0x3F));
        }
    }
    *next = 0;
    const jstring result = environment->NewStringUTF(out);
    if (out != local)
        std::free(out);
    return result;
}

char* copyText(const char* text)
{
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

}  // namespace trelix
