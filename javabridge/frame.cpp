// throwJavaException and its exception table.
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

}  // namespace trelix
