/* The machine-dependent part of jni.h for 32-bit Windows, which the JDK on Linux does not ship.
 * jint is a signed 32-bit integer, jlong a signed 64-bit integer and jbyte a signed 8-bit
 * integer; on 32-bit Windows native methods and the functions of the JNI interface use the
 * __stdcall convention, and a native library exports its methods. */
#ifndef _JAVASOFT_JNI_MD_H_
#define _JAVASOFT_JNI_MD_H_

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
