// Test-only JNI library behind the Java class StandIn: steers the stand-in bank library and reads
// its call history, and reads and writes native memory for the JUnit tests. Kept apart from the
// product bridge, which exports the native methods of posTerminalTolmarJNI and nothing else.
#include "com_norvex_tillora_hardware_trelix_nt_tolmar_StandIn.h"
#include "trelix_nt.h"
#include "trelix_sim.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Keeps only the low 32 bits of the Java long, so a sign-extended address and a zero-extended one
// name the same place: -4096 and 4294963200 both give 0xFFFFF000.
unsigned char* pointer(jlong address)
{
    return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
}

jlong address(const void* p)
{
    // Widened through an unsigned type, so an address in the upper half stays positive in Java:
    // 0x80000000 becomes 2147483648.
    return static_cast<jlong>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

// A Java string as a std::string of its modified UTF-8 bytes.
struct Utf {
    JNIEnv* env;
    jstring text;
    // Valid only until the destructor hands it back to the JVM; a temporary Utf in a call's
    // arguments lasts until that call has returned.
    const char* bytes;
    Utf(JNIEnv* env, jstring text) : env(env), text(text), bytes(env->GetStringUTFChars(text, nullptr)) {}
    ~Utf() { env->ReleaseStringUTFChars(text, bytes); }
};

jbyteArray byteArray(JNIEnv* env, const void* bytes, int size)
{
    jbyteArray array = env->NewByteArray(size);
    // Copies the bytes into the Java heap, so the caller's buffer may go away afterwards.
    env->SetByteArrayRegion(array, 0, size, static_cast<const jbyte*>(bytes));
    return array;
}

}  // namespace

// JNI writes an underscore in a Java name as _1, hence trelix_1nt_1tolmar for trelix_nt_tolmar; a
// method name with an underscore would need the same.
#define STANDIN(name) Java_com_norvex_tillora_hardware_trelix_1nt_1tolmar_StandIn_##name

extern "C" {

JNIEXPORT void JNICALL STANDIN(reset)(JNIEnv*, jclass) { trelixSimReset(); }

JNIEXPORT void JNICALL STANDIN(setResult)(JNIEnv* env, jclass, jstring function, jlong result)
{
    // The result is cut to 32 bits, so -1 from Java is set as 0xFFFFFFFF.
    trelixSimSetResult(Utf(env, function).bytes, static_cast<uint32_t>(result));
}

JNIEXPORT void JNICALL STANDIN(setScribble)(JNIEnv*, jclass, jboolean on) { trelixSimSetScribble(on); }

JNIEXPORT void JNICALL STANDIN(setWriteRoom)(JNIEnv*, jclass, jint bytes) { trelixSimSetWriteRoom(bytes); }

JNIEXPORT void JNICALL STANDIN(addFill)(JNIEnv* env, jclass, jstring function, jint argument, jint offset, jbyteArray bytes)
{
    std::vector<jbyte> copy(env->GetArrayLength(bytes));
    env->GetByteArrayRegion(bytes, 0, copy.size(), copy.data());
    trelixSimAddFill(Utf(env, function).bytes, argument, offset, copy.data(), copy.size());
}

JNIEXPORT jint JNICALL STANDIN(callCount)(JNIEnv*, jclass) { return trelixSimCallCount(); }

JNIEXPORT jstring JNICALL STANDIN(callFunction)(JNIEnv* env, jclass, jint call)
{
    return env->NewStringUTF(trelixSimCallFunction(call));
}

JNIEXPORT jint JNICALL STANDIN(argumentCount)(JNIEnv*, jclass, jint call) { return trelixSimArgumentCount(call); }

JNIEXPORT jchar JNICALL STANDIN(argumentKind)(JNIEnv*, jclass, jint call, jint argument)
{
    return static_cast<jchar>(trelixSimArgumentKind(call, argument));
}

JNIEXPORT jlong JNICALL STANDIN(argumentValue)(JNIEnv*, jclass, jint call, jint argument)
{
    return static_cast<jlong>(trelixSimArgumentValue(call, argument));
}

JNIEXPORT jbyteArray JNICALL STANDIN(argumentBytes)(JNIEnv* env, jclass, jint call, jint argument)
{
    // The first call has no buffer and only asks for the size. A negative size becomes null in
    // Java, while 0 gives an empty array.
    const int size = trelixSimArgumentBytes(call, argument, nullptr, 0);
    if (size < 0)
        return nullptr;
    std::vector<char> bytes(size);
    trelixSimArgumentBytes(call, argument, bytes.data(), size);
    return byteArray(env, bytes.data(), size);
}

// Puts the handle itself into a heap cell of pointer size and returns the cell's address, not the
// handle. The cell stays allocated until the test passes that address to freeCell.
JNIEXPORT jlong JNICALL STANDIN(newCell)(JNIEnv*, jclass, jlong handle)
{
    HWND value = reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(handle)));
    void* cell = std::malloc(sizeof value);
    std::memcpy(cell, &value, sizeof value);
    return address(cell);
}

// Takes an address from newCell, once; 0 does nothing.
JNIEXPORT void JNICALL STANDIN(freeCell)(JNIEnv*, jclass, jlong cell) { std::free(pointer(cell)); }

JNIEXPORT jbyteArray JNICALL STANDIN(peek)(JNIEnv* env, jclass, jlong at, jint size)
{
    // A snapshot: later native writes don't show in the returned array. All size bytes from the
    // address on must be readable.
    return byteArray(env, pointer(at), size);
}

JNIEXPORT void JNICALL STANDIN(poke)(JNIEnv* env, jclass, jlong at, jbyteArray bytes)
{
    // The array's length alone decides how much is written, so the target must have room for all
    // of it.
    env->GetByteArrayRegion(bytes, 0, env->GetArrayLength(bytes), reinterpret_cast<jbyte*>(pointer(at)));
}

}  // extern "C"
